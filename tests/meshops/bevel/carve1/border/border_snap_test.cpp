// Snapping: the polyline distance against dense sampling, and the match and
// apply steps on crafted straight rails whose requests and moves are worked
// out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "border_fixture.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_border.h"
#include "meshops/bevel/carve1/carve1_border_snap.h"
#include "meshops/bevel/carve1/carve1_zipper.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

using test::Rail_point;

TEST(CarveBorderSnap, PolylineDistanceMatchesDenseSampling) {
  std::mt19937 rng(1280);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<RailPoint> line;
    const uint32_t k = 2 + rng() % 6;
    for (uint32_t i = 0; i < k; ++i) line.push_back(Rail_point(i, u(rng), u(rng), u(rng)));
    const Vec3d p{u(rng), u(rng), u(rng)};
    double param = -1;
    Vec3d closest{};
    const double d = CarveBorder_polyline_distance(p, line.data(), k, &param, &closest);
    double best = 1e300, best_param = 0, along = 0, longest = 0;
    constexpr int kSamples = 4000;
    for (uint32_t i = 0; i + 1 < k; ++i) {
      const Vec3d a = line[i].position, ab = Vec3d_sub(line[i + 1].position, a);
      const double len = Vec3d_length(ab);
      longest = std::max(longest, len);
      for (int s = 0; s <= kSamples; ++s) {
        const double t = double(s) / kSamples;
        const double e = Vec3d_length(Vec3d_sub(p, Vec3d_add(a, Vec3d_scale(ab, t))));
        if (e < best) best = e, best_param = along + t * len;
      }
      along += len;
    }
    const double step = longest / kSamples;
    EXPECT_LE(d, best + 1e-12) << trial;
    EXPECT_GE(d, best - step) << trial;
    EXPECT_NEAR(Vec3d_length(Vec3d_sub(p, closest)), d, 1e-12) << trial;
    (void)best_param;
  }
}

// Long polylines, where whole runs of segments are passed over: random
// walks checked against dense sampling, and a line that runs out and back
// over the same points, where the first pass must keep the tie.
TEST(CarveBorderSnap, PolylineDistanceOnLongLinesMatchesDenseSamplingAndKeepsTheFirstTie) {
  std::mt19937 rng(1281);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<RailPoint> line;
    const uint32_t k = 33 + rng() % 150;
    Vec3d at{0, 0, 0};
    for (uint32_t i = 0; i < k; ++i) {
      line.push_back(Rail_point(i, at.x, at.y, at.z));
      at = Vec3d_add(at, Vec3d{0.5 + 0.5 * u(rng), 0.3 * u(rng), 0.3 * u(rng)});
    }
    for (int q = 0; q < 5; ++q) {
      const Vec3d p{0.5 * k * (u(rng) + 1), 2 * u(rng), 2 * u(rng)};
      double param = -1;
      Vec3d closest{};
      const double d = CarveBorder_polyline_distance(p, line.data(), k, &param, &closest);
      double best = 1e300, longest = 0;
      constexpr int kSamples = 400;
      for (uint32_t i = 0; i + 1 < k; ++i) {
        const Vec3d a = line[i].position, ab = Vec3d_sub(line[i + 1].position, a);
        longest = std::max(longest, Vec3d_length(ab));
        for (int s = 0; s <= kSamples; ++s) {
          best = std::min(best, Vec3d_length(Vec3d_sub(p, Vec3d_add(a, Vec3d_scale(ab, double(s) / kSamples)))));
        }
      }
      EXPECT_LE(d, best + 1e-12) << trial;
      EXPECT_GE(d, best - longest / kSamples) << trial;
      EXPECT_NEAR(Vec3d_length(Vec3d_sub(p, closest)), d, 1e-12) << trial;
    }
  }
  std::vector<RailPoint> there_and_back;
  for (uint32_t i = 0; i <= 40; ++i) there_and_back.push_back(Rail_point(i, i, 0, 0));
  for (uint32_t i = 39;; --i) {
    there_and_back.push_back(Rail_point(i, i, 0, 0));
    if (i == 0) break;
  }
  for (const double x : {0.25, 10.5, 33.75, 39.5}) {
    double param = -1;
    const double d = CarveBorder_polyline_distance(Vec3d{x, 0.5, 0}, there_and_back.data(),
                                                   static_cast<uint32_t>(there_and_back.size()), &param, nullptr);
    EXPECT_DOUBLE_EQ(d, 0.5) << x;
    EXPECT_DOUBLE_EQ(param, x) << x;
  }
}

// Lines of hundreds of segments (most runs of segments passed over by their
// boxes) against the whole scan: the nearest distance bit for bit, the
// first nearest segment's closest point and arc length, for points near
// the line, far from it and on it (ties where the line comes back on
// itself).
TEST(CarveBorderSnap, PolylineDistanceOnVeryLongLinesEqualsTheWholeScan) {
  std::mt19937 rng(4184);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int trial = 0; trial < 12; ++trial) {
    const uint32_t k = 120 + rng() % 1100;
    std::vector<RailPoint> line;
    Vec3d at{0, 0, 0};
    for (uint32_t i = 0; i < k; ++i) {
      line.push_back(Rail_point(i, at.x, at.y, at.z));
      // A winding line that folds back every 100 points.
      const double dir = (i / 100) % 2 ? -1.0 : 1.0;
      at = Vec3d_add(at, Vec3d{dir * (0.05 + 0.05 * u(rng)), 0.02 * u(rng) + 0.004, 0.02 * u(rng)});
    }
    for (int q = 0; q < 200; ++q) {
      const uint32_t near = rng() % k;
      const double spread = q % 4 == 0 ? 3.0 : (q % 4 == 1 ? 0.0 : 0.05);
      const Vec3d p = Vec3d_add(line[near].position, Vec3d{spread * u(rng), spread * u(rng), spread * u(rng)});
      double param = -1;
      Vec3d closest{};
      const double d = CarveBorder_polyline_distance(p, line.data(), k, &param, &closest);
      double best = 1e300, best_param = 0, length = 0;
      Vec3d best_c = line[0].position;
      for (uint32_t i = 0; i + 1 < k; ++i) {
        const Vec3d a = line[i].position, ab = Vec3d_sub(line[i + 1].position, a);
        const double l2 = Vec3d_length_sq(ab);
        const double t = l2 != 0 ? std::clamp(Vec3d_dot(Vec3d_sub(p, a), ab) / l2, 0.0, 1.0) : 0.0;
        const Vec3d c = Vec3d_add(a, Vec3d_scale(ab, t));
        const double di = std::sqrt(Vec3d_length_sq(Vec3d_sub(p, c)));
        if (di < best) best = di, best_param = length + t * std::sqrt(l2), best_c = c;
        length += std::sqrt(l2);
      }
      ASSERT_EQ(d, best) << trial << " " << q;
      EXPECT_EQ(closest.x, best_c.x) << trial << " " << q;
      EXPECT_EQ(closest.y, best_c.y) << trial << " " << q;
      EXPECT_EQ(closest.z, best_c.z) << trial << " " << q;
      EXPECT_NEAR(param, best_param, 1e-9 * (1 + best_param)) << trial << " " << q;
    }
  }
}

// A run: rail B the input points 0..3 at x = 0..3 on y = 0; rail A from
// point 0 through new points at y = 0.01 to point 3. min_width 0.1 gives a
// snap tolerance of 0.025.
struct SnapCase {
  BevelState s{};
  CarveState c{};
  CarveBorder b{};
  ZipWork w{};
  std::vector<Vec3> new_points = std::vector<Vec3>(8, Vec3{0, 0, 0});
  std::vector<uint32_t> merge;
  std::vector<RailPoint> a, bb;
  SnapCase() {
    s.min_width = 0.1;
    s.mesh_point_count = 100;
    s.new_points = new_points.data();
    for (uint32_t p = 100; p < 108; ++p) merge.push_back(p);  // per new point
    s.point_merge = merge.data();
    for (uint32_t i = 0; i < 4; ++i) bb.push_back(Rail_point(i, i, 0));
  }
  ~SnapCase() {
    CarveBorder_free(&b);
    ZipWork_free(&w);
    Heap_free(c.insert_requests);
  }
  void rail_a(const std::vector<double>& xs, double y = 0.01) {
    a.clear();
    a.push_back(Rail_point(0, 0, 0));
    for (size_t i = 0; i < xs.size(); ++i) a.push_back(Rail_point(100 + uint32_t(i), xs[i], y));
    a.push_back(Rail_point(3, 3, 0));
  }
  uint32_t match(SnapMatch* m) {
    return CarveBorder_match_snap(&s, a.data(), uint32_t(a.size()), bb.data(), uint32_t(bb.size()), 0, m);
  }
  std::vector<uint32_t> requests() const {
    return std::vector<uint32_t>(c.insert_requests, c.insert_requests + c.insert_request_words);
  }
};

// The closed range query against the whole scan it replaces: every B point
// in turn from the first above s0, kept when its remainder lies strictly
// inside the range's. Parameters come from lengths with repeats and zero
// steps; range ends sit on, beside (one ulp) and between B parameters, at 0
// and at the period, and outside it (the scan then runs in full).
TEST(CarveBorderSnap, ClosedBetweenMatchesTheFullScan) {
  std::mt19937 rng(4183);
  std::uniform_real_distribution<double> u(0, 1);
  auto scan = [](const std::vector<double>& bp, uint32_t n, double period, double s0, double s1, uint32_t wa,
                 uint32_t wb) {
    const double e = std::fmod(s1 - s0 + 2 * period, period);
    uint32_t start = 0;
    while (start < n && !(bp[start] > s0)) ++start;
    std::vector<uint32_t> out;
    for (uint32_t q = 0; q < n; ++q) {
      const uint32_t k = (start + q) % n;
      const double v = std::fmod(bp[k] - s0 + 2 * period, period);
      if (0 < v && v < e && k != wa && k != wb) out.push_back(k);
    }
    return out;
  };
  uint32_t nonempty = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const uint32_t n = 1 + rng() % 40;
    std::vector<double> bp(n + 1);
    const double scale = trial % 3 == 0 ? 1e-3 : (trial % 3 == 1 ? 1.0 : 37.0);
    bp[0] = 0;
    for (uint32_t k = 1; k <= n; ++k) {
      const uint32_t pick = rng() % 8;
      bp[k] = bp[k - 1] + (pick == 0 ? 0.0 : (pick == 1 ? bp[k - 1] * 1e-16 : u(rng) * scale));
    }
    const double period = bp[n];
    if (!(period > 0)) continue;
    std::vector<double> ends = {0.0, period, std::nextafter(period, 0.0), -1e-9, period * (1 + 1e-6)};
    for (uint32_t k = 0; k < n; ++k) {
      ends.push_back(bp[k]);
      ends.push_back(std::nextafter(bp[k], 1e300));
      ends.push_back(std::nextafter(bp[k], -1e300));
      ends.push_back(0.5 * (bp[k] + bp[k + 1]));
    }
    for (int q = 0; q < 60; ++q) {
      const double s0 = ends[rng() % ends.size()], s1 = ends[rng() % ends.size()];
      const uint32_t wa = rng() % 3 ? 0xFFFFFFFFu : rng() % n, wb = rng() % 3 ? 0xFFFFFFFFu : rng() % n;
      const std::vector<uint32_t> want = scan(bp, n, period, s0, s1, wa, wb);
      std::vector<uint32_t> got(n + 1, 0xEEEEEEEEu);
      const uint32_t count = CarveBorder_closed_between(bp.data(), n, period, true, s0, s1, wa, wb, got.data());
      got.resize(count);
      ASSERT_EQ(got, want) << "trial " << trial << " s0 " << s0 << " s1 " << s1 << " period " << period;
      nonempty += !want.empty();
    }
  }
  EXPECT_GT(nonempty, 1000u);  // the ranges do catch points, not only empty answers
}

TEST(CarveBorderSnap, ANearRunIsFlaggedRequestedAndMoved) {
  SnapCase t;
  t.rail_a({0.5, 1.5, 2.5});
  SnapMatch m{};
  ASSERT_EQ(t.match(&m), 4u);
  for (uint32_t e = 0; e < 4; ++e) EXPECT_EQ(m.a_edge_on_mesh[e], 1) << e;
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(m.a_snapped[i], 1) << i;
  EXPECT_DOUBLE_EQ(m.period, 3.0);
  EXPECT_DOUBLE_EQ(m.a_param[2], 1.5);
  ASSERT_EQ(CarveBorder_apply_snap(&t.s, &t.c, &t.b, &t.w, 5, 1.0, t.a.data(), 5, t.bb.data(), 4, 0, &m), 1);
  SnapMatch_free(&m);
  // No face: every rail A edge lies along rail B.
  EXPECT_EQ(t.b.out_face_count, 0u);
  // Kind 0: the B points inside each A edge; kind 1: the moved A points
  // into the B edges they fall in.
  const std::vector<uint32_t> want{100, 101, 0, 1, 1, 101, 102, 0, 1, 2,   0, 1, 1, 1, 100,
                                   1,   2,   1, 1, 101, 2,   3,   1, 1, 102};
  EXPECT_EQ(t.requests(), want);
  EXPECT_EQ(t.c.insert_request_count, 5u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(t.new_points[i].x, 0.5f + i);
    EXPECT_FLOAT_EQ(t.new_points[i].y, 0.0f);
  }
}

TEST(CarveBorderSnap, APointAboveAMeshPointIsMerged) {
  SnapCase t;
  t.rail_a({1.0, 2.5});
  SnapMatch m{};
  ASSERT_EQ(t.match(&m), 3u);
  EXPECT_EQ(m.a_weld[1], 1u);
  EXPECT_EQ(m.a_weld[2], 0xFFFFFFFFu);
  ASSERT_EQ(CarveBorder_apply_snap(&t.s, &t.c, &t.b, &t.w, 5, 1.0, t.a.data(), 4, t.bb.data(), 4, 0, &m), 1);
  SnapMatch_free(&m);
  EXPECT_EQ(t.merge[0], 1u);
  EXPECT_EQ(t.merge[1], 101u);
  EXPECT_FLOAT_EQ(t.new_points[0].y, 0.0f);
  // Edge 1 -> 101 holds B point 2; point 101 goes into B edge 2 -> 3. The
  // merged point asks for nothing.
  const std::vector<uint32_t> want{1, 101, 0, 1, 2, 2, 3, 1, 1, 101};
  EXPECT_EQ(t.requests(), want);
}

TEST(CarveBorderSnap, ACarvePointOnAnInputEdgeMergesIntoItsEnd) {
  SnapCase t;
  t.rail_a({1.01, 2.5});
  // Point 100 lies on the input edge 1 -> 2 (face 0's first corner).
  const uint32_t offsets[] = {0, 4};
  const uint32_t corners[] = {1, 2, 12, 11};
  t.s.face_offsets = offsets;
  t.s.corner_points = corners;
  t.a[1].lead = CarveCorner{100, 0, 0, 0.01f, 1};
  SnapMatch m{};
  ASSERT_GT(t.match(&m), 0u);
  EXPECT_EQ(m.a_weld[1], 1u);
  EXPECT_DOUBLE_EQ(m.a_param[1], 1.0);
  SnapMatch_free(&m);
  // Without the input edge it is only moved (0.01 is far beyond ptol).
  t.a[1].lead.kind = 0;
  ASSERT_GT(t.match(&m), 0u);
  EXPECT_EQ(m.a_weld[1], 0xFFFFFFFFu);
  SnapMatch_free(&m);
}

TEST(CarveBorderSnap, FarReversedOrInputPointsDoNotSnap) {
  {
    SnapCase t;  // beyond the tolerance
    t.rail_a({0.5, 1.5, 2.5}, 0.05);
    SnapMatch m{};
    EXPECT_EQ(t.match(&m), 0u);
    EXPECT_EQ(m.a_param, nullptr);
  }
  {
    SnapCase t;  // two points in reversed order along rail B
    t.rail_a({1.5, 0.5, 2.5});
    SnapMatch m{};
    EXPECT_EQ(t.match(&m), 0u);
  }
  {
    SnapCase t;  // an input point on rail A is never near
    t.rail_a({0.5, 1.5, 2.5});
    t.a[2].point = 50;
    SnapMatch m{};
    ASSERT_EQ(t.match(&m), 2u);
    EXPECT_EQ(m.a_edge_on_mesh[0], 1);
    EXPECT_EQ(m.a_edge_on_mesh[1], 0);
    EXPECT_EQ(m.a_edge_on_mesh[2], 0);
    EXPECT_EQ(m.a_edge_on_mesh[3], 1);
    EXPECT_EQ(m.a_snapped[2], 0);
    SnapMatch_free(&m);
  }
  {
    SnapCase t;  // open rails must share their ends
    t.rail_a({0.5, 1.5, 2.5});
    t.a.back().point = 7;
    SnapMatch m{};
    EXPECT_EQ(t.match(&m), 0u);
  }
}

// Closed loops: rail B the unit square of input points 0..3 in its own
// order (clockwise), rail A counter-clockwise through new points at B's
// corners and 0.01 inside the side midpoints. Matching turns B round, so
// A's parameters run 0, 0.5, .., 3.5 with one wrap at the end.
TEST(CarveBorderSnap, AClosedLoopAcceptsExactlyOneWrap) {
  BevelState s{};
  s.min_width = 0.1;
  s.mesh_point_count = 100;
  auto loops = [](uint32_t turns, std::vector<RailPoint>* a, std::vector<RailPoint>* b) {
    const double xy[8][2] = {{1, 0}, {0.99, 0.5}, {1, 1}, {0.5, 0.99}, {0, 1}, {0.01, 0.5}, {0, 0}, {0.5, 0.01}};
    a->clear();
    for (uint32_t k = 0; k < 8 * turns; ++k) a->push_back(Rail_point(100 + k, xy[k % 8][0], xy[k % 8][1]));
    *b = {Rail_point(0, 0, 0), Rail_point(1, 0, 1), Rail_point(2, 1, 1), Rail_point(3, 1, 0)};
  };
  std::vector<RailPoint> a, b;
  loops(1, &a, &b);
  SnapMatch m{};
  ASSERT_EQ(CarveBorder_match_snap(&s, a.data(), 8, b.data(), 4, 1, &m), 8u);
  EXPECT_EQ(b[0].point, 3u);  // rail B turned round in place
  EXPECT_DOUBLE_EQ(m.period, 4.0);
  for (uint32_t k = 0; k < 8; ++k) EXPECT_NEAR(m.a_param[k], 0.5 * k, 1e-12) << k;
  EXPECT_EQ(m.a_weld[0], 0u);  // the corner at (1, 0) merges with B's first point
  EXPECT_EQ(m.a_weld[2], 1u);
  EXPECT_EQ(m.a_weld[1], 0xFFFFFFFFu);
  SnapMatch_free(&m);
  loops(2, &a, &b);  // twice round: two wraps
  EXPECT_EQ(CarveBorder_match_snap(&s, a.data(), 16, b.data(), 4, 1, &m), 0u);
  EXPECT_EQ(m.a_param, nullptr);
}

}  // namespace
}  // namespace brim

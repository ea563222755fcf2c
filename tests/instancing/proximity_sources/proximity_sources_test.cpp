// The curve, border and colour proximity selections: a numpy
// point-to-segment brute force as the curve oracle on both the projection
// and the segment-tree paths, closing segments, curves of coincident
// points, open and closed meshes against analytic border midpoints, the
// seeded jitter, the channel cases of the colour selection, and equal
// results at one worker and many.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "geometry/curves/curves.h"
#include "geometry/record/geometry.h"
#include "instancing/instancing_fixtures.h"
#include "instancing/proximity_sources/proximity_sources.h"
#include "instancing/scatter_steps/scatter_steps.h"
#include "runtime/hash/hash.h"
#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"
#include "support/temp_path.h"

namespace brim {
namespace {

using test::Mesh;
using test::TestSet;
using Ids = std::vector<int32_t>;

using List = test::IntList;

// Owns the bit storage that a mask call allocates or resizes. Starting from a null array lets a
// test hand it over uninitialised, and the destructor frees it on every way out of a test, a
// failed ASSERT included.
struct Bits {
  BitArray b{nullptr, 0, 0};
  ~Bits() { BitArray_free(&b); }
  // Walks the bits upwards, so the ids come out ascending and compare directly with lists that
  // were also built in index order.
  Ids set() const {
    Ids ids;
    for (uint64_t i = 0; i < b.bit_count; ++i)
      if (BitArray_get(&b, i)) ids.push_back(static_cast<int32_t>(i));
    return ids;
  }
};

// Owns the Curves for one scope. Copying is deleted because two destructors would otherwise free
// the same storage.
struct CurveSet {
  Curves c;
  CurveSet() { Curves_init(&c); }
  ~CurveSet() { Curves_free(&c); }
  CurveSet(const CurveSet&) = delete;
  CurveSet& operator=(const CurveSet&) = delete;
  // The ASSERTs return from this helper only, not from the calling test, so a failed Add is
  // reported while the test goes on with fewer curves.
  void Add(const std::vector<Vec3>& pts, int closed) {
    VectorArray v;
    VectorArray_init(&v);
    ASSERT_TRUE(VectorArray_resize(&v, pts.size()));
    for (uint64_t i = 0; i < pts.size(); ++i) VectorArray_set(&v, i, pts[i]);
    ASSERT_TRUE(Curves_add_curve(&c, &v, closed));
    VectorArray_free(&v);
  }
};

// Makes positions[i] the position of instance i, which is what lets the tests read selected ids as
// indices into their own point lists.
void Place(Instancing* inst, const std::vector<Vec3>& positions) {
  Instancing_resize(inst, positions.size());
  for (uint64_t i = 0; i < positions.size(); ++i) VectorArray_set(&inst->points.positions, i, positions[i]);
}

// The braces around the three coordinates matter: a braced list is evaluated left to right, so
// each point draws x, then y, then z. Call-style arguments would leave that order open, and the
// cloud could differ between builds.
std::vector<Vec3> Cloud(size_t n, uint32_t seed, Vec3 lo, Vec3 hi) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<Vec3> p(n);
  for (Vec3& v : p)
    v = Vec3{lo.x + (hi.x - lo.x) * u(rng), lo.y + (hi.y - lo.y) * u(rng), lo.z + (hi.z - lo.z) * u(rng)};
  return p;
}

Ids All(size_t n) {
  Ids ids(n);
  for (size_t i = 0; i < n; ++i) ids[i] = static_cast<int32_t>(i);
  return ids;
}

// The expected return of 1 is checked here, so callers look only at the ids. The tests rely on
// extra widening the reach only when it is positive: distance 0.4 with extra 0.5 reaches 0.9, with
// extra -1 it stays 0.4.
Ids CurveSelect(const Instancing* inst, Curves* c, float distance, float extra, int32_t invert, int32_t use_points = 0) {
  List out;
  EXPECT_EQ(Instancing_select_by_curve_proximity(inst, c, distance, extra, invert, &out.a, use_points), 1);
  return out.values();
}

#ifdef BRIM_PYTHON
// Written to disk as raw bytes, so this layout, a followed by b, is part of the input format of
// the Python script.
struct Segment {
  Vec3 a, b;
};

// The segments of a curve as its definition gives them, closing one
// included.
void Segments_of(const std::vector<Vec3>& pts, bool closed, std::vector<Segment>* out) {
  // Comparing j + 1 with the size, instead of j with size - 1, keeps an empty list from wrapping
  // the unsigned subtraction.
  for (size_t j = 0; j + 1 < pts.size(); ++j) out->push_back({pts[j], pts[j + 1]});
  // Two points need no closing segment, as it would only retrace the first one. A closed pair thus
  // gives 1 segment, a closed triangle 3 and an open one 2.
  if (closed && pts.size() > 2) out->push_back({pts.back(), pts.front()});
}

// The input file holds two 64-bit counts, then the segments, then the points; the script answers
// with one double per point. An empty result means failure, which the caller catches by comparing
// sizes.
std::vector<double> Numpy_segment_distances(const std::vector<Segment>& segs, const std::vector<Vec3>& pts) {
  const std::string in = ::brim::test::Temp_path("segment_distance_in.bin");
  const std::string out = ::brim::test::Temp_path("segment_distance_out.bin");
  {
    // The inner block destroys this stream before the command is run, so the data is flushed and
    // the file closed by the time the script opens it.
    std::ofstream f(in, std::ios::binary);
    const uint64_t counts[2] = {segs.size(), pts.size()};
    f.write(reinterpret_cast<const char*>(counts), sizeof counts);
    f.write(reinterpret_cast<const char*>(segs.data()), static_cast<std::streamsize>(segs.size() * sizeof(Segment)));
    f.write(reinterpret_cast<const char*>(pts.data()), static_cast<std::streamsize>(pts.size() * sizeof(Vec3)));
  }
  const std::string cmd = std::string(BRIM_PYTHON) + " " + BRIM_TESTS_SOURCE_DIR +
                          "/instancing/proximity_sources/segment_distance.py " + in + " " + out;
  if (std::system(cmd.c_str()) != 0) return {};
  std::vector<double> want(pts.size());
  std::ifstream f(out, std::ios::binary);
  f.read(reinterpret_cast<char*>(want.data()), static_cast<std::streamsize>(want.size() * sizeof(double)));
  std::remove(in.c_str());
  std::remove(out.c_str());
  // A read that comes up short sets the fail bit, so a truncated answer turns into an empty vector
  // and not into trailing zeros that would pass for distances.
  return f.good() ? want : std::vector<double>{};
}

// Instances within 1e-4 of the reach may round either way; every other one
// must agree with the brute force. Returns how many lie within the reach.
size_t Expect_matches(const Ids& got, const std::vector<double>& dist, double reach, int32_t invert) {
  // Turns the id list into one flag per instance, so instances that are wrongly present and
  // wrongly absent are both caught in the loop below.
  std::vector<char> in(dist.size(), 0);
  for (int32_t i : got) in[static_cast<size_t>(i)] = 1;
  size_t checked = 0, near = 0;
  for (size_t i = 0; i < dist.size(); ++i) {
    if (std::fabs(dist[i] - reach) < 1e-4) continue;
    // The reach is inclusive, and a nonzero invert flips the answer. A distance of 1.0 with reach
    // 1.3 is expected in the selection for invert 0 and out of it for invert 1.
    const bool want = (dist[i] <= reach) != (invert != 0);
    EXPECT_EQ(in[i] != 0, want) << i << " at " << dist[i] << " reach " << reach;
    ++checked;
    // Counts by distance alone, whatever invert is, so the caller can tell whether the cloud had
    // instances on both sides of the reach.
    near += dist[i] <= reach;
  }
  // Keeps the tolerance from hollowing out the test: for 63 instances 63 * 9 / 10 is 56, so at
  // least 57 must really have been compared.
  EXPECT_GT(checked, dist.size() * 9 / 10);
  return near;
}

#endif

// Curves of each kind: a closed triangle (3 segments), an open polyline, a
// closed ring of 12 points and a closed pair.
struct CurveCase {
  // Shown through SCOPED_TRACE, so a failure names the case it came from.
  const char* name;
  std::vector<std::vector<Vec3>> curves;
  // Runs parallel to curves: closed[k] is the flag for curves[k], and both lists need the same
  // length.
  std::vector<int> closed;
};

// The cases have 3, 2, 21 and 25 segments. The first two stay within the seven that are always
// projected, the last two exceed it, so larger clouds reach the segment tree.
std::vector<CurveCase> Curve_cases() {
  std::vector<Vec3> ring;
  // The step is close to a twelfth of a full turn, so the closing segment from point 11 to point 0
  // is about as long as the others. The height cycles through 0, 0.3 and 0.6 to keep the ring out
  // of a single plane.
  for (int j = 0; j < 12; ++j)
    ring.push_back(Vec3{3.0f * std::cos(0.5236f * j), 3.0f * std::sin(0.5236f * j), 0.3f * (j % 3)});
  std::vector<Vec3> line;
  for (int j = 0; j < 10; ++j) line.push_back(Vec3{-4.0f + 0.9f * j, 1.5f * std::sin(0.7f * j), -1.0f + 0.2f * j});
  return {
      {"closed_triangle", {{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}}, {1}},
      {"open_triangle", {{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}}, {0}},
      {"ring_and_line", {ring, line}, {1, 0}},
      {"many", {ring, line, {{5, 5, 5}, {6, 5, 5}}, {{-2, -2, 2}, {-2, 3, 2}, {1, 3, 2}}}, {1, 0, 1, 1}},
  };
}

#ifdef BRIM_PYTHON
TEST(CurveProximity, MatchesANumpyPointToSegmentBruteForceOnBothPaths) {
  for (const CurveCase& cc : Curve_cases()) {
    SCOPED_TRACE(cc.name);
    // The curves go into the set under test and, as plain segments, into the oracle's list in the
    // same loop, so both describe the same shape.
    CurveSet set;
    std::vector<Segment> segs;
    for (size_t k = 0; k < cc.curves.size(); ++k) {
      set.Add(cc.curves[k], cc.closed[k]);
      Segments_of(cc.curves[k], cc.closed[k] != 0, &segs);
    }
    // 63 instances always project; 400 take the segment tree once there
    // are more than seven segments.
    for (size_t n : {63u, 400u}) {
      SCOPED_TRACE(n);
      const std::vector<Vec3> pts = Cloud(n, 40 + static_cast<uint32_t>(n), {-5, -5, -2}, {6, 6, 3});
      TestSet s;
      Place(s.get(), pts);
      // Distances do not depend on the reach, so the script runs once per cloud and its answer
      // serves every distance, extra and invert below.
      const std::vector<double> dist = Numpy_segment_distances(segs, pts);
      ASSERT_EQ(dist.size(), pts.size());
      size_t near = 0;
      for (float distance : {0.4f, 1.3f}) {
        for (float extra : {-1.0f, 0.5f}) {
          // Gives the four reaches 0.4, 0.9, 1.3 and 1.8; the negative extra must change nothing.
          const double reach = extra > 0 ? distance + extra : distance;
          near += Expect_matches(CurveSelect(s.get(), &set.c, distance, extra, 0), dist, reach, 0);
          Expect_matches(CurveSelect(s.get(), &set.c, distance, extra, 1), dist, reach, 1);
        }
      }
      // Both answers occur.
      EXPECT_GT(near, 0u);
      // near adds up the four calls without inversion, each of which can count at most n
      // instances, so 4 * n would mean that nothing was ever out of reach.
      EXPECT_LT(near, 4 * n);
      // Either path on its own gives the same mask.
      Bits tree, projected;
      // Called for every case, including those where the selection itself would project, so the
      // tree is also checked on very few segments.
      ASSERT_EQ(Instancing_mask_near_segments(s.get(), &set.c, 1.1f, &tree.b), 1);
      Expect_matches(tree.set(), dist, 1.1, 0);
      // Limited to the sizes that project. With 21 segments and 400 instances the condition fails,
      // since that combination belongs to the tree already checked above.
      if (segs.size() <= 7 || n < 64) {
        ASSERT_EQ(Instancing_mask_near_curves(s.get(), &set.c, 1.1f, 0.0f, &projected.b), 1);
        Expect_matches(projected.set(), dist, 1.1, 0);
      }
    }
  }
}
#endif

TEST(CurveProximity, TheClosingSegmentCounts) {
  // Instances beside the segment from (0, 4) back to (0, 0) only.
  std::vector<Vec3> pts;
  // The instances stand 0.2 left of the closing segment on x = 0, at heights 0.5 to 3.66, so a
  // reach of 0.3 takes in all 80 when that segment counts.
  for (int j = 0; j < 80; ++j) pts.push_back(Vec3{-0.2f, 0.5f + 0.04f * j, 0.0f});
  TestSet s;
  Place(s.get(), pts);
  const std::vector<Vec3> tri = {{0, 0.5f, 0}, {4, 0, 0}, {0, 4, 0}};
  std::vector<Vec3> fine;  // the same triangle in 12 segments
  for (int e = 0; e < 3; ++e)
    for (int j = 0; j < 4; ++j) {
      // The modulo makes edge 2 run from the last corner back to the first. With j from 0 to 3
      // each edge includes its start but not its end, so no corner is repeated: 12 points, hence
      // 12 segments when closed.
      const Vec3 a = tri[e], b = tri[(e + 1) % 3];
      const float t = 0.25f * j;
      fine.push_back(Vec3{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), 0});
    }
  // The cast gives both list elements the same pointer type; without it the initializer list could
  // not be deduced from a const and a non-const address.
  for (const std::vector<Vec3>* curve : {&tri, static_cast<const std::vector<Vec3>*>(&fine)}) {
    CurveSet closed, open;
    closed.Add(*curve, 1);
    open.Add(*curve, 0);
    // 80 instances: projection for the triangle, the tree for 12 segments.
    EXPECT_EQ(CurveSelect(s.get(), &closed.c, 0.3f, 0, 0), All(pts.size()));
    // Open, the stretch beside the missing segment alone is far.
    const Ids o = CurveSelect(s.get(), &open.c, 0.3f, 0, 0);
    size_t beside = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
      // The band is chosen to be far from both open curves. The fine one ends at (0, 1.375), which
      // is 0.38 from an instance at height 1.05, and both start at (0, 0.5), 0.40 from one at
      // height 0.85; each exceeds 0.3. Instances 9 to 13 fall in it.
      if (pts[i].y < 0.85f || pts[i].y > 1.05f) continue;
      ++beside;
      // binary_search needs ascending ids, so this also leans on the selection returning them in
      // order.
      EXPECT_FALSE(std::binary_search(o.begin(), o.end(), static_cast<int32_t>(i))) << i;
    }
    EXPECT_GT(beside, 3u);
  }
}

// Every segment here has zero length, so a projection that divides by the squared length without a
// guard would yield NaN and lose the instances near the point.
TEST(CurveProximity, CoincidentPointsActAsTheFirstPoint) {
  const Vec3 at{1, 2, 3};
  std::vector<Vec3> pts;
  for (int j = 0; j < 100; ++j) pts.push_back(Vec3{at.x + 0.02f * j, at.y, at.z});
  TestSet s;
  Place(s.get(), pts);
  // Ends up as ids 0 to 25: instance 25 lies at 0.5, exactly on the limit, and is included.
  Ids want;
  for (int j = 0; j < 100; ++j)
    if (0.02f * j <= 0.5f) want.push_back(j);
  for (int points : {3, 12}) {  // projection and segment-tree paths
    CurveSet set;
    set.Add(std::vector<Vec3>(static_cast<size_t>(points), at), 1);
    EXPECT_EQ(CurveSelect(s.get(), &set.c, 0.5f, 0, 0), want) << points;
    TestSet few;
    // Three instances always project, so the 12-point curve is now tried on the other path too.
    // Their distances are 0, 0.2 and 1.2, which leaves ids 0 and 1 within 0.5.
    Place(few.get(), {pts[0], pts[10], pts[60]});
    EXPECT_EQ(CurveSelect(few.get(), &set.c, 0.5f, 0, 0), (Ids{0, 1})) << points;
  }
}

TEST(CurveProximity, DistanceZeroEmptySetsUsePointsAndRefusals) {
  TestSet s(30);
  CurveSet set;
  set.Add({{0, 0, 0}, {100, 0, 0}}, 0);
  // A distance of zero or less switches the proximity test off and selects every instance, even
  // with a positive extra. Inversion still applies afterwards, so the next call with invert 1
  // yields none.
  EXPECT_EQ(CurveSelect(s.get(), &set.c, 0.0f, 5.0f, 0), All(30));
  EXPECT_EQ(CurveSelect(s.get(), &set.c, -1.0f, 0.0f, 1), Ids{});
  CurveSet empty;
  // No curves means nothing to be near, so a positive distance selects none. This differs from the
  // zero distance above, which selects all.
  EXPECT_EQ(CurveSelect(s.get(), &empty.c, 2.0f, 0.0f, 0), Ids{});
  List out;
  EXPECT_EQ(Instancing_select_by_curve_proximity(s.get(), nullptr, 1, 0, 0, &out.a, 0), 0);
  EXPECT_EQ(Instancing_select_by_curve_proximity(s.get(), &set.c, 1, 0, 0, nullptr, 0), 0);

  // A mask that held bits before comes back with only the near ones.
  std::vector<Vec3> line;
  for (int j = 0; j < 10; ++j) line.push_back(Vec3{1000.0f + j, 0, 0});
  CurveSet far_line;
  far_line.Add(line, 0);
  TestSet many(80);
  for (int path = 0; path < 2; ++path) {
    Bits stale;
    // The mask already has the right size and every bit set, so a function that only sets the near
    // bits without clearing first would return all 80.
    ASSERT_TRUE(BitArray_init_fill(&stale.b, 80, 1));
    const int ok = path ? Instancing_mask_near_segments(many.get(), &far_line.c, 1.0f, &stale.b)
                        : Instancing_mask_near_curves(many.get(), &far_line.c, 1.0f, 0.0f, &stale.b);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(stale.b.bit_count, 80u);
    EXPECT_EQ(stale.set(), Ids{}) << path;
  }

  // The segment passes instance (5, 10, 15) within 1; its two points do
  // not, so the point source leaves it out.
  TestSet one;
  Place(one.get(), {{5, 10, 15}});
  CurveSet far_points;
  far_points.Add({{-50, 10.5f, 15}, {50, 10.5f, 15}}, 0);
  EXPECT_EQ(CurveSelect(one.get(), &far_points.c, 1.0f, 0, 0, 0), Ids{0});
  EXPECT_EQ(CurveSelect(one.get(), &far_points.c, 1.0f, 0, 0, 1), Ids{});
  // The nearer end point is about 45 away, so measuring to points succeeds only once the extra
  // lifts the reach to 1 + 60 = 61.
  EXPECT_EQ(CurveSelect(one.get(), &far_points.c, 1.0f, 60.0f, 0, 1), Ids{0});
}

// ------------------------------------------------------------ borders

std::vector<Vec3> Midpoints(const Geometry* g, float jitter, int32_t seed) {
  VectorArray out;
  VectorArray_init(&out);
  EXPECT_EQ(Instancing_edge_midpoints(g, jitter, seed, &out), 1);
  std::vector<Vec3> v;
  // Keeps the order in which the function produced the midpoints; the jitter test needs it,
  // because the index k decides which random draws belong to a midpoint.
  for (uint64_t i = 0; i < VectorArray_length(&out); ++i) v.push_back(VectorArray_get(&out, i));
  VectorArray_free(&out);
  return v;
}

// The sense is the reverse of the curve selection: with invert 0 the result holds the instances
// farther than distance from the border, and invert 1 gives those within it.
Ids EdgeSelect(const Instancing* inst, const Geometry* g, float distance, float jitter, int32_t seed,
               int32_t invert) {
  List out;
  EXPECT_EQ(Instancing_select_by_edge_distance(inst, g, distance, jitter, seed, invert, &out.a), 1);
  return out.values();
}

TEST(EdgeDistance, AClosedMeshSelectsEverything) {
  Mesh cube;
  test::Mesh_unit_cube(cube.get());
  Mesh sphere;
  test::Mesh_uv_sphere(sphere.get(), 8, 16, 1.0f);
  const std::vector<Vec3> pts = Cloud(300, 2, {-1, -1, -1}, {2, 2, 2});
  TestSet s;
  Place(s.get(), pts);
  for (Geometry* g : {cube.get(), sphere.get()}) {
    // Each edge of a closed mesh is shared by two faces, so there are no border midpoints. Nothing
    // can then be too close, which is why the plain call below returns all and the inverted one
    // none.
    EXPECT_TRUE(Midpoints(g, 0.0f, 1).empty());
    EXPECT_EQ(EdgeSelect(s.get(), g, 0.5f, 0.0f, 1, 0), All(pts.size()));
    EXPECT_EQ(EdgeSelect(s.get(), g, 0.5f, 0.3f, 1, 1), Ids{});
  }
}

TEST(EdgeDistance, AnOpenGridKeepsInstancesAwayFromItsBorder) {
  // 4 x 3 unit cells: 14 border edges with midpoints on the frame.
  Mesh grid;
  test::Mesh_grid(grid.get(), 4, 3, false);
  std::vector<Vec3> want_mid;
  for (int i = 0; i < 4; ++i) {
    want_mid.push_back(Vec3{i + 0.5f, 0, 0});
    want_mid.push_back(Vec3{i + 0.5f, 3, 0});
  }
  for (int j = 0; j < 3; ++j) {
    want_mid.push_back(Vec3{0, j + 0.5f, 0});
    want_mid.push_back(Vec3{4, j + 0.5f, 0});
  }
  std::vector<Vec3> mid = Midpoints(grid.get(), 0.0f, 3);
  ASSERT_EQ(mid.size(), want_mid.size());
  // Orders by x, then y, then z. Both lists are sorted with it because the test makes no
  // assumption about the order in which border edges are listed.
  auto less = [](Vec3 a, Vec3 b) { return a.x != b.x ? a.x < b.x : (a.y != b.y ? a.y < b.y : a.z < b.z); };
  std::vector<Vec3> sorted = mid;
  std::sort(sorted.begin(), sorted.end(), less);
  std::sort(want_mid.begin(), want_mid.end(), less);
  for (size_t k = 0; k < mid.size(); ++k) {
    // Exact equality is fair here: the coordinates are small multiples of one half, which floats
    // hold without rounding.
    EXPECT_EQ(sorted[k].x, want_mid[k].x);
    EXPECT_EQ(sorted[k].y, want_mid[k].y);
    EXPECT_EQ(sorted[k].z, want_mid[k].z);
  }
  const std::vector<Vec3> pts = Cloud(500, 7, {-1, -1, -0.5f}, {5, 4, 0.5f});
  TestSet s;
  Place(s.get(), pts);
  for (float d : {0.6f, 1.2f}) {
    // want and rest split the cloud completely. An instance exactly at distance d goes to rest,
    // since only a strictly larger distance counts as away from the border.
    Ids want, rest;
    for (size_t i = 0; i < pts.size(); ++i) {
      float best = INFINITY;
      for (Vec3 m : want_mid) {
        const float dx = pts[i].x - m.x, dy = pts[i].y - m.y, dz = pts[i].z - m.z;
        best = std::min(best, std::sqrt(dx * dx + dy * dy + dz * dz));
      }
      (best > d ? want : rest).push_back(static_cast<int32_t>(i));
    }
    EXPECT_EQ(EdgeSelect(s.get(), grid.get(), d, 0.0f, 1, 0), want) << d;
    EXPECT_EQ(EdgeSelect(s.get(), grid.get(), d, 0.0f, 1, 1), rest) << d;
  }
}

TEST(EdgeDistance, JitterFollowsTheSeededStream) {
  Mesh grid;
  test::Mesh_grid(grid.get(), 3, 2, true);
  const std::vector<Vec3> plain = Midpoints(grid.get(), 0.0f, 5);
  const float jitter = 0.25f;
  for (int32_t seed : {0, 5, -9}) {
    const std::vector<Vec3> a = Midpoints(grid.get(), jitter, seed);
    EXPECT_EQ(a.size(), plain.size());
    // Draws 3k + 1 .. 3k + 3 of the stream move midpoint k.
    const uint64_t start = Scatter_stream_start(static_cast<uint32_t>(seed));
    for (size_t k = 0; k < a.size(); ++k) {
      // Three draws per midpoint in x, y, z order: midpoint 0 uses draws 1 to 3, midpoint 4 uses
      // 13 to 15. Each draw is addressed by its index, so a midpoint's offset does not depend on
      // how the others are processed.
      const float u[3] = {Scatter_unit(SplitMix64_at(start, 3 * k + 1)), Scatter_unit(SplitMix64_at(start, 3 * k + 2)),
                          Scatter_unit(SplitMix64_at(start, 3 * k + 3))};
      // Maps a unit value to an offset between -jitter and +jitter: u = 0.75 gives (1.5 - 1) *
      // 0.25 = 0.125. The comparison is exact, so the tested code has to keep this arithmetic; a
      // rearranged formula could differ in the last bit.
      EXPECT_EQ(a[k].x, plain[k].x + (2 * u[0] - 1) * jitter) << k;
      EXPECT_EQ(a[k].y, plain[k].y + (2 * u[1] - 1) * jitter) << k;
      EXPECT_EQ(a[k].z, plain[k].z + (2 * u[2] - 1) * jitter) << k;
    }
    const std::vector<Vec3> b = Midpoints(grid.get(), jitter, seed);
    for (size_t k = 0; k < a.size(); ++k) EXPECT_TRUE(a[k].x == b[k].x && a[k].y == b[k].y && a[k].z == b[k].z);
  }
  // Seed 0 is the stream of seed 1.
  const std::vector<Vec3> s0 = Midpoints(grid.get(), jitter, 0), s1 = Midpoints(grid.get(), jitter, 1);
  for (size_t k = 0; k < s0.size(); ++k) EXPECT_EQ(s0[k].x, s1[k].x);
  // A negative jitter draws nothing.
  const std::vector<Vec3> neg = Midpoints(grid.get(), -1.0f, 5);
  for (size_t k = 0; k < neg.size(); ++k) EXPECT_EQ(neg[k].x, plain[k].x);
}

TEST(EdgeDistance, RefusesANonPositiveDistance) {
  Mesh grid;
  test::Mesh_grid(grid.get(), 2, 2, false);
  TestSet s(10);
  List out;
  // NaN fails every ordered comparison, so a check written as d <= 0 would let it through; the
  // accepted condition has to be d > 0. Zero is refused here, whereas the curve selection takes it
  // as select all.
  for (float d : {0.0f, -1.0f, std::nanf("")})
    EXPECT_EQ(Instancing_select_by_edge_distance(s.get(), grid.get(), d, 0, 1, 0, &out.a), 0) << d;
  EXPECT_EQ(Instancing_select_by_edge_distance(s.get(), nullptr, 1, 0, 1, 0, &out.a), 0);
  EXPECT_EQ(Instancing_select_by_edge_distance(s.get(), grid.get(), 1, 0, 1, 0, nullptr), 0);
}

// ------------------------------------------------------------ colours

void Set_colors(Geometry* g, const std::vector<Vec3>& colors) {
  ASSERT_TRUE(VectorArray_resize(&g->colors, colors.size()));
  for (size_t j = 0; j < colors.size(); ++j) VectorArray_set(&g->colors, j, colors[j]);
  g->has_colors = 1;
}

Ids ColorSelect(const Instancing* inst, const Geometry* g, int r, int gr, int b, float threshold, float radius,
                int32_t invert) {
  List out;
  EXPECT_EQ(Instancing_select_by_vertex_color(inst, g, r, gr, b, threshold, radius, invert, &out.a), 1);
  return out.values();
}

// The instances within radius of a sample passing the channel rule.
Ids Brute_colors(const std::vector<Vec3>& pts, const std::vector<Vec3>& sample_at,
                 const std::vector<Vec3>& sample_color, int r, int g, int b, float threshold, float radius) {
  // One enabled channel at or above the threshold is enough for a sample to pass, and disabled
  // channels are never looked at. Both the threshold and the radius are inclusive.
  Ids ids;
  for (size_t i = 0; i < pts.size(); ++i) {
    for (size_t j = 0; j < sample_at.size(); ++j) {
      const Vec3 c = sample_color[j];
      if (!((r && c.x >= threshold) || (g && c.y >= threshold) || (b && c.z >= threshold))) continue;
      const float dx = pts[i].x - sample_at[j].x, dy = pts[i].y - sample_at[j].y, dz = pts[i].z - sample_at[j].z;
      if (radius >= std::sqrt(dx * dx + dy * dy + dz * dz)) {
        ids.push_back(static_cast<int32_t>(i));
        // One passing sample settles the instance; going on would list its id once for each
        // further sample in range.
        break;
      }
    }
  }
  return ids;
}

TEST(VertexColor, ChannelCasesMatchABruteForce) {
  // 6 x 6 cells: 49 points, colours by position.
  Mesh grid;
  test::Mesh_grid(grid.get(), 6, 6, false);
  std::vector<Vec3> at, colors;
  for (uint64_t j = 0; j < Geometry_point_count(grid.get()); ++j) {
    const Vec3 p = VectorArray_get(&grid->positions, j);
    at.push_back(p);
    // Red and green rise from 0 to 1 across the grid, while the third channel cycles through 0,
    // 0.25, 0.5, 0.75 and 1 by point index. A threshold of 1.0 on it therefore passes only indices
    // 4, 9 and so on up to 44.
    colors.push_back(Vec3{p.x / 6.0f, p.y / 6.0f, (j % 5) / 4.0f});
  }
  Set_colors(grid.get(), colors);
  const std::vector<Vec3> pts = Cloud(400, 13, {-1, -1, -0.5f}, {7, 7, 0.5f});
  TestSet s;
  Place(s.get(), pts);
  // The last case sets a threshold of 2.0, which no colour reaches, so the plain selection is
  // empty and the inverted one holds every instance.
  struct Case {
    int r, g, b;
    float threshold, radius;
  } cases[] = {{1, 0, 0, 0.8f, 0.6f}, {0, 1, 0, 0.5f, 0.4f}, {0, 0, 1, 1.0f, 0.7f},
               {1, 1, 0, 0.9f, 1.0f}, {1, 1, 1, 0.95f, 0.5f}, {1, 0, 1, 2.0f, 3.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.r << c.g << c.b << " " << c.threshold << " " << c.radius);
    const Ids want = Brute_colors(pts, at, colors, c.r, c.g, c.b, c.threshold, c.radius);
    EXPECT_EQ(ColorSelect(s.get(), grid.get(), c.r, c.g, c.b, c.threshold, c.radius, 0), want);
    const Ids inverted = ColorSelect(s.get(), grid.get(), c.r, c.g, c.b, c.threshold, c.radius, 1);
    EXPECT_EQ(want.size() + inverted.size(), pts.size());
  }
  // All three channels off: nothing qualifies, whatever the threshold.
  EXPECT_EQ(ColorSelect(s.get(), grid.get(), 0, 0, 0, -10.0f, 100.0f, 0), Ids{});
  EXPECT_EQ(ColorSelect(s.get(), grid.get(), 0, 0, 0, -10.0f, 100.0f, 1), All(pts.size()));
}

TEST(VertexColor, RadiusZeroNegativeAndCornerColours) {
  Mesh grid;
  test::Mesh_grid(grid.get(), 2, 1, false);  // points 0..5, two quads
  std::vector<Vec3> colors(6, Vec3{0, 0, 0});
  colors[4] = Vec3{1, 0, 0};
  Set_colors(grid.get(), colors);
  const Vec3 p4 = VectorArray_get(&grid->positions, 4);
  TestSet s;
  // Instance 0 sits exactly on the coloured point and instance 1 a tenth beside it. Radius 0
  // therefore keeps only the exact hit, a negative radius not even that, and 0.2 takes both.
  Place(s.get(), {p4, Vec3{p4.x + 0.1f, p4.y, p4.z}, Vec3{0, 0, 0}});
  EXPECT_EQ(ColorSelect(s.get(), grid.get(), 1, 0, 0, 0.5f, 0.0f, 0), Ids{0});
  EXPECT_EQ(ColorSelect(s.get(), grid.get(), 1, 0, 0, 0.5f, -1.0f, 0), Ids{});
  EXPECT_EQ(ColorSelect(s.get(), grid.get(), 1, 0, 0, 0.5f, 0.2f, 0), (Ids{0, 1}));

  // Corner colours (8 corners, 6 points): corner k sits at its point.
  std::vector<Vec3> corner(8, Vec3{0, 0, 0});
  // With two quads there are 8 corners but 6 points, so the length of the colour array tells
  // corner colours from point colours. Corner 5 has to be looked up through corner_points; used
  // directly as a point index it would name a different place or none.
  const uint32_t hot = 5;
  corner[hot] = Vec3{0, 1, 0};
  Set_colors(grid.get(), corner);
  const Vec3 at = VectorArray_get(&grid->positions, static_cast<uint64_t>(grid->corner_points.data[hot]));
  TestSet t;
  Place(t.get(), {Vec3{at.x, at.y, at.z + 0.05f}, Vec3{at.x + 0.5f, at.y, at.z}});
  EXPECT_EQ(ColorSelect(t.get(), grid.get(), 0, 1, 0, 0.5f, 0.1f, 0), Ids{0});

  // No colours: refused.
  grid->has_colors = 0;
  List out;
  EXPECT_EQ(Instancing_select_by_vertex_color(t.get(), grid.get(), 1, 1, 1, 0.5f, 1.0f, 0, &out.a), 0);
  EXPECT_EQ(Instancing_select_by_vertex_color(t.get(), nullptr, 1, 1, 1, 0.5f, 1.0f, 0, &out.a), 0);
}

// 71 x 71 points with every sample qualifying: enough source points for
// the proximity field.
TEST(VertexColor, WorkerCountLargeSourcesMatchABruteForce) {
  Mesh grid;
  test::Mesh_grid(grid.get(), 70, 70, false);
  std::vector<Vec3> at, colors;
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (uint64_t j = 0; j < Geometry_point_count(grid.get()); ++j) {
    at.push_back(VectorArray_get(&grid->positions, j));
    colors.push_back(Vec3{u(rng), u(rng), u(rng)});
  }
  Set_colors(grid.get(), colors);
  const std::vector<Vec3> pts = Cloud(3000, 17, {-2, -2, -0.5f}, {72, 72, 0.5f});
  TestSet s;
  Place(s.get(), pts);
  // Colours lie between 0 and 1, so a threshold of -1 passes all 5041 points. The second query
  // keeps only the reds from 0.97 up, roughly 3 in 100, and so covers a small source on the same
  // mesh.
  const Ids want_all = Brute_colors(pts, at, colors, 0, 0, 1, -1.0f, 0.55f);
  const Ids want_some = Brute_colors(pts, at, colors, 1, 0, 0, 0.97f, 0.9f);
  // The earlier setting is kept and put back after the runs, because it is global and would
  // otherwise carry over into later tests.
  const int32_t old = Parallel_set_serial(1);
  const Ids a1 = ColorSelect(s.get(), grid.get(), 0, 0, 1, -1.0f, 0.55f, 0);
  const Ids b1 = ColorSelect(s.get(), grid.get(), 1, 0, 0, 0.97f, 0.9f, 0);
  Parallel_set_serial(0);
  const Ids a2 = ColorSelect(s.get(), grid.get(), 0, 0, 1, -1.0f, 0.55f, 0);
  const Ids b2 = ColorSelect(s.get(), grid.get(), 1, 0, 0, 0.97f, 0.9f, 0);
  Parallel_set_serial(old);
  EXPECT_EQ(a1, want_all);
  EXPECT_EQ(b1, want_some);
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(b1, b2);
}

// Every refused allocation either fails the call or leaves its answer as
// it is unhindered.
template <class Run>
void Walk_allocations(const char* what, Run run, const Ids& want) {
  SCOPED_TRACE(what);
  // Refuses the first allocation, then the second, and so on. The upper bound only keeps the loop
  // finite; the normal way out is the run in which nothing was refused.
  for (uint64_t nth = 1; nth < 100000; ++nth) {
    List out;
    int ok = 0;
    bool refused = false;
    {
      // The scope covers nothing but the call under test, so allocations made by the checks and by
      // out.values() are not refused.
      test::HeapFailScope fail(nth);
      ok = run(&out.a);
      refused = fail.refused();
    }
    // No refusal means nth lies beyond the last allocation the call makes, so every one has had
    // its turn, and this unhindered run must succeed with the expected ids.
    if (!refused) {
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(out.values(), want);
      return;
    }
    if (ok) EXPECT_EQ(out.values(), want) << nth;
  }
}

TEST(ProximitySources, RefusedAllocationsFailOrGiveTheSameSelection) {
  CurveSet set;
  for (const CurveCase& cc : Curve_cases())
    for (size_t k = 0; k < cc.curves.size(); ++k) set.Add(cc.curves[k], cc.closed[k]);
  const std::vector<Vec3> pts = Cloud(300, 29, {-5, -5, -2}, {6, 6, 3});
  TestSet s;
  Place(s.get(), pts);
  TestSet few;
  // All cases together hold 51 segments, so the set of 300 instances takes the segment tree while
  // these 40, fewer than 64, are projected. Both paths go through the allocation walk.
  Place(few.get(), std::vector<Vec3>(pts.begin(), pts.begin() + 40));
  for (const Instancing* inst : {static_cast<const Instancing*>(s.get()), static_cast<const Instancing*>(few.get())}) {
    const Ids want = CurveSelect(inst, &set.c, 0.8f, 0.0f, 0);
    Walk_allocations("curves", [&](IntArray* out) { return Instancing_select_by_curve_proximity(inst, &set.c, 0.8f, 0, 0, out, 0); },
                     want);
  }

  // The border midpoints: a lost boundary list must not read as a closed
  // mesh.
  Mesh grid;
  test::Mesh_grid(grid.get(), 5, 4, true);
  const std::vector<Vec3> mid = Midpoints(grid.get(), 0.1f, 3);
  // A 5 by 4 grid has 2 * (5 + 4) = 18 border edges.
  ASSERT_EQ(mid.size(), 18u);
  for (uint64_t nth = 1; nth < 100000; ++nth) {
    VectorArray out;
    VectorArray_init(&out);
    int ok = 0;
    bool refused = false;
    {
      test::HeapFailScope fail(nth);
      ok = Instancing_edge_midpoints(grid.get(), 0.1f, 3, &out);
      refused = fail.refused();
    }
    if (ok) {
      // A success with fewer midpoints is the dangerous outcome: an empty list reads as a closed
      // mesh, and the edge selection would then return every instance.
      EXPECT_EQ(VectorArray_length(&out), mid.size()) << nth;
      for (uint64_t k = 0; k < VectorArray_length(&out) && k < mid.size(); ++k)
        EXPECT_EQ(VectorArray_get(&out, k).x, mid[k].x) << nth;
    }
    VectorArray_free(&out);
    if (!refused) break;
  }

  const Ids far = EdgeSelect(s.get(), grid.get(), 0.7f, 0.1f, 3, 0);
  Walk_allocations("edges", [&](IntArray* out) { return Instancing_select_by_edge_distance(s.get(), grid.get(), 0.7f, 0.1f, 3, 0, out); },
                   far);
  std::vector<Vec3> colors;
  // Red cycles through 0, 0.5 and 1, so the threshold of 0.6 passes every third point, 10 of the
  // 30.
  for (uint64_t j = 0; j < Geometry_point_count(grid.get()); ++j) colors.push_back(Vec3{(j % 3) * 0.5f, 0, 0});
  Set_colors(grid.get(), colors);
  for (float radius : {0.9f, 0.0f}) {  // the near mask's own tree, then the fallback tree
    const Ids near = ColorSelect(s.get(), grid.get(), 1, 0, 0, 0.6f, radius, 0);
    Walk_allocations("colours", [&](IntArray* out) { return Instancing_select_by_vertex_color(s.get(), grid.get(), 1, 0, 0, 0.6f, radius, 0, out); },
                     near);
    // Radius 0 needs an instance exactly on a sample, which a random cloud cannot promise, so only
    // the positive radius has to find something.
    if (radius > 0) EXPECT_FALSE(near.empty());
  }
  EXPECT_FALSE(far.empty());
  // A selection of all 300 would look the same with the border lost, so the walk above proves
  // something only if some instances were left out.
  EXPECT_LT(far.size(), pts.size());
}

TEST(CurveProximity, WorkerCountGivesTheSameMasks) {
  CurveSet set;
  for (const CurveCase& cc : Curve_cases())
    for (size_t k = 0; k < cc.curves.size(); ++k) set.Add(cc.curves[k], cc.closed[k]);
  // A large cloud gives the parallel run enough instances to share out. The serial run serves as
  // the reference, and the count checked at the end keeps two empty results from passing as
  // agreement.
  const std::vector<Vec3> pts = Cloud(20000, 23, {-5, -5, -2}, {6, 6, 3});
  TestSet s;
  Place(s.get(), pts);
  const int32_t old = Parallel_set_serial(1);
  const Ids a1 = CurveSelect(s.get(), &set.c, 0.7f, 0.2f, 0);
  Parallel_set_serial(0);
  const Ids a2 = CurveSelect(s.get(), &set.c, 0.7f, 0.2f, 0);
  Parallel_set_serial(old);
  EXPECT_EQ(a1, a2);
  EXPECT_GT(a1.size(), 100u);
}

}  // namespace
}  // namespace brim

// The source grid against a brute force over every source point and exact
// segment gaps, its table sizes and ordering rules; the projection onto a
// straight source against closed forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "cables/source_queries/cable_source_queries.h"

namespace brim {
namespace {

// Lays out straight sources, snapshots them, indexes the snapshot in a grid and checks the
// sources, gaps and order that nearest-source queries return. Data goes one way: points and radii
// are appended to the curves, the curves become CableSources, and the grid is built over those. A
// gap throughout is the distance from the query centre to the source's axis less both radii, so it
// is negative where surfaces overlap. The random test works the answer out again without the grid,
// and the projection test needs the sources but no grid.
const float kUp[3] = {0, 1, 0};

// Owns all three stages and frees them in the reverse of the order they are built in. The grid and
// sources start zeroed because the destructor frees both even in a test that never builds a grid.
struct Snapshot {
  Curves c;
  CableSources s{};
  CableSourceGrid grid{};
  Snapshot() { Curves_init(&c); }
  ~Snapshot() {
    CableSourceGrid_free(&grid);
    CableBuilder_sources_free(&s);
    Curves_free(&c);
  }
  void add(const std::vector<Vec3>& pts, float radius) {
    for (const Vec3& p : pts) {
      EXPECT_TRUE(VectorArray_push(&c.positions, p));
      EXPECT_TRUE(FloatArray_push(&c.radius, radius));
    }
    // Offsets hold one entry more than there are curves, so the leading 0 goes in only with the
    // first curve. Sources of 10 and then 41 points give 0, 10, 51.
    if (c.offsets.count == 0) {
      EXPECT_TRUE(IntArray_push(&c.offsets, 0));
    }
    EXPECT_TRUE(IntArray_push(&c.offsets, int32_t(c.positions.count)));
    EXPECT_TRUE(IntArray_push(&c.closed, 0));
  }
  // A straight source from a to b in `count` points.
  void line(Vec3 a, Vec3 b, uint32_t count, float radius) {
    std::vector<Vec3> pts;
    for (uint32_t i = 0; i < count; ++i) {
      // The count must be at least 2, since a single point would divide by zero here.
      const float t = float(i) / float(count - 1);
      pts.push_back(Vec3{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t});
    }
    add(pts, radius);
  }
  void build(float reach) {
    // A failed ASSERT returns from this helper only; the calling test is marked failed but runs
    // on.
    ASSERT_EQ(CableBuilder_sources_build(&c, 2, kUp, &s), 1);
    ASSERT_EQ(CableSourceGrid_build(&grid, &s, reach), 1);
  }
};

TEST(CableSourceGrid, TableSizesAndRefusals) {
  for (auto [points, table] : std::vector<std::pair<uint32_t, uint32_t>>{{5, 16}, {16, 16}, {17, 32}, {1000, 1024}}) {
    Snapshot snap;
    snap.line(Vec3{0, 0, 0}, Vec3{1, 0, 0}, points, 0.1f);
    snap.build(0.5f);
    // The table is the smallest power of two that holds the point count, with a floor of 16: 16
    // points still fit in 16, while 17 need 32.
    EXPECT_EQ(snap.grid.mask + 1, table) << points;
    EXPECT_FLOAT_EQ(snap.grid.cell, 2 * 0.1f + 0.5f + 0.0001f);
    // The entry after the last bucket's start holds the total, so every point was filed exactly
    // once.
    EXPECT_EQ(snap.grid.cell_start[table + 1], points);
  }
  CableSources empty{};
  CableSourceGrid g;
  // An empty snapshot is refused with 0, yet the grid must come out in a state that a query can
  // take and answer with no sources.
  EXPECT_EQ(CableSourceGrid_build(&g, &empty, 1.0f), 0);
  EXPECT_EQ(g.cell_start, nullptr);
  CableNearSource out[6];
  const float p[3] = {0, 0, 0};
  EXPECT_EQ(CableSourceGrid_nearby(&g, &empty, p, 0.1f, UINT32_MAX, out, 6), 0u);
}

TEST(CableSourceGrid, OneCellOnceEqualGapsInOrderAndReachZero) {
  Snapshot snap;
  // Ten points of this source match the query, which must still report it once. Its gap is 0 - 0.2
  // - 0.1 = -0.3, so it sorts first.
  snap.line(Vec3{0, 0, 0}, Vec3{0.001f, 0, 0}, 10, 0.1f);  // every point in one cell
  snap.line(Vec3{-5, 1, 0}, Vec3{5, 1, 0}, 41, 0.1f);     // gap 0.7 from the origin
  snap.line(Vec3{-5, -1, 0}, Vec3{5, -1, 0}, 41, 0.1f);   // the same gap below
  snap.line(Vec3{-5, 0, 0.3f}, Vec3{5, 0, 0.3f}, 41, 0.1f);  // touching a 0.2 sphere at the origin
  snap.build(0.8f);
  CableNearSource out[6];
  const float p[3] = {0, 0, 0};
  uint32_t n = CableSourceGrid_nearby(&snap.grid, &snap.s, p, 0.2f, UINT32_MAX, out, 6);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(out[0].source, 0u);  // the source in one cell, once
  EXPECT_EQ(out[1].source, 3u);
  EXPECT_NEAR(out[1].gap, 0.0f, 1e-6);
  EXPECT_EQ(out[2].source, 1u);  // equal gaps in source order
  EXPECT_EQ(out[3].source, 2u);
  // The two lines mirror each other about the origin, so their gaps must be equal to the bit;
  // otherwise the order above would not test the tie rule.
  EXPECT_EQ(out[2].gap, out[3].gap);
  EXPECT_NEAR(out[2].gap, 0.7f, 1e-6);
  // The line starts at x = -5, so the point abreast of the origin is 5 along it.
  EXPECT_NEAR(out[2].at, 5.0f, 1e-5);
  // Without source 0 the order is 3, 1, 2. Room for two must drop the later of the tied pair, not
  // whichever was found last.
  n = CableSourceGrid_nearby(&snap.grid, &snap.s, p, 0.2f, 0, out, 2);  // exclude 0, keep 2
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(out[0].source, 3u);
  EXPECT_EQ(out[1].source, 1u);
  // With reach 0 only overlapping surfaces count: gap -0.15 yes, 0.05 no.
  Snapshot touch;
  touch.line(Vec3{-5, 0.35f, 0}, Vec3{5, 0.35f, 0}, 41, 0.1f);
  touch.line(Vec3{-5, 0, 0.15f}, Vec3{5, 0, 0.15f}, 41, 0.1f);
  // The cell shrinks to 2 * 0.1 + 0 + 0.0001 = 0.2001, so the line at 0.35 has no point within a
  // cell's length of the query either.
  touch.build(0.0f);
  n = CableSourceGrid_nearby(&touch.grid, &touch.s, p, 0.2f, UINT32_MAX, out, 6);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(out[0].source, 1u);
  EXPECT_NEAR(out[0].gap, -0.15f, 1e-6);
}

// Distance from q to segment a-b and the radius there, in double.
double segment_gap(const CableSources& s, uint32_t src, const float q[3], float radius) {
  const CableSource& c = s.cables[src];
  double best = DBL_MAX;
  for (uint32_t i = c.first; i + 1 < c.first + c.count; ++i) {
    double d[3] = {double(s.x[i + 1]) - s.x[i], double(s.y[i + 1]) - s.y[i], double(s.z[i + 1]) - s.z[i]};
    double w[3] = {q[0] - double(s.x[i]), q[1] - double(s.y[i]), q[2] - double(s.z[i])};
    const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // A zero-length segment counts as its first point, and the clamp keeps the closest point from
    // running past either end.
    const double t = dd > 0 ? std::clamp((w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / dd, 0.0, 1.0) : 0.0;
    double e = 0;
    for (int k = 0; k < 3; ++k) e += (w[k] - t * d[k]) * (w[k] - t * d[k]);
    // Taking the radius at the closest axis point gives the smallest gap here because line() gives
    // a source the same radius all along.
    const double rho = s.radius[i] + t * (double(s.radius[i + 1]) - s.radius[i]);
    best = std::min(best, std::sqrt(e) - radius - rho);
  }
  return best;
}

TEST(CableSourceGrid, EqualsABruteForceOverRandomStraightSources) {
  std::mt19937 rng(156);
  std::uniform_real_distribution<float> box(-6.0f, 6.0f), rad(0.02f, 0.15f), len(1.0f, 4.0f);
  Snapshot snap;
  for (int i = 0; i < 200; ++i) {
    const Vec3 a{box(rng), box(rng), box(rng)};
    Vec3 d{box(rng), box(rng), box(rng)};
    // Scales the random direction to a length of 1 to 4. With 64 points the spacing is then at
    // most 4 / 63, about 0.063.
    const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), k = len(rng) / l;
    snap.line(a, Vec3{a.x + d.x * k, a.y + d.y * k, a.z + d.z * k}, 64, rad(rng));
  }
  const float reach = 0.4f;
  snap.build(reach);
  const float cell2 = snap.grid.cell * snap.grid.cell;
  int compared = 0, nonempty = 0;
  for (int qi = 0; qi < 10000; ++qi) {
    const float q[3] = {box(rng), box(rng), box(rng)};
    const float radius = rad(rng);
    // Every third query leaves a source out. As 3 and 200 share no factor, each of the 200 sources
    // gets its turn; UINT32_MAX leaves out none.
    const uint32_t exclude = qi % 3 == 0 ? uint32_t(qi % 200) : UINT32_MAX;
    // Brute force: sources with a point within the cell, their exact gap.
    std::vector<std::pair<double, uint32_t>> want;
    for (uint32_t s = 0; s < 200; ++s) {
      if (s == exclude) continue;
      const CableSource& c = snap.s.cables[s];
      bool within = false;
      for (uint32_t j = c.first; j < c.first + c.count && !within; ++j) {
        const float dx = snap.s.x[j] - q[0], dy = snap.s.y[j] - q[1], dz = snap.s.z[j] - q[2];
        // The grid finds sources by their points, so one whose segment passes within reach but
        // whose points all lie farther than a cell is not expected in the answer.
        within = dx * dx + dy * dy + dz * dz <= cell2;
      }
      if (!within) continue;
      const double gap = segment_gap(snap.s, s, q, radius);
      if (gap <= reach) want.emplace_back(gap, s);
    }
    std::stable_sort(want.begin(), want.end(), [](auto& a, auto& b) { return a.first < b.first; });
    // Skip queries whose answer rounding could change: a gap at the reach
    // or two gaps within rounding of each other.
    bool fragile = false;
    for (size_t i = 0; i < want.size(); ++i) {
      fragile = fragile || std::fabs(want[i].first - reach) < 1e-4;
      if (i) fragile = fragile || want[i].first - want[i - 1].first < 1e-5;
    }
    if (fragile) continue;
    // Cut only after the check for near ties, so that a sixth and seventh gap too close to rank
    // also skip the query.
    if (want.size() > 6) want.resize(6);
    CableNearSource out[6];
    const uint32_t n = CableSourceGrid_nearby(&snap.grid, &snap.s, q, radius, exclude, out, 6);
    ASSERT_EQ(n, want.size()) << qi;
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(out[i].source, want[i].second) << qi;
      EXPECT_NEAR(out[i].gap, want[i].first, 2e-5) << qi;
    }
    ++compared;
    nonempty += n > 0;
  }
  // Guards against the skips hollowing out the test: at most 999 of the 10000 queries may be
  // dropped, and over 500 must find something.
  EXPECT_GT(compared, 9000);
  EXPECT_GT(nonempty, 500);
}

TEST(CableSourcesProject, DistanceAngleAndHeightRoundAStraightSource) {
  Snapshot snap;
  snap.line(Vec3{0, 0, 0}, Vec3{10, 0, 0}, 21, 0.2f);
  ASSERT_EQ(CableBuilder_sources_build(&snap.c, 2, kUp, &snap.s), 1);
  CableSample f;
  // The frame is taken at 3.0 but used for points at 3.3, which works because it does not turn
  // along a straight source.
  CableBuilder_sources_sample(&snap.s, 0, 3.0f, &f);
  // Points round the axis at x 3.3 by angle a from the frame's normal, then
  // one before the start, one beyond the end and one on the axis.
  std::vector<float> x, y, z, r;
  std::vector<double> angles;
  for (int i = 0; i < 12; ++i) {
    const double a = -M_PI + 0.1 + i * 0.5, d = 1.5;
    angles.push_back(a);
    x.push_back(float(3.3 + d * (std::cos(a) * f.normal[0] + std::sin(a) * f.binormal[0])));
    y.push_back(float(d * (std::cos(a) * f.normal[1] + std::sin(a) * f.binormal[1])));
    z.push_back(float(d * (std::cos(a) * f.normal[2] + std::sin(a) * f.binormal[2])));
    r.push_back(0.1f);
  }
  for (auto p : {std::array<float, 3>{-2, 1, 0}, std::array<float, 3>{14, 0, 1}, std::array<float, 3>{5, 0, 0}})
    x.push_back(p[0]), y.push_back(p[1]), z.push_back(p[2]), r.push_back(0.1f);
  const uint64_t n = x.size();
  std::vector<float> at(n), angle(n), height(n);
  CableBuilder_sources_project(&snap.s, 0, x.data(), y.data(), z.data(), r.data(), 0, n, at.data(), angle.data(),
                               height.data());
  for (int i = 0; i < 12; ++i) {
    EXPECT_NEAR(at[i], 3.3f, 1e-5) << i;
    // The remainder compares angles modulo a full turn, so the result may be given in either the
    // signed or the 0 to 2 pi range.
    EXPECT_NEAR(std::remainder(angle[i] - angles[i], 2 * M_PI), 0.0, 1e-5) << i;
    EXPECT_NEAR(height[i], 1.5f - 0.2f - 0.1f, 1e-5) << i;
  }
  EXPECT_EQ(at[12], 0.0f);
  EXPECT_NEAR(at[13], 10.0f, 1e-5);
  EXPECT_NEAR(at[14], 5.0f, 1e-5);
  EXPECT_EQ(angle[14], 0.0f);
  // On the axis there is no direction to measure an angle from, so the angle is 0 and the height
  // is FLT_MAX instead of -0.3.
  EXPECT_EQ(height[14], FLT_MAX);
  // From first onward, written from 0.
  CableBuilder_sources_project(&snap.s, 0, x.data(), y.data(), z.data(), r.data(), 13, 14, at.data(), angle.data(),
                               height.data());
  // Slot 0 held 3.3 from the first call, so 10 shows that point 13 was written to the start of the
  // output.
  EXPECT_NEAR(at[0], 10.0f, 1e-5);
}

}  // namespace
}  // namespace brim

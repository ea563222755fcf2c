// Open-boundary stitching: seam welds, same-way sheets, T-junction splits
// over one and two iterations, split parameters at the edge ends, windings,
// crease flags of stitched edges, corner flags, the grid query limit and
// the wide-carrier cell conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "quad/quad_carrier/quad_carrier.h"
#include "support/shapes.h"

namespace brim {
namespace {

struct EnvScope {
  const char* name;
  EnvScope(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
  ~EnvScope() { unsetenv(name); }
};

QuadCarrier Carrier(const std::vector<Vec3>& pts, const std::vector<uint32_t>& corners) {
  QuadCarrier c;
  for (const Vec3& p : pts) c.positions.insert(c.positions.end(), {p.x, p.y, p.z});
  c.corners = corners;
  c.corner_flags.assign(corners.size(), 0);
  c.vertex_flags.assign(pts.size(), 0);
  QuadCarrier_build_twins(c.corners, static_cast<uint32_t>(pts.size()), &c.twins);
  return c;
}

uint32_t Open(const QuadCarrier& c) { return static_cast<uint32_t>(std::count(c.twins.begin(), c.twins.end(), -1)); }

// Two n x n unit sheets meeting along y = 0 without sharing vertices: the
// upper one in z = 0, the lower one turned down about the x axis by
// `fold` degrees. Both face the same way, so their seam edges run
// opposite ways.
QuadCarrier Seam(uint32_t n, float fold) {
  const test::TriMesh up = test::TriMesh_grid(n, n, 1.0f);
  std::vector<Vec3> pts = up.points;
  std::vector<uint32_t> corners = up.corners;
  const float t = fold * 3.14159265f / 180.0f;
  const uint32_t base = static_cast<uint32_t>(pts.size());
  for (const Vec3& p : up.points) {
    const float d = static_cast<float>(n) - p.y;  // row n lands on the seam
    pts.push_back({p.x, -d * std::cos(t), -d * std::sin(t)});
  }
  for (uint32_t v : up.corners) corners.push_back(v + base);
  return Carrier(pts, corners);
}

// Positions of every vertex, for checks that do not depend on ids.
std::multiset<std::vector<float>> Points(const QuadCarrier& c) {
  std::multiset<std::vector<float>> out;
  for (size_t v = 0; v < c.positions.size() / 3; ++v) out.insert({c.positions[3 * v], c.positions[3 * v + 1], c.positions[3 * v + 2]});
  return out;
}

TEST(QuadCarrierStitch, SeamWeldsInOneIterationWithoutMovingPoints) {
  const uint32_t n = 8;
  QuadCarrier c = Seam(n, 0.0f);
  const auto before = Points(c);
  const uint32_t open_before = Open(c);
  EXPECT_EQ(QuadBuilder_stitch(&c, -1.0f), n + 1);
  EXPECT_EQ(c.positions.size() / 3, 2 * (n + 1) * (n + 1) - (n + 1));
  EXPECT_EQ(Open(c), open_before - 2 * n) << "the seam's n open half-edges on each side pair up";
  // Every remaining point is one of the input's, unmoved.
  for (const auto& p : Points(c)) EXPECT_TRUE(before.count(p));
  for (uint32_t k = 0; k < c.corners.size(); ++k) EXPECT_EQ(c.corner_flags[k], 0);
}

TEST(QuadCarrierStitch, StitchedCreasesAreFlaggedByTheCosine) {
  struct Case {
    float fold, cosine;
    bool flagged;
  } cases[] = {{60.0f, -1.0f, false}, {60.0f, std::cos(30.0f * 3.14159265f / 180.0f), true},
               {10.0f, std::cos(30.0f * 3.14159265f / 180.0f), false}};
  for (const Case& k : cases) {
    QuadCarrier c = Seam(4, k.fold);
    ASSERT_EQ(QuadBuilder_stitch(&c, k.cosine), 5u) << k.fold;
    uint32_t seam = 0, flagged = 0;
    for (uint32_t i = 0; i < c.corners.size(); ++i) {
      const float* a = &c.positions[3 * c.corners[i]];
      const float* b = &c.positions[3 * c.corners[QuadCarrier_next_corner(i)]];
      const bool on_seam = a[1] == 0.0f && b[1] == 0.0f && a[2] == 0.0f && b[2] == 0.0f;
      seam += on_seam;
      if (on_seam) {
        flagged += c.corner_flags[i];
      } else {
        EXPECT_EQ(c.corner_flags[i], 0);
      }
    }
    EXPECT_EQ(seam, 8u);
    EXPECT_EQ(flagged, k.flagged ? 8u : 0u) << k.fold << " " << k.cosine;
  }
}

TEST(QuadCarrierStitch, CornerFlagsClearOnlyWhereTheSeamCloses) {
  const uint32_t n = 4;
  QuadCarrier c = Seam(n, 0.0f);
  // Vertex (2, 0) of the upper sheet is inside the seam; (0, 0) is its end,
  // still on the open boundary afterwards. The lower sheet's copies weld
  // into them.
  const uint32_t inside = 2, end = 0;
  c.vertex_flags[inside] = 2;
  c.vertex_flags[end] = 3;
  ASSERT_GT(QuadBuilder_stitch(&c, -1.0f), 0u);
  for (size_t v = 0; v < c.positions.size() / 3; ++v) {
    const float x = c.positions[3 * v], y = c.positions[3 * v + 1];
    if (y == 0.0f && x == 2.0f) {
      EXPECT_EQ(c.vertex_flags[v], 0);
    }
    if (y == 0.0f && x == 0.0f) {
      EXPECT_EQ(c.vertex_flags[v], 3);
    }
  }
}

TEST(QuadCarrierStitch, SameWaySheetsDoNotWeld) {
  const test::TriMesh g = test::TriMesh_grid(4, 4, 1.0f);
  std::vector<Vec3> pts = g.points;
  std::vector<uint32_t> corners = g.corners;
  const uint32_t base = static_cast<uint32_t>(pts.size());
  for (const Vec3& p : g.points) pts.push_back(p);
  for (uint32_t v : g.corners) corners.push_back(v + base);
  QuadCarrier c = Carrier(pts, corners);
  const QuadCarrier before = c;
  EXPECT_EQ(QuadBuilder_stitch(&c, -1.0f), 0u);
  EXPECT_EQ(c.corners, before.corners);
  EXPECT_EQ(c.positions, before.positions);
}

TEST(QuadCarrierStitch, UnchangedCarrierKeepsItsBadWindings) {
  QuadCarrier c = Carrier({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 1, 2, 3});
  const QuadCarrier before = c;
  EXPECT_EQ(QuadBuilder_stitch(&c, -1.0f), 0u);
  EXPECT_EQ(c.corners, before.corners);
  EXPECT_EQ(c.twins, before.twins);
}

TEST(QuadCarrierStitch, WeldedSameWayTrianglesAreWoundAlike) {
  // Tall triangles above and below the edge (0,0)-(1,0), both running it
  // the same way; their steep sides run opposite ways, so the ends weld.
  QuadCarrier c = Carrier({{0, 0, 0}, {1, 0, 0}, {0.5f, 10, 0}, {0, 0, 0}, {1, 0, 0}, {0.5f, -10, 0}}, {0, 1, 2, 3, 4, 5});
  ASSERT_EQ(QuadBuilder_stitch(&c, -1.0f), 2u);
  ASSERT_EQ(c.positions.size(), 12u);
  EXPECT_EQ(Open(c), 4u);
  EXPECT_EQ((std::vector<uint32_t>(c.corners.begin(), c.corners.begin() + 3)), (std::vector<uint32_t>{0, 1, 2}))
      << "the first triangle keeps its winding";
  // Both face +z now.
  for (uint32_t t = 0; t < 2; ++t) {
    const float* a = &c.positions[3 * c.corners[3 * t]];
    const float* b = &c.positions[3 * c.corners[3 * t + 1]];
    const float* d = &c.positions[3 * c.corners[3 * t + 2]];
    const float z = (b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0]);
    EXPECT_GT(z, 0.0f) << t;
  }
}

// A strip of two cells below the edge (0,0)-(2,0) of one triangle above
// it: the strip's vertex (1, 0) is a T-junction on that edge.
TEST(QuadCarrierStitch, TJunctionSplitsTheEdge) {
  struct Case {
    const char* what;
    float t;  // where the strip's middle vertex sits along the edge
    bool split;
  } cases[] = {{"middle", 0.5f, true}, {"at 4e-5 of the edge", 4e-5f, false}, {"at 0.99995", 0.99995f, false}};
  for (const Case& k : cases) {
    const float x = 2.0f * k.t;
    QuadCarrier c = Carrier({{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {0, 0, 0}, {x, 0, 0}, {2, 0, 0}, {0, -1, 0}, {x, -1, 0}, {2, -1, 0}},
                            {0, 1, 2, 3, 6, 4, 4, 6, 7, 4, 7, 5, 5, 7, 8});
    const uint32_t got = QuadBuilder_stitch(&c, -1.0f);
    if (k.split) {
      EXPECT_EQ(got, 3u) << k.what << ": two welds, one split";
      EXPECT_EQ(QuadCarrier_triangle_count(&c), 6u) << k.what;
      EXPECT_EQ(Open(c), 6u) << k.what << ": only the outer rim stays open";
    } else {
      // The end vertex is too far from the corners to weld at the default
      // tolerance and too close to the ends to split.
      EXPECT_EQ(QuadCarrier_triangle_count(&c), 5u) << k.what;
      EXPECT_EQ(got, 2u) << k.what;
    }
  }
}

TEST(QuadCarrierStitch, TwoTJunctionsOnOneTriangleTakeTwoIterations) {
  // Triangle (0,0) (2,0) (0,2) with strips below its x edge and left of its
  // y edge, each with a vertex at the edge's middle.
  QuadCarrier c = Carrier({{0, 0, 0}, {2, 0, 0}, {0, 2, 0},
                           // strip below: (0,0) (1,0) (2,0) over (0,-1) (1,-1) (2,-1)
                           {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, -1, 0}, {1, -1, 0}, {2, -1, 0},
                           // strip left: (0,0) (0,1) (0,2) beside (-1,0) (-1,1) (-1,2)
                           {0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {-1, 0, 0}, {-1, 1, 0}, {-1, 2, 0}},
                          {0, 1, 2, 3, 6, 4, 4, 6, 7, 4, 7, 5, 5, 7, 8, 9, 10, 12, 10, 13, 12, 10, 11, 13, 11, 14, 13});
  const uint32_t got = QuadBuilder_stitch(&c, -1.0f);
  EXPECT_EQ(QuadCarrier_triangle_count(&c), 11u) << "the triangle becomes three";
  EXPECT_EQ(c.positions.size() / 3, 11u);
  // Four welds and two records in the first iteration, the dropped record
  // found again in the second.
  EXPECT_EQ(got, 7u);
  EXPECT_EQ(Open(c), 9u) << "only the outer rim stays open";
}

TEST(QuadCarrierStitch, ZeroToleranceWeldsExactCoincidences) {
  EnvScope zero("QB_STITCH", "0");
  QuadCarrier c = Seam(3, 0.0f);
  EXPECT_EQ(QuadBuilder_stitch(&c, -1.0f), 4u);
  QuadCarrier off = Seam(3, 0.0f);
  off.positions[3 * 1] += 1e-6f;  // (1, 0) of the upper sheet, off by a little
  EXPECT_EQ(QuadBuilder_stitch(&off, -1.0f), 3u);
}

TEST(QuadCarrierStitch, GridQueryGivesUpOver4096Cells) {
  StitchGrid g;
  g.origin[0] = g.origin[1] = g.origin[2] = 0.0f;
  g.h = 1.0f;
  g.records = {{StitchGrid_key(0, 0, 0), 7}, {StitchGrid_key(15, 15, 15), 9}};
  std::sort(g.records.begin(), g.records.end());
  std::vector<uint32_t> out;
  const float a[3] = {0.5f, 0.5f, 0.5f}, b[3] = {15.5f, 15.5f, 15.5f}, c[3] = {16.5f, 15.5f, 15.5f};
  StitchGrid_query(0.0f, &g, a, b, &out);  // 16^3 cells
  EXPECT_EQ(out, (std::vector<uint32_t>{7, 9}));
  StitchGrid_query(0.0f, &g, a, c, &out);  // 17 x 16 x 16
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(StitchGrid_cell(-0.5f, 0.0f, 1.0f), -1);
  EXPECT_EQ(StitchGrid_cell(3e38f, 0.0f, 1e-6f), int64_t{1} << 40);
  EXPECT_EQ(StitchGrid_cell(-3e38f, 0.0f, 1e-6f), -(int64_t{1} << 40));
}

// Short open edges on a very wide carrier with tolerance 0: cell
// coordinates near 1e12 (beyond 32 bits) and query boxes stay defined.
TEST(QuadCarrierStitch, WideCarrierWithShortOpenEdgesAndZeroTolerance) {
  EnvScope zero("QB_STITCH", "0");
  std::vector<Vec3> pts;
  std::vector<uint32_t> corners;
  for (float x0 : {0.0f, 1e6f}) {
    const uint32_t b = static_cast<uint32_t>(pts.size());
    pts.insert(pts.end(), {{x0, 0, 0}, {x0 + 1e-6f * std::max(1.0f, x0 / 8.0f), 0, 0}, {x0, 1e-6f, 0}});
    corners.insert(corners.end(), {b, b + 1, b + 2});
  }
  // A pair of triangles at the far end sharing an exactly duplicated edge.
  const uint32_t b = static_cast<uint32_t>(pts.size());
  pts.insert(pts.end(), {{1e6f, 5, 0}, {1e6f + 0.0625f, 5, 0}, {1e6f, 6, 0}, {1e6f + 0.0625f, 5, 0}, {1e6f, 5, 0}, {1e6f, 4, 0}});
  corners.insert(corners.end(), {b, b + 1, b + 2, b + 3, b + 4, b + 5});
  QuadCarrier c = Carrier(pts, corners);
  EXPECT_EQ(QuadBuilder_stitch(&c, -1.0f), 2u);
  EXPECT_EQ(c.positions.size() / 3, 10u);
}

}  // namespace
}  // namespace brim

// Input repair (boundary weld, orientation, T-junctions), the radix sort
// and the closest point on a triangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "remesh_iso_support.h"

namespace brim {
namespace {

using test::WorkingMesh;
using Tris = std::vector<std::array<uint32_t, 3>>;

// ------------------------------------------------------------ closest point

// The closest point by brute force in long double: the plane's foot when it
// lies inside, else the nearest of the three edges.
std::array<long double, 3> Reference(Vec3 q, Vec3 a, Vec3 b, Vec3 c) {
  using L = long double;
  const L A[3] = {a.x, a.y, a.z}, B[3] = {b.x, b.y, b.z}, C[3] = {c.x, c.y, c.z}, Q[3] = {q.x, q.y, q.z};
  // Writes the point of segment p0 p1 nearest to Q into out and returns the squared distance. The
  // projection parameter is clamped to [0, 1], so a foot beyond an end becomes that end.
  auto seg = [&](const L* p0, const L* p1, L* out) {
    L e[3], w[3], ee = 0, we = 0;
    for (int k = 0; k < 3; ++k) e[k] = p1[k] - p0[k], w[k] = Q[k] - p0[k], ee += e[k] * e[k], we += w[k] * e[k];
    // A segment of zero length gets t = 0 and answers p0 instead of dividing by zero.
    L t = ee > 0 ? we / ee : 0;
    t = std::clamp<L>(t, 0, 1);
    L d = 0;
    for (int k = 0; k < 3; ++k) out[k] = p0[k] + t * e[k], d += (Q[k] - out[k]) * (Q[k] - out[k]);
    return d;
  };
  L best[3], d = seg(A, B, best);
  for (auto [p0, p1] : {std::pair{B, C}, std::pair{C, A}}) {
    L o[3];
    const L dd = seg(p0, p1, o);
    // The strict comparison keeps the earlier edge when two are equally near, as happens at a
    // shared corner.
    if (dd < d) d = dd, std::copy(o, o + 3, best);
  }
  L u[3], v[3], n[3];
  for (int k = 0; k < 3; ++k) u[k] = B[k] - A[k], v[k] = C[k] - A[k];
  n[0] = u[1] * v[2] - u[2] * v[1], n[1] = u[2] * v[0] - u[0] * v[2], n[2] = u[0] * v[1] - u[1] * v[0];
  const L nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  // A triangle without area has a zero normal and no usable plane, so the nearest edge point found
  // above stands.
  if (nn > 0) {
    // Dividing by the squared length of n avoids normalising it, because s * n is already the
    // perpendicular offset. For A (0,0,0), B (2,0,0), C (0,2,0) and Q (0.5,0.5,3), n is (0,0,4), s
    // is 12 / 16 = 0.75, and the foot is (0.5,0.5,0).
    const L s = ((Q[0] - A[0]) * n[0] + (Q[1] - A[1]) * n[1] + (Q[2] - A[2]) * n[2]) / nn;
    L f[3];
    for (int k = 0; k < 3; ++k) f[k] = Q[k] - s * n[k];
    // Inside when the three sub-triangles agree in sign with n.
    auto side = [&](const L* p0, const L* p1) {
      L e[3], w[3];
      for (int k = 0; k < 3; ++k) e[k] = p1[k] - p0[k], w[k] = f[k] - p0[k];
      return (e[1] * w[2] - e[2] * w[1]) * n[0] + (e[2] * w[0] - e[0] * w[2]) * n[1] + (e[0] * w[1] - e[1] * w[0]) * n[2];
    };
    // Zero counts as inside, so a foot exactly on an edge is accepted. The order A, B, C must
    // match the one n was built from, or the signs would turn around.
    if (side(A, B) >= 0 && side(B, C) >= 0 && side(C, A) >= 0) {
      L df = 0;
      for (int k = 0; k < 3; ++k) df += (Q[k] - f[k]) * (Q[k] - f[k]);
      if (df <= d) return {f[0], f[1], f[2]};
    }
  }
  return {best[0], best[1], best[2]};
}

TEST(RemeshClosestPoint, RandomAndSliverTrianglesMatchTheBruteForce) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // Braced initialisers evaluate left to right, so x, y and z take the random numbers in a fixed
  // order and a reported case can be reproduced.
  auto point = [&] { return Vec3{u(rng), u(rng), u(rng)}; };
  uint32_t worst_case = 0;
  double worst = 0.0;
  for (uint32_t i = 0; i < 100000; ++i) {
    Vec3 a = point(), b = point(), c = point();
    // One case in four puts c 37 percent of the way along ab, off the line by at most 1e-4 in y,
    // which leaves a sliver with an almost vanishing normal.
    if (i % 4 == 1) c = Vec3{a.x + (b.x - a.x) * 0.37f, a.y + (b.y - a.y) * 0.37f + 1e-4f * u(rng), a.z + (b.z - a.z) * 0.37f};
    if (i % 4 == 2) b = Vec3{a.x + 1e-5f * u(rng), a.y + 1e-5f * u(rng), a.z};  // a needle
    // The query ranges over a cube twice as wide as the corners' cube, so many points lie well
    // outside the triangle and exercise the corner and edge regions.
    const Vec3 q = Vec3{2.0f * u(rng), 2.0f * u(rng), 2.0f * u(rng)};
    uint32_t region = 99;
    const Vec3 p = Remesh_closest_point_on_triangle(q, a, b, c, &region);
    EXPECT_LE(region, 6u);
    const auto r = Reference(q, a, b, c);
    // Distances are compared, not points. On a sliver two points far apart can be almost equally
    // near, so the points may differ although both answers are good.
    const long double dp = std::sqrt((long double)(p.x - q.x) * (p.x - q.x) + (long double)(p.y - q.y) * (p.y - q.y) +
                                     (long double)(p.z - q.z) * (p.z - q.z));
    const long double dr =
        std::sqrt((r[0] - q.x) * (r[0] - q.x) + (r[1] - q.y) * (r[1] - q.y) + (r[2] - q.z) * (r[2] - q.z));
    const double err = static_cast<double>(std::fabs(dp - dr));
    // The index of the worst case is kept, so one check after the loop covers all 100,000 cases
    // and still names the one to look at.
    if (err > worst) worst = err, worst_case = i;
  }
  EXPECT_LT(worst, 2e-6) << "case " << worst_case;
}

TEST(RemeshClosestPoint, RegionsOfTheUnitTriangle) {
  const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
  struct Case {
    Vec3 q;
    uint32_t region;
    Vec3 p;
  };
  // The region numbers are 0 for the interior, 1 to 3 for corners a, b and c, and 4 to 6 for edges
  // ab, bc and ca. For example, (1, 1, 0) projects onto bc at its middle, giving region 5 and
  // (0.5, 0.5, 0).
  const Case cases[] = {
      {{0.25f, 0.25f, 1}, 0, {0.25f, 0.25f, 0}}, {{-1, -1, 0}, 1, a},           {{2, -0.5f, 0}, 2, b},
      {{-0.2f, 3, 0}, 3, c},                     {{0.5f, -1, 0}, 4, {0.5f, 0, 0}}, {{1, 1, 0}, 5, {0.5f, 0.5f, 0}},
      {{-1, 0.5f, 0}, 6, {0, 0.5f, 0}},
  };
  for (const Case& k : cases) {
    uint32_t region = 99;
    const Vec3 p = Remesh_closest_point_on_triangle(k.q, a, b, c, &region);
    EXPECT_EQ(region, k.region);
    EXPECT_NEAR(p.x, k.p.x, 1e-6f);
    EXPECT_NEAR(p.y, k.p.y, 1e-6f);
    EXPECT_NEAR(p.z, k.p.z, 1e-6f);
  }
  // A triangle without a normal answers its corner a once the corners and
  // edges have had their say.
  uint32_t region = 99;
  // Three points on one line make the cross product zero. Only the range of the region is checked
  // here, not which one is chosen.
  const Vec3 line_a{0, 0, 0}, line_b{1, 0, 0}, line_c{2, 0, 0};
  (void)Remesh_closest_point_on_triangle(Vec3{0.5f, 1, 0}, line_a, line_b, line_c, &region);
  EXPECT_LE(region, 6u);
}

// ------------------------------------------------------------ radix sort

TEST(RemeshRadixSort, MatchesStableSortWithTies) {
  for (uint32_t bits : {63u, 64u}) {
    for (uint32_t n : {1u, 7u, 1000u, 40000u, 300000u}) {
      std::mt19937_64 rng(n + bits);
      std::vector<RemeshKeyed> r(n);
      for (uint32_t i = 0; i < n; ++i) {
        uint64_t k = rng();
        // For a 63-bit sort the top bit must be clear, since that sort is told to look at 63 bits
        // only.
        if (bits == 63) k >>= 1;
        // Every third key is cut to one of 17 values, so with 300,000 records about 5,900 share
        // each value. The value field holds the original index, which exposes any tie that comes
        // out reordered.
        if (i % 3 == 0) k = (k % 17) << (bits == 64 ? 47 : 46);  // many ties
        r[i] = {k, i, 0};
      }
      std::vector<RemeshKeyed> want = r;
      std::stable_sort(want.begin(), want.end(), [](auto& a, auto& b) { return a.key < b.key; });
      ASSERT_TRUE(Remesh_radix_sort(r.data(), n, bits));
      for (uint32_t i = 0; i < n; ++i) {
        ASSERT_EQ(r[i].key, want[i].key) << bits << " " << n << " at " << i;
        ASSERT_EQ(r[i].value, want[i].value) << bits << " " << n << " at " << i;
      }
    }
  }
}

// ------------------------------------------------------------ repair table

struct RepairCase {
  const char* name;
  std::vector<Vec3> points;
  Tris triangles;
  // The check runs the repair step itself and then inspects the mesh. It receives the points again
  // because welding compares them.
  std::function<void(WorkingMesh&, const std::vector<Vec3>&)> check;
};

// The caller owns the returned array and has to free it.
VectorArray Points_of(const std::vector<Vec3>& p) {
  VectorArray a;
  VectorArray_init(&a);
  EXPECT_TRUE(VectorArray_resize(&a, p.size()));
  for (size_t i = 0; i < p.size(); ++i) VectorArray_set(&a, i, p[i]);
  return a;
}

int Weld(WorkingMesh& w, const std::vector<Vec3>& p, std::vector<uint32_t>* map) {
  map->resize(p.size());
  // The map starts as the identity, so a point that is not welded still maps to itself afterwards.
  for (uint32_t i = 0; i < p.size(); ++i) (*map)[i] = i;
  VectorArray a = Points_of(p);
  const int r = Remesh_weld_boundary_vertices(w.m, a, map->data());
  VectorArray_free(&a);
  return r;
}

uint32_t Boundary_halfedges(const RemeshMesh& m) {
  uint32_t n = 0;
  // A dead face has kRemeshNone in its first corner and is skipped. For h = 7 that corner is 3 *
  // (7 / 3) = 6. Among live faces, an opposite of -1 marks the boundary.
  for (uint32_t h = 0; h < 3 * m.face_count; ++h) n += m.corner_vertex[3 * (h / 3)] != kRemeshNone && m.opposite[h] == -1;
  return n;
}

// Two unit squares side by side whose shared column is doubled: points
// 0..3 the left square, 4..7 the right one, 4 and 7 on the seam.
std::vector<Vec3> Seam(float nudge, bool negative_zero) {
  const float z0 = negative_zero ? -0.0f : 0.0f;
  // A nudge of 1 aims nextafter at 3 and yields the next float above 1. A nudge of 0 aims it at 1
  // itself, which returns 1 unchanged.
  return {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, z0}, {2, 0, 0}, {2, 1, 0}, {std::nextafter(1.0f, 2.0f * nudge + 1.0f), 1, 0}};
}

TEST(RemeshRepair, Table) {
  const Tris seam_tris = {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}};
  auto seam_points = [](bool differ, bool negzero) {
    std::vector<Vec3> p = Seam(differ ? 1.0f : 0.0f, negzero);
    if (!differ) p[7] = Vec3{1, 1, 0};
    return p;
  };
  const std::vector<RepairCase> cases = {
      {"bit-identical seam welds", seam_points(false, false), seam_tris,
       [](WorkingMesh& w, const std::vector<Vec3>& p) {
         std::vector<uint32_t> map;
         // The result says that something was welded, not how much: points 4 and 7 both weld here
         // and it is still 1.
         EXPECT_EQ(Weld(w, p, &map), 1);
         EXPECT_EQ(map[4], 1u);
         EXPECT_EQ(map[7], 2u);
         ASSERT_NE(Remesh_build_corner_tables(w.m, w.tables), kRemeshNone);
         // Each square keeps three outer sides, and the two half-edges of the seam are now paired.
         // Unwelded, the count would be 8.
         EXPECT_EQ(Boundary_halfedges(w.m), 6u) << "one square of 2 x 1";
       }},
      {"a seam one bit apart stays open", seam_points(true, false), seam_tris,
       [](WorkingMesh& w, const std::vector<Vec3>& p) {
         std::vector<uint32_t> map;
         EXPECT_EQ(Weld(w, p, &map), 1) << "the other seam point still welds";
         EXPECT_EQ(map[7], 7u);
       }},
      {"-0.0 welds with +0.0", seam_points(false, true), seam_tris,
       [](WorkingMesh& w, const std::vector<Vec3>& p) {
         std::vector<uint32_t> map;
         EXPECT_EQ(Weld(w, p, &map), 1);
         EXPECT_EQ(map[4], 1u);
       }},
      {"one flipped face follows the region's first", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}},
       {{0, 1, 2}, {0, 2, 3}, {1, 2, 4}},
       [](WorkingMesh& w, const std::vector<Vec3>&) {
         // Faces 0 and 2 both run along their shared edge from 1 to 2, while consistent neighbours
         // run along it in opposite directions.
         EXPECT_GT(w.same_direction, 0u);
         ASSERT_TRUE(Remesh_repair_orientation(w.m));
         EXPECT_EQ(w.m.corner_vertex[1], 1u) << "face 0 keeps its winding";
         EXPECT_EQ(w.m.corner_vertex[5], 3u) << "face 1 too";
         EXPECT_EQ(w.m.corner_vertex[7], 4u) << "face 2 turned";
         ASSERT_EQ(Remesh_build_corner_tables(w.m, w.tables), 0u);
         // Three faces have 9 half-edges, and two paired inner edges use 4 of them.
         EXPECT_EQ(Boundary_halfedges(w.m), 5u) << "both inner edges paired";
       }},
      {"a flipped first face flips the rest", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}},
       {{0, 2, 1}, {0, 2, 3}, {1, 4, 2}},
       [](WorkingMesh& w, const std::vector<Vec3>&) {
         // Face 0 is the reference even though it is the odd one out. Faces 1 and 2 agree with
         // each other but share a direction with it on edges 0-2 and 1-2, so both turn.
         ASSERT_TRUE(Remesh_repair_orientation(w.m));
         EXPECT_EQ(w.m.corner_vertex[1], 2u) << "face 0 keeps its winding";
         EXPECT_EQ(w.m.corner_vertex[4], 3u) << "face 1 turned to match";
         EXPECT_EQ(w.m.corner_vertex[7], 2u) << "face 2 turned to match";
       }},
      {"a T-junction splits the edge's face", {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, -1e-6f, 0}, {2, -1, 0}, {0, -1, 0}},
       {{0, 1, 2}, {3, 5, 4}},
       [](WorkingMesh& w, const std::vector<Vec3>&) {
         // Vertex 3 lies 1e-6 below the middle of edge 0-1, within the tolerance of 2.8e-5. The
         // factor 2.8 is about the diagonal of this 2 x 2 input.
         EXPECT_EQ(Remesh_stitch_t_junctions(w.m, 1e-5f * 2.8f), 1);
         EXPECT_EQ(w.m.face_count, 3u);
       }},
      {"a vertex at an edge's end is no T-junction", {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1e-4f, -1e-7f, 0}, {2, -1, 0}, {0, -1, 0}},
       {{0, 1, 2}, {3, 5, 4}},
       [](WorkingMesh& w, const std::vector<Vec3>&) { EXPECT_EQ(Remesh_stitch_t_junctions(w.m, 1e-5f * 2.8f), 0); }},
      {"three vertices on one edge in one call",
       {{0, 0, 0}, {4, 0, 0}, {2, 2, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {2, -2, 0}},
       {{0, 1, 2}, {3, 6, 4}, {4, 6, 5}},
       [](WorkingMesh& w, const std::vector<Vec3>&) {
         EXPECT_EQ(Remesh_stitch_t_junctions(w.m, 1e-4f), 3);
         EXPECT_EQ(w.m.face_count, 6u) << "four faces where one was";
       }},
      {"two edges of one face: one per call",
       {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 0, 0}, {1, -1, 0}, {0, 1, 0}, {-1, 1, 0}, {2, -1, 0}, {-1, 0, 0}},
       {{0, 1, 2}, {3, 4, 7}, {5, 8, 6}},
       [](WorkingMesh& w, const std::vector<Vec3>&) {
         // Vertex 3 sits on edge 0-1 and vertex 5 on edge 2-0 of the same face. The first call
         // splits one of them; the tables are rebuilt before the second call handles the other.
         EXPECT_EQ(Remesh_stitch_t_junctions(w.m, 1e-4f), 1);
         ASSERT_NE(Remesh_build_corner_tables(w.m, w.tables), kRemeshNone);
         EXPECT_EQ(Remesh_stitch_t_junctions(w.m, 1e-4f), 1);
       }},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.name);
    WorkingMesh w;
    test::Working_mesh_build(w, c.points, c.triangles, false);
    // An ASSERT that fails inside a check returns from that lambda only, so the remaining cases
    // still run.
    c.check(w, c.points);
  }
}

}  // namespace
}  // namespace brim

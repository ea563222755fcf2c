// Edge collapse, split and flip: which edits are accepted, where new points
// land, what the faces become and that corner data follows its points.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>
#include <random>
#include <cstring>

#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/topology_edits/edit_cores.h"
#include "meshops/topology_edits/topology_edits_fixtures.h"

namespace brim::test {
namespace {

uint64_t Edges(Geometry* g) { return MeshOps_edge_count(g); }

// ------------------------------------------------------------ collapse

TEST(EdgeCollapse, InteriorEdgeOfClosedSurface) {
  Mesh m;
  Mesh_set(m.get(), TriMesh_icosphere(1));
  const uint64_t faces = Geometry_face_count(m.get()), points = Geometry_point_count(m.get()), edges = Edges(m.get());
  const EdgeTopology* t = Geometry_edge_topology(m.get());
  const uint32_t e = 5, a = t->edges.data[2 * e], b = t->edges.data[2 * e + 1];
  const Vec3 pa = Point(m.get(), a), pb = Point(m.get(), b);
  Ints list{static_cast<int32_t>(e)};
  MeshOps_edges_collapse(m.get(), list.get());
  EXPECT_EQ(Geometry_face_count(m.get()), faces - 2);
  EXPECT_EQ(Geometry_point_count(m.get()), points - 1);
  EXPECT_EQ(Edges(m.get()), edges - 3);
  // a is the lower index, so it keeps its number.
  const Vec3 kept = Point(m.get(), a);
  EXPECT_FLOAT_EQ(kept.x, (pa.x + pb.x) / 2);
  EXPECT_FLOAT_EQ(kept.y, (pa.y + pb.y) / 2);
  EXPECT_FLOAT_EQ(kept.z, (pa.z + pb.z) / 2);
}

TEST(EdgeCollapse, TwoEdgesSharingAPointCollapseOnlyTheFirst) {
  Mesh m;
  Mesh_set(m.get(), TriMesh_icosphere(1));
  const uint64_t points = Geometry_point_count(m.get());
  const EdgeTopology* t = Geometry_edge_topology(m.get());
  // Two edges around point 0.
  const uint32_t* off = reinterpret_cast<const uint32_t*>(t->point_edge_offsets.data);
  ASSERT_GE(off[1] - off[0], 2u);
  Ints list{t->point_edges.data[off[0]], t->point_edges.data[off[0] + 1]};
  MeshOps_edges_collapse(m.get(), list.get());
  EXPECT_EQ(Geometry_point_count(m.get()), points - 1);
}

// Triangle (a b z) and quad (a x b y): merging a and b would leave the quad
// with two corners on one point.
TEST(EdgeCollapse, TriangleSideRefusedWhenAQuadSharesBothPoints) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0.5f, -1, 0}, {0.5f, 1, 0}, {0.5f, 0.5f, 1}}, {{0, 1, 2}, {0, 3, 1, 4}});
  Ints list{Edge_of(m.get(), 0, 1)};
  MeshOps_edges_collapse(m.get(), list.get());
  EXPECT_EQ(Mesh_faces(m.get()), (FaceList{{0, 1, 2}, {0, 3, 1, 4}}));
  EXPECT_EQ(Geometry_point_count(m.get()), 5u);
}

TEST(EdgeCollapse, LoneTriangleVanishesAndBadEntriesChangeNothing) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  Ints bad{99, -1};
  ASSERT_NE(Geometry_edge_topology(m.get()), nullptr);
  MeshOps_edges_collapse(m.get(), bad.get());
  EXPECT_EQ(m->topology_valid, 1u);
  Ints one{0};
  MeshOps_edges_collapse(m.get(), one.get());
  EXPECT_EQ(Geometry_face_count(m.get()), 0u);
  EXPECT_EQ(Geometry_point_count(m.get()), 0u);
}

TEST(EdgeCollapse, AdjacentQuadBecomesTriangle) {
  Mesh m;
  Mesh_grid(m.get(), 2, 1, false);
  const uint64_t faces = Geometry_face_count(m.get());
  // The inner side of the 2 x 1 grid, the one edge with two faces.
  const EdgeTopology* t = Geometry_edge_topology(m.get());
  int32_t inner = -1;
  for (uint32_t e = 0; e < t->edge_count; ++e)
    if (t->edge_face_offsets.data[e + 1] - t->edge_face_offsets.data[e] == 2) inner = static_cast<int32_t>(e);
  ASSERT_GE(inner, 0);
  Ints list{inner};
  MeshOps_edges_collapse(m.get(), list.get());
  ASSERT_EQ(Geometry_face_count(m.get()), faces);
  for (const auto& f : Mesh_faces(m.get())) EXPECT_EQ(f.size(), 3u);
}

// ------------------------------------------------------------ split

TEST(EdgeSplit, SharedEdgeOfTwoTrianglesGivesTwoQuads) {
  Mesh m;
  Mesh_two_triangles(m.get());
  const Vec3 p1 = Point(m.get(), 1), p2 = Point(m.get(), 2);
  Ints list{Edge_of(m.get(), 1, 2)};
  IntArray made{};
  MeshOps_edges_split(m.get(), list.get(), nullptr, 1, &made);
  ASSERT_EQ(made.count, 1u);
  EXPECT_EQ(made.data[0], 4);
  EXPECT_EQ(Mesh_faces(m.get()), (FaceList{{0, 1, 4, 2}, {2, 4, 1, 3}}));
  EXPECT_FLOAT_EQ(Point(m.get(), 4).x, (p1.x + p2.x) / 2);
  EXPECT_FLOAT_EQ(Point(m.get(), 4).y, (p1.y + p2.y) / 2);
  PodArray_free(AsPod(&made));
}

TEST(EdgeSplit, ThreeCutsOnAQuadEdge) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {8, 0, 0}, {8, 8, 0}, {0, 8, 0}}, {{0, 1, 2, 3}});
  Ints list{Edge_of(m.get(), 0, 1)};
  MeshOps_edges_split(m.get(), list.get(), nullptr, 3, nullptr);
  ASSERT_EQ(Geometry_point_count(m.get()), 11u);
  const FaceList f = Mesh_faces(m.get());
  ASSERT_EQ(f.size(), 1u);
  ASSERT_EQ(f[0].size(), 11u);
  // Corners 0..8 walk the cut edge in equal steps of 1.
  for (uint32_t k = 0; k <= 8; ++k) {
    const Vec3 p = Point(m.get(), f[0][k]);
    EXPECT_FLOAT_EQ(p.x, float(k));
    EXPECT_FLOAT_EQ(p.y, 0.0f);
  }
}

TEST(EdgeSplit, SameEdgeTwiceGetsOnePointAndBadListsChangeNothing) {
  Mesh m;
  Mesh_two_triangles(m.get());
  const int32_t e = Edge_of(m.get(), 1, 2);
  Ints none{42};
  MeshOps_edges_split(m.get(), none.get(), nullptr, 1, nullptr);
  EXPECT_EQ(m->topology_valid, 1u);
  EXPECT_EQ(Geometry_point_count(m.get()), 4u);
  Ints twice{e, e};
  MeshOps_edges_split(m.get(), twice.get(), nullptr, 1, nullptr);
  EXPECT_EQ(Geometry_point_count(m.get()), 5u);
  Mesh n;
  Mesh_two_triangles(n.get());
  MeshOps_edges_split(n.get(), twice.get(), nullptr, 2, nullptr);
  EXPECT_EQ(Geometry_point_count(n.get()), 7u);
}

// The bound, worked out on the unit cube (8 points, 24 corners, every edge
// on two faces): one edge cut n times brings 2^n - 1 points and twice as
// many corners, 24 + 2 (2^n - 1) <= INT32_MAX up to n = 29; all twelve
// edges give 24 * 2^n corners, within range up to n = 26. Nothing is
// split to find out.
TEST(EdgeSplit, FitsMatchesTheClosedFormAtTheIndexLimit) {
  Mesh m;
  Mesh_unit_cube(m.get());
  ASSERT_EQ(Edges(m.get()), 12u);
  Ints one{Edge_of(m.get(), 0, 1)};
  Ints all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11};
  Ints none{-1, 12, INT32_MAX};
  struct Case {
    Ints* list;
    int32_t cuts;
    bool fits;
  };
  const Case cases[] = {
      {&one, 29, true},  {&one, 30, false}, {&all, 26, true},      {&all, 27, false},
      {&all, 0, true},   {&one, 62, false}, {&one, 63, false},     {&one, INT32_MAX, false},
      {&none, INT32_MAX, true},  // no listed edge: nothing to split, nothing refused
  };
  for (const Case& c : cases)
    EXPECT_EQ(MeshOps_edges_split_fits(m.get(), c.list->get(), c.cuts), c.fits)
        << c.list->get()->count << " edges, " << c.cuts << " cuts";
  EXPECT_EQ(Geometry_point_count(m.get()), 8u);
}

TEST(EdgeSplit, UvsAverageAcrossTheCut) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {5, 5, 0}}, {{0, 1, 2}});
  Mesh c;
  Mesh_set(c.get(), {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0, 1, 2}});
  // Per point on m, per corner on c.
  ASSERT_TRUE(VectorArray_resize(&m->uvs, 4));
  ASSERT_TRUE(VectorArray_resize(&c->uvs, 3));
  for (uint32_t i = 0; i < 4; ++i) VectorArray_set(&m->uvs, i, {float(i), 0, 0});
  for (uint32_t i = 0; i < 3; ++i) VectorArray_set(&c->uvs, i, {float(10 * i), 0, 0});
  m->has_uvs = c->has_uvs = 1;
  Ints lm{Edge_of(m.get(), 0, 1)}, lc{Edge_of(c.get(), 0, 1)};
  MeshOps_edges_split(m.get(), lm.get(), nullptr, 1, nullptr);
  EXPECT_FLOAT_EQ(m->uvs.x.data[4], 0.5f);  // the unused point 3 keeps m per point
  MeshOps_edges_split(c.get(), lc.get(), nullptr, 1, nullptr);
  EXPECT_EQ(Mesh_faces(c.get()), (FaceList{{0, 3, 1, 2}}));
  EXPECT_FLOAT_EQ(c->uvs.x.data[1], 5.0f);
}

// ------------------------------------------------------------ flip

// Unit square of (0 1 2) and (2 1 3), diagonal 1-2.
void Square(Geometry* g) { Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}}); }

TEST(EdgeFlip, SquareDiagonalTurnsAndFacingStays) {
  Mesh m;
  Square(m.get());
  ASSERT_TRUE(VectorArray_resize(&m->uvs, 6));
  const uint32_t corner_points[6] = {0, 1, 2, 2, 1, 3};
  for (uint32_t c = 0; c < 6; ++c) VectorArray_set(&m->uvs, c, {float(corner_points[c]), float(c), 0});
  m->has_uvs = 1;
  ASSERT_TRUE(VectorArray_resize(&m->normals, 4));
  m->has_normals = 1;
  Ints list{Edge_of(m.get(), 1, 2)};
  MeshOps_edges_flip(m.get(), list.get());
  EXPECT_EQ(Mesh_faces(m.get()), (FaceList{{0, 1, 3}, {3, 2, 0}}));
  EXPECT_GE(Edge_of(m.get(), 0, 3), 0);
  EXPECT_LT(Edge_of(m.get(), 1, 2), 0);
  for (uint32_t f = 0; f < 2; ++f) EXPECT_GT(MeshOps_face_normal(m.get(), f).z, 0.9f);
  // UVs follow their points.
  for (uint32_t c = 0; c < 6; ++c) EXPECT_EQ(m->uvs.x.data[c], float(m->corner_points.data[c]));
  EXPECT_EQ(m->has_normals, 0u);  // per-point normals no longer fit
}

TEST(EdgeFlip, DegenerateBoundaryAndNonTriangleEdgesAreRefused) {
  // g, b and f on one line: the new triangle (g b f) would have no area.
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {3, -1, 0}}, {{0, 1, 2}, {1, 0, 3}});
  Ints diag{Edge_of(m.get(), 0, 1)}, boundary{Edge_of(m.get(), 1, 2)};
  MeshOps_edges_flip(m.get(), diag.get());
  MeshOps_edges_flip(m.get(), boundary.get());
  EXPECT_EQ(Mesh_faces(m.get()), (FaceList{{0, 1, 2}, {1, 0, 3}}));
  Mesh q;
  Mesh_set(q.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}}, {{0, 1, 2}, {2, 1, 4, 3}});
  Ints shared{Edge_of(q.get(), 1, 2)};
  MeshOps_edges_flip(q.get(), shared.get());
  EXPECT_EQ(Mesh_faces(q.get()), (FaceList{{0, 1, 2}, {2, 1, 4, 3}}));
}

// Two edges of one triangle in one list: the second would read adjacency
// that the first flip made stale, so it is skipped.
TEST(EdgeFlip, TwoAdjacentEdgesInOneList) {
  Mesh a, b;
  Mesh_grid(a.get(), 2, 2, true);
  Mesh_grid(b.get(), 2, 2, true);
  const EdgeTopology* t = Geometry_edge_topology(a.get());
  // Two interior edges sharing a face.
  int32_t e1 = -1, e2 = -1;
  const uint32_t* ef_off = reinterpret_cast<const uint32_t*>(t->edge_face_offsets.data);
  for (uint32_t e = 0; e < t->edge_count && e2 < 0; ++e) {
    if (ef_off[e + 1] - ef_off[e] != 2) continue;
    if (e1 < 0) {
      e1 = static_cast<int32_t>(e);
      continue;
    }
    for (uint32_t i = ef_off[e]; i < ef_off[e + 1]; ++i)
      for (uint32_t j = ef_off[e1]; j < ef_off[e1 + 1]; ++j)
        if (t->edge_faces.data[i] == t->edge_faces.data[j]) e2 = static_cast<int32_t>(e);
  }
  ASSERT_GE(e2, 0);
  Ints both{e1, e2}, first{e1};
  MeshOps_edges_flip(a.get(), both.get());
  MeshOps_edges_flip(b.get(), first.get());
  EXPECT_EQ(Mesh_faces(a.get()), Mesh_faces(b.get()));
  for (const auto& f : Mesh_faces(a.get())) {
    ASSERT_EQ(f.size(), 3u);
    EXPECT_TRUE(f[0] != f[1] && f[1] != f[2] && f[0] != f[2]);
  }
}

}  // namespace
// The average of drawn groups (flattened forests over up to 300 points,
// most points alone) against the mean each group was built around: every
// member is that mean plus an offset, the offsets cancelling within the
// group, all in eighths times a power of two, so every sum is exact and the
// mean is known without adding anything up. Normals are s (D + J) / 8 with
// whole D and J: their mean points along D, made unit when its squared
// length is above 1e-20 and (0, 1, 0) otherwise, with scales drawn well to
// both sides of that line and D = 0 among them. A coordinate that is -0 at
// every member sums from zero to +0, lone points as well.
TEST(EdgeCollapse, AverageOfDrawnGroupsIsTheMeanTheyWereBuiltAround) {
  std::mt19937 rng(20270112);
  auto whole = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)); };
  // Normal scales: plain ones, tiny but still made unit, and vanishing.
  const float kScales[] = {0.25f, 1.0f, 8.0f, std::ldexp(1.0f, -28), std::ldexp(1.0f, -40)};
  for (int round = 0; round < 40; ++round) {
    const uint32_t n = 1 + rng() % 300;
    std::vector<uint32_t> roots(n);
    for (uint32_t i = 0; i < n; ++i) roots[i] = i;
    for (uint32_t i = 0; i < n; ++i) {
      if (rng() % 4 == 0) {
        const uint32_t r = static_cast<uint32_t>(rng() % n);
        if (roots[r] == r && r != i) roots[i] = r;
      }
    }
    for (uint32_t i = 0; i < n; ++i) {
      if (roots[roots[i]] != roots[i]) roots[i] = i;  // keep it flat: only roots gather
    }
    for (uint32_t i = 0; i < n; ++i) {
      if (roots[i] == i) continue;
      bool taken = false;  // a point that others gather into stays a root
      for (uint32_t j = 0; j < n && !taken; ++j) taken = roots[j] == i && j != i;
      if (taken) roots[i] = i;
    }
    std::vector<std::vector<uint32_t>> members(n);
    for (uint32_t i = 0; i < n; ++i) members[roots[i]].push_back(i);

    Mesh m;
    Mesh_set(m.get(), std::vector<Vec3>(n), {});
    Geometry* g = m.get();
    VectorArray* flat[3] = {&g->positions, &g->uvs, &g->colors};
    for (uint32_t c = 1; c < 3; ++c) ASSERT_TRUE(VectorArray_resize(flat[c], n));
    ASSERT_TRUE(VectorArray_resize(&g->normals, n));
    std::vector<Vec3> want[3] = {std::vector<Vec3>(n), std::vector<Vec3>(n), std::vector<Vec3>(n)}, want_n(n);
    for (uint32_t r = 0; r < n; ++r) {
      const std::vector<uint32_t>& group = members[r];
      if (group.empty()) continue;
      const size_t k = group.size();
      // Whole offsets in cancelling pairs (and a 0 for an odd group), in a
      // drawn order over the members.
      auto offsets = [&](int spread) {
        std::vector<int> o(k, 0);
        for (size_t i = 0; i + 1 < k; i += 2) o[i + 1] = -(o[i] = whole(-spread, spread));
        std::shuffle(o.begin(), o.end(), rng);
        return o;
      };
      for (uint32_t c = 0; c < 3; ++c) {
        float mean[3];
        for (int a = 0; a < 3; ++a) {
          const bool negative_zero = rng() % 6 == 0;
          const std::vector<int> o = offsets(16);
          const int centre = whole(-40, 40);
          mean[a] = negative_zero ? 0.0f : centre / 8.0f;
          for (size_t i = 0; i < k; ++i) {
            const float v = negative_zero ? -0.0f : (centre + o[i]) / 8.0f;
            float* axis = a == 0 ? flat[c]->x.data : (a == 1 ? flat[c]->y.data : flat[c]->z.data);
            axis[group[i]] = v;
          }
        }
        want[c][r] = Vec3{mean[0], mean[1], mean[2]};
      }
      const float scale = kScales[rng() % 5];
      int d[3];
      for (int& v : d) v = rng() % 7 == 0 ? 0 : whole(-8, 8);
      const std::vector<int> ox = offsets(8), oy = offsets(8), oz = offsets(8);
      for (size_t i = 0; i < k; ++i)
        VectorArray_set(&g->normals, group[i],
                        Vec3{scale * (d[0] + ox[i]) / 8, scale * (d[1] + oy[i]) / 8, scale * (d[2] + oz[i]) / 8});
      const double length = std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]);
      if (double(scale) * length / 8 > 1e-10) {
        want_n[r] = Vec3{float(d[0] / length), float(d[1] / length), float(d[2] / length)};
      } else {
        want_n[r] = Vec3{0, 1, 0};
      }
    }
    ASSERT_EQ(MeshOps_collapse_average(g, roots.data(), n,
                                       kCollapsePositions | kCollapseNormals | kCollapseUvs | kCollapseColors),
              1);
    auto same = [](Vec3 a, Vec3 b) {
      return std::memcmp(&a.x, &b.x, 4) == 0 && std::memcmp(&a.y, &b.y, 4) == 0 && std::memcmp(&a.z, &b.z, 4) == 0;
    };
    for (uint32_t r = 0; r < n; ++r) {
      if (roots[r] != r) continue;
      for (uint32_t c = 0; c < 3; ++c)
        EXPECT_TRUE(same(VectorArray_get(flat[c], r), want[c][r])) << round << " channel " << c << " point " << r;
      const Vec3 got = VectorArray_get(&g->normals, r);
      EXPECT_NEAR(got.x, want_n[r].x, 1e-6f) << round << " point " << r;
      EXPECT_NEAR(got.y, want_n[r].y, 1e-6f) << round << " point " << r;
      EXPECT_NEAR(got.z, want_n[r].z, 1e-6f) << round << " point " << r;
    }
  }
}

}  // namespace brim::test

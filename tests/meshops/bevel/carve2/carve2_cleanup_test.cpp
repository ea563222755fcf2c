// The clean-up of the second carved bevel: duplicate faces, zero-area
// faces, the T-junction zip, the winding and the split of non-manifold
// fans.
#include <algorithm>
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#if BRIM_TEST_CGAL
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair.h>
#endif

#include "carve2_fixture.h"
#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_cleanup.h"

namespace brim::test {
namespace {

using Points = std::vector<Vec3>;

// A working mesh straight from points and faces (no weld).
void Build(Carve2Scope* c, const Points& p, const FaceList& faces) {
  Carve2Fixture_add_vertices(&c->s.mesh, p);
  for (const auto& f : faces) ASSERT_NE(Carve2Fixture_add_face(&c->s.mesh, f), kCarve2None);
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (const Vec3& q : p) {
    const double v[3] = {q.x, q.y, q.z};
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
  }
  c->s.diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                            (hi[2] - lo[2]) * (hi[2] - lo[2]));
}

std::multiset<std::vector<uint32_t>> Rotated(const FaceList& faces) {
  // Each face from its smallest vertex, so that faces compare by cycle.
  std::multiset<std::vector<uint32_t>> out;
  for (auto f : faces) {
    std::rotate(f.begin(), std::min_element(f.begin(), f.end()), f.end());
    out.insert(f);
  }
  return out;
}

// ---------------------------------------------------------------- duplicates

TEST(Carve2Duplicates, TheLaterFaceGoesWhateverTheWinding) {
  struct Case {
    const char* name;
    FaceList faces;
    uint32_t removed;
    std::vector<uint32_t> deleted;
  } cases[] = {
      {"reversed triangle", {{1, 2, 3}, {3, 2, 1}}, 1, {1}},
      {"same winding, rotated", {{4, 5, 6}, {5, 6, 4}}, 1, {1}},
      {"quad and triangle", {{1, 2, 3, 4}, {1, 2, 3}}, 0, {}},
      {"three copies", {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}}, 2, {1, 2}},
      {"different sets", {{0, 1, 2}, {0, 1, 3}}, 0, {}},
  };
  for (const Case& k : cases) {
    Carve2Scope c;
    Build(&c, Points(7, Vec3{0, 0, 0}), k.faces);
    EXPECT_EQ(Carve2_remove_duplicate_faces(&c.s), k.removed) << k.name;
    std::vector<uint32_t> deleted;
    for (uint32_t f = 0; f < c.s.mesh.face_count; ++f)
      if (c.s.mesh.face_states[f] == kCarve2Deleted) deleted.push_back(f);
    EXPECT_EQ(deleted, k.deleted) << k.name;
  }
}

TEST(Carve2Duplicates, OnlyKeptFacesTakePart) {
  Carve2Scope c;
  Build(&c, Points(4, Vec3{0, 0, 0}), {{0, 1, 2}, {2, 1, 0}});
  c.s.mesh.face_states[0] = kCarve2Generated;
  EXPECT_EQ(Carve2_remove_duplicate_faces(&c.s), 0u);
}

// ---------------------------------------------------------------- zero area

// A collinear face with corners at `t` along x, and one neighbour per edge
// (a triangle with an apex off the line); returns the apexes' first index.
uint32_t CollinearFan(Carve2Scope* c, const std::vector<float>& t) {
  Points p;
  for (float x : t) p.push_back({x, 0, 0});
  const uint32_t n = static_cast<uint32_t>(t.size());
  FaceList faces;
  std::vector<uint32_t> f(n);
  for (uint32_t k = 0; k < n; ++k) f[k] = k;
  faces.push_back(f);
  for (uint32_t k = 1; k <= n; ++k) {
    const uint32_t O = k - 1, U = k % n;
    const float mid = (t[O] + t[U]) * 0.5f;
    p.push_back({mid, t[U] > t[O] ? 1.0f : -1.0f, 0});
    faces.push_back({U, O, static_cast<uint32_t>(p.size() - 1)});
  }
  Build(c, p, faces);
  return n;
}

TEST(Carve2ZeroArea, CollinearTriangleGivesItsMiddleCornerToTheLongEdge) {
  Carve2Scope c;
  CollinearFan(&c, {0, 1, 2});  // B, M, A; the long edge runs A -> B
  EXPECT_EQ(Carve2_remove_zero_area_faces(&c.s), 1u);
  EXPECT_EQ(c.s.mesh.face_states[0], kCarve2Deleted);
  for (uint32_t f = 1; f <= 3; ++f) EXPECT_EQ(c.s.mesh.face_states[f], kCarve2Deleted) << "rebuilt under a new index";
  // Neighbours: 1 across B -> M (M, B, 3), 2 across M -> A (A, M, 4), 3 across A -> B (B, A, 5).
  EXPECT_EQ(Rotated(c.faces()), Rotated({{1, 0, 3}, {2, 1, 4}, {0, 1, 2, 5}}));
  EXPECT_EQ(Carve2KeyMap_find(&c.s.split_map, Carve2_edge_key(0, 2)), 1u);
}

TEST(Carve2ZeroArea, CollinearQuadInsertsItsInnerCornersNearestTheStartFirst) {
  Carve2Scope c;
  CollinearFan(&c, {0, 0.25f, 0.5f, 1});
  EXPECT_EQ(Carve2_remove_zero_area_faces(&c.s), 1u);
  // The long edge 3 -> 0; its neighbour (0, 3, apex 7) gets 1 then 2 after 0.
  EXPECT_EQ(Rotated(c.faces()), Rotated({{1, 0, 4}, {2, 1, 5}, {3, 2, 6}, {0, 1, 2, 3, 7}}));
  EXPECT_EQ(Carve2KeyMap_find(&c.s.split_map, Carve2_edge_key(0, 3)), 1u);
  EXPECT_EQ(Carve2KeyMap_find(&c.s.split_map, Carve2_edge_key(1, 3)), 2u);
}

TEST(Carve2ZeroArea, SliversAndUnremovableFacesStay) {
  // B (0, 0), M (1, h), A (2, 0): D = 2, the Newell length is 2 h and the
  // limit 1e-7 x D^2 = 4e-7.
  struct Case {
    const char* name;
    double height;
    uint32_t removed;
  } cases[] = {{"area 2e-7 D^2", 8e-7, 0}, {"area 2e-8 D^2", 8e-8, 1}, {"flat", 0, 1}};
  for (const Case& k : cases) {
    Carve2Scope c;
    CollinearFan(&c, {0, 1, 2});
    c.s.mesh.positions[3 * 1 + 1] = k.height;
    EXPECT_EQ(Carve2_remove_zero_area_faces(&c.s), k.removed) << k.name;
  }
  {  // An open edge: the face stays.
    Carve2Scope c;
    CollinearFan(&c, {0, 1, 2});
    c.s.mesh.face_states[3] = kCarve2Deleted;
    EXPECT_EQ(Carve2_remove_zero_area_faces(&c.s), 0u);
  }
  {  // More than 64 corners: left alone.
    Carve2Scope c;
    std::vector<float> t(65);
    for (int i = 0; i < 65; ++i) t[i] = static_cast<float>(i) / 64;
    CollinearFan(&c, t);
    EXPECT_EQ(Carve2_remove_zero_area_faces(&c.s), 0u);
  }
}

TEST(Carve2ZeroArea, TwoDegenerateFacesSharingAnEdgeGoInTwoPasses) {
  // Two flat triangles on the x axis sharing the edge 1-3, each other
  // edge with a neighbour of its own.
  Carve2Scope c;
  Build(&c, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {0.5f, 1, 0}, {1.5f, 1, 0}, {2.5f, 1, 0}, {1.5f, -1, 0}},
        {{0, 1, 3}, {3, 1, 2}, {1, 0, 4}, {2, 1, 5}, {3, 2, 6}, {0, 3, 7}});
  // Face 0 (0, 1, 3): edges 0-1 (face 2), 1-3 (face 1), 3-0 (face 5).
  // Face 1 (3, 1, 2): edges 3-1 (face 0), 1-2 (face 3), 2-3 (face 4).
  EXPECT_EQ(Carve2_remove_zero_area_faces(&c.s), 2u);
  for (const auto& f : c.faces()) {
    bool collinear = true;
    for (uint32_t v : f) collinear = collinear && c.s.mesh.positions[3 * v + 1] == 0;
    EXPECT_FALSE(collinear);
  }
}

TEST(Carve2ZeroArea, AllocationFailureKeepsTheFaceAndItsNeighbours) {
  uint64_t n = 1;
  for (; n < 200; ++n) {
    Carve2Scope c;
    CollinearFan(&c, {0, 0.25f, 0.5f, 1});
    const FaceList before = c.faces();
    Heap_fail_nth(n);
    const uint32_t removed = Carve2_remove_zero_area_faces(&c.s);
    const bool refused = !Heap_fail_pending();
    Heap_fail_nth(0);
    if (!refused) {
      EXPECT_EQ(removed, 1u);
      break;
    }
    if (removed == 0) {
      EXPECT_EQ(c.faces(), before) << "refusal " << n;
    } else {
      EXPECT_EQ(Rotated(c.faces()), Rotated({{1, 0, 4}, {2, 1, 5}, {3, 2, 6}, {0, 1, 2, 3, 7}})) << n;
    }
  }
  EXPECT_GT(n, 3u);
}

// ---------------------------------------------------------------- zip

TEST(Carve2Zip, ACrackWithAMidEdgeVertexIsClosed) {
  Carve2Scope c;
  // Left quad 0-1-2-3 whose edge 1 -> 2 (x = 1) has vertex 6 in its middle on the right side.
  Build(&c, {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {0, 2, 0}, {2, 0, 0}, {2, 2, 0}, {1, 1, 0}, {2, 1, 0}},
        {{0, 1, 2, 3}, {1, 4, 7, 6}, {6, 7, 5, 2}});
  EXPECT_EQ(Carve2_zip_t_junctions(&c.s), 1u);
  EXPECT_EQ(c.s.mesh.face_states[0], kCarve2Deleted);
  EXPECT_EQ(Rotated(c.faces()), Rotated({{1, 4, 7, 6}, {6, 7, 5, 2}, {0, 1, 6, 2, 3}}));
  EXPECT_EQ(Carve2KeyMap_find(&c.s.split_map, Carve2_edge_key(1, 2)), 6u);
  EXPECT_EQ(c.s.mesh.face_sheets[c.s.mesh.face_count - 1], kCarve2None);
}

TEST(Carve2Zip, VerticesNearAnEndOrOffTheLineStayOut) {
  struct Case {
    const char* name;
    Vec3 middle;
    uint32_t inserted;
  } cases[] = {{"middle", {1, 1, 0}, 1},
               {"just off the line", {1.0f + 2e-6f * 3, 1, 0}, 0},  // diagonal about 2.8
               {"within 1e-6 diagonal of an end", {1, 1e-6f, 0}, 0},
               {"beyond 1e-6 diagonal of an end", {1, 1e-5f, 0}, 1}};
  for (const Case& k : cases) {
    Carve2Scope c;
    Build(&c, {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {0, 2, 0}, {2, 0, 0}, {2, 2, 0}, k.middle, {2, 1, 0}},
          {{0, 1, 2, 3}, {1, 4, 7, 6}, {6, 7, 5, 2}});
    EXPECT_EQ(Carve2_zip_t_junctions(&c.s), k.inserted) << k.name;
  }
}

// ---------------------------------------------------------------- orientation

void Cube(Carve2Scope* c, const std::vector<int>& reversed) {
  PolyMesh m = PolyMesh_cube();
  for (int f : reversed) std::reverse(m.faces[f].begin(), m.faces[f].end());
  Build(c, m.points, m.faces);
}

TEST(Carve2Orient, OneTurnedFaceOfACubeIsTurnedBack) {
  for (int turned = 0; turned < 6; ++turned) {
    Carve2Scope c;
    Cube(&c, {turned});
    EXPECT_EQ(Carve2_orient_faces(&c.s), 1u) << turned;
    Carve2Scope outward;
    Cube(&outward, {});
    EXPECT_EQ(Rotated(c.faces()), Rotated(outward.faces())) << turned;
  }
}

TEST(Carve2Orient, EqualAreasKeepTheFirstFacesWinding) {
  // Three faces around a corner of face 0, and the three others: either
  // set turned, three faces turn and face 0 keeps its winding.
  PolyMesh m = PolyMesh_cube();
  const uint32_t corner = m.faces[0][0];
  std::vector<int> with_first, without_first;
  for (int f = 0; f < 6; ++f)
    (std::find(m.faces[f].begin(), m.faces[f].end(), corner) != m.faces[f].end() ? with_first : without_first)
        .push_back(f);
  ASSERT_EQ(with_first.size(), 3u);
  for (const auto& turn : {with_first, without_first}) {
    Carve2Scope c;
    Cube(&c, turn);
    const FaceList before = c.faces();
    EXPECT_EQ(Carve2_orient_faces(&c.s), 3u);
    EXPECT_EQ(c.faces()[0], before[0]) << "face 0 keeps its winding";
  }
}

TEST(Carve2Orient, ATableKeptAcrossTheTurnEqualsAFreshOne) {
  Carve2Scope c;
  Cube(&c, {1, 4});
  Carve2Fixture_add_vertices(&c.s.mesh, {{5, 5, 5}, {6, 5, 5}, {5, 6, 5}, {5, 5, 6}});
  for (auto f : FaceList{{8, 10, 9}, {8, 9, 11}, {9, 10, 11}, {8, 11, 10}}) Carve2Fixture_add_face(&c.s.mesh, f);
  std::reverse(c.s.mesh.corner_vertices + c.s.mesh.face_offsets[7], c.s.mesh.corner_vertices + c.s.mesh.face_offsets[8]);
  Carve2EdgeTable kept{}, fresh{};
  ASSERT_EQ(Carve2EdgeTable_build(&kept, &c.s.mesh), 1);
  EXPECT_EQ(Carve2_orient_faces_on(&c.s, &kept), 3u);
  ASSERT_EQ(Carve2EdgeTable_build(&fresh, &c.s.mesh), 1);
  // The same table up to the numbering of the edges, which follows the
  // order the faces meet them in.
  ASSERT_EQ(kept.edge_count, fresh.edge_count);
  for (uint32_t k = 0; k < c.s.mesh.corner_count; ++k) {
    const uint32_t a = kept.corner_edges[k], b = fresh.corner_edges[k];
    EXPECT_EQ(kept.edge_vertices[2 * a], fresh.edge_vertices[2 * b]) << k;
    EXPECT_EQ(kept.edge_vertices[2 * a + 1], fresh.edge_vertices[2 * b + 1]) << k;
    EXPECT_EQ(kept.edge_faces[2 * a], fresh.edge_faces[2 * b]) << k;
    EXPECT_EQ(kept.edge_faces[2 * a + 1], fresh.edge_faces[2 * b + 1]) << k;
    EXPECT_EQ(kept.edge_face_counts[a], fresh.edge_face_counts[b]) << k;
  }
  for (uint32_t v = 0; v <= c.s.mesh.vertex_count; ++v) EXPECT_EQ(kept.vertex_face_offsets[v], fresh.vertex_face_offsets[v]);
  // Renumbered, it is the fresh table entry for entry.
  ASSERT_EQ(Carve2EdgeTable_renumber(&kept, &c.s.mesh), 1);
  const uint32_t corners = c.s.mesh.corner_count, edges = kept.edge_count;
  EXPECT_EQ(std::vector<uint32_t>(kept.corner_edges, kept.corner_edges + corners),
            std::vector<uint32_t>(fresh.corner_edges, fresh.corner_edges + corners));
  EXPECT_EQ(std::vector<int32_t>(kept.edge_faces, kept.edge_faces + 2 * edges),
            std::vector<int32_t>(fresh.edge_faces, fresh.edge_faces + 2 * edges));
  EXPECT_EQ(std::vector<uint32_t>(kept.edge_vertices, kept.edge_vertices + 2 * edges),
            std::vector<uint32_t>(fresh.edge_vertices, fresh.edge_vertices + 2 * edges));
  for (uint32_t e = 0; e < edges; ++e)
    EXPECT_EQ(Carve2KeyMap_find(&kept.map, Carve2_edge_key(fresh.edge_vertices[2 * e], fresh.edge_vertices[2 * e + 1])), e);
  Carve2EdgeTable_free(&kept);
  Carve2EdgeTable_free(&fresh);
}

// ---------------------------------------------------------------- fans

struct Crafted {
  const char* name;
  Points points;
  FaceList faces;
};

// Cones of `sides` around the apex 0, one per entry of `heights`: closed
// with a cap, or open with one side left out, so that a half-edge mesh can
// hold several of them at one apex.
Crafted Cones(const char* name, const std::vector<float>& heights, uint32_t sides, bool caps) {
  Crafted m{name, {{0, 0, 0}}, {}};
  for (float h : heights) {
    const uint32_t first = static_cast<uint32_t>(m.points.size());
    for (uint32_t i = 0; i < sides; ++i) {
      const double a = 2 * 3.14159265358979323846 * i / sides + h;
      m.points.push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), h});
    }
    std::vector<uint32_t> cap;
    for (uint32_t i = 0; i < sides; ++i) {
      const uint32_t a = first + i, b = first + (i + 1) % sides;
      if (!caps && i + 1 == sides) break;
      if (h > 0)
        m.faces.push_back({0, a, b});
      else
        m.faces.push_back({0, b, a});
      cap.push_back(h > 0 ? first + sides - 1 - i : first + i);
    }
    if (caps) m.faces.push_back(cap);
  }
  return m;
}

std::vector<Crafted> CraftedFans() {
  std::vector<Crafted> out;
  out.push_back({"bow tie", {{0, 0, 0}, {1, 1, 0}, {1, -1, 0}, {-1, 1, 0}, {-1, -1, 0}}, {{0, 2, 1}, {0, 3, 4}}});
  out.push_back(Cones("two open cones at their tips", {1, -1}, 5, false));
  out.push_back(Cones("three open cones", {1, -1, 2}, 4, false));
  out.push_back({"one fan", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, {{0, 1, 2}, {0, 2, 3}}});
  return out;
}

uint32_t OurSplits(const Crafted& m) {
  Carve2Scope c;
  Build(&c, m.points, m.faces);
  return Carve2_split_nonmanifold_fans(&c.s);
}

TEST(Carve2Fans, TwoClosedConesTouchingAtTheirTipsSplitOnce) {
  Carve2Scope c;
  const Crafted m = Cones("closed cones", {1, -1}, 6, true);
  Build(&c, m.points, m.faces);
  const uint32_t before = c.s.mesh.vertex_count;
  EXPECT_EQ(Carve2_split_nonmanifold_fans(&c.s), 1u);
  ASSERT_EQ(c.s.mesh.vertex_count, before + 1);
  // The first face's cone keeps vertex 0; the other cone uses the new one.
  for (uint32_t f = 0; f < c.s.mesh.face_count; ++f) {
    const bool first_cone = f < 7;
    for (uint32_t k = c.s.mesh.face_offsets[f]; k < c.s.mesh.face_offsets[f + 1]; ++k) {
      if (first_cone) EXPECT_NE(c.s.mesh.corner_vertices[k], before);
      if (!first_cone) EXPECT_NE(c.s.mesh.corner_vertices[k], 0u);
    }
  }
  const double* p = c.s.mesh.positions + 3 * before;
  EXPECT_EQ(p[0], 0.0);
  EXPECT_EQ(p[2], 0.0);
}

#if BRIM_TEST_CGAL
TEST(Carve2Fans, SplitCountsEqualTheGeometryLibrarys) {
  using Kernel = CGAL::Simple_cartesian<double>;
  using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;
  for (const Crafted& m : CraftedFans()) {
    SurfaceMesh sm;
    std::vector<SurfaceMesh::Vertex_index> v;
    for (const Vec3& p : m.points) v.push_back(sm.add_vertex(Kernel::Point_3(p.x, p.y, p.z)));
    for (const auto& f : m.faces) {
      std::vector<SurfaceMesh::Vertex_index> face;
      for (uint32_t i : f) face.push_back(v[i]);
      ASSERT_NE(sm.add_face(face), SurfaceMesh::null_face()) << m.name;
    }
    const std::size_t theirs = CGAL::Polygon_mesh_processing::duplicate_non_manifold_vertices(sm);
    EXPECT_EQ(OurSplits(m), theirs) << m.name;
  }
}
#endif

TEST(Carve2Fans, CraftedCounts) {
  const uint32_t expect[] = {1, 1, 2, 0};
  const auto crafted = CraftedFans();
  for (size_t i = 0; i < crafted.size(); ++i) EXPECT_EQ(OurSplits(crafted[i]), expect[i]) << crafted[i].name;
}

// ---------------------------------------------------------------- together

TEST(Carve2Clean, SoupBecomesOneConsistentManifold) {
  // A cube given as a soup: every face with points of its own, one face
  // turned, one face twice.
  PolyMesh cube = PolyMesh_cube();
  std::reverse(cube.faces[2].begin(), cube.faces[2].end());
  cube.faces.push_back(cube.faces[4]);
  Points points;
  FaceList faces;
  for (const auto& f : cube.faces) {
    std::vector<uint32_t> g;
    for (uint32_t i : f) {
      g.push_back(static_cast<uint32_t>(points.size()));
      points.push_back(cube.points[i]);
    }
    faces.push_back(g);
  }
  Mesh g;
  Mesh_set(g.get(), points, faces);
  Carve2Scope c;
  ASSERT_EQ(c.import_and_clean(g.get()), 1);
  EXPECT_EQ(c.s.mesh.vertex_count, 8u);
  EXPECT_EQ(c.faces().size(), 6u);
  for (uint32_t e = 0; e < c.s.edges.edge_count; ++e) EXPECT_EQ(c.s.edges.edge_face_counts[e], 2u);
  EXPECT_EQ(c.s.edges.edge_count, 12u);
  // Every edge is used once in each direction.
  std::set<std::pair<uint32_t, uint32_t>> half;
  for (const auto& f : c.faces())
    for (size_t k = 0; k < f.size(); ++k) EXPECT_TRUE(half.emplace(f[k], f[(k + 1) % f.size()]).second);
  EXPECT_FLOAT_EQ(static_cast<float>(c.s.min_offset), 0.05f);
}

}  // namespace
}  // namespace brim::test

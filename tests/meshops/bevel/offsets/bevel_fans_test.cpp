// Vertex fans: rotational order on closed and open fans, the refusals,
// carve-mode slots with their side directions and sector normals, the
// crease classification and the dihedral cosine against closed forms and
// numpy (fixtures/make_dihedral_reference.py).
#include <cmath>
#include <fstream>
#include <string>

#include "meshops/bevel/offsets/offsets_fixture.h"

namespace brim {
namespace {

using test::BevelRun;

// n x m quads wrapped both ways (every point has valence 4).
void Mesh_torus(Geometry* g, uint32_t n, uint32_t m) {
  // Point (i, j) has index j * n + i, on a tube of radius 1 around a ring of radius 2.
  std::vector<Vec3> pts;
  FaceList faces;
  for (uint32_t j = 0; j < m; ++j) {
    for (uint32_t i = 0; i < n; ++i) {
      const double u = 2 * kTestPi * i / n, v = 2 * kTestPi * j / m;
      pts.push_back(Vec3{float((2 + std::cos(v)) * std::cos(u)), float((2 + std::cos(v)) * std::sin(u)),
                         float(std::sin(v))});
      // The modulo joins the last column and row to the first, so no boundary is left. With n = 6
      // and m = 5, the quad at i = 5, j = 0 is {5, 0, 6, 11}.
      const uint32_t a = j * n + i, b = j * n + (i + 1) % n, c = ((j + 1) % m) * n + (i + 1) % n,
                     d = ((j + 1) % m) * n + i;
      faces.push_back({a, b, c, d});
    }
  }
  test::Mesh_set(g, pts, faces);
}

// Receives the results of one collected fan. The counts and the open flag start at 77 and 9,
// values no fan here produces, so a test can tell that a refusal wrote none of them.
struct Fan {
  uint32_t edges[16], faces[16], corners[16], work[64];
  uint32_t ne = 77, nf = 77;
  uint8_t open = 9;
  int32_t collect(const BevelState* s, uint32_t v) {
    return BevelFans_collect(s, v, edges, faces, corners, 16, work, &ne, &nf, &open);
  }
};

// corner_edges holds the edge leaving a corner towards the next one, so the edge arriving at a
// corner is stored with the corner before it. The first corner of a face wraps to the last: in a
// face with corners 4 to 7, corner 4 reads entry 7.
uint32_t incoming_edge(const BevelState* s, uint32_t face, uint32_t corner) {
  const uint32_t begin = s->face_offsets[face], end = s->face_offsets[face + 1];
  return s->corner_edges[corner == begin ? end - 1 : corner - 1];
}

uint32_t face_count_of(const BevelState* s, uint32_t edge) {
  const uint32_t* f = nullptr;
  uint32_t n = 0;
  EdgeTopology_edge_faces(s->topology, edge, &f, &n);
  return n;
}

TEST(BevelFans, ClosedValenceFourChainsIncomingToOutgoing) {
  test::Mesh mesh;
  Mesh_torus(mesh.get(), 6, 5);
  BevelRun run;
  ASSERT_TRUE(run.prepare(mesh.get(), {test::Edge_of(mesh.get(), 7, 8)}, test::Bevel_options(0.1f)));
  Fan fan;
  ASSERT_EQ(fan.collect(&run.s, 7), 1);
  EXPECT_EQ(fan.ne, 4u);
  EXPECT_EQ(fan.nf, 4u);
  EXPECT_EQ(fan.open, 0);
  // Face k leaves the vertex along edge k and arrives along edge k + 1, which ties the edge and
  // face lists together. On a closed fan the modulo makes the last face arrive along edge 0, and
  // the inner loop rules out a face listed twice.
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(run.s.corner_points[fan.corners[k]], 7u);
    EXPECT_EQ(run.s.corner_edges[fan.corners[k]], fan.edges[k]);
    EXPECT_EQ(incoming_edge(&run.s, fan.faces[k], fan.corners[k]), fan.edges[(k + 1) % 4]) << k;
    for (uint32_t j = 0; j < k; ++j) EXPECT_NE(fan.faces[j], fan.faces[k]);
  }
}

TEST(BevelFans, OpenGridBoundaryVertexStartsAtABoundaryEdge) {
  test::Mesh mesh;
  test::Mesh_set(mesh.get(), {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}},
                 {{0, 1, 4, 3}, {1, 2, 5, 4}});
  BevelRun run;
  ASSERT_TRUE(run.prepare(mesh.get(), {test::Edge_of(mesh.get(), 1, 4)}, test::Bevel_options(0.1f)));
  Fan fan;
  ASSERT_EQ(fan.collect(&run.s, 1), 1);
  EXPECT_EQ(fan.ne, 3u);
  EXPECT_EQ(fan.nf, 2u);
  EXPECT_EQ(fan.open, 1);
  EXPECT_EQ(face_count_of(&run.s, fan.edges[0]), 1u);
  EXPECT_EQ(face_count_of(&run.s, fan.edges[2]), 1u);
  EXPECT_EQ(fan.edges[1], uint32_t(test::Edge_of(mesh.get(), 1, 4)));
  // An open fan has one edge more than faces, so k + 1 needs no modulo. The winding fixes the
  // order here: face {1, 2, 5, 4} leaves point 1 along 1-2 and arrives along 4-1, then face {0, 1,
  // 4, 3} leaves along 1-4 and arrives along 0-1. The edges are therefore 1-2, 1-4, 0-1.
  for (uint32_t k = 0; k < 2; ++k) {
    EXPECT_EQ(incoming_edge(&run.s, fan.faces[k], fan.corners[k]), fan.edges[k + 1]);
  }
}

TEST(BevelFans, UnorderableFansAreRefusedAndTheirEdgesDropped) {
  struct Case {
    const char* name;
    std::vector<Vec3> points;
    FaceList faces;
    uint32_t bevel_a, bevel_b;
  };
  // Each case breaks the walk around point 0 differently. Edge 0-1 with three faces has no single
  // next face; the two triangles share only the point, so no edge leads from one to the other; and
  // the hexagon passes through the point at two corners, so one face would fill two sectors.
  const Case cases[] = {
      {"edge with three faces",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}},
       {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}},
       0, 2},
      {"two boundary loops touching",
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}},
       {{0, 1, 2}, {0, 3, 4}},
       0, 1},
      {"face using the vertex twice",
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}},
       {{0, 1, 2, 0, 3, 4}},
       0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Mesh mesh;
    test::Mesh_set(mesh.get(), c.points, c.faces);
    const int32_t e = test::Edge_of(mesh.get(), c.bevel_a, c.bevel_b);
    ASSERT_GE(e, 0);
    BevelRun run;
    ASSERT_TRUE(run.prepare(mesh.get(), {e}, test::Bevel_options(0.1f)));
    Fan fan;
    EXPECT_EQ(fan.collect(&run.s, 0), 0);
    // The counts and the flag still hold their starting values, so a refusal leaves them
    // unwritten.
    EXPECT_EQ(fan.ne, 77u);
    EXPECT_EQ(fan.nf, 77u);
    EXPECT_EQ(fan.open, 9);
    // A refused fan does not fail the run. The only selected edge is dropped, so point 0 gets no
    // bevel vertex and no new points are made.
    EXPECT_EQ(run.stages(), kBevelFinished);
    EXPECT_EQ(run.s.edge_bevel[e], kBevelNone);
    EXPECT_EQ(run.s.point_vertex[0], kBevelNone);
    EXPECT_EQ(run.s.new_point_count, 0u);
  }
}

// 2 x 2 grid on z = 0 (CCW from +z) with the top row lifted by `lift`;
// the centre is point 4.
void Mesh_grid_lifted(Geometry* g, float lift) {
  std::vector<Vec3> pts;
  for (uint32_t j = 0; j < 3; ++j) {
    // Only the row y = 2 rises, so the two upper quads tilt about the line y = 1 and stay planar,
    // while the two lower ones remain flat.
    for (uint32_t i = 0; i < 3; ++i) pts.push_back(Vec3{float(i), float(j), j == 2 ? lift : 0.0f});
  }
  test::Mesh_set(g, pts, {{0, 1, 4, 3}, {1, 2, 5, 4}, {3, 4, 7, 6}, {4, 5, 8, 7}});
}

TEST(BevelSlots, CarveKeepsTheBevelledEdgeAndTwoSidesAtRightAngles) {
  test::Mesh mesh;
  Mesh_grid_lifted(mesh.get(), 0.0f);
  BevelRun run;
  const int32_t e = test::Edge_of(mesh.get(), 4, 5);
  ASSERT_TRUE(run.prepare(mesh.get(), {e}, test::Bevel_options(0.1f), kBevelModeCarve));
  run.stages(kBevelModeCarve);
  const BevelVertex* vx = run.vertex(4);
  ASSERT_NE(vx, nullptr);
  // The centre has four edges, but edge 4-3, which continues the bevelled one straight on, gets no
  // slot. The three slots run counter-clockwise from the bevelled edge, and the middle sector
  // spans the half turn from +y to -y across both left quads.
  EXPECT_EQ(vx->ne, 3u);
  EXPECT_EQ(vx->face_count, 3u);
  const uint32_t f = vx->first_slot;
  EXPECT_EQ(run.s.slot_edge[f], uint32_t(e));
  EXPECT_EQ(run.s.slot_edge[f + 1], uint32_t(test::Edge_of(mesh.get(), 4, 7)));
  EXPECT_EQ(run.s.slot_edge[f + 2], uint32_t(test::Edge_of(mesh.get(), 4, 1)));
  const Vec3d want[3] = {{1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(run.s.slot_dir[f + k].x, want[k].x, 1e-12) << k;
    EXPECT_NEAR(run.s.slot_dir[f + k].y, want[k].y, 1e-12) << k;
    EXPECT_NEAR(run.s.slot_dir[f + k].z, want[k].z, 1e-12) << k;
  }
}

TEST(BevelSlots, BentSectorTakesTheMeanOfItsEndNormals) {
  const double h = std::tan(5.0 * kTestPi / 180.0);
  test::Mesh mesh;
  Mesh_grid_lifted(mesh.get(), float(h));
  BevelRun run;
  ASSERT_TRUE(run.prepare(mesh.get(), {test::Edge_of(mesh.get(), 4, 5)}, test::Bevel_options(0.1f),
                          kBevelModeCarve));
  run.stages(kBevelModeCarve);
  const BevelVertex* vx = run.vertex(4);
  ASSERT_NE(vx, nullptr);
  ASSERT_EQ(vx->ne, 3u);
  // The mesh stores the lift as a float, so the expected normals start from the same rounded
  // value.
  const double hf = double(float(h));
  const Vec3d tilted = Vec3d_normalize(Vec3d{0, -hf, 1});
  const Vec3d bent = Vec3d_normalize(Vec3d_add(tilted, Vec3d{0, 0, 1}));
  // The upper quads lie on z = h * (y - 1), whose normal is along (0, -h, 1). Sector 0 lies in the
  // tilted upper right quad and sector 2 in the flat lower right one. Sector 1 starts in the
  // tilted upper left quad and ends in the flat lower left one, so its normal leans by about half
  // of the 5 degrees.
  const Vec3d want[3] = {tilted, bent, {0, 0, 1}};
  for (int k = 0; k < 3; ++k) {
    const Vec3d n = run.s.slot_normal[vx->first_slot + k];
    EXPECT_NEAR(Vec3d_length(Vec3d_sub(n, want[k])), 0.0, 1e-7) << k;
  }
}

TEST(BevelEdge, DihedralCosineOfAHinge) {
  // The first face has normal (0, 0, 1) and the second (0, sin alpha, cos alpha), so the cosine
  // between the normals is cos alpha. At alpha = 0 the pair would be flat and give 1.
  for (double alpha : {0.1, 1.0, 2.0, 3.0}) {
    test::Mesh mesh;
    test::Mesh_set(mesh.get(),
                   {{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, float(-std::cos(alpha)), float(std::sin(alpha))}},
                   {{0, 1, 2}, {1, 0, 3}});
    EdgeTopology* t = Geometry_edge_topology(mesh.get());
    EXPECT_NEAR(BevelEdge_dihedral_cos(mesh.get(), t, test::Edge_of(mesh.get(), 0, 1)), std::cos(alpha), 1e-6);
    // Edge 0-2 has a single face and so no dihedral angle; the answer 2 lies outside the range of
    // a cosine and cannot be mistaken for one.
    EXPECT_EQ(BevelEdge_dihedral_cos(mesh.get(), t, test::Edge_of(mesh.get(), 0, 2)), 2.0);
  }
  // Points 1, 0 and 3 are collinear, so the second face has no area and no normal direction; the
  // expected answer is then exactly 0.
  test::Mesh flat;
  test::Mesh_set(flat.get(), {{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {2, 0, 0}}, {{0, 1, 2}, {1, 0, 3}});
  EXPECT_EQ(BevelEdge_dihedral_cos(flat.get(), Geometry_edge_topology(flat.get()), test::Edge_of(flat.get(), 0, 1)),
            0.0);
}

TEST(BevelEdge, DihedralCosineAgainstNumpy) {
  std::ifstream in(std::string(BRIM_TESTS_SOURCE_DIR) + "/meshops/bevel/offsets/fixtures/dihedral_reference.txt");
  ASSERT_TRUE(in.good());
  int hinges = 0;
  // A record holds two point counts, the points of both faces and the expected cosine.
  for (uint32_t na = 0, nb = 0; in >> na >> nb; ++hinges) {
    std::vector<Vec3> pts(na + nb);
    for (Vec3& p : pts) in >> p.x >> p.y >> p.z;
    double want = 0;
    in >> want;
    // Face B starts with the shared edge reversed; its own points follow face A's.
    std::vector<Vec3> points(pts.begin(), pts.begin() + na);
    std::vector<uint32_t> fa, fb{1, 0};
    for (uint32_t i = 0; i < na; ++i) fa.push_back(i);
    // The first two points of face B repeat the shared edge and are skipped. With na = 3 and nb =
    // 4, fa is {0, 1, 2}, fb is {1, 0, 3, 4}, and point 3 comes from pts[5].
    for (uint32_t i = 2; i < nb; ++i) {
      fb.push_back(uint32_t(points.size()));
      points.push_back(pts[na + i]);
    }
    test::Mesh mesh;
    test::Mesh_set(mesh.get(), points, {fa, fb});
    EXPECT_NEAR(BevelEdge_dihedral_cos(mesh.get(), Geometry_edge_topology(mesh.get()), test::Edge_of(mesh.get(), 0, 1)),
                want, 1e-6)
        << hinges;
  }
  // A failed read ends the loop quietly, so the count is what shows that the reference file was
  // read to its end.
  EXPECT_EQ(hinges, 24);
}

TEST(BevelEdge, CreaseClassesOfAThinBox) {
  // Box 0.03 x 1 x 1: the edges along x are shorter than a quarter of the
  // smallest width (0.2 / sqrt 2), the long ones stand out 0.03.
  struct Case {
    const char* name;
    uint32_t a, b;
    bool flag, mark;
    bool crease;
  };
  const Case cases[] = {
      {"bevelled", 0, 3, false, false, true},       {"long right angle", 4, 7, false, false, true},
      {"short edge", 0, 1, false, false, false},    {"short edge, hard corner", 0, 1, true, false, true},
      {"long edge, crease mark", 4, 7, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Mesh mesh;
    PolyMesh box = PolyMesh_cube(0.0f, 1.0f);
    for (Vec3& p : box.points) p.x *= 0.03f;
    test::Mesh_set(mesh.get(), box);
    const int32_t e = test::Edge_of(mesh.get(), c.a, c.b);
    if (c.flag) {
      ASSERT_TRUE(PodArray_set_count(reinterpret_cast<PodArray*>(&mesh->corner_flags), mesh->corner_points.count));
      const EdgeTopology* t = Geometry_edge_topology(mesh.get());
      for (uint64_t k = 0; k < mesh->corner_points.count; ++k) {
        // Flags the corners whose outgoing edge is e, one in each of the two faces beside it. The
        // flag turns the short edge into a crease: 0.03 is below the limit of 0.2 / sqrt 2 / 4 =
        // 0.035, and without it the same edge is none.
        mesh->corner_flags.data[k] = uint32_t(t->corner_edges.data[k]) == uint32_t(e);
      }
    }
    BevelRun run;
    ASSERT_TRUE(run.prepare(mesh.get(), {test::Edge_of(mesh.get(), 0, 3)}, test::Bevel_options(0.2f),
                            kBevelModeCarve));
    std::vector<uint8_t> marks(run.s.mesh_edge_count, 0);
    // The mark works the other way from the corner flag: edge 4-7 is a crease by its right angle,
    // and marking it makes the answer false.
    if (c.mark) {
      marks[e] = 1;
      run.s.crease_marks = marks.data();
    }
    EXPECT_EQ(BevelEdge_is_crease(&run.s, e), c.crease);
    // The first query stores its verdict in edge_class, 2 for a crease and 1 for none. The
    // repeated query below must agree with the stored class.
    EXPECT_EQ(run.s.edge_class[e], c.crease ? 2 : 1);
    EXPECT_EQ(BevelEdge_is_crease(&run.s, e), c.crease);
  }
}

}  // namespace
}  // namespace brim

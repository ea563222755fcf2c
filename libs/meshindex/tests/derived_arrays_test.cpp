// Triangle lists, the UV triangles, the split along UV seams, smooth
// normals (numpy the reference) and the wireframe.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "mesh_fixtures.h"

namespace {

using meshindex::IndexMesh;
using meshindex::PodVector;
using meshindex::Row2f;
using meshindex::Row3f;
using meshindex::testing::make_mesh;
using meshindex::testing::quad_grid;
using meshindex::testing::to_std;

// Appends a UV topology to the mesh. The block is created by get_uvs in the first loop, so on a
// mesh without one sizes must hold at least one entry before m.uvs is used. Coordinate i is (i,
// 0), which keeps them distinct.
void set_uv_topology(IndexMesh<float>& m, const std::vector<int>& sizes, const std::vector<int>& corners,
                     int coords) {
  for (int s : sizes) m.get_uvs()->uv_face_sizes.push_back(s);
  for (int c : corners) m.uvs->uv_corners.push_back(c);
  for (int i = 0; i < coords; ++i) m.uvs->uv_coords.push_back(Row2f(static_cast<float>(i), 0));
}

TEST(MeshDerived, TriangulationTable) {
  struct Case {
    const char* what;
    std::vector<int> sizes, corners, triangles;
  };
  // A quad's second triangle starts at corner 2, while a pentagon fans from corner 0. In the
  // fourth case the two-corner face yields nothing but its corners are still passed over, so the
  // triangle begins at the third value.
  const Case cases[] = {
      {"triangle", {3}, {0, 1, 2}, {0, 1, 2}},
      {"quad", {4}, {0, 1, 2, 3}, {0, 1, 2, 2, 3, 0}},
      {"pentagon", {5}, {0, 1, 2, 3, 4}, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
      {"two corners, then a triangle", {2, 3}, {0, 1, 2, 3, 4}, {2, 3, 4}},
      {"one corner", {1}, {0}, {}},
  };
  for (const Case& c : cases) {
    IndexMesh<float> m = make_mesh(c.sizes, c.corners, 5);
    m.set_quadmesh(true);  // the face kind plays no part here
    EXPECT_EQ(to_std(m.triangulate()), c.triangles) << c.what;
    // The same rule over the UV topology of a general mesh.
    IndexMesh<float> u = make_mesh(c.sizes, c.corners, 5);
    // u keeps the general face kind, because a mesh declared as quads would have every UV face
    // taken as four corners.
    set_uv_topology(u, c.sizes, c.corners, 5);
    PodVector<int> tris, sizes;
    u.triangulate_uvs(tris, sizes);
    EXPECT_EQ(to_std(tris), c.triangles) << c.what;
    for (int s : to_std(sizes)) EXPECT_TRUE(s == 3 || s == 0) << c.what;
  }
  // Checked separately for the exact sizes: a face that gives no triangle still leaves a single 0.
  IndexMesh<float> two = make_mesh({2}, {0, 1}, 2);
  set_uv_topology(two, {2}, {0, 1}, 2);
  PodVector<int> tris, sizes;
  two.triangulate_uvs(tris, sizes);
  EXPECT_EQ(tris.size(), 0u);
  EXPECT_EQ(to_std(sizes), (std::vector<int>{0}));
}

TEST(MeshDerived, QuadMeshUvTrianglesWorkerCountIndependent) {
  IndexMesh<float> m = quad_grid(3, 1);
  m.set_quadmesh(true);
  set_uv_topology(m, {4, 4, 4}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 12);
  PodVector<int> tris, sizes;
  m.triangulate_uvs(tris, sizes);
  EXPECT_EQ(to_std(tris), (std::vector<int>{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4, 8, 9, 10, 10, 11, 8}));
  // Three quads give two triangles each.
  EXPECT_EQ(to_std(sizes), std::vector<int>(6, 3));

  IndexMesh<float> big = quad_grid(300, 200);
  big.set_quadmesh(true);
  // With the mesh's own faces as UV topology, triangulate gives a second, independent answer for
  // the same input.
  big.get_uvs()->uv_face_sizes = big.face_sizes;
  big.uvs->uv_corners = big.corners;
  const int before = omp_get_max_threads();
  // Each run needs its own vectors because triangulate_uvs appends to what it is given.
  PodVector<int> one, many, s1, s15;
  omp_set_num_threads(1);
  big.triangulate_uvs(one, s1);
  omp_set_num_threads(15);
  big.triangulate_uvs(many, s15);
  omp_set_num_threads(before);
  EXPECT_EQ(to_std(one), to_std(many));
  EXPECT_EQ(to_std(one), to_std(big.triangulate()));  // the general rule for quads
}

TEST(MeshDerived, SplitByUvsGivesSeamVerticesTwoEntries) {
  IndexMesh<float> m = quad_grid(2, 1);  // faces (0,1,4,3) (1,2,5,4)
  EXPECT_EQ(m.split_by_uvs().positions.size(), 0u);  // no UV block
  // Vertex 1 and 4 lie on a seam: each gets two UV coordinates.
  set_uv_topology(m, {4, 4}, {0, 1, 4, 3, 6, 2, 5, 7}, 8);
  m.get_colors();
  for (int v = 0; v < 6; ++v) {
    // The red value and the id both encode the vertex, so each split entry shows which vertex it
    // was taken from.
    m.colors->colors.push_back(Row3f(static_cast<float>(v), 0, 0));
    m.colors->color_ids.push_back(10 + v);
  }
  const auto split = m.split_by_uvs();
  ASSERT_EQ(split.positions.size(), 8u);
  ASSERT_EQ(split.color_ids.size(), 8u);
  // Read off by pairing the corners of both topologies: face 1 is (1,2,5,4) in the mesh and
  // (6,2,5,7) in UV space, so coordinate 6 belongs to vertex 1 and coordinate 7 to vertex 4.
  const int vertex_of_uv[8] = {0, 1, 2, 3, 4, 5, 1, 4};
  for (int u = 0; u < 8; ++u) {
    const int v = vertex_of_uv[u];
    EXPECT_EQ(split.positions[static_cast<uint64_t>(u)], m.positions.cget()[static_cast<uint64_t>(v)]) << u;
    EXPECT_EQ(split.color_values[static_cast<uint64_t>(u)].x(), static_cast<float>(v)) << u;
    EXPECT_EQ(split.color_ids[static_cast<uint64_t>(u)], 10 + v) << u;
  }
  // The colour block still exists but is empty, which must count as having no colours.
  m.clear_colors();
  EXPECT_EQ(m.split_by_uvs().color_values.size(), 0u);
}

TEST(MeshDerived, UnitSquareNormalsFollowTheWinding) {
  for (bool flip : {false, true}) {
    // The flipped lists hold the same two triangles with the opposite winding, which must turn the
    // normals from +z to -z. Vertex 4 is in neither.
    IndexMesh<float> m = make_mesh({3, 3}, flip ? std::vector<int>{0, 2, 1, 0, 3, 2} : std::vector<int>{0, 1, 2, 0, 2, 3}, 5);
    const Row3f square[5] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 5}};
    for (int v = 0; v < 5; ++v) m.positions[static_cast<uint64_t>(v)] = square[v];
    m.set_smooth_normals();
    const auto& n = m.normals->normals.cget();
    ASSERT_EQ(n.size(), 5u);
    // Exact comparison works because all inputs are 0 or 1 and both faces have the same unit
    // normal.
    for (int v = 0; v < 4; ++v) EXPECT_EQ(n[static_cast<uint64_t>(v)], Row3f(0, 0, flip ? -1.0f : 1.0f)) << v;
    EXPECT_EQ(n[4], Row3f(0, 0, 0));  // used by no face
  }
}

TEST(MeshDerived, SmoothNormalsEqualNumpy) {
  const std::string cmd = std::string(BRIM_PYTHON3) + " " MESHINDEX_TEST_DIR "/smooth_normals_reference.py";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buf[4096];
  while (size_t got = fread(buf, 1, sizeof buf, pipe)) text.append(buf, got);
  // pclose gives the exit status, so a script that fails or cannot start is reported here and not
  // as a wrong normal.
  ASSERT_EQ(pclose(pipe), 0) << "the numpy reference did not run";
  std::istringstream lines(text);
  std::string line[4];
  // The script's output is read as four lines: face sizes, corners, positions and reference
  // normals.
  for (auto& l : line) std::getline(lines, l);
  auto numbers = [](const std::string& s) {
    std::istringstream in(s);
    std::vector<double> out;
    for (double d; in >> d;) out.push_back(d);
    return out;
  };
  const auto sizes = numbers(line[0]), corners = numbers(line[1]), pos = numbers(line[2]), ref = numbers(line[3]);
  IndexMesh<float> m;
  for (double s : sizes) m.face_sizes.push_back(static_cast<int>(s));
  for (double c : corners) m.corners.push_back(static_cast<int>(c));
  for (size_t i = 0; i + 2 < pos.size(); i += 3)
    m.positions.push_back(Row3f(static_cast<float>(pos[i]), static_cast<float>(pos[i + 1]), static_cast<float>(pos[i + 2])));
  m.set_smooth_normals();
  const auto& n = m.normals->normals.cget();
  // Three numbers per vertex; the loop below indexes ref on that basis, so a mismatch must stop
  // the test.
  ASSERT_EQ(3 * n.size(), ref.size());
  int zero = 0;
  for (uint64_t v = 0; v < n.size(); ++v) {
    // The tolerance is absolute and allows for single-precision rounding against the reference.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(n[v][k], ref[3 * v + static_cast<uint64_t>(k)], 2e-5) << v;
    zero += n[v].squaredNorm() == 0.0f;
  }
  // Makes sure the data really contains vertices with a zero normal, so that case cannot drop out
  // unseen.
  EXPECT_GE(zero, 5);  // the unused vertices
}

TEST(MeshDerived, WireframeListsEveryFaceEdge) {
  IndexMesh<float> m = quad_grid(2, 1);
  m.generate_wireframe();
  // Unlike the edge table, shared edges are not merged: the inner edge appears as 1,4 in the first
  // face and as 4,1 in the second.
  EXPECT_EQ(to_std(m.wireframe->wire_pairs),
            (std::vector<int>{0, 1, 1, 4, 4, 3, 3, 0, 1, 2, 2, 5, 5, 4, 4, 1}));
  m.wireframe->wire_flag = 9;
  m.generate_wireframe();  // refilled in place, flag untouched
  EXPECT_EQ(m.wireframe->wire_pairs.size(), 16u);
  EXPECT_EQ(m.wireframe->wire_flag, 9);
  // Equality also shows that no other flagged block was created along the way.
  EXPECT_EQ(m.block_flags, meshindex::kBlockWireframe);
  IndexMesh<float> odd = make_mesh({1, 0, 2}, {3, 0, 1}, 4);
  odd.generate_wireframe();
  // The one-corner face closes on itself as 3,3, the empty face adds nothing, and the two-corner
  // face lists its edge in both directions.
  EXPECT_EQ(to_std(odd.wireframe->wire_pairs), (std::vector<int>{3, 3, 0, 1, 1, 0}));
}

}  // namespace

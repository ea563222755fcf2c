// The test data's mesh stages walked and read as the build will, against
// tinyusdz's render meshes (its wasm package in node,
// oracle/tinyusdz_meshes.mjs): the same points, and its triangles are the
// fans of our faces as authored.
#ifdef BRIM_TEST_TINYUSDZ
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "usd/world/world_fixture.h"
#include "usd/world_geometry/world_geometry.h"

namespace brim {
namespace {

constexpr double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// The meshes are compared by their own points, so the start transform has no part in the result.
// The walk is only needed to fill the mesh rows.
constexpr BrimUsdWalkState kStart{-1, nullptr, 0, 1, 1, 1, nullptr, 0};

// Both arrays are flat: three floats to a point, and three indices into those points to a
// triangle.
struct Theirs {
  std::vector<float> points;
  std::vector<int32_t> triangles;
};

// tinyusdz's meshes of every stage, by stage index and prim path.
std::vector<std::map<std::string, Theirs>> tinyusdz_meshes(const std::vector<std::string>& files,
                                                            const std::string& out) {
  // One node process reads all the stages. The script gets the module folder first and then each
  // stage path in single quotes, and its standard output goes to the file that is parsed below.
  std::string command = std::string("node ") + BRIM_SOURCE_DIR + "/tests/usd/world_geometry/oracle/tinyusdz_meshes.mjs " +
                        BRIM_TINYUSDZ_MODULES;
  for (const auto& f : files) command += " '" + f + "'";
  command += " > '" + out + "' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::vector<std::map<std::string, Theirs>> stages(files.size());
  std::ifstream in(out);
  std::string line;
  size_t stage = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    // An "end" line carries the index of the stage just finished, so the meshes after it belong to
    // the next one: after "end 0" they go into stages[1].
    if (word == "end") {
      words >> stage;
      ++stage;
    } else if (word == "mesh" && stage < files.size()) {
      std::string path;
      size_t points = 0, faces = 0, indices = 0;
      // The header gives the path and three counts. Three lines follow it: the points, the face
      // counts and the indices. Each has to be consumed in turn, even the face counts that nobody
      // uses, or the next read would take the wrong line.
      words >> path >> points >> faces >> indices;
      Theirs t;
      std::string values;
      std::getline(in, values);
      std::istringstream p(values);
      t.points.resize(3 * points);
      for (float& v : t.points) p >> v;
      std::getline(in, values);  // face counts: all 3
      std::getline(in, values);
      std::istringstream ix(values);
      t.triangles.resize(indices);
      for (int32_t& v : t.triangles) ix >> v;
      stages[stage][path] = std::move(t);
    }
  }
  return stages;
}

TEST(UsdWorldMeshesTestdata, TinyusdzReadsTheSamePointsAndFaces) {
  const std::string folder = world_testdata("test_assets/schemaTests/usdGeom/meshes/");
  const std::vector<std::string> names = {"5_face/5_face.usda",
                                          "doubleSided/doubleSided_quad.usda",
                                          "empty_mesh/empty.usda",
                                          "mixed_faceVertexCounts/mixed.usda",
                                          "normals_types/normalsTypes.usda",
                                          "points_types/pointsTypes.usda",
                                          "quad_mesh/quads.usda",
                                          "singleSided/singleSided.usda",
                                          "subdiv_bilinear/subdiv_bilinear.usda",
                                          "subdiv_catmullClark/subdiv_catmullClark.usda",
                                          "subdiv_loop_quads/subdiv_loop_quads.usda",
                                          "subdiv_loop_triangles/subdiv_loop_triangles.usda",
                                          "subdiv_none/subdiv_none.usda",
                                          "triangled_mesh/triangles.usda"};
  std::vector<std::string> files;
  for (const auto& n : names) files.push_back(folder + n);
  // Needs both the test data and the wasm module, and skips if either is absent. The first stage
  // stands for the whole set.
  if (!BrimPath_is_file(files[0].c_str()) ||
      !BrimPath_is_file((std::string(BRIM_TINYUSDZ_MODULES) + "/tinyusdz/tinyusdz.wasm").c_str()))
    GTEST_SKIP() << "no test data at " << folder << " or no tinyusdz under " << BRIM_TINYUSDZ_MODULES;
  WorldFolder scratch("tinyusdz_meshes");
  const auto theirs = tinyusdz_meshes(files, scratch.root + "meshes.txt");
  int compared = 0, skipped_faces = 0;
  for (size_t f = 0; f < files.size(); ++f) {
    SCOPED_TRACE(names[f]);
    WorldStage s(files[f]);
    ASSERT_EQ(s.result, 1) << BrimUsdStage_error(s.stage);
    BrimUsdWorld world;
    // Reading a mesh writes its result into the context's world, so a world has to be attached
    // first. This one is a local of the loop body.
    s.context.world = &world;
    BrimUsdPrimInfo root{};
    ASSERT_EQ(BrimUsdStage_prim_info(s.stage, 0, &root), 1);
    for (int32_t c = root.first_child; c >= 0;) {
      BrimUsdWorld_walk_prim(&s.context, c, kIdentity, &kStart);
      BrimUsdPrimInfo ci{};
      BrimUsdStage_prim_info(s.stage, c, &ci);
      c = ci.next_sibling;
    }
    // The walk decides how many rows and material slots there are, so the work arrays can be sized
    // only after it. They must also be ready before the reads, because reading row r fills
    // mesh_works[r].
    world.mesh_works.resize(s.context.mesh_rows.size());
    world.material_works.resize(s.context.material_slots.size());
    for (auto& m : world.material_works) BrimUsdMaterialWork_init(&m);
    for (uint32_t r = 0; r < s.context.mesh_rows.size(); ++r) BrimUsdWorld_read_mesh(&s.context, r);
    // Driven by tinyusdz's list: a mesh it does not report is not compared here, and only the
    // lower bound on compared guards against too many of those.
    for (const auto& [path, t] : theirs[f]) {
      SCOPED_TRACE(path);
      const int32_t prim = s.prim(path.c_str());
      ASSERT_GE(prim, 0);
      const BrimUsdMeshWork* ours = nullptr;
      // Rows and mesh works share their index, so the row whose prim matches also gives the work.
      for (size_t r = 0; r < s.context.mesh_rows.size(); ++r)
        if (int32_t(s.context.mesh_rows[r].prim) == prim) ours = &world.mesh_works[r];
      ASSERT_NE(ours, nullptr);
      const BrimUsdMeshRecord& h = ours->head;
      EXPECT_EQ(ours->valid, 1);
      // This has to stop the test on a mismatch, because the next line reads t.points.size()
      // floats through our pointer.
      ASSERT_EQ(uint64_t(h.point_count) * 3, t.points.size());
      // Compared bit for bit in value, with no tolerance, so the script's text has to carry enough
      // digits to restore each float.
      EXPECT_EQ(std::vector<float>(h.points, h.points + t.points.size()), t.points);
      // Its triangles are our faces' fans in order; it leaves out the faces
      // it cannot split (the non-planar pentagon of 5_face).
      size_t at = 0, corner = 0;
      for (uint32_t face = 0; face < h.face_count; ++face) {
        const int32_t n = h.face_vertex_counts[face];
        const int32_t* v = h.face_vertex_indices + corner;
        corner += size_t(n);
        // A face of n corners fans into n - 2 triangles, so a quad needs 6 more indices. Testing
        // this first keeps the comparison inside their array.
        bool same = at + 3 * size_t(n - 2) <= t.triangles.size();
        // For a quad the fan is (v0, v1, v2) at k = 1 and (v0, v2, v3) at k = 2.
        for (int32_t k = 1; same && k + 1 < n; ++k) {
          const int32_t* tri = &t.triangles[at + 3 * size_t(k - 1)];
          same = tri[0] == v[0] && tri[1] == v[k] && tri[2] == v[k + 1];
        }
        // The position in their triangles moves only on a match, so after a face they left out the
        // same triangles are tried against our next face. The corner position has moved on either
        // way.
        if (same) {
          at += 3 * size_t(n - 2);
        } else {
          // Only a face of five or more corners may be left out. A triangle or quad that does not
          // match is a real difference.
          EXPECT_GT(n, 4) << "face " << face;
          ++skipped_faces;
        }
      }
      // All their triangles must be used up. Otherwise a mismatch early on could pass as a skipped
      // face.
      EXPECT_EQ(at, t.triangles.size());
      EXPECT_EQ(corner, h.face_vertex_index_count);
      ++compared;
    }
    // The world is declared after the stage and so is destroyed before it. Clearing the pointer
    // keeps the context from holding a dead address meanwhile.
    s.context.world = nullptr;
  }
  EXPECT_GE(compared, 13);
  // Allows for the one pentagon. A second skipped face anywhere in the set fails the test.
  EXPECT_LE(skipped_faces, 1);
}

}  // namespace
}  // namespace brim
#endif

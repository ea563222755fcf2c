// Scenes our USD writer writes as usda, usdc and usdz load with the same
// counts and world positions, tinyusdz (npm, in node) agrees on the mesh
// prims and their point counts, and the test data's meshes load.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "io/usd_asset/usd_asset_fixture.h"
#include "usd/writer/writer.h"

namespace brim {
namespace {

using namespace brim_usdw;

// Two subsets with their own materials, a plain quad, a prototype shown
// twice, two curves, a sphere light and a dome.
void WriteScene(const std::string& path, uint32_t format) {
  BrimUsdWriterOptions o;
  BrimUsdWriter_options_init(&o);
  o.format = format;
  o.instancing = 1;
  BrimUsdWriter* w = BrimUsdWriter_begin(path.c_str(), &o);
  ASSERT_NE(w, nullptr) << BrimUsdWriter_last_error();
  BrimUsdMaterialDesc red, blue;
  BrimUsdWriter_material_desc_init(&red);
  BrimUsdWriter_material_desc_init(&blue);
  red.name = "Red";
  red.base_color[0] = 1;
  blue.name = "Blue";
  blue.base_color[2] = 1;
  const uint32_t mred = BrimUsdWriter_add_material(w, &red), mblue = BrimUsdWriter_add_material(w, &blue);

  static const float strip[] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0};
  static const int32_t strip_counts[] = {4, 4};
  static const int32_t strip_indices[] = {0, 1, 4, 3, 1, 2, 5, 4};
  static const int32_t first[] = {0}, second[] = {1};
  BrimUsdSubsetDesc subsets[2] = {{"left", first, 1, mred}, {"right", second, 1, mblue}};
  BrimUsdMeshDesc d;
  BrimUsdWriter_mesh_desc_init(&d);
  d.points.data = strip;
  d.points.count = 6;
  d.face_vertex_counts = strip_counts;
  d.face_vertex_count_count = 2;
  d.face_vertex_indices = strip_indices;
  d.face_vertex_index_count = 8;
  d.subsets = subsets;
  d.subset_count = 2;
  const float lifted[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 3, 0, 1};
  BrimUsdWriter_add_mesh(w, 0, "Strip", &d, lifted);

  static const float quad[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  static const int32_t quad_counts[] = {4};
  static const int32_t quad_indices[] = {0, 1, 2, 3};
  BrimUsdMeshDesc q;
  BrimUsdWriter_mesh_desc_init(&q);
  q.points.data = quad;
  q.points.count = 4;
  q.face_vertex_counts = quad_counts;
  q.face_vertex_count_count = 1;
  q.face_vertex_indices = quad_indices;
  q.face_vertex_index_count = 4;
  q.material = mred;
  const float aside[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, -5, 0, 0, 1};
  BrimUsdWriter_add_mesh(w, 0, "Quad", &q, aside);

  static const float tri[] = {0, 0, 0, 1, 0, 0, 0, 0, 1};
  static const int32_t tri_counts[] = {3};
  static const int32_t tri_indices[] = {0, 1, 2};
  BrimUsdMeshDesc t;
  BrimUsdWriter_mesh_desc_init(&t);
  t.points.data = tri;
  t.points.count = 3;
  t.face_vertex_counts = tri_counts;
  t.face_vertex_count_count = 1;
  t.face_vertex_indices = tri_indices;
  t.face_vertex_index_count = 3;
  const uint32_t proto = BrimUsdWriter_add_prototype(w, "Rock");
  BrimUsdWriter_add_mesh(w, proto, "Geom", &t, nullptr);
  const float at_a[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
  const float at_b[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 20, 0, 0, 1};
  BrimUsdWriter_add_instance(w, 0, "RockA", proto, at_a);
  BrimUsdWriter_add_instance(w, 0, "RockB", proto, at_b);

  static const float hair[] = {0, 0, 0, 0, 1, 0, 0, 2, 0, 1, 0, 0, 1, 1, 0, 1, 2, 0, 1, 3, 0};
  static const int32_t hair_counts[] = {3, 4};
  BrimUsdCurvesDesc c;
  BrimUsdWriter_curves_desc_init(&c);
  c.points.data = hair;
  c.points.count = 7;
  c.vertex_counts = hair_counts;
  c.vertex_count_count = 2;
  c.curve_type = 0;
  BrimUsdWriter_add_curves(w, 0, "Hair", &c, nullptr);

  BrimUsdLightDesc bulb, sky;
  BrimUsdWriter_light_desc_init(&bulb);
  BrimUsdWriter_light_desc_init(&sky);
  bulb.type = 0;
  sky.type = 4;
  const float up[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 5, 0, 1};
  BrimUsdWriter_add_light(w, 0, "Bulb", &bulb, up);
  BrimUsdWriter_add_light(w, 0, "Sky", &sky, nullptr);
  ASSERT_EQ(BrimUsdWriter_end(w, nullptr), 1) << BrimUsdWriter_last_error();
}

// Every entry's points placed by its matrix (prototype geometry for
// instances), sorted.
std::vector<std::array<float, 3>> WorldPoints(const ObjectsIOAsset& a) {
  std::vector<std::array<float, 3>> out;
  for (uint64_t i = 0; i < a.mesh_count; ++i) {
    const ObjectsIOAssetMesh& e = a.meshes[i];
    const Geometry& g = e.prototype ? a.meshes[e.prototype - 1].geometry : e.geometry;
    const float* m = e.world_matrix;
    for (uint64_t p = 0; p < Geometry_point_count(&g); ++p) {
      const float x = g.positions.x.data[p], y = g.positions.y.data[p], z = g.positions.z.data[p];
      out.push_back({m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
                     m[2] * x + m[6] * y + m[10] * z + m[14]});
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// tinyusdz's mesh prims and point counts, from the world-geometry oracle.
std::map<std::string, size_t> TinyusdzMeshes(const std::string& file, const std::string& out) {
  std::map<std::string, size_t> meshes;
#if defined(BRIM_TEST_TINYUSDZ)
  const std::string command = std::string("node ") + BRIM_SOURCE_DIR +
                              "/tests/usd/world_geometry/oracle/tinyusdz_meshes.mjs " + BRIM_TINYUSDZ_MODULES + " '" +
                              file + "' > '" + out + "' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string word, path;
    size_t points = 0;
    words >> word;
    if (word == "fail") ADD_FAILURE() << line;
    if (word != "mesh") continue;
    words >> path >> points;
    meshes[path] = points;
    std::getline(in, line);
    std::getline(in, line);
    std::getline(in, line);
  }
#else
  (void)file;
  (void)out;
#endif
  return meshes;
}

TEST(ImportUsdRoundTrip, WriterScenesLoadAlikeInEveryFormat) {
  UsdAssetFolder folder("roundtrip");
  const char* names[] = {"scene.usda", "scene.usdc", "scene.usdz"};
  std::vector<std::array<float, 3>> first_points;
  for (uint32_t format = 1; format <= 3; ++format) {
    const std::string path = folder.root + names[format - 1];
    WriteScene(path, format);
    UsdAssetRead read(path);
    ASSERT_EQ(read.result, 1) << path << ": " << read.error;
    const ObjectsIOAsset& a = read.asset;
    // Strip in two parts, Quad, two rocks sharing one geometry.
    EXPECT_EQ(a.mesh_count, 5u) << path;
    EXPECT_EQ(a.light_count, 1u) << path;
    EXPECT_NE(a.environment, nullptr) << path;
    EXPECT_EQ(Curves_curve_count(&a.curves), 2u) << path;
    EXPECT_EQ(a.curves.positions.count, 7u) << path;
    int shared = 0;
    for (uint64_t i = 0; i < a.mesh_count; ++i) shared += a.meshes[i].prototype != 0;
    EXPECT_EQ(shared, 1) << path;
    const std::vector<std::array<float, 3>> points = WorldPoints(a);
    // 4 + 4 (the strip's two parts, each numbering its own points) + 4 + 3 + 3.
    EXPECT_EQ(points.size(), 18u) << path;
    if (format == 1) {
      first_points = points;
      EXPECT_NE(std::find(points.begin(), points.end(), std::array<float, 3>{2, 4, 0}), points.end());
      EXPECT_NE(std::find(points.begin(), points.end(), std::array<float, 3>{-3, 2, 0}), points.end());
      EXPECT_NE(std::find(points.begin(), points.end(), std::array<float, 3>{20, 0, 1}), points.end());
    } else {
      ASSERT_EQ(points.size(), first_points.size());
      for (size_t k = 0; k < points.size(); ++k)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(points[k][c], first_points[k][c], 1e-5f) << path << " " << k;
    }
#if defined(BRIM_TEST_TINYUSDZ)
    // The second reader is fetched from npm; without it only our own reads are compared.
    if (!std::filesystem::exists(std::string(BRIM_TINYUSDZ_MODULES) + "/tinyusdz/tinyusdz.wasm")) continue;
    const std::map<std::string, size_t> theirs = TinyusdzMeshes(path, folder.root + "tinyusdz.txt");
    // Our owning entries by mesh path: the text after '>' (or the key) up to '|' or '#'.
    std::map<std::string, size_t> ours;
    for (uint64_t i = 0; i < a.mesh_count; ++i) {
      std::string key = a.mesh_keys[i];
      const size_t arrow = key.find('>');
      if (arrow != std::string::npos) key = key.substr(arrow + 1);
      key = key.substr(0, key.find_first_of("|#"));
      if (a.meshes[i].prototype == 0 && key.find("Strip") == std::string::npos)
        ours[key] = Geometry_point_count(&a.meshes[i].geometry);
    }
    size_t strip_points = 0;
    for (const auto& [p, n] : theirs) {
      if (p.find("Strip") != std::string::npos) strip_points = n;
    }
    EXPECT_EQ(strip_points, 6u) << path;
    for (const auto& [p, n] : ours) {
      // tinyusdz names the shown prototype's mesh once, wherever it lives.
      bool found = false;
      for (const auto& [tp, tn] : theirs)
        if (tp == p || (tp.size() >= 5 && p.size() >= 5 && tp.substr(tp.rfind('/')) == p.substr(p.rfind('/')))) {
          found = true;
          EXPECT_EQ(tn, n) << path << " " << p;
        }
      EXPECT_TRUE(found) << path << " " << p;
    }
#endif
  }
}

TEST(ImportUsdRoundTrip, TestDataMeshesLoad) {
  const std::string root = BRIM_USD_TESTDATA;
  if (!std::filesystem::exists(root + "/full_assets")) GTEST_SKIP() << "USD test data not found at " << root;
  const char* files[] = {"full_assets/Teapot/Teapot.usd", "test_assets/_common/teapot.usda"};
  for (const char* f : files) {
    UsdAssetRead read(root + "/" + f);
    ASSERT_EQ(read.result, 1) << f << ": " << read.error;
    EXPECT_GE(read.asset.mesh_count, 1u) << f;
    uint64_t points = 0;
    for (uint64_t i = 0; i < read.asset.mesh_count; ++i) points += Geometry_point_count(&read.asset.meshes[i].geometry);
    EXPECT_GT(points, 100u) << f;
  }
  int loaded = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root + "/full_assets/OpenChessSet/assets/Rook")) {
    const std::string p = e.path().string();
    if (p.size() < 4 || (p.substr(p.size() - 4) != ".usd" && p.substr(p.size() - 5) != ".usda")) continue;
    if (p.find("Rook.usd") == std::string::npos) continue;
    UsdAssetRead read(p);
    ASSERT_EQ(read.result, 1) << p << ": " << read.error;
    EXPECT_GE(read.asset.mesh_count, 1u);
    ++loaded;
  }
  EXPECT_GE(loaded, 1);
  // usdGeom's mesh samples: every one but the empty mesh has content.
  int geom = 0;
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(root + "/test_assets/schemaTests/usdGeom/meshes")) {
    const std::string p = e.path().string();
    if (p.size() < 6 || p.substr(p.size() - 5) != ".usda") continue;
    UsdAssetRead read(p);
    if (p.find("empty_mesh") != std::string::npos) continue;
    EXPECT_EQ(read.result, 1) << p << ": " << read.error;
    geom += read.result;
  }
  EXPECT_GE(geom, 10);
}

}  // namespace
}  // namespace brim

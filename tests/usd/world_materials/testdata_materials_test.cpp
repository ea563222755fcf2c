// The test data's material stages built whole (from scratch copies, since
// the cache folder lands beside the root layer): preview networks and their
// MaterialX twins agree, MaterialX documents give document materials,
// tinyusdz lists the base-colour files the vehicle materials reference, and
// every stage builds to equal worlds on the pool and serially.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "runtime/parallel/parallel.h"
#include "usd/world_build/world_build_fixture.h"

namespace brim {
namespace {

namespace fs = std::filesystem;

// A copy of testdata/usd/<relative> under the folder, same layout.
std::string copy_tree(const WorldFolder& folder, const std::string& relative) {
  const std::string from = world_testdata(relative);
  // An empty result stands for missing data as well as for a failed copy, and callers treat both
  // as a reason to skip.
  if (!fs::exists(from)) return {};
  const std::string to = folder.root + relative;
  std::error_code ec;
  // The parent folders have to exist first, because a recursive copy creates the target directory
  // itself but not the ones above it.
  fs::create_directories(to, ec);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  return ec ? std::string() : to;
}

// Looks in texture slot 1 first and falls back to base_color_texture when that slot is null or
// empty. With neither set it gives "", so no string is ever built from a null pointer.
std::string base_color_file(const ObjectsIOAssetMaterial& entry) {
  const char* slot = entry.params.slots[1].texture_path;
  if (slot && *slot) return slot;
  return entry.base_color_texture ? entry.base_color_texture : "";
}

std::string file_name(const std::string& path) { return fs::path(path).filename().string(); }

std::string canonical(const std::string& path) {
  std::error_code ec;
  // weakly_canonical also accepts a path whose tail does not exist, so a missing texture still
  // gives a comparable name. On an error the path comes back unchanged.
  const fs::path p = fs::weakly_canonical(path, ec);
  return ec ? path : p.string();
}

// Builds the same scene from its two descriptions and compares them material by material. The
// materials differ in kind, one a surface and the other a document, but must agree on constants,
// texture and bake state.
TEST(WorldTestdataMaterials, TextureCoordinateTwinsAgree) {
  WorldFolder folder("td_texcoord");
  const std::string dir = copy_tree(folder, "test_assets/TextureCoordinateTest");
  if (dir.empty()) GTEST_SKIP() << "no test data";
  BuiltWorld network(dir + "/TextureCoordinateTest.usda");
  BuiltWorld document(dir + "/TextureCoordinateTestMaterialX.usda");
  ASSERT_EQ(network.result, 1) << network.error;
  ASSERT_EQ(document.result, 1) << document.error;
  const char* names[] = {"BackPlaneMat", "BottomLeftMat", "BottomRightMat", "TopLeftMat", "TopRightMat"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const BrimUsdWorldMaterial* n = network.material(name);
    const BrimUsdWorldMaterial* d = document.material(name);
    ASSERT_NE(n, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(n->kind, kBrimUsdMaterialSurface) << n->note;
    EXPECT_EQ(d->kind, kBrimUsdMaterialMtlxDocument) << d->note;
    // Fatal, because variants[0] is read next.
    ASSERT_EQ(n->variant_count, 1u);
    ASSERT_EQ(d->variant_count, 1u);
    EXPECT_STREQ(n->variants[0].name, name);
    // The one material without a texture: its constant colour and roughness are final at once, so
    // both worlds can be held to the same numbers.
    if (std::string(name) == "BackPlaneMat") {
      for (const BrimUsdWorldMaterial* m : {n, d}) {
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(m->variants[0].base_color_factor[k], 0.16f, 1e-5) << m->note;
        EXPECT_NEAR(m->variants[0].roughness_factor, 1.0f, 1e-6) << m->note;
      }
      EXPECT_EQ(base_color_file(n->variants[0]), "");
    } else {
      // The mapped texture is baked later: both keep their MaterialX
      // material, which reads the one PNG.
      EXPECT_STREQ(n->uv_set, "st0");
      EXPECT_EQ(n->bake_pending, 1u) << n->note;
      EXPECT_EQ(d->bake_pending, 1u) << d->note;
      // material_works runs parallel to the public material list, so the index found by name
      // serves for both.
      const MtlxMaterial* nm = network.world->material_works[size_t(network.material_index(name))].mtlx;
      const MtlxMaterial* dm = document.world->material_works[size_t(document.material_index(name))].mtlx;
      ASSERT_NE(nm, nullptr);
      ASSERT_NE(dm, nullptr);
      ASSERT_EQ(nm->textures.size(), 1u);
      ASSERT_EQ(dm->textures.size(), 1u);
      EXPECT_EQ(file_name(nm->textures[0]), "TextureCoordinateTemplate.png");
      // Each world resolves the path from its own layers, so the spellings may differ; only the
      // canonical forms have to match.
      EXPECT_EQ(canonical(nm->textures[0]), canonical(dm->textures[0]));
    }
  }
  // Every pending bake is handed out exactly once.
  for (BuiltWorld* built : {&network, &document}) {
    uint32_t taken = 0;
    for (uint64_t i = 0; i < BrimUsdWorld_material_count(built->world); ++i) {
      if (!BrimUsdWorld_materials(built->world)[i].bake_pending) continue;
      // The job passes to the caller, who frees it below. Taking it also marks it as gone, so the
      // second call for the same index gives null.
      BrimUsdBakeJob* job = BrimUsdWorld_take_bake_job(built->world, i);
      ASSERT_NE(job, nullptr);
      EXPECT_EQ(BrimUsdWorld_take_bake_job(built->world, i), nullptr);
      EXPECT_STREQ(job->material_name, BrimUsdWorld_materials(built->world)[i].name);
      BrimUsdBakeJob_free(job);
      ++taken;
    }
    BrimUsdWorldInfo info{};
    BrimUsdWorld_info(built->world, &info);
    EXPECT_EQ(taken, info.need_bake);
    // Five materials less the untextured BackPlaneMat leaves four, and need_bake has to give the
    // same count.
    EXPECT_EQ(taken, 4u);
  }
}

TEST(WorldTestdataMaterials, MaterialXDocumentsGiveDocumentMaterials) {
  WorldFolder folder("td_mtlx");
  const std::string dir = copy_tree(folder, "test_assets/MaterialXTest");
  // Both trees keep their places under one folder, so relative paths between them still hold. If
  // either is missing the test is skipped.
  if (dir.empty() || copy_tree(folder, "test_assets/_common").empty()) GTEST_SKIP() << "no test data";
  for (const char* stage : {"basic.usda", "basicTextured.usda"}) {
    SCOPED_TRACE(stage);
    BuiltWorld built(dir + "/" + stage);
    ASSERT_EQ(built.result, 1) << built.error;
    const uint64_t n = BrimUsdWorld_material_count(built.world);
    // Without this an empty world would pass, since the loop below would check nothing.
    ASSERT_GT(n, 0u);
    for (uint64_t i = 0; i < n; ++i) {
      const BrimUsdWorldMaterial& m = BrimUsdWorld_materials(built.world)[i];
      EXPECT_EQ(m.kind, kBrimUsdMaterialMtlxDocument) << m.name << ": " << m.note;
    }
  }
  WorldFolder chess("td_rook");
  const std::string rook = copy_tree(chess, "full_assets/OpenChessSet/assets/Rook");
  // The stages above have already been checked by now; a missing chess set marks the whole test as
  // skipped but does not undo a failure recorded there.
  if (rook.empty()) GTEST_SKIP() << "no chess set";
  BuiltWorld built(rook + "/Rook.usd");
  ASSERT_EQ(built.result, 1) << built.error;
  const BrimUsdWorldMaterial* m = built.material("M_Rook_B");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->kind, kBrimUsdMaterialMtlxDocument) << m->note;
  EXPECT_EQ(file_name(base_color_file(m->variants[0])), "rook_black_base_color.jpg") << m->note;
}

#ifdef BRIM_TEST_TINYUSDZ
TEST(WorldTestdataMaterials, VehicleBaseColorFilesAsTinyusdzListsThem) {
  WorldFolder folder("td_vehicles");
  const std::string kit = copy_tree(folder, "full_assets/Vehicles/USD_Mini_Car_Kit");
  if (kit.empty() || !fs::exists(std::string(BRIM_TINYUSDZ_MODULES) + "/tinyusdz/tinyusdz.wasm"))
    GTEST_SKIP() << "no test data or no tinyusdz under " << BRIM_TINYUSDZ_MODULES;
  // Their list: material name -> the texture file, resolved beside its layer.
  std::vector<std::string> layers;
  for (const auto& entry : fs::directory_iterator(kit + "/materials"))
    if (entry.path().extension() == ".usda") layers.push_back(entry.path().string());
  // Directory order is unspecified, so sorting makes runs repeatable. From here on the order must
  // stay fixed, because the script's output refers to a layer by its position on the command line.
  std::sort(layers.begin(), layers.end());
  std::string command = "node " + std::string(BRIM_SOURCE_DIR) +
                        "/tests/usd/world_materials/oracle/tinyusdz_textures.mjs " + BRIM_TINYUSDZ_MODULES;
  // The quotes keep a path with spaces together as one shell argument.
  for (const std::string& layer : layers) command += " '" + layer + "'";
  command += " > " + folder.root + "textures.txt 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream listed(folder.root + "textures.txt");
  std::map<std::string, std::string> theirs;
  std::string word;
  // Reads word by word and passes over anything that is not "texture". After that word come a
  // layer index, a material name and a file: "texture 2 Paint ../a.png" files a.png, resolved from
  // the folder of layers[2], under Paint.
  while (listed >> word) {
    if (word != "texture") continue;
    size_t layer = 0;
    std::string material, file;
    listed >> layer >> material >> file;
    // The index comes from another program's output, so it is checked before it is used on the
    // vector.
    ASSERT_LT(layer, layers.size());
    theirs[material] = canonical((fs::path(layers[layer]).parent_path() / file).string());
  }
  // Guards against a run that exits with 0 but lists next to nothing, which would leave little to
  // compare.
  ASSERT_GE(theirs.size(), 8u);

  size_t compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kit + "/assets")) {
    const std::string name = entry.path().filename().string();
    // "FullAsset.usda" is 14 characters long, so sedanFullAsset.usda passes and other layers are
    // left alone. The size test keeps the subtraction from wrapping.
    if (name.size() < 14 || name.compare(name.size() - 14, 14, "FullAsset.usda") != 0) continue;
    SCOPED_TRACE(name);
    BuiltWorld built(entry.path().string());
    ASSERT_EQ(built.result, 1) << built.error;
    for (uint64_t i = 0; i < BrimUsdWorld_material_count(built.world); ++i) {
      const BrimUsdWorldMaterial& m = BrimUsdWorld_materials(built.world)[i];
      auto it = theirs.find(m.name);
      // Materials that the other reader did not list are passed over, so agreement is only claimed
      // for names both sides know.
      if (it == theirs.end()) continue;
      EXPECT_EQ(m.kind, kBrimUsdMaterialSurface) << m.note;
      ASSERT_EQ(m.variant_count, 1u);
      EXPECT_EQ(canonical(base_color_file(m.variants[0])), it->second) << m.name << ": " << m.note;
      ++compared;
    }
  }
  // Counts the comparisons really made; if the names stopped matching, the loop would skip
  // everything and still succeed without this.
  EXPECT_GT(compared, 10u);
}
#endif

// What a world says, as text: counts, nodes, meshes, instances, materials.
std::string describe(const BrimUsdWorld* world) {
  // Records are written in index order, so two worlds with equal contents in a different order
  // also give different texts. Floats go out with the stream's default six significant digits,
  // which is as fine as the comparison gets.
  std::ostringstream out;
  BrimUsdWorldInfo info{};
  BrimUsdWorld_info(world, &info);
  out << info.node_count << ' ' << info.mesh_count << ' ' << info.instance_count << ' ' << info.material_count << ' '
      << info.light_count << ' ' << info.curves_count << ' ' << info.camera_count << ' ' << info.need_bake << '\n';
  for (uint64_t i = 0; i < BrimUsdWorld_node_count(world); ++i) {
    const BrimUsdWorldNode& n = BrimUsdWorld_nodes(world)[i];
    out << n.name << ' ' << n.parent << ' ' << n.child_count;
    for (float v : n.world_transform) out << ' ' << v;
    out << '\n';
  }
  for (uint64_t i = 0; i < BrimUsdWorld_mesh_count(world); ++i) {
    const BrimUsdMeshRecord& m = BrimUsdWorld_meshes(world)[i];
    out << m.name << ' ' << m.point_count << ' ' << m.face_count << ' ' << m.material << '\n';
  }
  for (uint64_t i = 0; i < BrimUsdWorld_instance_count(world); ++i) {
    const BrimUsdMeshInstance& m = BrimUsdWorld_instances(world)[i];
    // Only elements 12 and 13 of the instance transform are written; a difference in the others
    // would not show here, though node transforms are written whole.
    out << m.mesh << ' ' << m.node << ' ' << m.world_transform[12] << ' ' << m.world_transform[13] << '\n';
  }
  for (uint64_t i = 0; i < BrimUsdWorld_material_count(world); ++i) {
    const BrimUsdWorldMaterial& m = BrimUsdWorld_materials(world)[i];
    out << m.name << ' ' << m.kind << ' ' << m.uv_set << ' ' << m.bake_pending << ' ' << m.note << '\n';
    for (uint32_t v = 0; v < m.variant_count; ++v) {
      const ObjectsIOAssetMaterial& e = m.variants[v];
      // The variant key goes in beside the entry, so variants swapped between keys are noticed
      // too.
      out << m.variant_keys[v] << ' ' << e.name << ' ' << e.base_color_factor[0] << ' ' << e.roughness_factor << ' '
          << base_color_file(e) << ' ' << e.params.set_mask << '\n';
    }
  }
  return out.str();
}

TEST(WorldTestdataMaterials, PoolAndSerialBuildsAgreeWorkerCount) {
  WorldFolder folder("td_serial");
  std::vector<std::string> stages;
  // Each tree adds its stages independently, so the test runs on whatever data is there and is
  // skipped only when nothing was found.
  if (!copy_tree(folder, "test_assets/TextureCoordinateTest").empty()) {
    stages.push_back(folder.root + "test_assets/TextureCoordinateTest/TextureCoordinateTest.usda");
    stages.push_back(folder.root + "test_assets/TextureCoordinateTest/TextureCoordinateTestMaterialX.usda");
  }
  if (!copy_tree(folder, "test_assets/MaterialXTest").empty() && !copy_tree(folder, "test_assets/_common").empty()) {
    stages.push_back(folder.root + "test_assets/MaterialXTest/basic.usda");
    stages.push_back(folder.root + "test_assets/MaterialXTest/basicTextured.usda");
  }
  if (!copy_tree(folder, "full_assets/OpenChessSet/assets/Rook").empty())
    stages.push_back(folder.root + "full_assets/OpenChessSet/assets/Rook/Rook.usd");
  if (!copy_tree(folder, "full_assets/Vehicles/USD_Mini_Car_Kit").empty())
    stages.push_back(folder.root + "full_assets/Vehicles/USD_Mini_Car_Kit/assets/vehicles/sedan/asset/sedanFullAsset.usda");
  if (stages.empty()) GTEST_SKIP() << "no test data";
  for (const std::string& stage : stages) {
    SCOPED_TRACE(stage);
    // The descriptions are plain text that outlives the worlds, so each world can be destroyed at
    // the end of its block and the two never exist side by side.
    std::string pooled, serial;
    {
      BuiltWorld built(stage);
      ASSERT_EQ(built.result, 1) << built.error;
      pooled = describe(built.world);
    }
    const int32_t before = Parallel_set_serial(1);
    {
      BuiltWorld built(stage);
      ASSERT_EQ(built.result, 1) << built.error;
      serial = describe(built.world);
    }
    // Were the setting left at serial, the next stage's first build would be serial too, and the
    // comparison would prove nothing.
    Parallel_set_serial(before);
    EXPECT_EQ(pooled, serial);
  }
}

}  // namespace
}  // namespace brim

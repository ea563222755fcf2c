// The USD import's foundations over hand-built world records: the shared
// helpers, material entries with their offsets and deferred bakes, and the
// mesh plans' primvar checks, parts and UDIM tiles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "io/blend/blender.h"
#include "io/usd_import/usd_import.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "support/scratch_cleanup.h"
#include "usd/stage_api/stage_api.h"

namespace brim {
namespace {

// ------------------------------------------------------------ helpers

TEST(UsdImportHelpers, EnvFlagReadsEveryCall) {
  const struct {
    const char* value;
    bool want;
  } rows[] = {{"0", false}, {"", false}, {"2", true}, {"yes", true}, {"no", true}, {"00", false}};
  for (const auto& r : rows) {
    ASSERT_EQ(setenv("BRIM_OBJ_PROFILE", r.value, 1), 0);
    EXPECT_EQ(ObjectsIO_env_flag("BRIM_OBJ_PROFILE"), r.want) << '"' << r.value << '"';
  }
  unsetenv("BRIM_OBJ_PROFILE");
  EXPECT_FALSE(ObjectsIO_env_flag("BRIM_OBJ_PROFILE"));
}

int CancelAfter(void* user_data) { return --*static_cast<int*>(user_data) < 0; }

TEST(UsdImportHelpers, CancelledAndTextCopies) {
  EXPECT_EQ(ObjectsIO_cancelled(nullptr), 0);
  ObjectsIOReadOptions options{};
  EXPECT_EQ(ObjectsIO_cancelled(&options), 0);
  int budget = 1;
  options.cancel = CancelAfter;
  options.user_data = &budget;
  EXPECT_EQ(ObjectsIO_cancelled(&options), 0);
  EXPECT_EQ(ObjectsIO_cancelled(&options), 1);

  EXPECT_EQ(ObjectsIO_cstring_dup(nullptr), nullptr);
  EXPECT_EQ(ObjectsIO_cstring_dup(""), nullptr);
  EXPECT_EQ(ObjectsIO_string_dup(std::string()), nullptr);
  char* a = ObjectsIO_cstring_dup("walk");
  char* b = ObjectsIO_string_dup(std::string("ru\0n", 4));
  EXPECT_STREQ(a, "walk");
  EXPECT_EQ(std::memcmp(b, "ru\0n\0", 5), 0);
  Heap_free(a);
  Heap_free(b);
}

// A prim path of about 1500 characters comes back whole from both path
// helpers (the first ask only has room for 1023).
TEST(UsdImportHelpers, LongPathsComeBackWhole) {
  const std::string dir = testing::TempDir() + "usd_import_" + std::to_string(Os_process_id()) + "_paths";
  static ::testing::Environment* cleanup =
      test::RemoveScratchAtExit(testing::TempDir(), "usd_import_" + std::to_string(Os_process_id()) + "_");
  (void)cleanup;
  const std::string file = dir + ".usda";
  std::string want, text = "#usda 1.0\n";
  const int levels = 15;
  for (int i = 0; i < levels; ++i) {
    const std::string name = "Level" + std::to_string(i) + "_" + std::string(93, char('a' + i));
    want += "/" + name;
    text += std::string(i * 2, ' ') + "def " + (i + 1 == levels ? "Scope" : "Xform") + " \"" + name + "\" {\n";
  }
  for (int i = levels - 1; i >= 0; --i) text += std::string(i * 2, ' ') + "}\n";
  ASSERT_GT(want.size(), 1500u);
  std::ofstream(file) << text;

  BrimUsdStageOptions options;
  BrimUsdStageOptions_init(&options);
  brimusd::Stage* stage = nullptr;
  ASSERT_EQ(BrimUsdStage_open(file.c_str(), &options, &stage), 1);
  int32_t prim = -1;
  ASSERT_EQ(BrimUsdStage_prims_of_type(stage, BrimUsdStage_find_token(stage, "Scope"), &prim, 1), 1u);
  EXPECT_EQ(ObjectsIO_usd_prim_path(stage, prim), want);

  BrimUsdWorld world;
  world.stage = stage;
  world.nodes.push_back(BrimUsdWorldNode{});
  world.nodes[0].prim = uint32_t(prim);
  EXPECT_EQ(ObjectsIO_usd_node_path(&world, 0), want);
  EXPECT_EQ(ObjectsIO_usd_node_path(&world, 1), "");
  EXPECT_EQ(ObjectsIO_usd_node_path(&world, -1), "");
  world.stage = nullptr;
  BrimUsdStage_close(stage);
  std::remove(file.c_str());
}

// ------------------------------------------------------------ materials

ObjectsIOAssetMaterial Textured(const char* name, const char* path) {
  ObjectsIOAssetMaterial e{};
  e.name = ObjectsIO_cstring_dup(name);
  e.base_color_texture = ObjectsIO_cstring_dup(path);
  e.roughness_factor = 0.375f;
  e.normal_green_up = 1;
  EXPECT_EQ(MaterialParams_set_texture(&e.params, 1, path, 0, 0), 1);
  return e;
}

struct OffsetCase {
  const char* what;
  float scale[2], offset[2], rotation;
  bool has_path, mask_bit;
  float want[2];
};

TEST(UsdImportMaterials, TextureOffsetsFlipV) {
  const OffsetCase cases[] = {
      {"zero scale", {0, 0}, {0.25f, 0.5f}, 0, true, true, {0.25f, -0.5f}},
      {"scale 2 3 at 90", {2, 3}, {0, 0}, 90, true, true, {-3, 1}},
      {"unit scale", {1, 1}, {0.1f, 0.2f}, 0, true, true, {0.1f, -0.2f}},
      {"no path", {2, 3}, {0.5f, 0.5f}, 90, false, true, {0.5f, 0.5f}},
      {"no mask bit", {2, 3}, {0.5f, 0.5f}, 90, true, false, {0.5f, 0.5f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ObjectsIOAssetMaterial e{};
    MaterialSlot& slot = e.params.slots[7];
    if (c.has_path) slot.texture_path = ObjectsIO_cstring_dup("tex.png");
    if (c.mask_bit) e.params.texture_mask = uint64_t{1} << 7;
    slot.texture_scale[0] = c.scale[0];
    slot.texture_scale[1] = c.scale[1];
    slot.texture_offset[0] = c.offset[0];
    slot.texture_offset[1] = c.offset[1];
    slot.texture_rotation = c.rotation;
    ObjectsIO_material_fix_texture_offsets(&e);
    EXPECT_NEAR(slot.texture_offset[0], c.want[0], 1e-6);
    EXPECT_NEAR(slot.texture_offset[1], c.want[1], 1e-6);
    EXPECT_EQ(slot.texture_scale[0], c.scale[0]);
    ObjectsIOAssetMaterial_clear(&e);
  }
}

TEST(UsdImportMaterials, CopyIsDeepAndRenames) {
  ObjectsIOAssetMaterial src = Textured("Wood", "wood.png");
  ObjectsIOAssetMaterial dst;
  EXPECT_EQ(ObjectsIO_material_copy(&dst, &src, "Renamed"), 1);
  EXPECT_STREQ(dst.name, "Renamed");
  EXPECT_STREQ(dst.base_color_texture, "wood.png");
  EXPECT_NE(dst.base_color_texture, src.base_color_texture);
  EXPECT_NE(dst.params.slots[1].texture_path, src.params.slots[1].texture_path);
  EXPECT_STREQ(dst.params.slots[1].texture_path, "wood.png");
  EXPECT_EQ(dst.roughness_factor, 0.375f);
  EXPECT_EQ(dst.normal_green_up, 1);
  ObjectsIOAssetMaterial_clear(&src);  // the copy owns its own texts
  EXPECT_STREQ(dst.params.slots[1].texture_path, "wood.png");
  ObjectsIOAssetMaterial other;
  EXPECT_EQ(ObjectsIO_material_copy(&other, &dst, nullptr), 1);
  EXPECT_STREQ(other.name, "Renamed");
  ObjectsIOAssetMaterial_clear(&dst);
  ObjectsIOAssetMaterial_clear(&other);
}

MtlxMaterial* PreviewMaterial() {
  BrimMtlxNodeDesc node{};
  node.name = "/Looks/M/Surface";
  node.id = "UsdPreviewSurface";
  BrimMtlxGraphDesc desc{};
  desc.nodes = &node;
  desc.node_count = 1;
  desc.surface_node = node.name;
  char error[256] = "";
  MtlxMaterial* m = Mtlx_material_from_graph_desc(&desc, error, sizeof error);
  EXPECT_NE(m, nullptr) << error;
  return m;
}

// A hand-made world: its material records point into `variants` and
// `keys`, which the test keeps alive.
struct MaterialWorld {
  BrimUsdWorld* world = new BrimUsdWorld();
  std::vector<std::vector<ObjectsIOAssetMaterial>> variants;
  std::vector<std::vector<int32_t>> keys;
  std::vector<std::string> names;
  ~MaterialWorld() {
    for (auto& list : variants)
      for (auto& e : list) ObjectsIOAssetMaterial_clear(&e);
    BrimUsdWorld_free(world);
  }
  // Adds a material; a null name leaves the record unnamed.
  void Add(const char* name, std::vector<int32_t> tiles, bool pending = false) {
    names.push_back(name ? name : "");
    variants.emplace_back();
    for (size_t i = 0; i < tiles.size(); ++i)
      variants.back().push_back(Textured(("v" + std::to_string(i)).c_str(), "t.png"));
    keys.push_back(std::move(tiles));
    BrimUsdMaterialWork work;
    work.name = names.back();
    work.bake_pending = pending;
    if (pending) work.mtlx = PreviewMaterial();
    world->material_works.push_back(std::move(work));
    BrimUsdWorldMaterial record{};
    record.name = name ? "" : nullptr;  // fixed below, once `names` stops moving
    record.bake_pending = pending;
    world->materials.push_back(record);
    null_names.push_back(name == nullptr);
  }
  void Finish() {
    for (size_t i = 0; i < world->materials.size(); ++i) {
      BrimUsdWorldMaterial& r = world->materials[i];
      r.name = null_names[i] ? nullptr : names[i].c_str();
      r.variant_count = uint32_t(variants[i].size());
      r.variants = variants[i].empty() ? nullptr : variants[i].data();
      r.variant_keys = keys[i].empty() ? nullptr : keys[i].data();
    }
  }
  std::vector<bool> null_names;
};

TEST(UsdImportMaterials, EntriesPerVariantAndPendingBakeHandOver) {
  MaterialWorld w;
  w.Add("Tiled", {1001, 1002, 1011}, true);
  w.Add("Plain", {});
  w.Add("", {});
  w.Add(nullptr, {});
  w.Finish();
  std::vector<ObjectsIOAssetMaterial> entries;
  std::vector<ObjectsIOAssetBake> bakes;
  UsdMaterialIndex index;
  ObjectsIO_usd_material_entries(w.world, &entries, &bakes, &index);
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(index.first_entry, (std::vector<uint64_t>{0, 3, 4, 5}));
  EXPECT_EQ(index.variant_count, (std::vector<uint32_t>{3, 1, 1, 1}));
  EXPECT_STREQ(entries[0].name, "v0");
  EXPECT_STREQ(entries[2].name, "v2");
  // V flipped: the identity transform's offset (0, 0) becomes (0, 0).
  EXPECT_EQ(entries[1].params.slots[1].texture_offset[1], 0.0f);
  EXPECT_STREQ(entries[3].name, "Plain");
  EXPECT_EQ(entries[3].params.texture_mask, 0u);
  EXPECT_EQ(entries[4].name, nullptr);
  EXPECT_STREQ(entries[5].name, "material");
  ASSERT_EQ(bakes.size(), 1u);
  EXPECT_EQ(bakes[0].first_material, 0u);
  EXPECT_EQ(bakes[0].material_count, 3u);
  EXPECT_EQ(bakes[0].holder->variant_count, 3u);
  ASSERT_NE(bakes[0].holder->job, nullptr);

  // A second pass finds the job already taken.
  std::vector<ObjectsIOAssetMaterial> again;
  std::vector<ObjectsIOAssetBake> no_bakes;
  UsdMaterialIndex index2;
  ObjectsIO_usd_material_entries(w.world, &again, &no_bakes, &index2);
  EXPECT_TRUE(no_bakes.empty());
  ObjectsIO_material_entries_clear(&again);
  EXPECT_TRUE(again.empty());

  // The asset takes the entries and the bake and frees both (ASan watches).
  ObjectsIOAsset asset;
  ObjectsIO_asset_init(&asset);
  asset.materials = static_cast<ObjectsIOAssetMaterial*>(Heap_alloc(entries.size() * sizeof(ObjectsIOAssetMaterial)));
  std::memcpy(static_cast<void*>(asset.materials), entries.data(), entries.size() * sizeof(ObjectsIOAssetMaterial));
  asset.material_count = entries.size();
  asset.material_bakes = static_cast<ObjectsIOAssetBake*>(Heap_alloc(sizeof(ObjectsIOAssetBake)));
  asset.material_bakes[0] = bakes[0];
  asset.material_bake_count = 1;
  entries.clear();
  ObjectsIO_asset_free(&asset);
  EXPECT_EQ(asset.materials, nullptr);
}

// ------------------------------------------------------------ mesh plans

// A mesh record over storage the fixture owns.
struct MeshFixture {
  std::vector<float> points;
  std::vector<int32_t> counts, indices, holes;
  std::vector<float> uv_values, normal_values, colour_values;
  std::vector<int32_t> uv_indices, normal_indices;
  std::vector<std::vector<int32_t>> subset_faces;
  std::vector<int32_t> subset_materials;
  std::vector<BrimUsdMeshSubset> subsets;
  BrimUsdPrimvarView uv{};
  BrimUsdMeshRecord record{};

  // Quads in a row along u: quad i spans u in [i, i + 1] (before `place`).
  static MeshFixture Quads(int n) {
    MeshFixture f;
    for (int i = 0; i <= n; ++i) {
      f.points.insert(f.points.end(), {float(i), 0, 0, float(i), 1, 0});
    }
    for (int i = 0; i < n; ++i) {
      f.counts.push_back(4);
      f.indices.insert(f.indices.end(), {2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1});
    }
    return f;
  }
  // Face-varying uvs: every corner of face i at (u[i], v[i]) plus a small
  // spread inside the tile.
  void FaceUvs(const std::vector<float>& u, const std::vector<float>& v) {
    uv_values.clear();
    for (size_t i = 0; i < counts.size(); ++i)
      for (int k = 0; k < counts[i]; ++k) {
        uv_values.push_back(u[i] + (k % 2 ? 0.1f : -0.1f));
        uv_values.push_back(v[i] + (k / 2 ? 0.1f : -0.1f));
      }
    uv = BrimUsdPrimvarView{};
    uv.values = uv_values.data();
    uv.element_count = uint32_t(uv_values.size() / 2);
    uv.component_count = 2;
    uv.interpolation = kBrimUsdInterpFaceVarying;
  }
  void Subset(std::vector<int32_t> faces, int32_t material) {
    subset_faces.push_back(std::move(faces));
    subset_materials.push_back(material);
  }
  const BrimUsdMeshRecord* Finish(int32_t material) {
    record = BrimUsdMeshRecord{};
    record.points = points.data();
    record.point_count = uint32_t(points.size() / 3);
    record.face_vertex_counts = counts.data();
    record.face_count = uint32_t(counts.size());
    record.face_vertex_indices = indices.data();
    record.face_vertex_index_count = uint32_t(indices.size());
    record.hole_indices = holes.empty() ? nullptr : holes.data();
    record.hole_count = uint32_t(holes.size());
    record.material = material;
    record.primary_uv_set = uv.values ? 0 : -1;
    record.uv_sets = uv.values ? &uv : nullptr;
    record.uv_set_count = uv.values ? 1 : 0;
    subsets.clear();
    for (size_t i = 0; i < subset_faces.size(); ++i)
      subsets.push_back(BrimUsdMeshSubset{"s", subset_faces[i].data(), uint32_t(subset_faces[i].size()),
                                          subset_materials[i]});
    record.subsets = subsets.empty() ? nullptr : subsets.data();
    record.subset_count = uint32_t(subsets.size());
    return &record;
  }
};

// Index over: 0 plain (entry 0), 1 tiled 1001/1002 (entries 1, 2), 2 plain
// (entry 3), 3 one variant for tile 1005 (entry 4).
struct PlanMaterials {
  MaterialWorld w;
  std::vector<ObjectsIOAssetMaterial> entries;
  std::vector<ObjectsIOAssetBake> bakes;
  UsdMaterialIndex index;
  PlanMaterials() {
    w.Add("A", {});
    w.Add("T", {1001, 1002});
    w.Add("B", {});
    w.Add("One", {1005});
    w.Finish();
    ObjectsIO_usd_material_entries(w.world, &entries, &bakes, &index);
  }
  ~PlanMaterials() { ObjectsIO_material_entries_clear(&entries); }
};

UsdMeshPlan Plan(const BrimUsdMeshRecord* mesh, const UsdMaterialIndex* index) {
  UsdMeshPlan plan;
  plan.mesh = mesh;
  UsdMeshPlan_prepare(&plan, index);
  return plan;
}

TEST(UsdImportMeshPlans, PrimvarChecks) {
  MeshFixture f = MeshFixture::Quads(2);  // 6 points, 8 corners, 2 faces
  const uint32_t P = 6;
  f.normal_values.assign(P * 3, 0.0f);
  f.colour_values = {1, 0, 0};
  BrimUsdMeshRecord* r = const_cast<BrimUsdMeshRecord*>(f.Finish(-1));
  f.FaceUvs({0.5f, 0.5f}, {0.5f, 0.5f});
  r = const_cast<BrimUsdMeshRecord*>(f.Finish(-1));
  const struct {
    const char* what;
    uint32_t elements, components, interpolation;
    bool indexed_bad;
    bool kept;
  } rows[] = {
      {"vertex normals", P, 3, kBrimUsdInterpVertex, false, true},
      {"two components", P, 2, kBrimUsdInterpVertex, false, false},
      {"wrong count", P - 1, 3, kBrimUsdInterpVertex, false, false},
      {"uniform normals", 2, 3, kBrimUsdInterpUniform, false, true},
      {"constant normals", 1, 3, kBrimUsdInterpConstant, false, false},
      {"index out of range", 2, 3, kBrimUsdInterpFaceVarying, true, false},
  };
  PlanMaterials m;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    r->normals = BrimUsdPrimvarView{};
    r->normals.values = f.normal_values.data();
    r->normals.element_count = row.elements;
    r->normals.component_count = row.components;
    r->normals.interpolation = row.interpolation;
    if (row.indexed_bad) {
      f.normal_indices = {0, 1, 0, 1, 0, 1, 0, 2};  // 2 is past the two values
      r->normals.indices = f.normal_indices.data();
      r->normals.index_count = 8;
    }
    r->display_color = BrimUsdPrimvarView{};
    r->display_color.values = f.colour_values.data();
    r->display_color.element_count = 1;
    r->display_color.component_count = 3;
    r->display_color.interpolation = kBrimUsdInterpConstant;
    const UsdMeshPlan plan = Plan(r, &m.index);
    EXPECT_EQ(plan.normals.values != nullptr, row.kept);
    EXPECT_EQ(plan.colours.values, nullptr);  // constant colour dropped
    EXPECT_EQ(plan.uvs.domain, kUsdDomainCorner);
    EXPECT_EQ(plan.has_parts, 1);
  }
}

TEST(UsdImportMeshPlans, WholeMeshAndSubsetParts) {
  PlanMaterials m;
  {  // no subsets, holes or tiles: one part, no face list
    MeshFixture f = MeshFixture::Quads(3);
    const UsdMeshPlan plan = Plan(f.Finish(2), &m.index);
    ASSERT_EQ(plan.parts.size(), 1u);
    EXPECT_EQ(plan.parts[0].material, 3);
    EXPECT_EQ(plan.parts[0].source_material, 2);
    EXPECT_TRUE(plan.face_parts.empty());
    EXPECT_EQ(plan.face_offsets, (std::vector<uint32_t>{0, 4, 8, 12}));
  }
  {  // material outside the range
    MeshFixture f = MeshFixture::Quads(1);
    const UsdMeshPlan plan = Plan(f.Finish(9), &m.index);
    ASSERT_EQ(plan.parts.size(), 1u);
    EXPECT_EQ(plan.parts[0].material, -1);
    EXPECT_EQ(plan.parts[0].source_material, 9);
  }
  {  // an empty subset still switches to part mode
    MeshFixture f = MeshFixture::Quads(3);
    f.Subset({}, 2);
    const UsdMeshPlan plan = Plan(f.Finish(0), &m.index);
    ASSERT_EQ(plan.parts.size(), 1u);
    EXPECT_EQ(plan.parts[0].material, 0);
    EXPECT_EQ(plan.face_parts, (std::vector<int32_t>{0, 0, 0}));
  }
  {  // two subsets sharing a material make one part; later subsets win
    MeshFixture f = MeshFixture::Quads(4);
    f.Subset({0, 1}, 2);
    f.Subset({2, 99, -1}, 2);
    f.Subset({1}, 0);
    const UsdMeshPlan plan = Plan(f.Finish(-1), &m.index);
    ASSERT_EQ(plan.parts.size(), 3u);
    EXPECT_EQ(plan.face_parts, (std::vector<int32_t>{0, 1, 0, 2}));
    EXPECT_EQ(plan.parts[0].material, 3);
    EXPECT_EQ(plan.parts[1].material, 0);
    EXPECT_EQ(plan.parts[2].material, -1);
    EXPECT_EQ(plan.parts[2].source_material, -1);
  }
  {  // a hole and a two-corner face never reach a part
    MeshFixture f = MeshFixture::Quads(3);
    f.counts.push_back(2);
    f.indices.insert(f.indices.end(), {0, 1});
    f.holes = {1, 7};
    const UsdMeshPlan plan = Plan(f.Finish(0), &m.index);
    EXPECT_EQ(plan.face_parts, (std::vector<int32_t>{0, -1, 0, -1}));
    EXPECT_EQ(plan.degenerate_faces, 1);
  }
  {  // nothing to plan without faces or points
    MeshFixture f;
    const UsdMeshPlan plan = Plan(f.Finish(0), &m.index);
    EXPECT_EQ(plan.has_parts, 0);
    EXPECT_TRUE(plan.parts.empty());
  }
}

TEST(UsdImportMeshPlans, UdimTilesChooseVariantsAndOffsets) {
  PlanMaterials m;
  MeshFixture f = MeshFixture::Quads(5);
  // tiles: 1001, 1002, 1011, 1000, 1002 (faces 0..4)
  f.FaceUvs({0.5f, 1.5f, 0.5f, -0.5f, 1.5f}, {0.5f, 0.2f, 1.5f, 0.5f, 0.5f});
  const UsdMeshPlan plan = Plan(f.Finish(1), &m.index);
  ASSERT_EQ(plan.face_parts.size(), 5u);
  const struct {
    int32_t material;
    float u, v;
    int32_t tile;
  } want[] = {{1, 0, 0, 1001}, {2, -1, 0, 1002}, {1, 0, -1, 1011}, {1, 1, 0, 1000}, {2, -1, 0, 1002}};
  EXPECT_EQ(plan.face_parts[4], plan.face_parts[1]);
  for (int j = 0; j < 5; ++j) {
    SCOPED_TRACE(j);
    const UsdMeshPart& p = plan.parts[plan.face_parts[j]];
    EXPECT_EQ(p.material, want[j].material);
    EXPECT_EQ(p.u_offset, want[j].u);
    EXPECT_EQ(p.v_offset, want[j].v);
    EXPECT_EQ(p.tile, want[j].tile);
    EXPECT_EQ(p.source_material, 1);
  }
  EXPECT_EQ(plan.parts.size(), 4u);

  // One variant made for tile 1005 passes the tile test too; a face in 1001
  // takes that variant (none matches) with no offset.
  MeshFixture g = MeshFixture::Quads(2);
  g.FaceUvs({4.5f, 0.5f}, {0.5f, 0.5f});
  const UsdMeshPlan one = Plan(g.Finish(3), &m.index);
  ASSERT_EQ(one.parts.size(), 2u);
  EXPECT_EQ(one.parts[0].material, 4);
  EXPECT_EQ(one.parts[0].u_offset, -4.0f);
  EXPECT_EQ(one.parts[1].u_offset, 0.0f);

  // Straddling faces are counted.
  MeshFixture s = MeshFixture::Quads(1);
  s.FaceUvs({1.0f}, {0.5f});
  const UsdMeshPlan straddle = Plan(s.Finish(1), &m.index);
  EXPECT_EQ(straddle.straddling_faces, 1u);
}

// Plans prepared on the pool equal plans prepared one by one.
TEST(UsdImportMeshPlans, ParallelEqualsSerialWorkerCount) {
  PlanMaterials m;
  std::mt19937 rng(11);
  std::vector<MeshFixture> fixtures;
  for (int i = 0; i < 200; ++i) {
    const int faces = 1 + int(rng() % 300);
    MeshFixture f = MeshFixture::Quads(faces);
    std::vector<float> u(faces), v(faces);
    for (int k = 0; k < faces; ++k) u[k] = float(rng() % 3) + 0.5f, v[k] = float(rng() % 2) + 0.5f;
    if (i % 2) f.FaceUvs(u, v);
    if (i % 3 == 0) f.Subset({int32_t(rng() % faces), int32_t(rng() % faces)}, int32_t(rng() % 4));
    if (i % 5 == 0) f.holes = {int32_t(rng() % faces)};
    fixtures.push_back(std::move(f));
  }
  BrimUsdWorld world;
  for (int i = 0; i < 200; ++i) world.meshes.push_back(*fixtures[i].Finish(int32_t(i % 4)));
  std::vector<UsdMeshPlan> pooled;
  UsdMeshPlan_prepare_all(&world, &m.index, &pooled);
  ASSERT_EQ(pooled.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    const UsdMeshPlan serial = Plan(&world.meshes[i], &m.index);
    ASSERT_EQ(pooled[i].parts.size(), serial.parts.size()) << i;
    EXPECT_EQ(std::memcmp(pooled[i].parts.data(), serial.parts.data(), serial.parts.size() * sizeof(UsdMeshPart)), 0);
    EXPECT_EQ(pooled[i].face_parts, serial.face_parts) << i;
    EXPECT_EQ(pooled[i].straddling_faces, serial.straddling_faces);
  }
}

}  // namespace
}  // namespace brim

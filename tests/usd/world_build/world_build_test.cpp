// The build driver: arguments, units and axis, kept nodes, display-colour
// materials, plain materials, cancellation and camera defaults.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "usd/world_build/world_build_fixture.h"

namespace brim {
namespace {

// Builds whole worlds from small generated stages and checks the nodes, materials, cameras and
// error texts that come out. stage_text puts metadata and prims into one text and mesh wraps a
// shared triangle as a prim; WorldFolder writes the result to disk. BuiltWorld then opens the
// stage, builds the world, copies the thread's error text at once and later frees the world before
// the stage. The cancel tests pass callbacks through the options and rely on the build polling
// them one call at a time.
std::string stage_text(const std::string& metadata, const std::string& body) {
  return "#usda 1.0\n(\n" + metadata + "\n)\n" + body;
}

// The extra text lands inside the prim, right before the closing brace, so it has to end in its
// own newline.
std::string mesh(const std::string& name, const std::string& extra = "") {
  return "def Mesh \"" + name + "\"\n{\n" + kTriangleBody + extra + "}\n";
}

TEST(WorldBuild, NullArgumentsFailWithTheirText) {
  // The pointer starts as a non-null junk value that must never be followed; the missing stage has
  // to be noticed first.
  BrimUsdWorld* world = reinterpret_cast<BrimUsdWorld*>(1);
  EXPECT_EQ(BrimUsdWorld_build(nullptr, nullptr, &world), 0);
  EXPECT_STREQ(BrimUsdWorld_last_error(), "BrimUsdWorld_build: null argument");
  WorldFolder folder("build_null");
  brimusd::Stage* stage = nullptr;
  ASSERT_EQ(BrimUsdStage_open(folder.put("a.usda", "#usda 1.0\n").c_str(), nullptr, &stage), 1);
  // Clearing the text keeps the message left by the first failure from satisfying the second
  // check.
  BrimUsdWorld_set_last_error("");
  EXPECT_EQ(BrimUsdWorld_build(stage, nullptr, nullptr), 0);
  EXPECT_STREQ(BrimUsdWorld_last_error(), "BrimUsdWorld_build: null argument");
  BrimUsdStage_close(stage);
}

// The translation row of the top node for each units case.
TEST(WorldBuild, UnitsAndAxis) {
  struct Case {
    const char* name;
    const char* metadata;
    uint32_t flags;
    float scale;
    uint32_t z_up;
    double meters_per_unit;
    float unit_scale;
    float translation[3];
  };
  // The stage translation is (0, 0, 100) in each case. For zup_cm it scales to (0, 0, 1) and turns
  // to (0, 1, 0). For negative_mpu the unit falls back to 0.01 and the scale 2 makes 0.02, so z
  // becomes 2. For stage_units the scale 3 applies alone and the axis stays, giving 300.
  const Case cases[] = {
      {"zup_cm", "upAxis = \"Z\"\nmetersPerUnit = 0.01", 0, 1.0f, 1, 0.01, 0.01f, {0, 1, 0}},
      {"zero_mpu", "metersPerUnit = 0", 0, 1.0f, 0, 0.01, 0.01f, {0, 0, 1}},
      {"negative_mpu", "metersPerUnit = -2", 0, 2.0f, 0, 0.01, 0.02f, {0, 0, 2}},
      {"metres", "metersPerUnit = 1", 0, 1.0f, 0, 1.0, 1.0f, {0, 0, 100}},
      {"stage_units", "upAxis = \"Z\"\nmetersPerUnit = 0.01", kBrimUsdWorldStageUnits, 3.0f, 0, 0.01, 3.0f, {0, 0, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorldFolder folder(std::string("build_units_") + c.name);
    const std::string path = folder.put(
        "s.usda", stage_text(c.metadata, "def Xform \"Top\"\n{\n double3 xformOp:translate = (0, 0, 100)\n"
                                         " uniform token[] xformOpOrder = [\"xformOp:translate\"]\n" +
                                             mesh("M") + "}\n"));
    BrimUsdWorldOptions options;
    BrimUsdWorldOptions_init(&options);
    options.flags = c.flags;
    options.scale = c.scale;
    BuiltWorld built(path, &options);
    ASSERT_EQ(built.result, 1) << built.error;
    BrimUsdWorldInfo info{};
    BrimUsdWorld_info(built.world, &info);
    EXPECT_EQ(info.z_up_converted, c.z_up);
    EXPECT_DOUBLE_EQ(info.meters_per_unit, c.meters_per_unit);
    EXPECT_FLOAT_EQ(info.unit_scale, c.unit_scale);
    // The Xform and the mesh below it each become a node, with the parent stored before its child.
    ASSERT_EQ(BrimUsdWorld_node_count(built.world), 2u);
    const BrimUsdWorldNode& top = BrimUsdWorld_nodes(built.world)[0];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(top.world_transform[12 + k], c.translation[k], 1e-5) << k;
    EXPECT_FLOAT_EQ(top.world_transform[15], 1.0f);
    const BrimUsdWorldNode& child = BrimUsdWorld_nodes(built.world)[1];
    EXPECT_EQ(child.parent, 0);
    EXPECT_EQ(top.child_count, 1u);
    // The mesh has no transform of its own, so its local matrix must stay the identity; unit scale
    // or axis turn showing up here would be applied a second time below the parent.
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(child.local_transform[k], k % 5 == 0 ? 1.0f : 0.0f, 1e-6) << k;
    // The root transform is the unit scale and, for z-up, the axis turn.
    EXPECT_NEAR(info.root_transform[0], c.unit_scale, 1e-7);
    // The turn sends y to -z, so the second row holds the negated scale in element 6. Without the
    // turn the scale stays on the diagonal, in element 5.
    EXPECT_NEAR(c.z_up ? info.root_transform[6] : info.root_transform[5], c.z_up ? -c.unit_scale : c.unit_scale, 1e-7);
  }
}

// A mesh with one constant display colour and no binding gets a material made from it, shared by
// meshes with equal colour and opacity. Red and RedAgain share one, while RedHalf needs its own
// for its opacity of 0.5. A material binding, on the mesh or on a subset, suppresses the colour
// material.
TEST(WorldBuild, DisplayColorMaterials) {
  WorldFolder folder("build_display");
  const std::string body =
      mesh("Red", "color3f[] primvars:displayColor = [(1, 0, 0)]\n") +
      mesh("RedAgain", "color3f[] primvars:displayColor = [(1, 0, 0)]\n") +
      mesh("RedHalf", "color3f[] primvars:displayColor = [(1, 0, 0)]\nfloat[] primvars:displayOpacity = [0.5]\n") +
      mesh("Wild", "color3f[] primvars:displayColor = [(2, -1, 0.5)]\n") +
      mesh("PerVertex",
           "color3f[] primvars:displayColor = [(0, 1, 0), (0, 1, 0), (0, 1, 0)] (interpolation = \"vertex\")\n") +
      mesh("Bound", "color3f[] primvars:displayColor = [(0, 0, 1)]\nrel material:binding = </Mat>\n") +
      "def Mesh \"Subsets\"\n{\n" + kTriangleBody +
      "color3f[] primvars:displayColor = [(0, 0, 1)]\n"
      "def GeomSubset \"S\"\n{\nuniform token elementType = \"face\"\nint[] indices = [0]\n"
      "uniform token familyName = \"materialBind\"\nrel material:binding = </Mat>\n}\n}\n"
      "def Material \"Mat\"\n{\n}\n";
  BuiltWorld built(folder.put("s.usda", stage_text("", body)));
  ASSERT_EQ(built.result, 1) << built.error;
  const BrimUsdMeshRecord* meshes = BrimUsdWorld_meshes(built.world);
  const uint64_t mesh_count = BrimUsdWorld_mesh_count(built.world);
  auto mesh_named = [&](const char* name) -> const BrimUsdMeshRecord* {
    for (uint64_t i = 0; i < mesh_count; ++i)
      if (std::strcmp(meshes[i].name, name) == 0) return &meshes[i];
    return nullptr;
  };
  const BrimUsdWorldMaterial* materials = BrimUsdWorld_materials(built.world);
  ASSERT_NE(mesh_named("Red"), nullptr);
  const int32_t red = mesh_named("Red")->material, half = mesh_named("RedHalf")->material;
  ASSERT_GE(red, 0);
  ASSERT_GE(half, 0);
  EXPECT_EQ(mesh_named("RedAgain")->material, red);
  EXPECT_NE(half, red);
  EXPECT_STREQ(materials[red].name, "displayColor_ff0000");
  // The name encodes the colour but not the opacity, so two different materials carry the same
  // name and a lookup by name cannot tell them apart.
  EXPECT_STREQ(materials[half].name, "displayColor_ff0000");
  EXPECT_EQ(materials[red].kind, kBrimUsdMaterialFallback);
  ASSERT_EQ(materials[red].variant_count, 1u);
  EXPECT_EQ(materials[red].variant_keys[0], 0);
  const ObjectsIOAssetMaterial& opaque = materials[red].variants[0];
  EXPECT_EQ(opaque.alpha_blend, 0);
  EXPECT_FLOAT_EQ(opaque.opacity, 1.0f);
  EXPECT_EQ(opaque.params.alpha_mode, 0);
  EXPECT_EQ(opaque.params.shading_model, 1);
  EXPECT_FLOAT_EQ(opaque.roughness_factor, 0.5f);
  EXPECT_FLOAT_EQ(opaque.mask_cutoff, -1.0f);
  const ObjectsIOAssetMaterial& blended = materials[half].variants[0];
  EXPECT_EQ(blended.alpha_blend, 1);
  EXPECT_FLOAT_EQ(blended.opacity, 0.5f);
  // Any display opacity that needs blending must show in both places: the entry's own alpha_blend
  // and opacity, and the alpha mode and opacity inside params.
  EXPECT_EQ(blended.params.alpha_mode, 2);
  float opacity[3];
  MaterialParams_get(&blended.params, 35, opacity);
  EXPECT_FLOAT_EQ(opacity[0], 0.5f);

  const int32_t wild = mesh_named("Wild")->material;
  ASSERT_GE(wild, 0);
  // The name uses channels clamped to 0..1 and rounded to bytes: 2 becomes ff, -1 becomes 00, and
  // 0.5 * 255 = 127.5 becomes 80. The factors and parameters below keep the authored values
  // unclamped.
  EXPECT_STREQ(materials[wild].name, "displayColor_ff0080");
  const ObjectsIOAssetMaterial& w = materials[wild].variants[0];
  EXPECT_FLOAT_EQ(w.base_color_factor[0], 2.0f);
  EXPECT_FLOAT_EQ(w.base_color_factor[1], -1.0f);
  EXPECT_FLOAT_EQ(w.base_color_factor[2], 0.5f);
  float base[3];
  MaterialParams_get(&w.params, 1, base);
  EXPECT_FLOAT_EQ(base[0], 2.0f);
  EXPECT_FLOAT_EQ(base[1], -1.0f);

  // Vertex interpolation rules out a single material colour even though the three values are
  // equal; a negative index means no material.
  EXPECT_LT(mesh_named("PerVertex")->material, 0);
  // The bound mesh keeps the Mat material; the subset mesh gets no colour material.
  const int64_t mat = built.material_index("Mat");
  // A missing material gives index -1, so this is checked before the mesh's index is compared with
  // it.
  ASSERT_GE(mat, 0);
  EXPECT_EQ(mesh_named("Bound")->material, mat);
  EXPECT_LT(mesh_named("Subsets")->material, 0);
  // No blue material may exist at all, not even an unused one left over from the two meshes whose
  // bindings took precedence.
  for (uint64_t i = 0; i < BrimUsdWorld_material_count(built.world); ++i)
    EXPECT_STRNE(materials[i].name, "displayColor_0000ff");
}

// With this flag the binding still yields a material named Wood, but its shader is not read: the
// authored red (1, 0, 0) is replaced by the grey 0.18, and set_mask 0 shows that no parameter was
// set.
TEST(WorldBuild, NoMaterialsFlagGivesPlainGreyMaterials) {
  WorldFolder folder("build_plain");
  const std::string body =
      mesh("A", "rel material:binding = </Looks/Wood>\n") +
      "def Scope \"Looks\"\n{\ndef Material \"Wood\"\n{\ntoken outputs:surface.connect = </Looks/Wood/S.outputs:surface>\n"
      "def Shader \"S\"\n{\nuniform token info:id = \"UsdPreviewSurface\"\ncolor3f inputs:diffuseColor = (1, 0, 0)\n"
      "token outputs:surface\n}\n}\n}\n";
  BrimUsdWorldOptions options;
  BrimUsdWorldOptions_init(&options);
  options.flags = kBrimUsdWorldNoMaterials;
  BuiltWorld built(folder.put("s.usda", stage_text("", body)), &options);
  ASSERT_EQ(built.result, 1) << built.error;
  ASSERT_EQ(BrimUsdWorld_material_count(built.world), 1u);
  const BrimUsdWorldMaterial& m = BrimUsdWorld_materials(built.world)[0];
  EXPECT_STREQ(m.name, "Wood");
  EXPECT_EQ(m.kind, 0);
  EXPECT_EQ(m.bake_pending, 0u);
  ASSERT_EQ(m.variant_count, 1u);
  EXPECT_STREQ(m.variants[0].name, "Wood");
  EXPECT_FLOAT_EQ(m.variants[0].base_color_factor[0], 0.18f);
  EXPECT_FLOAT_EQ(m.variants[0].emission_strength, 1.0f);
  EXPECT_FLOAT_EQ(m.variants[0].normal_scale, 1.0f);
  EXPECT_EQ(m.variants[0].params.set_mask, 0u);
}

int g_cancel_calls = 0;
int cancel_first(void*) {
  ++g_cancel_calls;
  return 1;
}

TEST(WorldBuild, CancelOnTheFirstCallEndsAfterTheFirstTopPrim) {
  WorldFolder folder("build_cancel");
  BrimUsdWorldOptions options;
  BrimUsdWorldOptions_init(&options);
  options.cancel = cancel_first;
  // The callback ignores its user pointer and counts in a global, so the count is reset before the
  // build.
  g_cancel_calls = 0;
  BuiltWorld built(folder.put("s.usda", stage_text("", mesh("A") + mesh("B") + mesh("C"))), &options);
  EXPECT_EQ(built.result, 0);
  // A cancelled build leaves the world pointer null, so BuiltWorld's destructor has nothing to
  // free but the stage.
  EXPECT_EQ(built.world, nullptr);
  EXPECT_EQ(built.error, "cancelled");
  // One call in a stage of three top prims shows that the build stops at the first nonzero answer
  // and does not poll again while unwinding.
  EXPECT_EQ(g_cancel_calls, 1);
}

// One record serves one build: at is the number of the poll that cancels, counted from 1, and
// calls counts the polls so far. The plain int is enough because the build does not run the
// callback on two threads at once.
struct CancelAt {
  int at;
  int calls;
};
int cancel_at(void* data) {
  CancelAt* c = static_cast<CancelAt*>(data);
  // Once the chosen poll is reached, each later one answers cancel too, so a pass that is already
  // under way on the pool cannot get a go-ahead again.
  return ++c->calls >= c->at ? 1 : 0;
}

// A cancel at any poll, in the walk, before a material (serial under four,
// on the pool from four) or a mesh, ends the build with nothing handed out.
TEST(WorldBuild, CancelAtEveryPollFreesEverything) {
  // Two and six materials lie on either side of the limit of four, so both the serial and the
  // pooled material pass get cancelled.
  for (int materials : {2, 6}) {
    std::string body;
    for (int i = 0; i < materials; ++i) {
      const std::string m = "/Mat" + std::to_string(i);
      body += mesh("M" + std::to_string(i), "rel material:binding = <" + m + ">\n") + "def Material \"Mat" +
              std::to_string(i) + "\"\n{\ntoken outputs:surface.connect = <" + m + "/S.outputs:surface>\n"
              "def Shader \"S\"\n{\nuniform token info:id = \"UsdPreviewSurface\"\ntoken outputs:surface\n}\n}\n";
    }
    WorldFolder folder("build_cancel_at_" + std::to_string(materials));
    const std::string path = folder.put("s.usda", stage_text("", body));
    // This limit is never reached, so the first build completes and just counts its polls; that
    // total bounds the loop below.
    CancelAt uncancelled{1 << 30, 0};
    BrimUsdWorldOptions options;
    BrimUsdWorldOptions_init(&options);
    options.cancel = cancel_at;
    options.user_data = &uncancelled;
    int total = 0;
    {
      BuiltWorld built(path, &options);
      ASSERT_EQ(built.result, 1) << built.error;
      total = uncancelled.calls;
    }
    // Every material and every mesh accounts for a poll and the walk adds more, so two materials
    // with two meshes must give more than 4.
    ASSERT_GT(total, materials * 2);
    for (int at = 1; at <= total; ++at) {
      SCOPED_TRACE(at);
      CancelAt c{at, 0};
      // A fresh counter per build makes the cancel fall on exactly the poll numbered at. The loop
      // needs the number of polls to be the same from build to build, or the last rounds would
      // finish uncancelled.
      options.user_data = &c;
      BuiltWorld built(path, &options);
      EXPECT_EQ(built.result, 0);
      EXPECT_EQ(built.world, nullptr);
      EXPECT_EQ(built.error, "cancelled");
    }
  }
}

// Here now is the number of threads inside the callback, most the highest number seen, and calls
// the total. All are atomic, so that an overlap would be recorded correctly instead of being a
// race itself.
struct InFlight {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  std::atomic<int> calls{0};
};
int cancel_never_overlapping(void* data) {
  InFlight* f = static_cast<InFlight*>(data);
  // fetch_add returns the value from before the addition, so the one added here counts this thread
  // as well.
  const int n = f->now.fetch_add(1) + 1;
  int most = f->most.load();
  // A failed exchange reloads most, so the loop ends once n is stored or another thread has
  // recorded a value at least as high.
  while (n > most && !f->most.compare_exchange_weak(most, n)) {
  }
  f->calls.fetch_add(1);
  // The pause keeps the thread inside long enough for a second entry to overlap with it; without
  // it an overlap could easily go unseen.
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  f->now.fetch_sub(1);
  return 0;
}

// The material and mesh passes poll from the pool; a callback that is not
// thread-safe must still be entered by one thread at a time.
TEST(WorldBuild, CancelCallbackIsNeverEnteredTwiceAtOnce) {
  std::string body;
  for (int i = 0; i < 24; ++i) {
    const std::string m = "/Mat" + std::to_string(i);
    body += mesh("M" + std::to_string(i), "rel material:binding = <" + m + ">\n") + "def Material \"Mat" +
            std::to_string(i) + "\"\n{\ntoken outputs:surface.connect = <" + m + "/S.outputs:surface>\n"
            "def Shader \"S\"\n{\nuniform token info:id = \"UsdPreviewSurface\"\ntoken outputs:surface\n}\n}\n";
  }
  WorldFolder folder("build_cancel_overlap");
  InFlight flight;
  BrimUsdWorldOptions options;
  BrimUsdWorldOptions_init(&options);
  options.cancel = cancel_never_overlapping;
  options.user_data = &flight;
  BuiltWorld built(folder.put("s.usda", stage_text("", body)), &options);
  ASSERT_EQ(built.result, 1) << built.error;
  // The 24 materials and 24 meshes account for 48 polls and the walk adds at least one. This shows
  // that the pooled passes did poll, without which the peak of 1 would prove little.
  EXPECT_GT(flight.calls.load(), 48);
  EXPECT_EQ(flight.most.load(), 1);
}

// Clipping and focus distances are scaled to world units, while focal length, apertures and f-stop
// keep their authored numbers. At 0.01 metres per unit the range (0.5, 200) becomes 0.005 and 2,
// and the focus distance 10 becomes 0.1.
TEST(WorldBuild, CameraDefaultsAndAuthoredValues) {
  WorldFolder folder("build_camera");
  const std::string body =
      "def Camera \"Default\"\n{\n}\n"
      "def Camera \"Ortho\"\n{\ntoken projection = \"orthographic\"\nfloat focalLength = 35\n"
      "float2 clippingRange = (0.5, 200)\nfloat fStop = 2.8\nfloat focusDistance = 10\n}\n";
  BuiltWorld built(folder.put("s.usda", stage_text("metersPerUnit = 0.01", body)));
  ASSERT_EQ(built.result, 1) << built.error;
  ASSERT_EQ(built.world->cameras.size(), 2u);
  const BrimUsdWorldCamera& d = built.world->cameras[0];
  EXPECT_STREQ(d.name, "Default");
  EXPECT_EQ(d.orthographic, 0u);
  EXPECT_NEAR(d.focal_length, 50.0f, 1e-4);
  EXPECT_NEAR(d.horizontal_aperture, 20.955f, 1e-4);
  EXPECT_NEAR(d.vertical_aperture, 15.2908f, 1e-4);
  // The default clipping range of (1, 1000000) stage units is scaled like an authored one, which
  // gives 0.01 and 10000.
  EXPECT_NEAR(d.near_clip, 0.01f, 1e-7);
  EXPECT_NEAR(d.far_clip, 10000.0f, 1e-2);
  EXPECT_EQ(d.f_stop, 0.0f);
  const BrimUsdWorldCamera& o = built.world->cameras[1];
  EXPECT_EQ(o.orthographic, 1u);
  EXPECT_NEAR(o.focal_length, 35.0f, 1e-4);
  EXPECT_NEAR(o.near_clip, 0.005f, 1e-7);
  EXPECT_NEAR(o.far_clip, 2.0f, 1e-6);
  EXPECT_NEAR(o.f_stop, 2.8f, 1e-6);
  EXPECT_NEAR(o.focus_distance, 0.1f, 1e-6);
  BrimUsdWorldInfo info{};
  BrimUsdWorld_info(built.world, &info);
  EXPECT_EQ(info.camera_count, 2u);
  // A camera refers to its node by index, so a prim that holds nothing but a camera is still kept
  // as a node.
  EXPECT_EQ(d.node, 0);
}

}  // namespace
}  // namespace brim

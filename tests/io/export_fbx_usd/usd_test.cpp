// USD export through the USD writer: every scene written as text, crate and
// package and read back through our stage interface; the options and the
// three environment switches; prototypes; the texture offset flip; the
// refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "fbx_usd_test_support.h"
#include "geometry/normals/normals.h"
#include "io/export/entry/entry.h"
#include "io/export/usd_export/usd_export.h"
#include "usd/stage_api/stage_api.h"
#include "usd/writer/writer.h"
#include "support/mesh_fixtures.h"

using namespace brim;
using namespace fbx_usd_test;

namespace {

// Writes scenes to scratch files and checks them by reopening them as a stage, by searching their
// text, by importing them again or through an outside reader. UsdEnv fixes the environment
// switches and has to exist before the export call that reads them. Export_scene supplies the
// common content, and Stage turns paths and attribute names into plain vectors and strings to
// compare. A successful write must come before a Stage is opened on the same path.
void Set_env(const char* name, const char* value) {
#if defined(_WIN32)
  // On Windows an empty value removes the variable, so null and "" end up the same there, while
  // elsewhere "" leaves it set but empty.
  _putenv_s(name, value ? value : "");
#else
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

// Sets the three switches for a scope and clears them after.
struct UsdEnv {
  // A null argument unsets its variable, so a value inherited from the shell cannot change the
  // test's outcome.
  UsdEnv(const char* profile, const char* layout, const char* instancing) {
    Set_env("BRIM_USD_PROFILE", profile);
    Set_env("BRIM_USD_LAYOUT", layout);
    Set_env("BRIM_USD_INSTANCING", instancing);
  }
  // The variables are unset, not put back to earlier values. Two UsdEnv objects must therefore not
  // overlap: the end of the inner one would wipe the outer one's settings.
  ~UsdEnv() {
    Set_env("BRIM_USD_PROFILE", nullptr);
    Set_env("BRIM_USD_LAYOUT", nullptr);
    Set_env("BRIM_USD_INSTANCING", nullptr);
  }
};

// Owns an open stage for one scope. The constructor cannot return a failure, so it keeps the open
// call's return in result, where 1 means success; tests check that before trusting a query.
struct Stage {
  brimusd::Stage* stage = nullptr;
  int result = 0;
  explicit Stage(const std::string& path) { result = BrimUsdStage_open(path.c_str(), nullptr, &stage); }
  ~Stage() { BrimUsdStage_close(stage); }
  // Copying is off because two owners would both close the same handle.
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;
  // Gives an index, or -1 when the stage has no prim at that path; tests use the -1 to prove that
  // something was left out.
  int32_t prim(const char* path) const { return BrimUsdStage_find_prim(stage, path); }
  // An attribute that cannot be read gives an empty vector, so a size check covers both a missing
  // attribute and a wrong length.
  std::vector<double> values(const char* path, const char* name) const {
    BrimUsdValue v;
    if (BrimUsdStage_read_attribute(stage, prim(path), BrimUsdStage_find_token(stage, name), 0.0, 1, &v) != 1)
      return {};
    // The buffer starts at a fixed capacity and is then cut to the count the conversion returns.
    // Keep to arrays below 4096 numbers; the scenes read this way hold at most a few dozen.
    std::vector<double> out(4096);
    out.resize(BrimUsdValue_to_doubles(&v, out.data(), out.size()));
    return out;
  }
  std::string type(const char* path) const {
    const int32_t p = prim(path);
    return p < 0 ? "<none>" : BrimUsdStage_token_text(stage, BrimUsdStage_prim_type(stage, p));
  }
  std::vector<std::string> targets(const char* path, const char* name) const {
    const BrimUsdTarget* t = nullptr;
    const uint64_t n =
        BrimUsdStage_relationship_targets(stage, prim(path), BrimUsdStage_find_token(stage, name), &t);
    std::vector<std::string> out;
    for (uint64_t i = 0; i < n; ++i) {
      // Target paths are copied out one by one into strings, so the result does not depend on the
      // stage staying open.
      char buffer[512];
      BrimUsdStage_target_path(stage, &t[i], buffer, sizeof(buffer));
      out.push_back(buffer);
    }
    return out;
  }
  BrimUsdStageMetadata metadata() const {
    BrimUsdStageMetadata m{};
    BrimUsdStage_metadata(stage, &m);
    return m;
  }
};

using D = std::vector<double>;

// The mixed scene plus a mesh whose two-corner face must vanish.
void Export_scene(ObjectsIOScene* s) {
  // The mixed scene takes mesh 0 and node 0, which is why the node added below refers to mesh 1.
  // The scene passed in must be empty for that to hold.
  Mixed_scene(s, "");
  // Of the three faces just the middle one has enough corners. Point 3 at (5, 5, 5) is used by a
  // dropped face alone, so it shows whether unused points survive.
  s->meshes.push_back(Mesh_of({0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5}, {{0, 1}, {0, 1, 2}, {2, 3}}));
  ObjectsIO_scene_mesh_update_bounds(&s->meshes.back());
  // The last argument marks the node as baked: its points already stand in world space, and the
  // export is expected to write no matrix for it.
  s->nodes.push_back(Node_of(1, 0, 0, 0, true));
  s->nodes.back().name = "thin";
}

}  // namespace

// The same expectations run on text, crate and package, so a difference between the three
// encodings shows up as a failure under its extension.
TEST(usd_export, EverySceneReadsBackInAllThreeForms) {
  UsdEnv env(nullptr, nullptr, nullptr);
  Scene sc;
  Export_scene(&sc.s);
  for (const char* ext : {"usda", "usdc", "usdz"}) {
    SCOPED_TRACE(ext);
    const std::string path = Scratch(std::string("scene.") + ext).string();
    // The format is worked out from the path's extension, so the loop variable alone chooses the
    // encoding.
    ASSERT_EQ(ObjectsIO_write_scene(&sc.s, path.c_str(), ObjectsIO_write_format_from_path(path.c_str()), nullptr), 1)
        << ObjectsIO_last_error();
    Stage st(path);
    ASSERT_EQ(st.result, 1) << BrimUsdStage_last_error();
    const BrimUsdStageMetadata md = st.metadata();
    EXPECT_STREQ(BrimUsdStage_token_text(st.stage, md.up_axis), "Y");
    EXPECT_EQ(md.meters_per_unit, 1.0);
    EXPECT_EQ(st.type("/Root/body"), "Mesh");
    EXPECT_EQ(st.values("/Root/body", "points"), (D{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0}));
    EXPECT_EQ(st.values("/Root/body", "faceVertexCounts"), (D{4, 3}));
    EXPECT_EQ(st.values("/Root/body", "faceVertexIndices"), (D{0, 1, 2, 3, 1, 4, 2}));
    // Five points times three components. Values per corner would give 21, so this also pins the
    // normals to the points.
    EXPECT_EQ(st.values("/Root/body", "normals").size(), 15u);
    // Pairs of (x / 2, y) in point order, with V written as given and not flipped.
    EXPECT_EQ(st.values("/Root/body", "primvars:st"), (D{0, 0, 0.5, 0, 0.5, 1, 0, 1, 1, 0}));
    EXPECT_EQ(st.values("/Root/body", "primvars:displayColor").size(), 15u);
    // Entry 1 is the green component of the first point.
    EXPECT_EQ(st.values("/Root/body", "primvars:displayColor")[1], 0.5);
    EXPECT_EQ(st.targets("/Root/body", "material:binding"), (std::vector<std::string>{"/Root/Materials/paint"}));
    // The node's matrix stays on the prim (not baked).
    const D m = st.values("/Root/body", "xformOp:transform");
    // Stops here on a missing matrix, since the next line indexes up to entry 14.
    ASSERT_EQ(m.size(), 16u);
    EXPECT_EQ((D{m[12], m[13], m[14]}), (D{1, 2, 3}));
    // The two-corner faces and their corners are gone; the points stay.
    EXPECT_EQ(st.values("/Root/thin", "faceVertexCounts"), (D{3}));
    EXPECT_EQ(st.values("/Root/thin", "faceVertexIndices"), (D{0, 1, 2}));
    // Four points times three components, including the point that no remaining face uses.
    EXPECT_EQ(st.values("/Root/thin", "points").size(), 12u);
    EXPECT_TRUE(st.values("/Root/thin", "xformOp:transform").empty()) << "baked nodes carry no transform";
    // Open and closed curves go to separate prims. The first source curve has three points and
    // lands here, the second has two and lands in curves_closed.
    EXPECT_EQ(st.type("/Root/curves"), "BasisCurves");
    EXPECT_EQ(st.values("/Root/curves", "curveVertexCounts"), (D{3}));
    EXPECT_EQ(st.values("/Root/curves_closed", "curveVertexCounts"), (D{2}));
    // These are source points 3 and 4, so the split must also start reading at the second curve's
    // offset.
    EXPECT_EQ(st.values("/Root/curves_closed", "points"), (D{3, 1, 0, 4, 1, 0}));
    // A spot light of cones 30 and 15: a sphere light, softness 0.5.
    EXPECT_EQ(st.type("/Root/lamp"), "SphereLight");
    EXPECT_EQ(st.values("/Root/lamp", "inputs:shaping:cone:angle"), (D{30}));
    EXPECT_EQ(st.values("/Root/lamp", "inputs:shaping:cone:softness"), (D{0.5}));
    EXPECT_EQ(st.values("/Root/lamp", "inputs:intensity"), (D{2}));
  }
}

// With no profile chosen, the options describe the scene's own axis and unit, and the stage only
// records them.
TEST(usd_export, AxisAndUnitWithoutAProfile) {
  UsdEnv env(nullptr, nullptr, nullptr);
  Scene sc;
  Mixed_scene(&sc.s, "");
  ObjectsIOWriteOptions o;
  ObjectsIO_write_options_init(&o);
  o.z_up = 1;
  // Unit 1 stands for 0.01 metres per unit here; the next test uses unit 2, which gives 0.001.
  o.unit = 1;
  const std::string path = Scratch("zup.usda").string();
  ASSERT_EQ(ObjectsIO_write_usd(&sc.s, path.c_str(), kModelFormatUsda, &o), 1) << ObjectsIO_last_error();
  Stage st(path);
  ASSERT_EQ(st.result, 1);
  EXPECT_STREQ(BrimUsdStage_token_text(st.stage, st.metadata().up_axis), "Z");
  // Compared exactly with a double literal, so a value that had passed through a float would fail.
  EXPECT_EQ(st.metadata().meters_per_unit, 0.01);
  // Nothing converted: the scene's points as given.
  EXPECT_EQ(st.values("/Root/body", "points")[12], 2.0);
}

// Checks the options derived from the environment without writing a file. A misspelt switch has to
// fall back to 0, or to target -1 for the profile, without an error.
TEST(usd_export, EnvironmentSwitchesCompareWholeAndCaseSensitive) {
  struct Case {
    const char* profile;
    const char* layout;
    const char* instancing;
    int32_t target;
    uint32_t layout_value, instancing_value;
  };
  const int32_t blender = brim_usdw::BrimUsdWriter_target_from_name("blender");
  // The name must resolve first: if it gave -1, the rows with a known profile could no longer be
  // told from those without one.
  ASSERT_GE(blender, 0);
  // Exact spellings sit beside near misses. "assets" gives layout 1, while "Assets", "assets/" and
  // " assets" give 0; "native", "pi" and "flatten" give 1, 2 and 3, while "Native", "PI" and
  // "flatten " give 0.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, -1, 0, 0},
      {"nosuchtool", "assets", "native", -1, 1, 1},
      {"blender", "Assets", "Native", blender, 0, 0},
      {"blender", "assets/", "PI", blender, 0, 0},
      {"", " assets", "pi", -1, 0, 2},
      {nullptr, nullptr, "flatten", -1, 0, 3},
      {nullptr, nullptr, "flatten ", -1, 0, 0},
  };
  for (const Case& c : cases) {
    UsdEnv env(c.profile, c.layout, c.instancing);
    // A value that no row expects, so a call that leaves the output untouched is caught even where
    // -1 is wanted.
    int32_t target = 99;
    ObjectsIOWriteOptions o;
    ObjectsIO_write_options_init(&o);
    o.z_up = 1;
    o.unit = 2;
    const brim_usdw::BrimUsdWriterOptions w = ObjectsIO_usd_writer_options(kModelFormatUsd, &o, &target);
    // Null entries are replaced by a dash because building a std::string from a null pointer is
    // undefined.
    SCOPED_TRACE(std::string(c.profile ? c.profile : "-") + " " + (c.layout ? c.layout : "-") + " " +
                 (c.instancing ? c.instancing : "-"));
    EXPECT_EQ(target, c.target);
    EXPECT_EQ(w.layout, c.layout_value);
    EXPECT_EQ(w.instancing, c.instancing_value);
    EXPECT_STREQ(w.root_name, "Root");
    EXPECT_STREQ(w.creator, "BrimFoundation ObjectsIO");
    // The source fields describe the scene whatever the profile: z_up = 1 becomes axis 2, and unit
    // 2 becomes 0.001 metres.
    EXPECT_EQ(w.source_up_axis, 2u);
    EXPECT_EQ(w.source_meters_per_unit, 0.001);
    if (c.target < 0) {
      // Unknown or no target: the scene's axis and unit are kept.
      EXPECT_EQ(w.up_axis, 2u);
      EXPECT_EQ(w.meters_per_unit, 0.001);
    } else {
      EXPECT_EQ(w.target, c.target);
      // With a known target, axis and unit stay 0 so that the preset decides them; the next test
      // sees the preset's values arrive in the stage.
      EXPECT_EQ(w.up_axis, 0u);
      EXPECT_EQ(w.meters_per_unit, 0.0);
    }
  }
}

TEST(usd_export, KnownProfileAppliesThePresetAxisAndAssetsLayoutWritesAFolder) {
  Scene sc;
  Mixed_scene(&sc.s, "");
  // Expected values come from the writer's own preset table, so a change to the preset does not
  // break this test.
  const brim_usdw::BrimUsdTargetPreset& preset =
      brim_usdw::BrimUsdWriter_target_preset(brim_usdw::BrimUsdWriter_target_from_name("blender"));
  {
    // This block ends before the loop below creates its own UsdEnv, so the two never overlap.
    UsdEnv env("blender", nullptr, nullptr);
    const std::string path = Scratch("blender.usda").string();
    ASSERT_EQ(ObjectsIO_write_usd(&sc.s, path.c_str(), kModelFormatUsda, nullptr), 1) << ObjectsIO_last_error();
    Stage st(path);
    ASSERT_EQ(st.result, 1);
    EXPECT_STREQ(BrimUsdStage_token_text(st.stage, st.metadata().up_axis), preset.up_axis == 2 ? "Z" : "Y");
    EXPECT_EQ(st.metadata().meters_per_unit, preset.meters_per_unit);
  }
  // Prototypes go to their own layers in the assets folder only for the
  // exact value "assets".
  for (const char* layout : {"assets", "Assets"}) {
    UsdEnv env(nullptr, layout, "native");
    Scene inst;
    inst.s.meshes.push_back(Full_mesh());
    // An instanced mesh used by two nodes is what gives the export a prototype to place in a layer
    // of its own.
    inst.s.meshes.back().instanced = 1;
    for (int i = 0; i < 2; ++i) {
      inst.s.nodes.push_back(Node_of(0, float(i), 0, 0));
      inst.s.nodes.back().name = "copy" + std::to_string(i);
    }
    // Folder names apart from the values: Windows folds case.
    const std::string dir = Scratch(std::string(layout) == "assets" ? "exact" : "capital").string();
    // Separate folders keep the assets directory made by the exact spelling from being found in
    // the other case.
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/layout.usda";
    ASSERT_EQ(ObjectsIO_write_usd(&inst.s, path.c_str(), kModelFormatUsda, nullptr), 1) << ObjectsIO_last_error();
    EXPECT_EQ(std::filesystem::is_directory(dir + "/assets"), std::string(layout) == "assets") << layout;
    Stage st(path);
    ASSERT_EQ(st.result, 1) << BrimUsdStage_last_error();
    // Both layouts must open as a working stage, with the second copy keeping its own matrix, so
    // the switch changes where prototypes live and not what is placed.
    EXPECT_EQ(st.values("/Root/copy1", "xformOp:transform").size(), 16u) << layout;
  }
}

// Joint data must not reach the file, whether the profile is known or not; the mesh itself is
// still written.
TEST(usd_export, SkinnedMeshesGoOutPlainWithAKnownProfile) {
  for (const char* profile : {"blender", "nosuchtool"}) {
    UsdEnv env(profile, nullptr, nullptr);
    Scene sc;
    sc.s.meshes.push_back(Full_mesh());
    ObjectsIOSceneMesh& m = sc.s.meshes.back();
    m.influences = 4;
    // Four joint and four weight entries per point, so 20 of each for five points; the weights of
    // a point add up to 1.
    m.joints.assign(4 * m.position_x.size(), 0);
    m.weights.assign(4 * m.position_x.size(), 0.25f);
    sc.s.nodes.push_back(Node_of(0));
    sc.s.nodes.back().name = "skinned";
    const std::string path = Scratch(std::string(profile) + ".usda").string();
    ASSERT_EQ(ObjectsIO_write_usd(&sc.s, path.c_str(), kModelFormatUsda, nullptr), 1) << ObjectsIO_last_error();
    const std::string text = Read_file(path);
    EXPECT_NE(text.find("def Mesh \"skinned\""), std::string::npos) << text;
    // This searches the whole text, names included, so nothing in the scene may be called
    // something that contains "Skel".
    EXPECT_EQ(text.find("Skel"), std::string::npos) << text;
    EXPECT_EQ(text.find("jointIndices"), std::string::npos) << text;
  }
}

// Prototypes are keyed by the pair of mesh and material: three nodes use the pairs (0, 0), (0, 0)
// and (0, 1), which makes two.
TEST(usd_export, SharedInstancedMeshesGiveOnePrototypePerMeshAndMaterial) {
  UsdEnv env(nullptr, nullptr, "native");
  Scene sc;
  sc.s.meshes.push_back(Full_mesh());
  sc.s.meshes.back().instanced = 1;
  sc.s.materials = {Material_of("a"), Material_of("b")};
  for (int32_t mat : {0, 0, 1}) {
    // The list size is read before the push for the x offset and after it for the name, so copy1,
    // copy2 and copy3 stand at x = 0, 1 and 2.
    sc.s.nodes.push_back(Node_of(0, float(sc.s.nodes.size()), 0, 0, true));
    sc.s.nodes.back().name = "copy" + std::to_string(sc.s.nodes.size());
    sc.s.nodes.back().material = mat;
  }
  const std::string path = Scratch("instances.usda").string();
  ASSERT_EQ(ObjectsIO_write_usd(&sc.s, path.c_str(), kModelFormatUsda, nullptr), 1) << ObjectsIO_last_error();
  const std::string text = Read_file(path);
  size_t geoms = 0;
  // Counts the prototype meshes in the text by restarting one character after the last hit; the
  // stage's own prototype count is checked against the same number below.
  for (size_t at = text.find("def Mesh \"Geom\""); at != std::string::npos; at = text.find("def Mesh \"Geom\"", at + 1))
    ++geoms;
  EXPECT_EQ(geoms, 2u) << text;
  Stage st(path);
  ASSERT_EQ(st.result, 1) << BrimUsdStage_last_error();
  EXPECT_EQ(st.metadata().prototype_count, 2u);
  // The instance carries the node's matrix even though the node is baked.
  const D m = st.values("/Root/copy3", "xformOp:transform");
  ASSERT_EQ(m.size(), 16u);
  // copy3 was pushed when the list held two nodes, hence x = 2.
  EXPECT_EQ(m[12], 2.0);
}

// Slot 1 exercises scale, offset and rotation together, slot 6 the fallback for a zero scale. The
// expected numbers are worked out by hand rather than with the code under test.
TEST(usd_export, TextureOffsetFlipAgainstHandValues) {
  MaterialParams p{};
  ASSERT_EQ(MaterialParams_set_texture(&p, 1, "albedo.png", 0, 0), 1);
  ASSERT_EQ(MaterialParams_set_texture(&p, 6, "rough.png", 0, 0), 1);
  p.slots[1].texture_scale[0] = 2, p.slots[1].texture_scale[1] = 3;
  p.slots[1].texture_offset[0] = 0.1f, p.slots[1].texture_offset[1] = 0.2f;
  p.slots[1].texture_rotation = 90;
  p.slots[6].texture_scale[0] = p.slots[6].texture_scale[1] = 0;  // both 0: 1
  p.slots[6].texture_offset[0] = 0.25f, p.slots[6].texture_offset[1] = 0.5f;
  brim_usdw::BrimUsdMaterialParams b;
  // With true, V is flipped and the offset must make up for it. Slot 1: 0.1 + 1 * 3 = 3.1 for u,
  // and 1 - 0.2 - 0 * 3 = 0.8 for v.
  ObjectsIO_usd_material_params(&p, true, &b);
  // Rotation 90: u + sin(90) * 3, 1 - v - cos(90) * 3.
  EXPECT_NEAR(b.slots[1].offset[0], 3.1f, 1e-6);
  // A tolerance is needed because the cosine of 90 degrees does not come out as exactly zero in
  // floating point.
  EXPECT_NEAR(b.slots[1].offset[1], 0.8f, 1e-6);
  EXPECT_EQ(b.slots[6].scale[0], 1.0f);
  // Without rotation the sine is zero, so u stays as it was given.
  EXPECT_EQ(b.slots[6].offset[0], 0.25f);
  EXPECT_EQ(b.slots[6].offset[1], -0.5f);  // 1 - 0.5 - cos(0) * 1
  EXPECT_STREQ(b.slots[1].texture, "albedo.png");
  EXPECT_EQ(b.set_mask, p.set_mask);
  // With false the offsets pass through unchanged, so these comparisons can be exact. The same
  // output object is reused, which means the call must overwrite the flipped values.
  ObjectsIO_usd_material_params(&p, false, &b);
  EXPECT_EQ(b.slots[1].offset[0], 0.1f);
  EXPECT_EQ(b.slots[1].offset[1], 0.2f);
  // Freed last, after the checks that still read p and the texture names set on it.
  MaterialParams_free(&p);
}

// Separates the cases that make the whole write fail from those where a part is dropped and the
// write still returns 1.
TEST(usd_export, RefusalsAndAPartialNodePass) {
  UsdEnv env(nullptr, nullptr, nullptr);
  {
    Scene sc;
    // A single offset describes zero curves, so the scene counts as empty although the list is
    // not.
    sc.s.curves.offsets = {0};
    const std::string path = Scratch("empty.usda").string();
    EXPECT_EQ(ObjectsIO_write_usd(&sc.s, path.c_str(), kModelFormatUsda, nullptr), 0);
    EXPECT_STREQ(ObjectsIO_last_error(), "ObjectsIO_write_usd: empty scene");
    // The refusal must not leave a file behind.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  {
    Scene sc;
    sc.s.lights.push_back(Light_of("sun", 3));
    // The scene is valid here and the path is not. The error text carries the writer's own message
    // after the export's prefix.
    EXPECT_EQ(ObjectsIO_write_usd(&sc.s, "", kModelFormatUsda, nullptr), 0);
    EXPECT_STREQ(ObjectsIO_last_error(), "ObjectsIO_write_usd: BrimUsdWriter_begin: empty path");
    const std::string path = Scratch("sun.usda").string();
    // The same scene then succeeds with a real path, so the failed attempt leaves nothing that
    // blocks a later one.
    ASSERT_EQ(ObjectsIO_write_usd(&sc.s, path.c_str(), kModelFormatUsda, nullptr), 1);
    Stage st(path);
    EXPECT_EQ(st.type("/Root/sun"), "DistantLight");
  }
  {
    // A mesh the writer refuses (no points) ends the node pass; the nodes
    // after it are left out, the light still goes out and the write succeeds.
    Scene sc;
    sc.s.meshes.push_back(Full_mesh());
    sc.s.meshes.push_back(Mesh_of({}, {}));
    // The nodes are named n1, n2 and n3 after the push. n1 and n3 share the good mesh, and n2 in
    // between holds the one without points.
    for (uint32_t m : {0u, 1u, 0u}) {
      sc.s.nodes.push_back(Node_of(m));
      sc.s.nodes.back().name = "n" + std::to_string(sc.s.nodes.size());
    }
    sc.s.lights.push_back(Light_of("sun", 3));
    // A curve without points: the writer refuses the curve prim, which is
    // left out without a message of the export.
    sc.s.curves.offsets = {0, 0};
    sc.s.curves.closed = {0};
    const std::string path = Scratch("partial.usda").string();
    // A marker for the error text: finding it unchanged afterwards proves that the successful
    // write neither set nor cleared the message.
    ObjectsIO_set_error("before");
    ASSERT_EQ(ObjectsIO_write_usd(&sc.s, path.c_str(), kModelFormatUsda, nullptr), 1) << ObjectsIO_last_error();
    EXPECT_STREQ(ObjectsIO_last_error(), "before");
    Stage st(path);
    EXPECT_EQ(st.type("/Root/n1"), "Mesh");
    EXPECT_EQ(st.prim("/Root/n2"), -1);
    // n3 has a valid mesh, so its absence shows that the pass stopped at n2 rather than skipping
    // that one node.
    EXPECT_EQ(st.prim("/Root/n3"), -1);
    EXPECT_EQ(st.type("/Root/sun"), "DistantLight");
    EXPECT_EQ(st.prim("/Root/curves"), -1);
  }
}

// The bytes must not depend on how many workers run, which would fail if pieces were joined in the
// order they finish.
TEST(usd_export, TextBytesEqualSerialAndPooledWorkerCount) {
  UsdEnv env(nullptr, nullptr, nullptr);
  Scene sc;
  Export_scene(&sc.s);
  std::vector<float> xyz;
  std::vector<std::vector<uint32_t>> faces;
  for (uint32_t i = 0; i < 40000; ++i) {
    xyz.insert(xyz.end(), {float(i) * 0.5f, float(i % 11), float(i % 5)});
    // Each point from the third on closes a triangle with the two before it, giving 39998 faces.
    if (i >= 2) faces.push_back({i - 2, i - 1, i});
  }
  // A two-corner face at the very end makes the export drop a face from the large mesh as well.
  faces.push_back({0, 1});
  sc.s.meshes.push_back(Mesh_of(xyz, faces));
  ObjectsIO_scene_mesh_update_bounds(&sc.s.meshes.back());
  // Export_scene has already filled meshes 0 and 1, so the large one is number 2.
  sc.s.nodes.push_back(Node_of(2));
  sc.s.nodes.back().name = "big";
  for (const char* ext : {"usda", "usdc"}) {
    const std::string a = Scratch(std::string("pooled.") + ext).string();
    const std::string b = Scratch(std::string("serial.") + ext).string();
    ASSERT_EQ(ObjectsIO_write_scene(&sc.s, a.c_str(), ObjectsIO_write_format_from_path(a.c_str()), nullptr), 1);
    {
      // Lives just for this block, so the first write uses the pool and the second runs serially.
      Serial serial;
      ASSERT_EQ(ObjectsIO_write_scene(&sc.s, b.c_str(), ObjectsIO_write_format_from_path(b.c_str()), nullptr), 1);
    }
    // Compared as a boolean so that a mismatch does not print both large files into the log.
    EXPECT_TRUE(Read_file(a) == Read_file(b)) << ext;
  }
}

#if defined(BRIM_TINYUSDZ_MODULES) && defined(BRIM_SOURCE_DIR)
// An outside reader checks the files, so a mistake shared by our writer and our own stage reader
// would still show.
TEST(usd_export, TinyusdzReadsTheSameValuesFromTextAndCrate) {
  const std::string modules = BRIM_TINYUSDZ_MODULES;
  if (!std::filesystem::exists(modules + "/tinyusdz/tinyusdz.wasm"))
    GTEST_SKIP() << "npm install --prefix build/npm tinyusdz@0.9.0-rc10";
  // Error output is discarded, so an empty result means that node printed no version and the test
  // is skipped.
  if (fbx_usd_test::Run("node --version 2>/dev/null").empty()) GTEST_SKIP() << "node is not installed";
  UsdEnv env(nullptr, nullptr, nullptr);
  Scene sc;
  Export_scene(&sc.s);
  const std::string usda = Scratch("t.usda").string(), usdc = Scratch("t.usdc").string();
  ASSERT_EQ(ObjectsIO_write_usd(&sc.s, usda.c_str(), kModelFormatUsda, nullptr), 1);
  ASSERT_EQ(ObjectsIO_write_usd(&sc.s, usdc.c_str(), kModelFormatUsd, nullptr), 1);
  const std::string out = Scratch("tinyusdz").string();
  std::filesystem::create_directories(out);
  // The script's error output is merged into log, which is shown when a printed layer turns out
  // empty.
  const std::string log = fbx_usd_test::Run("node " + std::string(BRIM_SOURCE_DIR) +
                                            "/tests/usd/usda/oracle/tinyusdz_dump.mjs '" + modules + "' '" + out +
                                            "' '" + usda + "' '" + usdc + "' 2>&1");
  // Results are numbered by argument order: 0 is the text file, 1 the crate.
  const std::string printed[2] = {Read_file(out + "/0.usda"), Read_file(out + "/1.usda")};
  for (const std::string& text : printed) {
    ASSERT_FALSE(text.empty()) << log;
    // tinyusdz's own printing of what it read.
    for (const char* want : {"def Mesh \"body\"", "faceVertexCounts = [4, 3]", "faceVertexIndices = [0, 1, 2, 3, 1, 4, 2]",
                             "def Mesh \"thin\"", "faceVertexCounts = [3]", "def BasisCurves \"curves_closed\"",
                             "curveVertexCounts = [2]", "def SphereLight \"lamp\"", "inputs:shaping:cone:softness = 0.5",
                             "primvars:st", "primvars:displayColor", "material:binding = </Root/Materials/paint>",
                             "upAxis = \"Y\""})
      EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
}
namespace {

// The numbers of a `name = [...]` array in a layer's text, and the
// interpolation written after it (empty when there is none before the next
// property).
std::vector<double> Layer_array(const std::string& text, const std::string& name, std::string* interpolation) {
  std::vector<double> out;
  // The leading space stops a match inside a longer name such as "primvars:normals", and the
  // bracket limits it to arrays. When nothing matches, interpolation is left as the caller had it.
  const size_t at = text.find(" " + name + " = [");
  if (at == std::string::npos) return out;
  const size_t open = text.find('[', at), close = text.find(']', open);
  std::string body = text.substr(open + 1, close - open - 1);
  // Brackets and commas become blanks, so "(0, 1), (2, 3)" reads as the four numbers 0 1 2 3.
  for (char& c : body)
    if (c == '(' || c == ')' || c == ',') c = ' ';
  std::istringstream s(body);
  double x;
  while (s >> x) out.push_back(x);
  if (interpolation) {
    // Its metadata follows the closing bracket, before any other array.
    interpolation->clear();
    const size_t key = text.find("interpolation = \"", close);
    // The key counts only if it comes before the next array. With no later array the search gives
    // npos, which is larger than any position, so the last array keeps its interpolation.
    if (key != std::string::npos && text.find(" = [", close) > key) {
      // 17 is the length of the search text up to and including the opening quote.
      const size_t q = key + 17;
      *interpolation = text.substr(q, text.find('"', q) - q);
    }
  }
  return out;
}

}  // namespace

// A flat cube in text and crate, read by tinyusdz: every corner's normal
// lies on its face's normal (taken from the points it read), and the cube
// keeps its 8 points, flat or smooth.
TEST(usd_export, TinyusdzReadsTheFlatCubeFlat) {
  const std::string modules = BRIM_TINYUSDZ_MODULES;
  if (!std::filesystem::exists(modules + "/tinyusdz/tinyusdz.wasm"))
    GTEST_SKIP() << "npm install --prefix build/npm tinyusdz@0.9.0-rc10";
  if (fbx_usd_test::Run("node --version 2>/dev/null").empty()) GTEST_SKIP() << "node is not installed";
  UsdEnv env(nullptr, nullptr, nullptr);
  // Mode 0 is smooth, 1 flat and 2 split by angle; the angle matters for mode 2.
  struct Shading {
    const char* name;
    int mode;
    float angle;
  };
  // Cube faces meet at 90 degrees, well over 30, so the split by angle must give the same result
  // as flat shading.
  const Shading shadings[] = {{"flat", 1, 0.0f}, {"by angle 30", 2, 30.0f}, {"smooth", 0, 0.0f}};
  for (const Shading& sh : shadings) {
    brim::test::Mesh m;
    brim::test::Mesh_set(m.get(), brim::test::PolyMesh_cube(-0.5f, 0.5f));
    ASSERT_EQ(MeshOps_set_normals(m.get(), sh.mode, sh.angle, 0), 1);
    const std::string usda = Scratch("cube.usda").string(), usdc = Scratch("cube.usdc").string();
    ASSERT_EQ(ObjectsIO_write(m.get(), usda.c_str(), nullptr), 1) << ObjectsIO_last_error();
    ASSERT_EQ(ObjectsIO_write(m.get(), usdc.c_str(), nullptr), 1) << ObjectsIO_last_error();
    const std::string out = Scratch("tinyusdz").string();
    std::filesystem::create_directories(out);
    const std::string log = fbx_usd_test::Run("node " + std::string(BRIM_SOURCE_DIR) +
                                              "/tests/usd/usda/oracle/tinyusdz_dump.mjs '" + modules + "' '" + out +
                                              "' '" + usda + "' '" + usdc + "' 2>&1");
    for (int file = 0; file < 2; ++file) {
      const std::string text = Read_file(out + "/" + std::to_string(file) + ".usda");
      ASSERT_FALSE(text.empty()) << log;
      std::string interpolation;
      const std::vector<double> counts = Layer_array(text, "faceVertexCounts", nullptr);
      const std::vector<double> indices = Layer_array(text, "faceVertexIndices", nullptr);
      const std::vector<double> points = Layer_array(text, "points", nullptr);
      const std::vector<double> normals = Layer_array(text, "normals", &interpolation);
      // Six quads give 24 corners, whichever way the normals are stored.
      ASSERT_EQ(counts.size(), 6u) << sh.name << "\n" << text;
      ASSERT_EQ(indices.size(), 24u) << sh.name;
      const bool per_corner = interpolation == "faceVarying";
      // Normals per corner need 24 * 3 = 72 numbers; otherwise there must be one per point, as
      // many numbers as the points have.
      ASSERT_EQ(normals.size(), per_corner ? 72u : points.size()) << sh.name << " " << interpolation;
      // 24 numbers are 8 points; splitting the points to hold flat normals would give 72.
      EXPECT_EQ(points.size(), 24u) << sh.name << ": 8 points";
      // c is the first corner of the current face and moves on by the face's corner count; on_face
      // adds up over the whole cube.
      size_t c = 0, on_face = 0;
      for (double k : counts) {
        auto point = [&](size_t i) {
          const size_t p = static_cast<size_t>(indices[i]);
          return Vec3{static_cast<float>(points[3 * p]), static_cast<float>(points[3 * p + 1]),
                      static_cast<float>(points[3 * p + 2])};
        };
        // Three corners are enough because the quads are flat. Their winding gives the normal its
        // sign, so a stored normal pointing the opposite way would not count.
        const Vec3 n = Vec3_normalize(Vec3_cross(Vec3_sub(point(c + 1), point(c)), Vec3_sub(point(c + 2), point(c))));
        for (size_t i = c; i < c + static_cast<size_t>(k); ++i) {
          // Normals are looked up by corner when stored per corner, and through the point index
          // otherwise.
          const size_t at = per_corner ? i : static_cast<size_t>(indices[i]);
          const Vec3 v = Vec3_normalize(Vec3{static_cast<float>(normals[3 * at]), static_cast<float>(normals[3 * at + 1]),
                                             static_cast<float>(normals[3 * at + 2])});
          // The comparison adds 0 or 1. A cosine above 0.9999 allows a deviation of a little under
          // one degree.
          on_face += Vec3_dot(v, n) > 0.9999f;
        }
        c += static_cast<size_t>(k);
      }
      // A smooth cube normal points along the corner's diagonal, with a cosine of about 0.58 to
      // its faces, so none match; flat shading must match at all 24 corners.
      EXPECT_EQ(on_face, sh.mode == 0 ? 0u : 24u) << sh.name << " file " << file;
    }
  }
}

#endif

// Goes the full way round through our importer, to check that node matrices are applied to the
// points on reading.
TEST(usd_export, UsdAssetImportLoadsTheCrateAtOurWorldPositions) {
  UsdEnv env(nullptr, nullptr, nullptr);
  Scene sc;
  sc.s.meshes.push_back(Full_mesh());
  sc.s.nodes.push_back(Node_of(0, 1, 2, 3));
  sc.s.nodes.push_back(Node_of(0, -5, 0, 0));
  sc.s.nodes.back().name = "second";
  const std::string path = Scratch("world.usdc").string();
  ASSERT_EQ(ObjectsIO_write_usd(&sc.s, path.c_str(), kModelFormatUsd, nullptr), 1) << ObjectsIO_last_error();
  export_test::Mesh g;
  ASSERT_EQ(ObjectsIO_read(path.c_str(), nullptr, g.get()), 1) << ObjectsIO_last_error();
  // Both placements of the five points, as a set of world positions.
  std::multiset<std::vector<float>> want, got;
  const ObjectsIOSceneMesh& m = sc.s.meshes[0];
  // Adding entries 12 to 14 is enough here because both nodes are pure translations.
  for (const float* t : {sc.s.nodes[0].transform, sc.s.nodes[1].transform})
    for (size_t i = 0; i < m.position_x.size(); ++i)
      want.insert({m.position_x[i] + t[12], m.position_y[i] + t[13], m.position_z[i] + t[14]});
  const VectorArray& p = g.get()->positions;
  // Repeated positions are collapsed on both sides, so the test does not care whether the importer
  // shares points between faces. The two placements do not overlap, which leaves ten distinct
  // positions.
  std::set<std::vector<float>> distinct;
  for (uint64_t i = 0; i < p.count; ++i) distinct.insert({p.x.data[i], p.y.data[i], p.z.data[i]});
  EXPECT_EQ(distinct, std::set<std::vector<float>>(want.begin(), want.end()));
}

// Each row gives a light kind and size with the prim type and the attribute value that should come
// out.
TEST(usd_export, LightKindsAndSizes) {
  UsdEnv env(nullptr, nullptr, nullptr);
  struct Case {
    int32_t kind;
    uint32_t two_sided;
    float width, height;
    const char* type;
    const char* size_name;  // attribute checked, or null
    double size;
  };
  // The small two-sided disk turns into a sphere light with half its width as radius, 0.1 to 0.05,
  // and a light of zero size still gets a radius of 0.01.
  const Case cases[] = {
      {3, 0, 1, 1, "DistantLight", "inputs:angle", 0.53f},
      {1, 0, 2, 3, "RectLight", "inputs:height", 3},
      {2, 0, 2, 4, "DiskLight", "inputs:radius", 2},
      {2, 1, 0.1f, 0.1f, "SphereLight", "inputs:radius", 0.05f},  // point-like disk
      {7, 0, 0, 0, "SphereLight", "inputs:radius", 0.01f},
  };
  Scene sc;
  for (const Case& c : cases) {
    // Named by its index before the push, so the prim l0 belongs to row 0 and the check loop can
    // rebuild the path.
    ObjectsIOSceneLight l = Light_of("l" + std::to_string(sc.s.lights.size()), c.kind);
    l.two_sided = c.two_sided;
    l.width = c.width, l.height = c.height;
    sc.s.lights.push_back(l);
  }
  // Disables the last light, l4, which must still be written but marked invisible.
  sc.s.lights.back().enabled = 0;
  const std::string path = Scratch("lights.usdc").string();
  ASSERT_EQ(ObjectsIO_write_usd(&sc.s, path.c_str(), kModelFormatUsd, nullptr), 1) << ObjectsIO_last_error();
  Stage st(path);
  ASSERT_EQ(st.result, 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string prim = "/Root/l" + std::to_string(i);
    EXPECT_EQ(st.type(prim.c_str()), cases[i].type) << i;
    const D v = st.values(prim.c_str(), cases[i].size_name);
    ASSERT_EQ(v.size(), 1u) << i;
    // The table's sizes started as floats, so 0.53 and 0.05 are not exact as doubles.
    EXPECT_NEAR(v[0], cases[i].size, 1e-6) << i;
  }
  BrimUsdValue vis;
  // Visibility is a token, not a number, so it is read directly instead of through values().
  ASSERT_EQ(BrimUsdStage_read_attribute(st.stage, st.prim("/Root/l4"), BrimUsdStage_find_token(st.stage, "visibility"),
                                        0.0, 1, &vis),
            1);
  // The raw value is an index into the stage's token table and has to be turned into text before
  // comparing.
  EXPECT_STREQ(BrimUsdStage_token_text(st.stage, *static_cast<const uint32_t*>(vis.data)), "invisible");
}

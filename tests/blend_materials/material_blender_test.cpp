// Blender 3.4 as the oracle: fixtures/materials.blend holds Principled
// BSDFs in 3.4's socket layout, a Mix and an Add shader, an external image
// texture, a packed PNG and a packed tiled image, and materials_dump.txt the
// node default values (and packed sizes) as Blender's API lists them
// (make_material_fixtures.py). The entries the native read gives must carry
// those values.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "blend/container/container.h"
#include "blend/libraries/libraries.h"
#include "blend/material/material.h"
#include "blend/scene/scene.h"
#include "runtime/os/os.h"
#include "support/scratch_cleanup.h"

namespace brim_blend {
namespace {

namespace fs = std::filesystem;

// Absolute with its drive on Windows, so that the importer resolves the
// image paths beside it.
std::string Fixture(const char* name) {
  return fs::absolute(fs::path(BRIM_BLEND_MATERIALS_FIXTURES) / name).string();
}

::testing::Environment* const kScratch =
    brim::test::RemoveScratchAtExit(testing::TempDir(), "blend_matfix_" + std::to_string(brim::Os_process_id()) + "_");

// material -> key -> values
std::map<std::string, std::map<std::string, std::vector<double>>> Read_dump() {
  // Each line holds a material, a key and any number of values, separated by spaces, which is why
  // keys are written like "Base_Color".
  std::map<std::string, std::map<std::string, std::vector<double>>> d;
  std::ifstream f(Fixture("materials_dump.txt"));
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream w(line);
    std::string m, k;
    w >> m >> k;
    // References into a std::map stay valid when other keys are added, so v can still be read
    // while the tile's own key is inserted below.
    std::vector<double>& v = d[m][k];
    if (k == "packed") v.clear();  // one line per packed file: keep the tiles apart below
    for (double x; w >> x;) v.push_back(x);
    // The first value is the tile number and the second the size in bytes. A line "packed 1002
    // 512" is stored under "packed_1002" as {1002, 512}, while plain "packed" keeps only the last
    // line read.
    if (k == "packed") d[m]["packed_" + std::to_string(static_cast<int>(v[0]))] = v;
  }
  return d;
}

// Opens and imports the fixture on construction. If either step fails, ok stays false and error
// holds the message. The file is released only in the destructor, so it stays open for as long as
// the tests use the scene.
struct Imported {
  BlendFile file;
  BlendLibrarySet libraries;
  BlendScene scene;
  std::string error;
  bool ok = false;
  Imported() {
    BlendReadOptions o;
    BlendReadOptions_init(&o);
    libraries.options = o;
    if (!BlendFile_open(&file, Fixture("materials.blend").c_str(), o, &error)) return;
    BlendImportOptions options;
    ok = BlendImport_run(&file, &libraries, options, &scene, &error);
  }
  ~Imported() { BlendFile_release(&file); }
  // Returns the index of the first material of that name, or -1.
  int32_t material(const std::string& name) const {
    for (size_t i = 0; i < scene.materials.size(); ++i)
      if (scene.materials[i].name == name) return static_cast<int32_t>(i);
    return -1;
  }
};

// Owns the result's entries and frees them on destruction, so names and texture paths inside them
// may be read only while this object lives. The accessors read entry 0, which translate() checks
// for.
struct Translated {
  BlendMaterialResult r;
  ~Translated() { BlendMaterialResult_free_entries(&r); }
  // Three floats are fetched whatever the slot holds, so c must be 0, 1 or 2; scalar slots are
  // read with c = 0.
  float slot(int32_t s, int c = 0) const {
    float v[3];
    brim::MaterialParams_get(&r.entries[0].params, s, v);
    return v[c];
  }
  // A slot without a texture has a null path, returned here as an empty string.
  std::string texture(int32_t s) const {
    const char* p = r.entries[0].params.slots[s].texture_path;
    return p ? p : "";
  }
};

// GoogleTest builds a new fixture object for each test, so each one imports the scene, reads the
// dump and starts with an empty image cache of its own.
class BlendMaterialBlender : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a failed import is reported
    // once with its message.
    ASSERT_TRUE(in.ok) << in.error;
    cache = testing::TempDir() + "blend_matfix_" + std::to_string(brim::Os_process_id()) + "_cache";
    std::error_code ec;
    fs::remove_all(cache, ec);
    images.cache_folder = cache;
    images.bake_textures = 0;
  }
  // ASSERT macros can only be used in functions returning void, so the result is passed back
  // through t.
  void translate(const char* name, Translated* t) {
    const int32_t m = in.material(name);
    ASSERT_GE(m, 0) << name;
    ASSERT_TRUE(BlendMaterial_translate(&in.scene, m, &images, &t->r));
    ASSERT_FALSE(t->r.entries.empty());
  }
  Imported in;
  std::map<std::string, std::map<std::string, std::vector<double>>> dump = Read_dump();
  ImagePathContext images;
  std::string cache;
};

// Slot numbers of the translated parameters, used both for MaterialParams_get and as indices into
// the slots array. They have to follow any renumbering there.
constexpr int32_t kBaseColor = 1, kMetalness = 2, kRoughness = 6, kIor = 8, kEmissionLuminance = 30,
                  kEmissionColor = 31;

TEST_F(BlendMaterialBlender, PrincipledInTheOlderLayout) {
  for (const char* name : {"PrincipledA", "PrincipledB"}) {
    Translated t;
    translate(name, &t);
    auto& d = dump[name];
    EXPECT_EQ(t.r.model, "principled");
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(t.slot(kBaseColor, c), d["Base_Color"][c], 1e-6) << name;
    EXPECT_NEAR(t.slot(kMetalness), d["Metallic"][0], 1e-6) << name;
    EXPECT_NEAR(t.slot(kRoughness), d["Roughness"][0], 1e-6) << name;
    // F0 = 0.08 * Specular, IOR = (1 + sqrt F0) / (1 - sqrt F0).
    const double s = std::sqrt(0.08 * d["Specular"][0]);
    EXPECT_NEAR(t.slot(kIor), (1 + s) / (1 - s), 1e-5) << name;
    EXPECT_STREQ(t.r.entries[0].name, name);
  }
}

TEST_F(BlendMaterialBlender, MixAndAddShaders) {
  Translated mix;
  translate("MixRedBlue", &mix);
  auto& d = dump["MixRedBlue"];
  EXPECT_EQ(mix.r.model, "mix(diffuse,diffuse)");
  const double f = d["Fac"][0];
  // The factor is the weight of the second shader: with 0.25, red values of 0.8 and 0 blend to
  // 0.6.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(mix.slot(kBaseColor, c), (1 - f) * d["Color1"][c] + f * d["Color2"][c], 1e-6);

  Translated add;
  translate("AddEmission", &add);
  // Strength is scaled by 1000 to get luminance, so strength 2 with a colour component of 0.5 must
  // give 1000. Such large products need the wider tolerance below.
  auto& e = dump["AddEmission"];
  EXPECT_EQ(add.r.model, "add(emission,diffuse)");
  // The emitted radiance: luminance times colour, whichever carries the strength.
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(add.slot(kEmissionLuminance) * add.slot(kEmissionColor, c), e["Strength"][0] * 1000.0 * e["Emission_Color"][c],
                1e-3);
}

TEST_F(BlendMaterialBlender, ImageTextures) {
  Translated ext;
  translate("ImageExternal", &ext);
  // Both sides are normalised because the importer may leave "." or ".." parts in the joined path.
  EXPECT_EQ(fs::path(ext.texture(kBaseColor)).lexically_normal(),
            fs::path(Fixture("material_textures/wood.png")).lexically_normal())
      << ext.r.message;
  EXPECT_EQ(ext.r.uv_map, "");

  Translated packed;
  translate("ImagePacked", &packed);
  const std::string p = packed.texture(kBaseColor);
  EXPECT_EQ(fs::path(p).parent_path(), fs::path(cache));
  // Nine characters is the length of "_bark.png"; what stands before it is the hash prefix, not
  // checked here.
  EXPECT_EQ(p.substr(p.size() - 9), "_bark.png");
  ASSERT_TRUE(fs::exists(p));
  EXPECT_EQ(fs::file_size(p), static_cast<uintmax_t>(dump["ImagePacked"]["packed_1001"][1]));

  // The tiled image's node reads "<UDIM>"; both tiles are in the cache.
  BlendShaderTranslator tr(&in.scene, &images);
  BlendMaterialNotes notes;
  std::string model;
  // The graph is read directly because the full translation gives the first tile's path instead of
  // the token, as the end of this test shows.
  BlendMaterial_emit_graph(&in.scene, in.material("ImageTiled"), tr, &notes, &model);
  std::string file;
  for (const EmittedNode& n : tr.nodes)
    for (const EmittedInput& i : n.inputs)
      if (n.category == "image" && i.name == "file") file = i.value;
  const size_t at = file.find("<UDIM>");
  ASSERT_NE(at, std::string::npos) << file;
  EXPECT_EQ(fs::path(file).parent_path(), fs::path(cache));
  // Seven characters before the token is where "_tiles." begins, so this checks the name without
  // its hash prefix.
  EXPECT_EQ(file.substr(at - 7), "_tiles.<UDIM>.png");
  for (const int tile : {1001, 1002}) {
    std::string f = file;
    // Six is the length of "<UDIM>". Each pass starts from a fresh copy, since the token is gone
    // once replaced.
    f.replace(at, 6, std::to_string(tile));
    ASSERT_TRUE(fs::exists(f)) << f;
    EXPECT_EQ(fs::file_size(f), static_cast<uintmax_t>(dump["ImageTiled"]["packed_" + std::to_string(tile)][1]));
  }
  Translated tiled;
  translate("ImageTiled", &tiled);
  EXPECT_NE(std::string(tiled.texture(kBaseColor)).find("_tiles.1001.png"), std::string::npos);
}

}  // namespace
}  // namespace brim_blend

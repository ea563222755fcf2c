// Normal-map conventions through the bake entry: which normal references
// stay, their report lines, the flip of baked normals, and cache folders
// that tell the flips apart.
#include <gtest/gtest.h>

#include <filesystem>

#include "bake/bake_entry_test_util.h"

namespace brim_test {
namespace {

namespace fs = std::filesystem;

// Writes small materials whose normals come from normal maps, passes them through the bake entry,
// and checks the report lines, the resulting tile material and the cache folders. Each test copies
// the fixtures into its own directory before it creates the material there, because the document
// names them by bare file name. The first test only plans, while the other two switch baking on
// and forbid references so that every normal goes through a bake.
std::string Normal_fixture(const char* name) { return (fs::path(BRIM_BAKE_FIXTURES) / name).generic_string(); }

// A standard_surface whose base normal (and coat normal, when coat_file is
// given) is a normalmap of the copied fixture.
std::string Normal_doc(const std::string& file, const std::string& coat_file = "") {
  // The tag prefixes both node names, giving "nmi" and "nm" for the base and "cmi" and "cm" for
  // the coat, so the two chains can share a document without a name clash.
  auto nodes = [](const std::string& tag, const std::string& f) {
    return "  <image name=\"" + tag + "i\" type=\"vector3\">\n    <input name=\"file\" type=\"filename\" value=\"" + f +
           "\"/>\n  </image>\n  <normalmap name=\"" + tag + "\" type=\"vector3\">\n"
           "    <input name=\"in\" type=\"vector3\" nodename=\"" + tag + "i\"/>\n  </normalmap>\n";
  };
  std::string n = nodes("nm", file);
  std::string inputs = "    <input name=\"normal\" type=\"vector3\" nodename=\"nm\"/>\n";
  // An empty coat_file leaves out the coat nodes and both coat inputs, so the document then has a
  // base normal only.
  if (!coat_file.empty()) {
    n += nodes("cm", coat_file);
    inputs += "    <input name=\"coat\" type=\"float\" value=\"1\"/>\n"
              "    <input name=\"coat_normal\" type=\"vector3\" nodename=\"cm\"/>\n";
  }
  return Mtlx_doc(n, inputs);
}

// The copy throws if a target already exists, so this may run only once per directory.
void Copy_fixtures(const BakeDir& dir) {
  for (const char* f : {"normal_gl.png", "normal_dx.png", "normal_flat.png"}) fs::copy_file(Normal_fixture(f), dir / f);
}

TEST(MtlxBakeNormals, ReferenceDecisionsAndLines) {
  // In mode 2 the line follows the convention found in the texels, whereas in mode 1 even
  // normal_dx.png is reported as OpenGL. The last case shows that a coat normal is baked although
  // the consumer flips green, which would have kept a base normal as a reference.
  const struct {
    const char* file;
    int32_t mode;
    int32_t consumer_flips;
    bool coat;
    const char* line;
    bool referenced;
  } cases[] = {
      {"normal_gl.png", 2, 1, false, "geometry_normal: OpenGL normal map referenced directly; the consumer flips green", true},
      {"normal_dx.png", 2, 1, false, "geometry_normal: normal map texels are DirectX-encoded; referenced directly", true},
      {"normal_dx.png", 2, 0, false, "geometry_normal: normal map texels are DirectX-encoded; referenced directly", true},
      {"normal_flat.png", 2, 0, false, "geometry_normal: ambiguous normal map baked to DirectX convention", false},
      {"normal_flat.png", 2, 1, false, "geometry_normal: ambiguous normal map referenced directly; the consumer flips green", true},
      {"normal_gl.png", 1, 0, false, "geometry_normal: OpenGL normal map baked to DirectX convention", false},
      {"normal_dx.png", 1, 0, false, "geometry_normal: OpenGL normal map baked to DirectX convention", false},
      {"normal_gl.png", 2, 1, true, "geometry_coat_normal: OpenGL normal map baked to DirectX convention", false},
  };
  for (const auto& c : cases) {
    BakeDir dir;
    Copy_fixtures(dir);
    // In a coat case the file under test moves to the coat and the flat map takes the base, so the
    // expected line has to come from the coat slot.
    BakeMaterial m(dir, "m.mtlx", c.coat ? Normal_doc("normal_flat.png", c.file) : Normal_doc(c.file));
    brim::MtlxBakeOptions o = Plan_options(dir);
    o.normal_mode = c.mode;
    o.consumer_flips_green = c.consumer_flips;
    BakeRun run(m.material, &o);
    ASSERT_EQ(run.ok, 1) << run.error;
    EXPECT_TRUE(run.has_line(c.line)) << c.file << " mode " << c.mode << "\n" << run.report();
    const char* slot = c.coat ? "geometry_coat_normal" : "geometry_normal";
    const std::string kind = c.referenced ? "texture ch-1 " : "baked (not written: bake disabled)";
    EXPECT_EQ(run.report().find(Slot_head(slot) + kind) != std::string::npos, true) << run.report();
    // Lines of the plan come before the header lines.
    EXPECT_LT(run.report().find(c.line), run.report().find("material: M"));
    if (!c.coat) {
      const brim::ObjectsIOAssetMaterial& mat = run.result.tiles[0].material;
      EXPECT_EQ(mat.normal_texture != nullptr, c.referenced);
      // Green-up is passed on only when the consumer has to flip: 1 for the OpenGL and the
      // ambiguous map, 0 for the DirectX one, whatever consumer_flips says. Building a std::string
      // makes the comparison go by content instead of by pointer.
      if (c.referenced) EXPECT_EQ(mat.normal_green_up, c.consumer_flips && c.file != std::string("normal_dx.png") ? 1 : 0);
    }
  }
}

TEST(MtlxBakeNormals, DirectXSourceIsBakedWithoutFlipping) {
  BakeDir dir;
  Copy_fixtures(dir);
  BakeMaterial m(dir, "m.mtlx", Normal_doc("normal_dx.png"));
  brim::MtlxBakeOptions o = Plan_options(dir);
  o.bake = 1;
  o.default_size = 8;
  o.normal_mode = 2;
  // In mode 2 a DirectX base map would be referenced directly, so references must be off for it to
  // reach the bake at all.
  o.allow_references = 0;
  BakeRun run(m.material, &o);
  ASSERT_EQ(run.ok, 1) << run.error;
  EXPECT_TRUE(run.has_line("geometry_normal: normal maps are DirectX-encoded; baked without flipping")) << run.report();
  EXPECT_TRUE(run.has_line(Slot_head("geometry_normal") + "baked -> normal")) << run.report();
  EXPECT_EQ(run.report().find("normal-y-down"), std::string::npos);
}

// normal_mode 1 flips both normals; mode 2 flips the OpenGL base normal but
// not the DirectX coat normal. Both bakes flip something, so only the
// per-job flip in the key keeps their folders apart.
TEST(MtlxBakeNormals, FlipsOfEachJobSeparateCacheFolders) {
  BakeDir dir;
  Copy_fixtures(dir);
  BakeMaterial m(dir, "m.mtlx", Normal_doc("normal_gl.png", "normal_dx.png"));
  brim::MtlxBakeOptions o = Plan_options(dir);
  o.bake = 1;
  o.default_size = 8;
  o.allow_references = 0;
  o.normal_mode = 1;
  BakeRun one(m.material, &o);
  // Directory, material and all other options stay the same, so the second run could find the
  // first one's folder if the key ignored which jobs flip.
  o.normal_mode = 2;
  BakeRun two(m.material, &o);
  ASSERT_EQ(one.ok, 1) << one.error;
  ASSERT_EQ(two.ok, 1) << two.error;
  // A hit here would mean that the coat normal flipped under mode 1 was handed out for mode 2,
  // which must leave it unflipped.
  EXPECT_EQ(two.result.cache_hit, 0) << two.report();
  EXPECT_TRUE(two.has_line("geometry_coat_normal: normal maps are DirectX-encoded; baked without flipping"))
      << two.report();
  // Returns what follows the 18-character prefix "cache: baked into ", or an empty string if no
  // line starts with it. The search is pinned to position 0, so the phrase further along a line
  // does not count.
  auto folder = [](const BakeRun& r) {
    for (const std::string& l : r.lines())
      if (l.rfind("cache: baked into ", 0) == 0) return l.substr(18);
    return std::string();
  };
  EXPECT_NE(folder(one), folder(two));
  EXPECT_FALSE(folder(one).empty());
}

}  // namespace
}  // namespace brim_test

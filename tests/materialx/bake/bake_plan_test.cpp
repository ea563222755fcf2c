// The bake entry without a bake: slot decisions, report lines and the
// tile records built from references and constants.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "bake/bake_entry_test_util.h"

namespace brim_test {
namespace {

// Writes small MaterialX documents as strings, runs them through the bake entry and compares the
// report lines and tile records with expected ones. A test first makes a BakeDir and writes the
// PNGs the document names, then writes the document through BakeMaterial, and last lets BakeRun
// bake it, since the planner needs the image files. Node text goes in as the first argument of
// Mtlx_doc and shader inputs as the second. With Plan_options no map is written, so a slot that
// would need one reports "bake disabled". This constant is the part of a reference line between
// the channel and the path when the image is read with unchanged uv.
const std::string kRefIdentity = "x(1) uv[1 0 0; 0 1 0] ";

// An empty colorspace leaves the attribute out altogether instead of writing an empty one. The
// text in extra lands inside the image element after the file input, which is how a test links a
// texcoord to the image.
std::string Image_node(const std::string& name, const std::string& type, const std::string& file,
                       const std::string& colorspace, const std::string& extra = "") {
  return "  <image name=\"" + name + "\" type=\"" + type + "\">\n    <input name=\"file\" type=\"filename\" value=\"" +
         file + "\"" + (colorspace.empty() ? "" : " colorspace=\"" + colorspace + "\"") + "/>\n" + extra +
         "  </image>\n";
}

// Takes one channel out of a color3 node: index 0 is red, 1 green and 2 blue. The planner has to
// see through this node to turn the slot into a channel reference.
std::string Extract(const std::string& name, const std::string& from, int index) {
  return "  <extract name=\"" + name + "\" type=\"float\">\n    <input name=\"in\" type=\"color3\" nodename=\"" + from +
         "\"/>\n    <input name=\"index\" type=\"integer\" value=\"" + std::to_string(index) + "\"/>\n  </extract>\n";
}

// Serves both as a shader input and as an input inside another node, such as in1 of a multiply,
// because the two have the same form.
std::string Link(const std::string& input, const std::string& type, const std::string& node) {
  return "    <input name=\"" + input + "\" type=\"" + type + "\" nodename=\"" + node + "\"/>\n";
}

// Both cases use the same file and the same graph, so the declared colour space alone decides
// between a reference and a bake.
TEST(MtlxBakePlan, BaseColourReferencedOnlyFromSrgb) {
  const struct {
    const char* colorspace;
    bool referenced;
  } cases[] = {{"srgb_texture", true}, {"lin_rec709", false}};
  for (const auto& c : cases) {
    BakeDir dir;
    // The fourth argument is the PNG colour type, 2 for RGB, and the list holds the bytes of one
    // texel.
    Write_flat_png(dir / "base.png", 4, 4, 2, {200, 100, 50});
    BakeMaterial m(dir, "m.mtlx",
                   Mtlx_doc(Image_node("img", "color3", "base.png", c.colorspace), Link("base_color", "color3", "img")));
    const brim::MtlxBakeOptions o = Plan_options(dir);
    BakeRun run(m.material, &o);
    ASSERT_EQ(run.ok, 1) << run.error;
    // A slot that takes the whole colour prints ch-1; a slot fed by a single channel prints that
    // channel's number instead.
    const std::string expect = c.referenced
                                   ? Slot_head("base_color") + "texture ch-1 " + kRefIdentity + (dir / "base.png")
                                   : Slot_head("base_color") + "baked (not written: bake disabled)";
    EXPECT_TRUE(run.has_line(expect)) << c.colorspace << "\n" << run.report();
    ASSERT_EQ(run.result.tile_count, 1u);
    const brim::MtlxBakeTile& t = run.result.tiles[0];
    // With baking disabled the slot that needs a map ends as SLOT_NONE with a null path, not as
    // SLOT_BAKED. Both arrays use the same slot index, 1 for the base colour.
    EXPECT_EQ(t.slot_kinds[1], c.referenced ? brim::SLOT_TEXTURE : brim::SLOT_NONE);
    EXPECT_EQ(t.material.params.slots[1].texture_path != nullptr, c.referenced);
    if (c.referenced) {
      EXPECT_STREQ(t.material.base_color_texture, (dir / "base.png").c_str());
      EXPECT_EQ(t.material.params.slots[1].encoding, 1);
    }
    EXPECT_EQ(run.result.reference_count, c.referenced ? 1 : 0);
    EXPECT_EQ(run.result.cache_hit, 0);
    // Neither a reference nor an unwritten bake may create the cache folder.
    EXPECT_FALSE(std::filesystem::exists(dir.cache));
  }
}

// The two slots are decided together: both stay references or both are baked. The pairs that stay
// are green with blue of one image, and red with red of two images. In the second case r.png green
// and m.png blue are the right channels but lie in different files, so both slots are baked.
TEST(MtlxBakePlan, RoughnessAndMetalnessPairing) {
  const struct {
    const char* rough_file;
    int rough_channel;
    const char* metal_file;
    int metal_channel;
    bool referenced;
  } cases[] = {
      {"orm.png", 1, "orm.png", 2, true},   // one packed image, green and blue
      {"r.png", 1, "m.png", 2, false},      // two images: both baked
      {"r.png", 0, "m.png", 0, true},       // both red channels
      {"orm.png", 2, "orm.png", 1, false},  // packed the other way round
  };
  for (const auto& c : cases) {
    BakeDir dir;
    // All three files exist in every case, so a row of the table may name any of them and a
    // refusal can't come from a missing image.
    for (const char* f : {"orm.png", "r.png", "m.png"}) Write_flat_png(dir / f, 2, 2, 2, {10, 20, 30});
    const std::string nodes = Image_node("ri", "color3", c.rough_file, "lin_rec709") +
                              Image_node("mi", "color3", c.metal_file, "lin_rec709") +
                              Extract("rx", "ri", c.rough_channel) + Extract("mx", "mi", c.metal_channel);
    BakeMaterial m(dir, "m.mtlx", Mtlx_doc(nodes, Link("specular_roughness", "float", "rx") + Link("metalness", "float", "mx")));
    const brim::MtlxBakeOptions o = Plan_options(dir);
    BakeRun run(m.material, &o);
    ASSERT_EQ(run.ok, 1) << run.error;
    // The printed channel is the extract index itself: the first case expects ch1 here and ch2 for
    // metalness.
    const std::string rough = c.referenced ? Slot_head("specular_roughness") + "texture ch" +
                                                 std::to_string(c.rough_channel) + " " + kRefIdentity +
                                                 (dir / c.rough_file)
                                           : Slot_head("specular_roughness") + "baked (not written: bake disabled)";
    const std::string metal = c.referenced ? Slot_head("base_metalness") + "texture ch" +
                                                 std::to_string(c.metal_channel) + " " + kRefIdentity +
                                                 (dir / c.metal_file)
                                           : Slot_head("base_metalness") + "baked (not written: bake disabled)";
    EXPECT_TRUE(run.has_line(rough)) << run.report();
    EXPECT_TRUE(run.has_line(metal)) << run.report();
    const brim::ObjectsIOAssetMaterial& mat = run.result.tiles[0].material;
    // The record agrees with the report: a slot that would be baked leaves its texture pointer
    // null, since no map was written.
    EXPECT_EQ(mat.roughness_texture != nullptr, c.referenced);
    EXPECT_EQ(mat.metalness_texture != nullptr, c.referenced);
  }
}

// The graph asks for channel 2, blue. Grey files, colour types 0 and 4, hold one colour value that
// stands for red, green and blue alike, so the reference moves to channel 0 and can stay. In the
// RGB file, type 2, blue is a channel of its own and the slot is baked; a null expect marks that
// case.
TEST(MtlxBakePlan, GreyPngChannelReadsRed) {
  const struct {
    int colour_type;
    const char* expect;
  } cases[] = {{0, "texture ch0 "}, {4, "texture ch0 "}, {2, nullptr}};
  for (const auto& c : cases) {
    BakeDir dir;
    // The texel needs as many bytes as the colour type has channels: one for grey, two for grey
    // with alpha, three for RGB.
    const std::vector<uint8_t> px = c.colour_type == 0 ? std::vector<uint8_t>{90}
                                    : c.colour_type == 4 ? std::vector<uint8_t>{90, 255}
                                                         : std::vector<uint8_t>{90, 90, 90};
    Write_flat_png(dir / "g.png", 2, 2, c.colour_type, px);
    BakeMaterial m(dir, "m.mtlx",
                   Mtlx_doc(Image_node("gi", "color3", "g.png", "lin_rec709") + Extract("gx", "gi", 2),
                            Link("specular_roughness", "float", "gx")));
    const brim::MtlxBakeOptions o = Plan_options(dir);
    BakeRun run(m.material, &o);
    ASSERT_EQ(run.ok, 1) << run.error;
    // Alone, a roughness reference stays only on channel 0: so the RGB file's
    // blue channel is baked.
    const std::string expect = c.expect ? Slot_head("specular_roughness") + c.expect + kRefIdentity + (dir / "g.png")
                                        : Slot_head("specular_roughness") + "baked (not written: bake disabled)";
    EXPECT_TRUE(run.has_line(expect)) << c.colour_type << "\n" << run.report();
  }
}

// Both documents hold the same nodes and differ only in which one feeds the shader. In the second
// the normalmap node is present but not connected, so its mere presence must not make the slot a
// reference.
TEST(MtlxBakePlan, NormalWithoutNormalMapDecodeIsBaked) {
  BakeDir dir;
  Write_flat_png(dir / "n.png", 2, 2, 2, {128, 128, 255});
  const std::string nodes =
      Image_node("ni", "vector3", "n.png", "") +
      "  <normalmap name=\"nm\" type=\"vector3\">\n    <input name=\"in\" type=\"vector3\" nodename=\"ni\"/>\n"
      "  </normalmap>\n";
  // The two documents need different file names because they share one folder, and with it n.png.
  BakeMaterial decoded(dir, "a.mtlx", Mtlx_doc(nodes, Link("normal", "vector3", "nm")));
  BakeMaterial raw(dir, "b.mtlx", Mtlx_doc(nodes, Link("normal", "vector3", "ni")));
  const brim::MtlxBakeOptions o = Plan_options(dir);
  BakeRun a(decoded.material, &o);
  BakeRun b(raw.material, &o);
  ASSERT_EQ(a.ok, 1);
  ASSERT_EQ(b.ok, 1);
  EXPECT_TRUE(a.has_line(Slot_head("geometry_normal") + "texture ch-1 " + kRefIdentity + (dir / "n.png")))
      << a.report();
  EXPECT_TRUE(b.has_line(Slot_head("geometry_normal") + "baked (not written: bake disabled)")) << b.report();
  // A normal reference keeps its +Y orientation when normal_mode is 0.
  EXPECT_STREQ(a.result.tiles[0].material.normal_texture, (dir / "n.png").c_str());
  // Slot 37 is the normal slot. Its record carries the green direction beside the path, so whoever
  // reads the texture can tell how to take the green channel.
  EXPECT_EQ(a.result.tiles[0].material.normal_green_up, 1);
  EXPECT_EQ(a.result.tiles[0].material.params.slots[37].encoding, 3);
}

// Writes a texcoord node named after the placement and a place2d that reads it. Scale and offset
// are "x, y" strings and rotate is in degrees. The node divides by the scale and subtracts the
// offset, so scale 2 with offset 0.25 maps u = 1 to 1 / 2 - 0.25 = 0.25.
std::string Place2d(const std::string& name, const std::string& scale, const std::string& offset,
                    const std::string& rotate = "0") {
  return "  <texcoord name=\"" + name + "_tc\" type=\"vector2\"/>\n  <place2d name=\"" + name +
         "\" type=\"vector2\">\n" + Link("texcoord", "vector2", name + "_tc") +
         "    <input name=\"scale\" type=\"vector2\" value=\"" + scale + "\"/>\n" +
         "    <input name=\"offset\" type=\"vector2\" value=\"" + offset + "\"/>\n" +
         "    <input name=\"rotate\" type=\"float\" value=\"" + rotate + "\"/>\n  </place2d>\n";
}

// The line appears only if every image behind the baked slots is read through the same uv
// transform and the caller has asked for consumer transforms.
TEST(MtlxBakePlan, TextureSpaceLineNeedsOneCommonTransform) {
  // These rows follow from scale 2 and offset 0.25: the factor is 1 / 2 and the shift is -0.25 on
  // both axes.
  const std::string line = "bakes evaluated in texture space: uv transform [0.5 0 -0.25; 0 0.5 -0.25]";
  BakeDir dir;
  Write_flat_png(dir / "d.png", 2, 2, 2, {1, 2, 3});
  Write_flat_png(dir / "e.png", 2, 2, 2, {1, 2, 3});
  const std::string one = Place2d("p", "2, 2", "0.25, 0.25") +
                          Image_node("di", "float", "d.png", "", Link("texcoord", "vector2", "p"));
  // The second image has no texcoord input and is read with plain uv, so the product mixes two
  // transforms and no single one fits the map.
  const std::string two = one + Image_node("ei", "float", "e.png", "") +
                          "  <multiply name=\"mul\" type=\"float\">\n" + Link("in1", "float", "di") +
                          Link("in2", "float", "ei") + "  </multiply>\n";
  BakeMaterial single(dir, "a.mtlx", Mtlx_doc(one, Link("diffuse_roughness", "float", "di")));
  BakeMaterial mixed(dir, "b.mtlx", Mtlx_doc(two, Link("diffuse_roughness", "float", "mul")));
  brim::MtlxBakeOptions o = Plan_options(dir);
  // The option has to be on for the line to appear; the last run turns it off and repeats the
  // document that had it.
  o.consumer_transforms = 1;
  BakeRun a(single.material, &o);
  BakeRun b(mixed.material, &o);
  ASSERT_EQ(a.ok, 1);
  ASSERT_EQ(b.ok, 1);
  EXPECT_TRUE(a.has_line(line)) << a.report();
  EXPECT_EQ(a.lines().front(), line) << "planning lines come before the header";
  EXPECT_FALSE(b.has_line(line)) << b.report();
  o.consumer_transforms = 0;
  BakeRun c(single.material, &o);
  EXPECT_FALSE(c.has_line(line)) << c.report();
}

// The record has no matrix, so the planner must split the placement into an angle, a scale for
// each axis and an offset.
TEST(MtlxBakePlan, ReferenceTransformBecomesRotationScaleAndOffset) {
  BakeDir dir;
  Write_flat_png(dir / "base.png", 2, 2, 2, {200, 100, 50});
  // Scale 0.5 doubles the uv, the -90 degrees turn it, and the offset is subtracted last. The
  // point (1, 0) becomes (2, 0), then (0, 2), then (-0.1, 1.8).
  const std::string nodes = Place2d("p", "0.5, 0.5", "0.1, 0.2", "-90") +
                            Image_node("img", "color3", "base.png", "srgb_texture", Link("texcoord", "vector2", "p"));
  BakeMaterial m(dir, "m.mtlx", Mtlx_doc(nodes, Link("base_color", "color3", "img")));
  const brim::MtlxBakeOptions o = Plan_options(dir);
  BakeRun run(m.material, &o);
  ASSERT_EQ(run.ok, 1);
  const brim::MaterialSlot& s = run.result.tiles[0].material.params.slots[1];
  // The transform fields are worth reading only if the slot stayed a reference, so a null path
  // ends the test here.
  ASSERT_NE(s.texture_path, nullptr) << run.report();
  // (u, v) -> (-2 v - 0.1, 2 u - 0.2): a quarter turn and a scale of 2.
  EXPECT_NEAR(s.texture_rotation, 90.0f, 1e-3f);
  EXPECT_NEAR(s.texture_scale[0], 2.0f, 1e-5f);
  EXPECT_NEAR(s.texture_scale[1], 2.0f, 1e-5f);
  EXPECT_NEAR(s.texture_offset[0], -0.1f, 1e-5f);
  EXPECT_NEAR(s.texture_offset[1], -0.2f, 1e-5f);
  // A reference uses the file's values as they are, so it carries no range scale.
  EXPECT_EQ(s.texture_strength, 1.0f);
}

TEST(MtlxBakePlan, ConstantMaterialMakesNoCacheAndOneTile) {
  BakeDir dir;
  BakeMaterial m(dir, "m.mtlx",
                 Mtlx_doc("", "    <input name=\"base_color\" type=\"color3\" value=\"0.2, 0.4, 0.6\"/>\n"
                              "    <input name=\"normal\" type=\"vector3\" value=\"0, 0, 1\"/>\n"));
  brim::MtlxBakeOptions o = Plan_options(dir);
  // Baking is switched on here, unlike in Plan_options, so the missing cache folder shows that
  // constants need no map and not that writing was disabled.
  o.bake = 1;
  BakeRun run(m.material, &o);
  ASSERT_EQ(run.ok, 1) << run.error;
  const std::vector<std::string> lines = run.lines();
  // The first three lines are read by index below, so their presence is asserted first.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "material: M");
  EXPECT_EQ(lines[1], "model: standard_surface");
  EXPECT_EQ(lines[2], "tiles: single");
  EXPECT_EQ(run.report().find("cache:"), std::string::npos);
  EXPECT_TRUE(run.has_line(Slot_head("base_color") + "constant (0.2, 0.4, 0.6)")) << run.report();
  EXPECT_TRUE(run.has_line("  alpha_mode 0 cutoff 0 double_sided 0")) << run.report();
  EXPECT_FALSE(std::filesystem::exists(dir.cache));
  ASSERT_EQ(run.result.tile_count, 1u);
  // A material without UDIM images still gets one tile record, with id 0 and the plain material
  // name without a suffix.
  EXPECT_EQ(run.result.tiles[0].tile_id, 0);
  EXPECT_EQ(run.result.udim, 0);
  EXPECT_STREQ(run.result.name, "M");
  EXPECT_STREQ(run.result.model, "standard_surface");
  EXPECT_STREQ(run.result.tiles[0].material.name, "M");
  EXPECT_EQ(run.result.tiles[0].material.params.shading_model, 2);
  // A constant normal delivers nothing.
  EXPECT_EQ(run.result.tiles[0].slot_kinds[37], 0);
  EXPECT_EQ(run.result.tiles[0].material.normal_texture, nullptr);
  // Component 1 is the green value of the constant, 0.4.
  EXPECT_NEAR(run.result.tiles[0].material.base_color_factor[1], 0.4f, 1e-6f) << run.report();
}

// Compares the whole report as one string, which also catches extra, missing or reordered lines
// that has_line would let pass. Metalness is expected before roughness although the document sets
// them the other way round, so the order doesn't follow the document. Slots the document doesn't
// set print no line.
TEST(MtlxBakePlan, WholeReportOfASmallMaterial) {
  BakeDir dir;
  Write_flat_png(dir / "base.png", 2, 2, 2, {1, 2, 3});
  BakeMaterial m(dir, "m.mtlx",
                 Mtlx_doc(Image_node("img", "color3", "base.png", "srgb_texture"),
                          Link("base_color", "color3", "img") +
                              "    <input name=\"specular_roughness\" type=\"float\" value=\"0.25\"/>\n"
                              "    <input name=\"metalness\" type=\"float\" value=\"1\"/>\n"));
  const brim::MtlxBakeOptions o = Plan_options(dir);
  BakeRun run(m.material, &o);
  ASSERT_EQ(run.ok, 1);
  // A scalar constant is printed as three equal components, so roughness 0.25 becomes (0.25, 0.25,
  // 0.25).
  const std::string expect = "material: M\n"
                             "model: standard_surface\n"
                             "tiles: single\n" +
                             Slot_head("base_color") + "texture ch-1 " + kRefIdentity + (dir / "base.png") + "\n" +
                             Slot_head("base_metalness") + "constant (1, 1, 1)\n" +
                             Slot_head("specular_roughness") + "constant (0.25, 0.25, 0.25)\n" +
                             "  alpha_mode 0 cutoff 0 double_sided 0\n";
  EXPECT_EQ(run.report(), expect);
}

// A null options pointer must act like a struct filled by Mtlx_bake_options_init. The colour is
// constant, so neither run has a map to write.
TEST(MtlxBakePlan, NullOptionsMatchInitialisedOnes) {
  BakeDir dir;
  BakeMaterial m(dir, "m.mtlx", Mtlx_doc("", "    <input name=\"base_color\" type=\"color3\" value=\"0.5, 0.5, 0.5\"/>\n"));
  brim::MtlxBakeOptions o;
  brim::Mtlx_bake_options_init(&o);
  BakeRun a(m.material, nullptr);
  BakeRun b(m.material, &o);
  ASSERT_EQ(a.ok, 1);
  EXPECT_EQ(a.report(), b.report());
  // The slot kinds are plain values and can be compared byte by byte; the whole tile can't, since
  // it also holds pointers that belong to each result.
  EXPECT_EQ(0, std::memcmp(&a.result.tiles[0].slot_kinds, &b.result.tiles[0].slot_kinds, sizeof a.result.tiles[0].slot_kinds));
}

// Null arguments must return 0 with a message, and freeing must accept both a zeroed result and a
// null pointer.
TEST(MtlxBakePlan, NullArgumentsAndFreeingAZeroedResult) {
  brim::MtlxBakeResult r;
  std::memset(&r, 0, sizeof r);
  char error[64] = "";
  EXPECT_EQ(brim::Mtlx_bake_material(nullptr, nullptr, &r, error, sizeof error), 0);
  EXPECT_STREQ(error, "null argument");
  // An existing material is passed so that the null result pointer is what fails this call.
  brim::MtlxMaterial m;
  // The buffer size counts the terminator: with 4 bytes the message "null argument" is cut to
  // "nul" and a zero byte.
  EXPECT_EQ(brim::Mtlx_bake_material(&m, nullptr, nullptr, error, 4), 0);
  EXPECT_STREQ(error, "nul");
  // With a null buffer of size 0 the call still fails normally and must write no message.
  EXPECT_EQ(brim::Mtlx_bake_material(nullptr, nullptr, nullptr, nullptr, 0), 0);
  brim::Mtlx_bake_result_free(&r);
  brim::MtlxBakeResult zero;
  std::memset(&zero, 0, sizeof zero);
  // Both structs were cleared with memset, so padding bytes match too and the comparison covers
  // the whole struct.
  EXPECT_EQ(0, std::memcmp(&r, &zero, sizeof r));
  brim::Mtlx_bake_result_free(nullptr);
}

TEST(MtlxBakePlan, UdimTilesNameTheirRecords) {
  BakeDir dir;
  // The files are written out of order, 1011 before 1003, so the ascending ids expected below
  // don't simply follow the order of creation.
  for (const char* t : {"1001", "1002", "1011", "1003"}) {
    Write_flat_png(dir / (std::string("wood.") + t + ".png"), 2, 2, 2, {100, 80, 60});
  }
  std::string text = Mtlx_doc(Image_node("img", "color3", "wood.<UDIM>.png", "srgb_texture"),
                              Link("base_color", "color3", "img"));
  const size_t at = text.find("name=\"M\"");
  // The 8 is the length of name="M" with its quotes. Renaming the material lets the test tell the
  // material's name from the tile suffix, as in wood.1001.
  text.replace(at, 8, "name=\"wood\"");
  BakeMaterial m(dir, "m.mtlx", text);
  const brim::MtlxBakeOptions o = Plan_options(dir);
  BakeRun run(m.material, &o);
  ASSERT_EQ(run.ok, 1);
  EXPECT_TRUE(run.has_line("tiles: 4 UDIM")) << run.report();
  EXPECT_EQ(run.result.udim, 1);
  ASSERT_EQ(run.result.tile_count, 4u);
  const int32_t ids[] = {1001, 1002, 1003, 1011};
  for (int k = 0; k < 4; ++k) {
    const brim::MtlxBakeTile& t = run.result.tiles[k];
    EXPECT_EQ(t.tile_id, ids[k]);
    EXPECT_EQ(std::string(t.material.name), "wood." + std::to_string(ids[k]));
    // The <UDIM> token in the path must be replaced for each tile, so tile 1011 points at
    // wood.1011.png.
    EXPECT_EQ(std::string(t.material.base_color_texture), dir / ("wood." + std::to_string(ids[k]) + ".png"));
  }
}

}  // namespace
}  // namespace brim_test

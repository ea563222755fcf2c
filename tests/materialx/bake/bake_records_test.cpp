// Tile records and tile bakes: per-tile means and range scales, emission
// strength, unit scale, normal encoding with and without the green flip,
// alpha in the base map, map sizes, pngcheck, and equal maps at one worker
// and at all of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "bake/bake_entry_test_util.h"
#include "runtime/parallel/parallel.h"

namespace brim_test {
namespace {

namespace fs = std::filesystem;

// Unlike the plan tests, most tests here write maps, so baking stays as the initialiser sets it.
// The options keep a pointer into dir.cache, so the BakeDir must outlive them.
brim::MtlxBakeOptions Options(const BakeDir& dir, int32_t size) {
  brim::MtlxBakeOptions o;
  brim::Mtlx_bake_options_init(&o);
  o.cache_dir = dir.cache.c_str();
  o.default_size = size;
  return o;
}

// The output name is needed only when the source node has several outputs, such as outx of
// separate2; left empty, the attribute is not written.
std::string In(const std::string& name, const std::string& type, const std::string& node,
               const std::string& output = "") {
  return "    <input name=\"" + name + "\" type=\"" + type + "\" nodename=\"" + node + "\"" +
         (output.empty() ? "" : " output=\"" + output + "\"") + "/>\n";
}

std::string Val(const std::string& name, const std::string& type, const std::string& value) {
  return "    <input name=\"" + name + "\" type=\"" + type + "\" value=\"" + value + "\"/>\n";
}

// Gives the tests u and v as separate outputs and their sum as upv. These values change across the
// tile and come from no image, so a slot fed by them can be neither a constant nor a reference and
// must be baked.
const std::string kUv =
    "  <texcoord name=\"tc\" type=\"vector2\"/>\n"
    "  <separate2 name=\"sep\" type=\"multioutput\">\n    <input name=\"in\" type=\"vector2\" nodename=\"tc\"/>\n"
    "    <output name=\"outx\" type=\"float\"/>\n    <output name=\"outy\" type=\"float\"/>\n  </separate2>\n"
    "  <add name=\"upv\" type=\"float\">\n" +
    In("in1", "float", "sep", "outx") + In("in2", "float", "sep", "outy") + "  </add>\n";

// The first bytes of a PNG file: its colour type sits at offset 25.
int Colour_type(const std::string& path) {
  // Files shorter than 26 bytes give -1, which matches no colour type. The cast keeps a byte above
  // 127 from turning negative.
  const std::string head = Mtlx_read_bytes(path);
  return head.size() > 25 ? static_cast<unsigned char>(head[25]) : -1;
}

void Expect_pngcheck(const std::string& path) {
#if defined(BRIM_PNGCHECK)
  const std::string cmd = std::string(BRIM_PNGCHECK) + " -q '" + path + "' > /dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "pngcheck rejects " << path;
#else
  (void)path;
#endif
}

// The grid has three columns and two rows of tiles. Because upv uses the uv of the tile itself,
// and not uv wrapped to 0..1, each record must carry a different mean.
TEST(MtlxBakeRecords, UdimTilesCarryTheirOwnMeans) {
  BRIM_MTLX_NEED_TESTDATA();
  BakeDir dir;
  const std::string grid = Mtlx_testdata_dir() + "/resources/Images/grid_udim/grid.<UDIM>.png";
  const std::string nodes = kUv + "  <image name=\"img\" type=\"color3\">\n" +
                            Val("file", "filename", grid).replace(0, 0, "") + "  </image>\n";
  std::string text = Mtlx_doc(nodes, In("base_color", "color3", "img") + In("diffuse_roughness", "float", "upv"));
  // The 8 is the length of name="M" with its quotes; the records below use the new name as their
  // prefix.
  text.replace(text.find("name=\"M\""), 8, "name=\"wood\"");
  BakeMaterial m(dir, "m.mtlx", text);
  brim::MtlxBakeOptions o = Options(dir, 32);
  o.max_size = 32;  // the 512-texel tiles would set the size
  BakeRun run(m.material, &o);
  ASSERT_EQ(run.ok, 1) << run.error;
  EXPECT_TRUE(run.has_line("tiles: 6 UDIM")) << run.report();
  ASSERT_EQ(run.result.tile_count, 6u);
  EXPECT_EQ(run.result.map_count, 12);  // base and one scalar image per tile
  // Mean of u + v over a tile is its column plus its row plus one.
  const struct {
    int32_t id;
    float mean;
  } tiles[] = {{1001, 1}, {1002, 2}, {1003, 3}, {1011, 2}, {1012, 3}, {1013, 4}};
  // A UDIM id is 1001 + column + 10 * row. For 1013 the column is 2 and the row 1, so u averages
  // 2.5, v averages 1.5 and the sum is 4.
  for (int k = 0; k < 6; ++k) {
    const brim::MtlxBakeTile& t = run.result.tiles[k];
    EXPECT_EQ(t.tile_id, tiles[k].id);
    EXPECT_EQ(std::string(t.material.name), "wood." + std::to_string(tiles[k].id));
    const brim::MaterialSlot& s = t.material.params.slots[3];
    ASSERT_NE(s.texture_path, nullptr);
    // A baked slot keeps the mean of its map in value, beside the path.
    EXPECT_NEAR(s.value[0], tiles[k].mean, 1e-4f) << tiles[k].id;
    EXPECT_EQ(s.texture_strength, 1.0f);
    EXPECT_EQ(t.slot_kinds[3], brim::SLOT_BAKED);
    const std::string map = std::string(s.texture_path);
    // The tile id is part of the file name, which keeps the maps of several tiles apart.
    EXPECT_NE(map.find("/" + std::to_string(tiles[k].id) + "_scalars0.png"), std::string::npos) << map;
    EXPECT_TRUE(fs::exists(map));
    Expect_pngcheck(map);
    Expect_pngcheck(t.material.base_color_texture);
  }
  // The first tile's mean is printed after the slot line.
  char mean[64];
  // %.3g prints 1.0 as 1, so the expected text ends in mean(tile0)=(1, 1, 1).
  std::snprintf(mean, sizeof mean, " mean(tile0)=(%.3g, %.3g, %.3g)", 1.0, 1.0, 1.0);
  EXPECT_TRUE(run.has_line(Slot_head("base_diffuse_roughness") + "baked -> scalars0.r (uniform: mean)" + mean))
      << run.report();
}

// An index of refraction may exceed 1, which an 8-bit map can't hold directly. The map stores the
// value divided by a scale, and the record returns that scale as texture_strength.
TEST(MtlxBakeRecords, RangeScaleOfAnUnboundedSlot) {
  BakeDir dir;
  // The larger of u and 3 is 3 over the whole tile, yet the graph still depends on u, so the slot
  // is baked and not folded into a constant.
  const std::string nodes = kUv + "  <max name=\"three\" type=\"float\">\n" + In("in1", "float", "sep", "outx") +
                            Val("in2", "float", "3") + "  </max>\n";
  BakeMaterial m(dir, "m.mtlx", Mtlx_doc(nodes, In("specular_IOR", "float", "three")));
  const brim::MtlxBakeOptions o = Options(dir, 8);
  BakeRun run(m.material, &o);
  ASSERT_EQ(run.ok, 1) << run.error;
  const brim::MaterialSlot& s = run.result.tiles[0].material.params.slots[8];
  ASSERT_NE(s.texture_path, nullptr) << run.report();
  // The scale lies slightly above the largest value, 3 * 1.001 = 3.003, so the stored value of
  // about 0.999 stays below 1.
  EXPECT_NEAR(s.texture_strength, 3.003f, 1e-5f);
  EXPECT_NEAR(s.value[0], 3.0f, 1e-5f);
  // Stored as 3 / 3.003, in channel 0 of the scalar image.
  const std::string manifest = Mtlx_read_bytes(fs::path(s.texture_path).parent_path().string() + "/manifest.txt");
  // The manifest beside the map must carry the same scale and mean as the record.
  EXPECT_NE(manifest.find("scale 0 8 3.003"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("mean 0 8 3 3 3"), std::string::npos) << manifest;
}

// Strength times factor must equal emission times colour: 2 and 0.5 stay apart and give 1. With
// emission 0 the strength remains 1 and the factor becomes 0, so the zero sits in the colour.
TEST(MtlxBakeRecords, EmissionStrength) {
  const struct {
    const char* emission;
    float strength;
    float factor;
  } cases[] = {{"1", 1.0f, 0.5f}, {"2", 2.0f, 0.5f}, {"0", 1.0f, 0.0f}};
  for (const auto& c : cases) {
    BakeDir dir;
    BakeMaterial m(dir, "m.mtlx",
                   Mtlx_doc("", Val("emission", "float", c.emission) + Val("emission_color", "color3", "0.5, 0.5, 0.5")));
    BakeRun run(m.material, nullptr);
    ASSERT_EQ(run.ok, 1);
    const brim::ObjectsIOAssetMaterial& mat = run.result.tiles[0].material;
    EXPECT_FLOAT_EQ(mat.emission_strength, c.strength) << c.emission << "\n" << run.report();
    EXPECT_FLOAT_EQ(mat.emission_factor[0], c.factor) << c.emission;
    EXPECT_EQ(mat.emission_texture, nullptr);
  }
}

// The same document is planned twice, and only the unit scale differs between the runs.
TEST(MtlxBakeRecords, UnitScaleMultipliesDisplacement) {
  BakeDir dir;
  Write_flat_png(dir / "h.png", 2, 2, 0, {128});
  std::string text = Mtlx_doc(
      "  <image name=\"h\" type=\"float\">\n" + Val("file", "filename", "h.png") + "  </image>\n" +
          "  <displacement name=\"D\" type=\"displacementshader\">\n" + In("displacement", "float", "h") +
          Val("scale", "float", "2") + "  </displacement>\n",
      "");
  // Mtlx_doc takes nodes and shader inputs only, so the displacement link is inserted into the
  // material element, before its closing tag. Replacing zero characters inserts without removing
  // anything.
  text.replace(text.find("  </surfacematerial>"), 0,
               "    <input name=\"displacementshader\" type=\"displacementshader\" nodename=\"D\"/>\n");
  BakeMaterial m(dir, "m.mtlx", text);
  brim::MtlxBakeOptions o;
  brim::Mtlx_bake_options_init(&o);
  // No map is needed: the height image stays a reference, and the record already holds the
  // amplitude.
  o.bake = 0;
  BakeRun plain(m.material, &o);
  o.unit_scale = 0.01f;
  BakeRun scaled(m.material, &o);
  ASSERT_EQ(plain.ok, 1);
  const brim::MaterialSlot& a = plain.result.tiles[0].material.params.slots[40];
  const brim::MaterialSlot& b = scaled.result.tiles[0].material.params.slots[40];
  ASSERT_NE(a.texture_path, nullptr) << plain.report();
  // The amplitude is the node's scale, 2; with a unit scale of 0.01 it becomes 2 * 0.01 = 0.02.
  EXPECT_FLOAT_EQ(a.value[0], 2.0f);
  EXPECT_FLOAT_EQ(b.value[0], 0.02f);
  EXPECT_FLOAT_EQ(b.value[1], a.value[1]) << "the mid level is not a length";
}

TEST(MtlxBakeRecords, NormalBytesWithAndWithoutTheFlip) {
  const struct {
    int32_t mode;
    bool flipped;
  } cases[] = {{0, false}, {1, true}};
  for (const auto& c : cases) {
    BakeDir dir;
    Write_flat_png(dir / "n.png", 4, 4, 2, {128, 128, 255});
    const std::string nodes = "  <image name=\"ni\" type=\"vector3\">\n" + Val("file", "filename", "n.png") +
                              "  </image>\n  <normalmap name=\"nm\" type=\"vector3\">\n" +
                              In("in", "vector3", "ni") + "  </normalmap>\n";
    BakeMaterial m(dir, "m.mtlx", Mtlx_doc(nodes, In("normal", "vector3", "nm")));
    brim::MtlxBakeOptions o = Options(dir, 4);
    // Without this the flat normal image could be used as a reference, and no bytes would be
    // written to compare.
    o.allow_references = 0;
    o.normal_mode = c.mode;
    BakeRun run(m.material, &o);
    ASSERT_EQ(run.ok, 1) << run.error;
    const char* map = run.result.tiles[0].material.normal_texture;
    ASSERT_NE(map, nullptr) << run.report();
    EXPECT_EQ(Colour_type(map), 2) << "three channels";
    // The decoded normal of (128, 128, 255): n = 2 * 128 / 255 - 1 in x and
    // y, normalised with z; each stored as byte(n / 2 + 0.5), green negated
    // by the flip.
    const double t = 2.0 * 128 / 255 - 1, z = 1.0, len = std::sqrt(2 * t * t + z * z);
    // Clamps to 0..1 and rounds to the nearest byte by adding 0.5 before the cast cuts off the
    // fraction.
    auto byte = [](double x) { return static_cast<int>(std::min(1.0, std::max(0.0, x)) * 255 + 0.5); };
    // With t = 0.0039 red is 128 and blue 255. Green is 128 without the flip and 127 with it, so
    // the two modes differ by a single step and the comparison has to be exact.
    const int r = byte(t / len * 0.5 + 0.5), g = byte((c.flipped ? -t : t) / len * 0.5 + 0.5), b = byte(z / len * 0.5 + 0.5);
#if defined(BRIM_TEST_LIBPNG)
    Decoded d;
    ASSERT_TRUE(Decode_png(map, &d));
    // The source is flat, so every texel of the map must hold the same three bytes.
    for (uint32_t i = 0; i < d.width * d.height; ++i) {
      EXPECT_EQ(d.rgba[i * 4 + 0], r);
      EXPECT_EQ(d.rgba[i * 4 + 1], g) << "mode " << c.mode;
      EXPECT_EQ(d.rgba[i * 4 + 2], b);
    }
#endif
    EXPECT_EQ(run.result.tiles[0].material.params.slots[37].encoding, 3);
    // The flag follows the stored bytes: once green has been negated, the record must no longer
    // say that green points up.
    EXPECT_EQ(run.result.tiles[0].material.normal_green_up, c.mode == 0 ? 1 : 0);
  }
}

// Both documents use the same varying colour and differ only in the opacity link, so that link
// alone accounts for the fourth channel.
TEST(MtlxBakeRecords, OpacityMakesTheBaseMapFourChannels) {
  BakeDir dir;
  const std::string nodes = kUv + "  <combine3 name=\"col\" type=\"color3\">\n" + In("in1", "float", "sep", "outx") +
                            Val("in2", "float", "0.5") + Val("in3", "float", "0.5") + "  </combine3>\n";
  BakeMaterial rgb(dir, "a.mtlx", Mtlx_doc(nodes, In("base_color", "color3", "col")));
  BakeMaterial rgba(dir, "b.mtlx", Mtlx_doc(nodes, In("base_color", "color3", "col") +
                                                       "    <input name=\"opacity\" type=\"color3\" nodename=\"col\"/>\n"));
  const brim::MtlxBakeOptions o = Options(dir, 4);
  BakeRun a(rgb.material, &o);
  BakeRun b(rgba.material, &o);
  ASSERT_EQ(a.ok, 1);
  ASSERT_EQ(b.ok, 1);
  ASSERT_NE(a.result.tiles[0].material.base_color_texture, nullptr) << a.report();
  ASSERT_NE(b.result.tiles[0].material.base_color_texture, nullptr) << b.report();
  EXPECT_EQ(Colour_type(a.result.tiles[0].material.base_color_texture), 2);
  // PNG colour type 6 is RGBA and 2 is RGB. The record must also say that opacity is read from the
  // alpha channel and that the material blends, since the map alone doesn't tell.
  EXPECT_EQ(Colour_type(b.result.tiles[0].material.base_color_texture), 6) << b.report();
  EXPECT_EQ(b.result.tiles[0].material.opacity_from_alpha, 1);
  EXPECT_EQ(b.result.tiles[0].material.alpha_blend, 1);
}

// Without images the side is the default size, or 1024 if that is 0. An image takes its place with
// its longer side: 20 by 10 gives 20, not the default 12. The maximum is applied last and cuts 20
// to 16; a maximum of 0 sets no limit.
TEST(MtlxBakeRecords, MapSideFollowsTheInputsAndTheLimits) {
  const struct {
    uint32_t w, h;
    int32_t default_size, max_size;
    uint32_t side;
  } cases[] = {{0, 0, 12, 0, 12}, {0, 0, 0, 0, 1024}, {20, 10, 12, 0, 20}, {20, 10, 12, 16, 16}};
  for (const auto& c : cases) {
    BakeDir dir;
    std::string nodes = kUv;
    std::string inputs = In("diffuse_roughness", "float", "upv");
    if (c.w) {
      Write_flat_png(dir / "in.png", c.w, c.h, 2, {1, 2, 3});
      nodes += "  <image name=\"img\" type=\"color3\">\n" + Val("file", "filename", "in.png") + "  </image>\n";
      // The image feeds a different slot than upv does, and its size still sets the side of the
      // maps.
      inputs += In("specular_color", "color3", "img");
    }
    BakeMaterial m(dir, "m.mtlx", Mtlx_doc(nodes, inputs));
    brim::MtlxBakeOptions o = Options(dir, c.default_size);
    o.max_size = c.max_size;
    // Keeps the image slot from becoming a reference, so its resolution has to count for the bake.
    o.allow_references = 0;
    BakeRun run(m.material, &o);
    ASSERT_EQ(run.ok, 1) << run.error;
    // Maps are square even for a 20 by 10 input, so the count is 20 * 20 = 400. The product is
    // formed in 64 bits.
    EXPECT_EQ(run.result.texel_count, uint64_t{c.side} * c.side) << c.w << " " << c.default_size;
  }
}

TEST(MtlxBakeRecords, SameMapsAtEveryWorkerCount) {
  BakeDir dir;
  const std::string nodes = kUv + "  <combine3 name=\"col\" type=\"color3\">\n" + In("in1", "float", "sep", "outx") +
                            In("in2", "float", "upv") + Val("in3", "float", "0.5") + "  </combine3>\n";
  BakeMaterial m(dir, "m.mtlx", Mtlx_doc(nodes, In("base_color", "color3", "col") + In("coat_roughness", "float", "upv") +
                                                    Val("coat", "float", "1")));
  // A side of 300 gives the PNG writer 38 strips of up to 8 rows, so there is work to share
  // between workers.
  brim::MtlxBakeOptions o = Options(dir, 300);
  BakeRun all(m.material, &o);
  ASSERT_EQ(all.ok, 1);
  std::vector<std::string> bytes;
  const std::string folder = fs::path(all.result.tiles[0].material.base_color_texture).parent_path().string();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting makes the comparison, and the order of failures,
  // repeatable.
  std::sort(names.begin(), names.end());
  // The bytes are read before the second run because that run writes to the same folder.
  for (const std::string& n : names) bytes.push_back(Mtlx_read_bytes(folder + "/" + n));
  // Without force the second run could take the finished maps from the cache, and the test would
  // compare the files with themselves.
  o.force = 1;
  const int32_t old = brim::Parallel_set_serial(1);
  BakeRun one(m.material, &o);
  // Restored before the assertions, so a failure can't leave later tests running serially.
  brim::Parallel_set_serial(old);
  ASSERT_EQ(one.ok, 1);
  // Each file found in the folder is compared, so whatever lies beside the maps must also be the
  // same for both worker counts.
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(Mtlx_read_bytes(folder + "/" + names[i]), bytes[i]) << names[i];
  }
}

}  // namespace
}  // namespace brim_test

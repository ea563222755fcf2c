// Image texture nodes and packed images: the "image" node's inputs, colour
// spaces, UDIM paths, cache names and the cache file's reuse rule. The
// content hash is checked against the Python port packed_hash_oracle.py
// (its output is fixtures/packed_hash.txt).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "blend/shader_image/shader_image.h"
#include "runtime/fileio/fileio.h"
#include "runtime/os/os.h"
#include "../blend_shader/shader_trees.h"
#include "support/scratch_cleanup.h"

namespace brim_blend {
namespace {

namespace fs = std::filesystem;
using test::kColor;
using test::kFloat;
using test::kVector;
using test::Sock;
using test::Tree;

::testing::Environment* const kScratch =
    brim::test::RemoveScratchAtExit(testing::TempDir(), "blend_img_" + std::to_string(brim::Os_process_id()) + "_");

// Returns a path under the prefix that kScratch removes at exit, with the process id keeping
// parallel runs apart. Leftovers are deleted but the folder is not created, so a test that needs
// it before the first packed write has to make it. The error_code overload keeps a failed removal
// from throwing.
std::string Scratch(const std::string& name) {
  const std::string root = testing::TempDir() + "blend_img_" + std::to_string(brim::Os_process_id()) + "_" + name;
  std::error_code ec;
  fs::remove_all(root, ec);
  return root;
}

// Binary mode keeps Windows from translating line ends, which would break the byte comparisons. A
// file that cannot be opened reads as an empty string.
std::string Read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Output 0 is Color and output 1 is Alpha. The image index is stored as given, so tests can pass
// -1 or an index past the end to get a node without a usable image.
int32_t Image_node(Tree& t, int32_t image) {
  const int32_t n = t.node("ShaderNodeTexImage", {Sock("Vector", kVector, {0, 0, 0})},
                           {Sock("Color", kColor, {0, 0, 0, 1}), Sock("Alpha", kFloat, {1})});
  t[n].image = image;
  return n;
}

// Sets the file path and the resolved path to the same value and returns the new image's index. An
// empty path makes an image without a file, which the translator replaces by its generated colour.
int32_t Add_image(BlendScene& s, const std::string& name, const std::string& path, const std::string& colorspace = "sRGB") {
  BlendImage im;
  im.name = name;
  im.filepath = path;
  im.resolved_path = path;
  im.colorspace = colorspace;
  s.images.push_back(im);
  return static_cast<int32_t>(s.images.size() - 1);
}

// Returns the first input of that name, or null. The pointer leads into the node's own list, so it
// must not be used after the translator has evaluated further outputs, which may move its nodes.
const EmittedInput* Input(const EmittedNode& n, const char* name) {
  for (const EmittedInput& in : n.inputs)
    if (in.name == name) return &in;
  return nullptr;
}

// Each test that uses this path adds a single tree to its scene, so one entry for tree 0 is
// enough.
TreePath Root() { return TreePath{{0, -1}}; }

// Matching ignores case but not spaces: "SRGB" is srgb_texture, while "srgb " with a trailing
// space falls through to lin_rec709 like any unknown name. An empty name counts as sRGB.
TEST(BlendImageColorspace, TableWhateverTheCase) {
  const std::pair<const char*, const char*> rows[] = {
      {"", "srgb_texture"},           {"sRGB", "srgb_texture"},         {"SRGB", "srgb_texture"},
      {"Filmic sRGB", "srgb_texture"}, {"AgX Base sRGB", "srgb_texture"}, {"Khronos PBR Neutral sRGB", "srgb_texture"},
      {"Non-Color", "lin_rec709"},    {"NON-COLOR", "lin_rec709"},      {"Linear Rec.709", "lin_rec709"},
      {"Raw", "lin_rec709"},          {"XYZ", "lin_rec709"},            {"AgX Log", "lin_rec709"},
      {"ACEScg", "acescg"},           {"Linear ACEScg", "acescg"},      {"ACES2065-1", "aces2065-1"},
      {"Linear ACES", "aces2065-1"},  {"Display P3", "srgb_displayp3"}, {"sRGB DisplayP3", "srgb_displayp3"},
      {"Linear Display P3", "lin_displayp3"}, {"Linear Rec.2020", "lin_rec709"}, {"Rec.2020", "lin_rec709"},
      {"Something Else", "lin_rec709"}, {"srgb ", "lin_rec709"},
  };
  for (const auto& [blender, mtlx] : rows) EXPECT_EQ(BlendColorspace_to_mtlx(blender), mtlx) << blender;
}

TEST(BlendImageTexture, ColorAndAlphaShareOneImageNode) {
  BlendScene s;
  Tree t = test::Add_tree(&s, "m");
  const int32_t img = Image_node(t, Add_image(s, "wood", "/tex/wood.png", "Non-Color"));
  t[img].extension = 3;
  BlendShaderTranslator tr(&s, nullptr);
  // The order of these calls matters: colour first, then alpha, then colour again. The last call
  // must return the node made by the first, and the alpha must read from that node too, so the
  // counts below stay at one.
  const ShaderValue c = tr.evaluate_output(Root(), img, 0);
  const ShaderValue a = tr.evaluate_output(Root(), img, 1);
  const ShaderValue c2 = tr.evaluate_output(Root(), img, 0);
  // Type 3 is a colour and type 1 a single float.
  EXPECT_EQ(c.type, 3);
  EXPECT_EQ(a.type, 1);
  EXPECT_EQ(c2.node, c.node);
  int images = 0, texcoords = 0, extracts = 0;
  for (const EmittedNode& n : tr.nodes) {
    if (n.category == "image") {
      ++images;
      // The node is read with four channels even though the first request was for colour only, so
      // that a later alpha request can use it.
      EXPECT_EQ(n.type, "color4");
      ASSERT_NE(Input(n, "file"), nullptr);
      EXPECT_EQ(Input(n, "file")->type, "filename");
      EXPECT_EQ(Input(n, "file")->value, "/tex/wood.png");
      EXPECT_EQ(Input(n, "file")->colorspace, "lin_rec709");
      EXPECT_EQ(Input(n, "uaddressmode")->value, "mirror");
      EXPECT_EQ(Input(n, "vaddressmode")->value, "mirror");
      EXPECT_EQ(Input(n, "filtertype"), nullptr);
      ASSERT_NE(Input(n, "texcoord"), nullptr);
      // Opaque magenta, the value that the node gives where the file cannot be read.
      EXPECT_EQ(Input(n, "default")->values, (std::vector<float>{1, 0, 1, 1}));
      std::vector<std::string> order;
      for (const EmittedInput& in : n.inputs) order.push_back(in.name);
      // The order of the inputs is part of the expected output, not just their presence.
      EXPECT_EQ(order, (std::vector<std::string>{"file", "texcoord", "uaddressmode", "vaddressmode", "default"}));
    }
    if (n.category == "texcoord") ++texcoords;
    if (n.category == "extract") {
      ++extracts;
      // Channels count from 0, so index 3 is the alpha of the color4 value.
      EXPECT_EQ(Input(n, "index")->values, (std::vector<float>{3}));
    }
  }
  EXPECT_EQ(images, 1);
  // With the Vector input unlinked the translator adds one texcoord node of its own, shared by all
  // three requests.
  EXPECT_EQ(texcoords, 1);
  EXPECT_EQ(extracts, 1);
  EXPECT_TRUE(tr.warnings.empty());
}

// The last row shows that an extension value outside the known ones falls back to "periodic". Each
// mode is tried with three interpolation values to show that neither setting affects the other.
TEST(BlendImageTexture, AddressModesAndFilter) {
  const std::pair<int32_t, const char*> modes[] = {{0, "periodic"}, {1, "clamp"}, {2, "constant"}, {3, "mirror"}, {7, "periodic"}};
  for (const auto& [extension, mode] : modes)
    for (int32_t interpolation : {0, 1, 2}) {
      BlendScene s;
      Tree t = test::Add_tree(&s, "m");
      const int32_t img = Image_node(t, Add_image(s, "w", "/w.png"));
      t[img].extension = extension;
      t[img].interpolation = interpolation;
      BlendShaderTranslator tr(&s, nullptr);
      (void)tr.evaluate_output(Root(), img, 0);
      for (const EmittedNode& n : tr.nodes) {
        if (n.category != "image") continue;
        EXPECT_EQ(Input(n, "uaddressmode")->value, mode);
        EXPECT_EQ(Input(n, "vaddressmode")->value, mode);
        const EmittedInput* f = Input(n, "filtertype");
        // Only interpolation 1 writes a filter type. For 0 and 2 the input must be absent, not
        // present with some default value.
        EXPECT_EQ(f != nullptr, interpolation == 1);
        if (f) {
          EXPECT_EQ(f->value, "closest");
        }
      }
    }
}

TEST(BlendImageTexture, LinkedVectorFeedsTexcoord) {
  BlendScene s;
  Tree t = test::Add_tree(&s, "m");
  const int32_t img = Image_node(t, Add_image(s, "w", "/w.png"));
  const int32_t tc = t.texcoord();
  t.link(tc, Tree::kUV, img, 0);
  // A projection other than flat is not translated. The image still uses the linked coordinates,
  // and a warning says so.
  t[img].projection = 1;
  BlendShaderTranslator tr(&s, nullptr);
  (void)tr.evaluate_output(Root(), img, 0);
  const EmittedNode* image = nullptr;
  int texcoords = 0;
  for (const EmittedNode& n : tr.nodes) {
    if (n.category == "image") image = &n;
    if (n.category == "texcoord") ++texcoords;
  }
  ASSERT_NE(image, nullptr);
  const EmittedInput* uv = Input(*image, "texcoord");
  ASSERT_NE(uv, nullptr);
  // The linked coordinates reach the image through a two-channel conversion.
  const EmittedNode* feeder = nullptr;
  // A linked input stores the name of its source node, not an index, so the feeder is found by
  // name.
  for (const EmittedNode& n : tr.nodes)
    if (n.name == uv->node) feeder = &n;
  ASSERT_NE(feeder, nullptr);
  EXPECT_EQ(feeder->type, "vector2");
  EXPECT_EQ(texcoords, 1);  // the linked node's own, no default one
  EXPECT_NE(tr.warnings.find("image 'w': box/sphere/tube projection treated as flat UV"), std::string::npos);
}

// Three ways to have no image file: no image at all (-1), an index past the end (5, with one image
// in the scene), and an image with an empty path. The first two give black with an alpha of 1, the
// third gives the generated colour.
TEST(BlendImageTexture, MissingAndGeneratedImages) {
  BlendScene s;
  Tree t = test::Add_tree(&s, "m");
  const int32_t none = Image_node(t, -1);
  const int32_t bad = Image_node(t, 5);
  const int32_t gen = Image_node(t, Add_image(s, "paint", ""));
  // Index 0 is "paint", the only image added to this scene.
  s.images[0].gen_color[0] = 0.8f;
  s.images[0].gen_color[1] = 0.2f;
  s.images[0].gen_color[2] = 0.2f;
  BlendShaderTranslator tr(&s, nullptr);
  const ShaderValue c = tr.evaluate_output(Root(), none, 0);
  const ShaderValue a = tr.evaluate_output(Root(), none, 1);
  EXPECT_TRUE(c.is_constant);
  EXPECT_EQ(c.type, 3);
  EXPECT_EQ(c.value[0] + c.value[1] + c.value[2], 0.0f);
  EXPECT_TRUE(a.is_constant);
  EXPECT_EQ(a.value[0], 1.0f);
  (void)tr.evaluate_output(Root(), bad, 0);
  const ShaderValue g = tr.evaluate_output(Root(), gen, 0);
  EXPECT_TRUE(g.is_constant);
  EXPECT_FLOAT_EQ(g.value[0], 0.8f);
  EXPECT_FLOAT_EQ(g.value[1], 0.2f);
  // Constants need no graph nodes, so not even a default texcoord node may be left behind.
  EXPECT_TRUE(tr.nodes.empty());
  EXPECT_NE(tr.warnings.find("image texture node '" + t[none].name + "' has no image (black)\n"), std::string::npos);
  EXPECT_NE(tr.warnings.find("image texture node '" + t[bad].name + "' has no image (black)\n"), std::string::npos);
  // The message names only the first colour component, with six decimals.
  EXPECT_NE(tr.warnings.find("image 'paint' has no file (generated/unsaved): colour 0.800000\n"), std::string::npos);
}

TEST(BlendImageTexture, PathComesFromListThenCallbackThenImage) {
  BlendScene s;
  Add_image(s, "a", "/own/a.png");
  Add_image(s, "b", "/own/b.png");
  // One entry for two images, so image 0 comes from the list and image 1 has to fall through to
  // the callback.
  std::vector<std::string> listed = {"/listed/a.png"};
  ImagePathContext ctx;
  ctx.paths = &listed;
  ctx.resolve = [](std::string* out, void*, int32_t i) { *out = "/cb/" + std::to_string(i); };
  BlendShaderTranslator tr(&s, &ctx);
  EXPECT_EQ(tr.image_file_path(0), "/listed/a.png");
  EXPECT_EQ(tr.image_file_path(1), "/cb/1");
  // An index outside the scene's images gives an empty path before the callback is asked;
  // otherwise this would be "/cb/2".
  EXPECT_EQ(tr.image_file_path(2), "");
  EXPECT_EQ(tr.image_file_path(-1), "");
  // With neither list nor callback in the context, the image's own resolved path is used.
  ImagePathContext plain;
  BlendShaderTranslator own(&s, &plain);
  EXPECT_EQ(own.image_file_path(1), "/own/b.png");
  // Looking up a path uses up no node name, so the count still starts at 0.
  EXPECT_EQ(own.next_node_name(), "b0");
  EXPECT_EQ(own.next_node_name(), "b1");
}

// For a tiled image (source 6) a tile number in the file name becomes "<UDIM>". The rows fix the
// limits: folder names are left alone, only the first number is replaced, 2001 is no tile number,
// digits inside a longer number such as 21001 do not count, and a path that already holds a token
// stays as it is. With source 1 every path is returned unchanged.
TEST(BlendImagePath, UdimTokens) {
  const std::pair<const char*, const char*> rows[] = {
      {"/tex/wood_1001.png", "/tex/wood_<UDIM>.png"},
      {"/tex/tile21001.png", "/tex/tile21001.png"},
      {"/tex/wood_2001.png", "/tex/wood_2001.png"},
      {"/tex/bark.1001.png", "/tex/bark.<UDIM>.png"},
      {"/1001/bark.png", "/1001/bark.png"},
      {"C:\\t\\a_1001_1002.png", "C:\\t\\a_<UDIM>_1002.png"},
      {"/tex/bark.<UVTILE>.png", "/tex/bark.<UVTILE>.png"},
      {"/tex/1001<UDIM>.png", "/tex/1001<UDIM>.png"},
      {"1099", "<UDIM>"},
  };
  for (const auto& [in, out] : rows) {
    BlendImage im;
    im.resolved_path = in;
    im.source = 6;
    EXPECT_EQ(BlendImage_resolve_path(im, ""), out) << in;
    im.source = 1;
    EXPECT_EQ(BlendImage_resolve_path(im, ""), in) << in;
  }
}

// Byte i is (i * 131 + i / 128) modulo 256, so byte 2 is 262 - 256 = 6. The shift term keeps the
// data from repeating every 256 bytes: byte 0 is 0 but byte 256 is 2. The hashes in the fixture
// belong to these bytes, so a change here means writing the fixture again.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + (i >> 7));
  return v;
}

TEST(BlendImagePacked, HashAgreesWithPythonPort) {
  std::ifstream f(std::string(BRIM_BLEND_MATERIALS_FIXTURES) + "/packed_hash.txt");
  ASSERT_TRUE(f.good());
  uint64_t size = 0;
  std::string hex;
  int rows = 0;
  // Each row is a byte count and the expected hash as 16 hex digits, lower case and padded with
  // zeros.
  while (f >> size >> hex) {
    const std::vector<uint8_t> data = Pattern(size);
    char got[17];
    std::snprintf(got, sizeof got, "%016llx", static_cast<unsigned long long>(BlendImage_packed_hash(data.data(), size)));
    EXPECT_EQ(got, hex) << size;
    ++rows;
  }
  // An empty or unreadable list would skip the loop and pass, so at least one row is required.
  EXPECT_GT(rows, 0);
}

// The prefix of a cache file name is the low 32 bits of the 64-bit hash: 0x0123456789abcdef would
// give "89abcdef".
std::string Hex8(const std::vector<uint8_t>& d) {
  char b[9];
  std::snprintf(b, sizeof b, "%08x", static_cast<uint32_t>(BlendImage_packed_hash(d.data(), d.size())));
  return b;
}

// Begins with the two bytes by which the tests mark PNG data. The salt goes in the middle, at n /
// 2, so short buffers with different salts get different hashes, while in a large buffer the
// middle lies outside the hashed part.
std::vector<uint8_t> Png_bytes(size_t n, uint8_t salt) {
  std::vector<uint8_t> d = Pattern(n);
  d[0] = 0x89;
  d[1] = 'P';
  d[n / 2] = salt;
  return d;
}

// The name is the last part of the packed path, or of the file path if the packed path is empty,
// or else the image's name. "x/" ends in an empty part, so it falls back to "img". A name without
// an extension gets one from the leading bytes, or ".bin" if they are not recognised. Characters
// not allowed in file names each become "_", so "|<" turns into "__".
TEST(BlendImagePacked, NamesAndExtensions) {
  const std::string cache = Scratch("names");
  struct Row {
    std::vector<uint8_t> data;
    const char* packed_path;
    const char* filepath;
    const char* expect_name;
  };
  std::vector<uint8_t> jpg = {0xFF, 0xD8, 1, 2};
  std::vector<uint8_t> exr = {'v', '/', 1, 2, 3};
  std::vector<uint8_t> short_png = {0x89, 'P', 1, 2, 3, 4, 5, 6};  // 8 bytes: not enough for ".png"
  const Row rows[] = {
      {Png_bytes(64, 1), "//textures/bark", "", "bark.png"},
      {jpg, "", "//a\\b\\photo", "photo.jpg"},
      {exr, "", "", "img.exr"},
      {short_png, "x/", "", "img.bin"},
      {Png_bytes(64, 2), "we:ird*na?me|<1>\".png", "", "we_ird_na_me__1__.png"},
  };
  for (const Row& r : rows) {
    BlendImage im;
    im.name = "img";
    im.filepath = r.filepath;
    im.packed.push_back({0, r.data.data(), static_cast<int64_t>(r.data.size()), r.packed_path});
    const std::string p = BlendImage_write_packed(im, 0, cache);
    EXPECT_EQ(p, cache + "/" + Hex8(r.data) + "_" + r.expect_name);
    EXPECT_EQ(Read_all(p), std::string(r.data.begin(), r.data.end()));
  }
  BlendImage im;
  im.packed.push_back({0, jpg.data(), 4, "a.jpg"});
  // An empty cache folder and a packed index outside the list both give an empty path.
  EXPECT_EQ(BlendImage_write_packed(im, 0, ""), "");
  EXPECT_EQ(BlendImage_write_packed(im, 1, cache), "");
  EXPECT_EQ(BlendImage_write_packed(im, -1, cache), "");
  // No cache folder: the image's own path.
  im.resolved_path = "/own/a.jpg";
  EXPECT_EQ(BlendImage_resolve_path(im, ""), "/own/a.jpg");
}

TEST(BlendImagePacked, TiledImageWritesEveryTile) {
  const std::string cache = Scratch("tiles");
  const std::vector<uint8_t> t1 = Png_bytes(100, 1), t2 = Png_bytes(100, 2);
  BlendImage im;
  im.name = "bark";
  im.source = 6;
  im.resolved_path = "/own/bark.1001.png";
  im.packed.push_back({1001, t1.data(), 100, "bark.1001.png"});
  im.packed.push_back({1002, t2.data(), 100, "bark.1002.png"});
  // The resolved path takes its prefix from the first tile and has the token in place of the tile
  // number. Resolving also writes the files, which the next checks look for.
  EXPECT_EQ(BlendImage_resolve_path(im, cache), cache + "/" + Hex8(t1) + "_bark.<UDIM>.png");
  EXPECT_TRUE(fs::exists(cache + "/" + Hex8(t1) + "_bark.1001.png"));
  // Every tile under the first tile's prefix, so that "<UDIM>" reaches it.
  EXPECT_TRUE(fs::exists(cache + "/" + Hex8(t1) + "_bark.1002.png"));
  EXPECT_EQ(Read_all(cache + "/" + Hex8(t1) + "_bark.1002.png"), std::string(t2.begin(), t2.end()));
  EXPECT_NE(Hex8(t1), Hex8(t2));
  // Tile numbers replace a four-character part or are added; tile 0 is 1001.
  BlendImage one;
  one.source = 6;
  one.packed.push_back({1003, t1.data(), 100, "wood.png"});
  one.packed.push_back({0, t2.data(), 100, "wood.1001.png"});
  // "wood.png" has no tile number, so 1003 is inserted before the extension.
  EXPECT_EQ(BlendImage_write_packed(one, 0, cache), cache + "/" + Hex8(t1) + "_wood.1003.png");
  EXPECT_EQ(BlendImage_write_packed(one, 1, cache), cache + "/" + Hex8(t1) + "_wood.1001.png");
}

// The cache name samples only the ends of the data; a change in the middle
// must still reach the cache file, and an unchanged file stays as it was.
TEST(BlendImagePacked, CacheFileReusedOnlyWhenBytesAgree) {
  const std::string cache = Scratch("reuse");
  std::vector<uint8_t> data = Png_bytes(300000, 7);
  BlendImage im;
  im.name = "big";
  im.packed.push_back({0, data.data(), static_cast<int64_t>(data.size()), "big.png"});
  const std::string p = BlendImage_write_packed(im, 0, cache);
  ASSERT_FALSE(p.empty());
  // Whole seconds: file systems keep coarser times than the clock gives.
  const fs::file_time_type old_time =
      std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(48));
  // The file is dated two days back, so any new write would show as a changed time.
  fs::last_write_time(p, old_time);
  EXPECT_EQ(BlendImage_write_packed(im, 0, cache), p);
  EXPECT_EQ(fs::last_write_time(p), old_time);  // not written again

  data[150000] ^= 0x5A;  // beyond both hashed stretches
  // Checks the premise of the next step: the eight digits after the folder and its slash still
  // equal the new hash, so the changed data maps to the same file name.
  ASSERT_EQ(Hex8(data), p.substr(cache.size() + 1, 8));
  // The packed entry points at the bytes in data instead of holding a copy, so this call sees the
  // change. Same path, different bytes: the file must be written again.
  EXPECT_EQ(BlendImage_write_packed(im, 0, cache), p);
  EXPECT_EQ(Read_all(p), std::string(data.begin(), data.end()));
}

TEST(BlendImagePacked, LinkInTheCachesPlaceIsNotWrittenThrough) {
  const std::string cache = Scratch("link");
  // Scratch only clears the path, and the link has to be in place before the first packed write,
  // so the folder is made here.
  ASSERT_EQ(brim::BrimPath_create_directories(cache.c_str()), 1);
  const std::vector<uint8_t> data = Png_bytes(64, 3);
  const std::string target = cache + "/victim.txt";
  { std::ofstream(target) << "keep me"; }
  // This is the name the packed image will get, worked out in advance so that the link sits
  // exactly there.
  const std::string place = cache + "/" + Hex8(data) + "_x.png";
  std::error_code ec;
  fs::create_symlink(target, place, ec);
  // Some systems do not let an ordinary user create symbolic links; the test is then skipped.
  if (ec) GTEST_SKIP() << "symbolic links unavailable: " << ec.message();
  BlendImage im;
  im.resolved_path = "/own/x.png";
  im.packed.push_back({0, data.data(), 64, "x.png"});
  // The write is refused with an empty path. The target keeps its text and the link itself is not
  // replaced by a file.
  EXPECT_EQ(BlendImage_write_packed(im, 0, cache), "");
  EXPECT_EQ(Read_all(target), "keep me");
  EXPECT_TRUE(fs::is_symlink(place));
  // A link that names a file with the very same bytes is no reason to trust it.
  { std::ofstream(target, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), 64); }
  EXPECT_EQ(BlendImage_write_packed(im, 0, cache), "");
  // The resolve falls back to the image's own path.
  EXPECT_EQ(BlendImage_resolve_path(im, cache), "/own/x.png");
}

}  // namespace
}  // namespace brim_blend

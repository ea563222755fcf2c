// Image inputs: the decode curve chosen from the file, and one record per
// distinct key.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "materialx/translate/translate.h"
#include "mtlx_test_util.h"
#include "translate/translate_test_util.h"

using namespace brim_mtlx;

namespace {

// The signature and IHDR chunk of a PNG of the given depth and colour
// type: the 26 bytes the probe reads, then a few more.
std::string Png_head(int depth, int colour) {
  // The explicit lengths here and below matter most where the bytes contain zeros, since a plain
  // literal would end at the first one.
  std::string s("\x89PNG\r\n\x1a\n", 8);
  // The chunk length is big-endian and counts only the 13 data bytes, not the chunk name or the
  // CRC.
  s += std::string("\0\0\0\x0d", 4) + "IHDR";
  s += std::string("\0\0\0\x04\0\0\0\x04", 8);
  // Depth lands at byte 24 and colour type at byte 25, after 8 bytes of signature, 8 of chunk
  // header and 8 of width and height.
  s += static_cast<char>(depth);
  s += static_cast<char>(colour);
  s += std::string("\0\0\0", 3);
  s += std::string("\0\0\0\0", 4);  // CRC, not checked by the probe
  return s;
}

}  // namespace

TEST(MtlxImageInput, AutoCurveFromTheFile) {
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("brim_mtlx_auto_" + std::to_string(brim_test::Mtlx_pid()));
  fs::create_directories(dir);
  const std::string base = dir.generic_string() + "/";
  struct File {
    const char* name;
    std::string bytes;
  } files[] = {{"grey8.png", Png_head(8, 0)},   {"greya8.png", Png_head(8, 4)}, {"rgb8.png", Png_head(8, 2)},
               {"rgba8.png", Png_head(8, 6)},   {"rgb16.png", Png_head(16, 2)}, {"short.png", Png_head(8, 0).substr(0, 25)},
               {"t.1001.png", Png_head(16, 6)}, {"t.1002.png", Png_head(8, 2)}};
  // The 25-byte file ends just before the colour type, so it stands for a header that can't be
  // read in full.
  for (const File& f : files) brim_test::Mtlx_write_bytes(base + f.name, f.bytes);
  struct Case {
    std::string path, space;
    int32_t curve;
  } cases[] = {
      {base + "grey8.png", "auto", 0},   {base + "greya8.png", "", 0},     {base + "rgb8.png", "auto", 1},
      {base + "rgba8.png", "auto", 1},   {base + "rgb16.png", "auto", 0},  {base + "short.png", "auto", 1},
      {base + "missing.png", "auto", 1}, {base + "t.<UDIM>.png", "auto", 0}, {base + "PHOTO.JPG", "auto", 1},
      {base + "a.jpeg", "", 1},          {base + "a.webp", "", 1},         {base + "a.bmp", "", 1},
      {base + "a.tga", "", 1},           {base + "a.exr", "auto", 0},      {base + "a.hdr", "", 0},
      {base + "noext", "", 0},           {base + "rgb8.png", "raw", 0},    {base + "a.exr", "sRGB", 1},
      {base + "grey8.png", "SRGB", 1},   {base + "a.jpg", "RAW", 0},
  };
  // An explicit space decides alone, in any case, and an empty one acts like "auto". Under "auto"
  // an 8-bit colour PNG gets curve 1, while grey or 16-bit ones get 0. A short or missing PNG
  // falls back to 1. The <UDIM> path gives 0, which matches tile 1001 at 16 bits and not tile 1002
  // at 8. Other formats go by extension, as those files are never written.
  for (const Case& c : cases) EXPECT_EQ(Mtlx_image_auto_transfer(c.path, c.space), c.curve) << c.path << " " << c.space;
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the test.
  fs::remove_all(dir, ec);
}

TEST(MtlxImageInput, RecordsAreSharedByKey) {
  ProgramBuilder b;
  MtlxImageInput a;
  a.path = "tex/albedo.png";
  a.transfer = 1;
  a.color_output = true;
  MtlxImageInput same = a;
  MtlxImageInput other_fallback = a;
  // The fallback and the address mode are part of the key, so a change in a single field needs its
  // own record.
  other_fallback.fallback[2] = 0.5f;
  MtlxImageInput other_mode = a;
  other_mode.v_mode = 1;
  EXPECT_EQ(Mtlx_image_register(&b, a), 0);
  EXPECT_EQ(Mtlx_image_register(&b, same), 0);
  EXPECT_EQ(Mtlx_image_register(&b, other_fallback), 1);
  EXPECT_EQ(Mtlx_image_register(&b, other_mode), 2);
  // Registering the first key again after two others still finds index 0, so the search covers
  // earlier records and not just the latest.
  EXPECT_EQ(Mtlx_image_register(&b, a), 0);
  EXPECT_EQ(b.images.size(), 3u);
}

using Ctx = brim_test::TranslateFixture;

TEST(MtlxImageInput, ImageNodesDecodeByColourSpaceAndType) {
  Ctx c;
  // The material's space applies to colour images whose own space is empty, which is why the third
  // case expects a matrix.
  c.m.colorspace = "acescg";
  const float fb[4] = {0, 0, 0, 1};
  struct Case {
    const char* type;
    const char* space;
    int32_t transfer;
    // Float and vector images carry data, so they get neither curve nor matrix whatever space is
    // named or inherited.
    bool matrix;
  } cases[] = {
      {"color3", "srgb_texture", 1, false}, {"color4", "Gamma22", 2, false}, {"color3", "", 0, true},
      {"float", "srgb_texture", 0, false},  {"vector3", "", 0, false},       {"color3", "lin_ap0", 0, true},
      {"color3", "my_space", 0, false},     {"color3", "MY_SPACE", 0, false},
  };
  for (const Case& k : cases) {
    const int32_t v = Mtlx_image_input(&c.ctx, "t.png", k.type, c.uv, fb, 1, 1, 0, k.space, false);
    // The result has four channels whatever the type, so callers must pick the channels they need.
    EXPECT_EQ(ProgramBuilder_channels(&c.b, v), 4) << k.type << " " << k.space;
    const ProgramInstr& in = c.b.instrs[v];
    EXPECT_EQ(in.op, k.matrix ? OP_MATRIX3 : OP_IMAGE) << k.type << " " << k.space;
    // A matrix is an instruction of its own after the image, so the image is then found through
    // its first source.
    const ProgramInstr& img = k.matrix ? c.b.instrs[in.src[0]] : in;
    ASSERT_EQ(img.op, OP_IMAGE);
    EXPECT_EQ(c.b.images[img.image].transfer, k.transfer) << k.type << " " << k.space;
  }
  // Notes are compared as exact text, so two spellings of one unknown name leave two notes, each
  // in the document's spelling.
  EXPECT_EQ(c.o.notes, (std::vector<std::string>{"unknown colorspace 'my_space' treated as linear",
                                                  "unknown colorspace 'MY_SPACE' treated as linear"}));
  // The same use twice is one record and one instruction.
  const size_t images = c.b.images.size();
  const int32_t a = Mtlx_image_input(&c.ctx, "t.png", "color3", c.uv, fb, 1, 1, 0, "srgb_texture", false);
  EXPECT_EQ(Mtlx_image_input(&c.ctx, "t.png", "color3", c.uv, fb, 1, 1, 0, "srgb_texture", false), a);
  EXPECT_EQ(c.b.images.size(), images);
  EXPECT_EQ(Mtlx_image_input(&c.ctx, "t.<UDIM>.png", "color3", c.uv, fb, 1, 1, 0, "raw", true) >= 0, true);
  // The path is new, so its record was appended and is the last one.
  EXPECT_TRUE(c.b.images.back().tiled);
  EXPECT_EQ(c.b.images.back().transfer, 0);
}

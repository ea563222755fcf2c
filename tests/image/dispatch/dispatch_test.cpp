// File dispatch by extension and the pixel-buffer entry points.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/dispatch/dispatch.h"
#include "image/png/png.h"
#include "image_test_util.h"

namespace brim {
namespace {

// Every test here writes its files into a scratch directory that is made before the test and
// deleted after it. Fixture files are copied there under chosen names, so that the extension alone
// decides which reader or writer the dispatch calls pick. The tests then compare exact error
// messages on failure, and pixel values or image headers on success. The buffer tests go through
// the same files and add layout, pixel type, row flip and channel count. Whatever a successful
// call returns is released in the test itself.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::Image_scratch_dir(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // A copy of an RGB fixture under another name.
  std::string Copy_fixture(const char* fixture, const std::string& name) const {
    // A name may hold a directory, as archive.old/photo does. Writing a file does not create its
    // parent directory, so that has to exist first.
    const std::string p = Path(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    test::Write_bytes(p, test::Read_bytes(test::Image_fixture(fixture)));
    return p;
  }
  // Set in SetUp and removed with all its contents in TearDown, so paths built from it are good
  // only inside one test.
  std::filesystem::path dir_;
};

// The message column doubles as the switch: null means the read must succeed and give the
// 9-pixel-wide, 3-channel fixture, otherwise the text must match exactly.
TEST_F(Dispatch, ExtensionTable) {
  struct Case {
    std::string name;
    int ok;
    const char* message;  // null: success
  };
  const std::string png = test::Image_fixture("rgb8.png");
  // The copies are made while this table is initialised, so every file exists before the loop
  // starts. In archive.old/photo the only dot belongs to the directory, which leaves the file
  // without an extension.
  const Case cases[] = {
      // A listed extension never falls back, even when the bytes are PNG.
      {Copy_fixture("rgb8.png", "photo.JPG"), 0, "Image_read: nanojpeg decode failed"},
      {Copy_fixture("rgb8.png", "photo.tga"), 0, "unsupported TGA image type"},
      // No extension, an empty one, or an unlisted one: the fallback chain.
      {Copy_fixture("rgb8.png", "archive.old/photo"), 1, nullptr},
      {Copy_fixture("rgb8.png", "image."), 1, nullptr},
      {Copy_fixture("rgb8.png", "x.dat"), 1, nullptr},
      {Copy_fixture("rgb8.png", "UPPER.PNG"), 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image im;
    EXPECT_EQ(Image_read(c.name.c_str(), &im), c.ok);
    if (c.message) {
      EXPECT_STREQ(Image_last_error(), c.message);
      // A refused read must leave an empty image, not a half-filled one.
      EXPECT_TRUE(Image_is_empty(&im));
    } else {
      EXPECT_EQ(im.width, 9u);
      EXPECT_EQ(im.channels, 3u);
    }
    Image_free(&im);
  }
  // Not a PNG under an unlisted name: every guess fails.
  const std::string junk = Path("junk.dat");
  // Sixty-four bytes of 7 cannot begin with the PNG signature. The same bytes are used twice:
  // under .dat they end in the general message, under .png in the PNG reader's own.
  test::Write_bytes(junk, std::vector<uint8_t>(64, 7));
  Image im;
  EXPECT_FALSE(Image_read(junk.c_str(), &im));
  EXPECT_STREQ(Image_last_error(), "Image_read: unsupported or failed image format");
  // A corrupt .png keeps the PNG reader's own message.
  const std::string bad = Path("bad.png");
  test::Write_bytes(bad, std::vector<uint8_t>(64, 7));
  EXPECT_FALSE(Image_read(bad.c_str(), &im));
  EXPECT_STREQ(Image_last_error(), "Image_read_png: invalid signature");
  EXPECT_FALSE(Image_read(nullptr, &im));
  EXPECT_STREQ(Image_last_error(), "Image_read: null pointer");
}

// The last pair is the UTF-8 form of an upper and a lower case e with acute. Their second bytes,
// 0x89 and 0xA9, differ only by 0x20, just as ASCII letters do, so folding by that bit without
// checking for a letter first would wrongly call them equal.
TEST_F(Dispatch, ExtEqualsIgnoresAsciiCaseOnly) {
  EXPECT_TRUE(Image_ext_equals("PnG", "png"));
  EXPECT_FALSE(Image_ext_equals("pngx", "png"));
  EXPECT_FALSE(Image_ext_equals("pn", "png"));
  EXPECT_FALSE(Image_ext_equals(nullptr, "png"));
  EXPECT_FALSE(Image_ext_equals("\xc3\x89", "\xc3\xa9"));
}

TEST_F(Dispatch, WriteChoosesByExtension) {
  Image im = test::Image_from_planes(1, 1, {1}, {0.5f}, {0}, {0.25f});
  struct Case {
    std::string name;
    uint32_t bits;
    const char* message;
  };
  // All five must fail before the successful writes below. The first two name known formats that
  // cannot hold 16 bits; out. has an empty extension, which counts as unsupported, while out has
  // none and gets a message of its own.
  const Case cases[] = {
      {Path("out.jpeg"), 16, "Image_write: JPG does not support 16-bit output in this API"},
      {Path("out.TGA"), 16, "Image_write: TGA stores 8 bits per channel"},
      {Path("out.webp"), 8, "Image_write: unsupported extension (use .png/.jpg/.jpeg/.tga/.hdr/.ico/.psd/.exr)"},
      {Path("out."), 8, "Image_write: unsupported extension (use .png/.jpg/.jpeg/.tga/.hdr/.ico/.psd/.exr)"},
      {Path("out"), 8, "Image_write: path has no extension"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Image_write(&im, c.name.c_str(), c.bits, 90));
    EXPECT_STREQ(Image_last_error(), c.message);
  }
  ASSERT_TRUE(Image_write(&im, Path("out.Png").c_str(), 16, 90)) << Image_last_error();
  Image back;
  ASSERT_TRUE(Image_read(Path("out.Png").c_str(), &back));
  EXPECT_EQ(back.bits, 16u);
  // The tolerance tells the depths apart: at 16 bits 0.5 comes back within 0.00001, while at 8
  // bits it would be 128 / 255 = 0.502, about 0.002 off.
  EXPECT_NEAR(back.rgb.y.data[0], 0.5f, 1e-4f);
  Image_free(&back);
  // The other writers are reached by their extensions too.
  for (const char* name : {"out.HDR", "out.rgbe", "out.ico", "out.tga"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Image_write(&im, Path(name).c_str(), 8, 90)) << Image_last_error();
    ASSERT_TRUE(Image_read(Path(name).c_str(), &back)) << Image_last_error();
    // Red is 1.0, a value both the 8-bit formats and the shared-exponent one can return within
    // this tight tolerance. The other channels would not survive all of them so closely.
    EXPECT_NEAR(back.rgb.x.data[0], 1.0f, 1e-6f);
    Image_free(&back);
  }
  Image_free(&im);
}

// The 2 x 1 image whose pixels are both (1, 0.5, 0, 0.25), in every layout.
TEST_F(Dispatch, ReadPixelsLayoutsOfTwoPixels) {
  Image im = test::Image_from_planes(2, 1, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0.25f, 0.25f});
  const std::string path = Path("two.png");
  // Sixteen bits keep 0.5 and 0.25 close enough for the 1e-4 float comparison further down.
  ASSERT_TRUE(Image_write_png(&im, path.c_str(), 16));
  Image_free(&im);
  struct Case {
    uint32_t layout;
    std::vector<uint8_t> bytes;
  };
  // The four channels are 255, 128, 0 and 64 as bytes, since 127.5 and 63.75 round up. Layouts 1
  // to 6 are interleaved and 7 to 10 hold one plane after another. The single channel of layout 1
  // is red itself, not a weighted grey, which would be below 255.
  const Case cases[] = {
      {1, {255, 255}},
      {2, {255, 64, 255, 64}},
      {3, {255, 128, 0, 255, 128, 0}},
      {4, {0, 128, 255, 0, 128, 255}},
      {5, {255, 128, 0, 64, 255, 128, 0, 64}},
      {6, {0, 128, 255, 64, 0, 128, 255, 64}},
      {7, {255, 255, 128, 128, 0, 0}},
      {8, {0, 0, 128, 128, 255, 255}},
      {9, {255, 255, 128, 128, 0, 0, 64, 64}},
      {10, {0, 0, 128, 128, 255, 255, 64, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    void* px = nullptr;
    int32_t w, h, ch;
    ASSERT_TRUE(Image_read_pixels(path.c_str(), c.layout, kPixelU8, 0, &px, &w, &h, &ch)) << Image_last_error();
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(ch, static_cast<int32_t>(PixelLayout_channels(c.layout)));
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(px), static_cast<uint8_t*>(px) + c.bytes.size()), c.bytes);
    Image_free_pixels(px);
  }
  void* px = nullptr;
  int32_t w, h, ch;
  ASSERT_TRUE(Image_read_pixels(path.c_str(), 9, kPixelF32, 0, &px, &w, &h, &ch));
  const float* f = static_cast<float*>(px);
  // Layout 9 again, now as floats: two reds, two greens, two blues, two alphas.
  const float want[8] = {1, 1, 0.5f, 0.5f, 0, 0, 0.25f, 0.25f};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(f[i], want[i], 1e-4f) << i;
  Image_free_pixels(px);
  // Layout 11 is one past the last in the table. Each of the three refusals spoils one argument
  // only, so that its message is certain to come from that check.
  EXPECT_FALSE(Image_read_pixels(path.c_str(), 11, kPixelU8, 0, &px, &w, &h, &ch));
  EXPECT_STREQ(Image_last_error(), "Image_read_pixels: unsupported pixel layout");
  EXPECT_FALSE(Image_read_pixels(path.c_str(), 5, 3, 0, &px, &w, &h, &ch));
  EXPECT_STREQ(Image_last_error(), "Image_read_pixels: unsupported pixel type");
  EXPECT_FALSE(Image_read_pixels(path.c_str(), 5, 1, 0, nullptr, &w, &h, &ch));
  EXPECT_STREQ(Image_last_error(), "Image_read_pixels: null pointer");
}

TEST_F(Dispatch, FlipReversesRowsInEveryLayout) {
  // 2 x 3 grey ramp: row y holds y*10 + x.
  std::vector<uint8_t> src;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) src.insert(src.end(), {uint8_t(y * 10 + x), 0, 0, 255});
  const std::string path = Path("rows.png");
  ASSERT_TRUE(Image_write_png_rgba8(path.c_str(), 2, 3, src.data(), 0));
  for (uint32_t layout : {1u, 5u, 9u}) {
    SCOPED_TRACE(layout);
    void* px = nullptr;
    int32_t w, h, ch;
    ASSERT_TRUE(Image_read_pixels(path.c_str(), layout, kPixelU8, 1, &px, &w, &h, &ch));
    const uint8_t* p = static_cast<uint8_t*>(px);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 2; ++x) {
        // In planar layout 9 red fills the first 6 bytes, so the channel count must not enter the
        // index. In the interleaved layouts red repeats every ch bytes.
        const int at = layout == 9 ? y * 2 + x : (y * 2 + x) * ch;
        EXPECT_EQ(p[at], (2 - y) * 10 + x);
      }
    Image_free_pixels(px);
  }
  // Writing with flip: destination row y reads source row 2 - y.
  const std::string flipped = Path("flipped.png");
  ASSERT_TRUE(Image_write_pixels(flipped.c_str(), src.data(), 2, 3, kPixelRgba, kPixelU8, 1, 8, 90));
  uint8_t* back = nullptr;
  int32_t w, h, ch;
  // Read back without a flip, so the reversal seen here comes from the writer alone: the rows
  // start with 20, 10 and 0.
  ASSERT_TRUE(Image_load_u8(flipped.c_str(), 1, 0, &back, &w, &h, &ch));
  EXPECT_EQ(ch, 1);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(back[y * 2], (2 - y) * 10);
  Image_free_pixels(back);
}

TEST_F(Dispatch, LoadU8ChannelsFollowTheRequest) {
  const std::string path = test::Image_fixture("rgba8.png");
  for (uint32_t desired : {0u, 1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(desired);
    uint8_t* px = nullptr;
    int32_t w, h, ch;
    ASSERT_TRUE(Image_load_u8(path.c_str(), desired, 0, &px, &w, &h, &ch)) << Image_last_error();
    // A request of 0 means the file's own channel count, which is 4 for this fixture.
    EXPECT_EQ(ch, desired == 0 ? 4 : static_cast<int32_t>(desired));
    EXPECT_EQ(w, 9);
    Image_free_pixels(px);
  }
  uint8_t* px = reinterpret_cast<uint8_t*>(&px);
  int32_t w, h, ch;
  EXPECT_FALSE(Image_load_u8(path.c_str(), 5, 0, &px, &w, &h, &ch));
  EXPECT_STREQ(Image_last_error(), "Image_load_u8: desired_channels must be in [0,4]");
  float* pf = nullptr;
  EXPECT_FALSE(Image_load_f32(path.c_str(), 5, 0, &pf, &w, &h, &ch));
  EXPECT_STREQ(Image_last_error(), "Image_load_f32: desired_channels must be in [0,4]");
  ASSERT_TRUE(Image_load_f32(path.c_str(), 3, 0, &pf, &w, &h, &ch));
  EXPECT_EQ(ch, 3);
  Image_free_pixels(pf);
}

TEST_F(Dispatch, AlphaPlaneOfRgbaAtBothDepthsRefusesRgb) {
  for (const char* f : {"rgba8.png", "rgba16.png"}) {
    SCOPED_TRACE(f);
    const std::string path = test::Image_fixture(f);
    FloatArray plane{};
    uint32_t w, h, ch, bits;
    ASSERT_TRUE(Image_read_alpha_plane(path.c_str(), &plane, &w, &h, &ch, &bits)) << Image_last_error();
    EXPECT_EQ(ch, 4u);
    EXPECT_EQ(bits, std::strcmp(f, "rgba8.png") == 0 ? 8u : 16u);
    Image full;
    ASSERT_TRUE(Image_read(path.c_str(), &full));
    ASSERT_EQ(plane.count, uint64_t{w} * h);
    // Equality is exact because the alpha-only read must scale samples just as the full read does,
    // at 8 and at 16 bits.
    for (uint64_t i = 0; i < plane.count; ++i) ASSERT_EQ(plane.data[i], full.alpha.data[i]);
    Image_free(&full);
    PodArray_free(AsPod(&plane));
  }
  FloatArray plane{};
  uint32_t w, h, ch, bits;
  EXPECT_FALSE(Image_read_alpha_plane(test::Image_fixture("rgb8.png").c_str(), &plane, &w, &h, &ch, &bits));
  EXPECT_STREQ(Image_last_error(), "Image_read_alpha_plane: unsupported PNG alpha layout");
  // The refusal leaves the array empty, so there is nothing to free and it can be passed to the
  // next call.
  EXPECT_EQ(plane.data, nullptr);
  // Anything but .png goes through the full read.
  const std::string dat = Copy_fixture("greyalpha8.png", "ga.dat");
  ASSERT_TRUE(Image_read_alpha_plane(dat.c_str(), &plane, &w, &h, &ch, &bits));
  EXPECT_EQ(ch, 2u);
  PodArray_free(AsPod(&plane));
}

TEST_F(Dispatch, WritePixelsWideRgba8GoesThroughTheGeneralPath) {
  // This width does not fit in 16 bits; cut to them it would become 4464, which the width check
  // would catch.
  const uint32_t w = 70000;
  std::vector<uint8_t> px(size_t{w} * 4, 200);
  const std::string path = Path("wide.png");
  ASSERT_TRUE(Image_write_pixels(path.c_str(), px.data(), w, 1, kPixelRgba, kPixelU8, 0, 8, 90)) << Image_last_error();
  Image im;
  ASSERT_TRUE(Image_read(path.c_str(), &im));
  EXPECT_EQ(im.width, w);
  // The last pixel of the row shows that the far end was written too.
  EXPECT_EQ(Image_float_to_u8(im.rgb.x.data[w - 1]), 200);
  Image_free(&im);
  EXPECT_FALSE(Image_write_pixels(path.c_str(), px.data(), 0, 1, kPixelRgba, kPixelU8, 0, 8, 90));
  EXPECT_STREQ(Image_last_error(), "Image_write_pixels: invalid size");
}

}  // namespace
}  // namespace brim

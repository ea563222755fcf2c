// The PSD reader and writer: round trips at every depth, Pillow as the
// outside reader of our composites, hand-made files for the composite
// rules (un-matting, grey, extra channels, PackBits, ZIP prediction) and
// the refusal tables of both directions.
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/dispatch/dispatch.h"
#include "image/psd/psd.h"
#include "image_test_util.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::Json_numbers;

// Ties an Image to a scope. ASSERT macros return from the test at once, so the destructor is what
// releases the pixels on an early exit. Image_init runs first so that Image_free also has a valid
// image to work on when the test never filled it.
struct Owned {
  Image image;
  Owned() { Image_init(&image); }
  ~Owned() { Image_free(&image); }
};

// PSD numbers are big-endian, so the high byte goes first: 1000 (0x03E8) becomes 03 E8. Bits above
// the low sixteen are dropped without notice.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
// Shifts by 24, 16, 8 and 0. The counter has to be signed, because the loop ends when it reaches
// -8.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}
// Stores the bit pattern, not a rounded number: 0.5f is 0x3F000000 and goes out as 3F 00 00 00.
// memcpy reads the bits without breaking the aliasing rules.
void Put_float(std::vector<uint8_t>& v, float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  Put32(v, b);
}

// A PSD with empty sections (or the given layer section) around the
// composite data that follows the compression field.
std::vector<uint8_t> Psd_file(uint32_t channels, uint32_t height, uint32_t width, uint32_t depth, uint32_t mode,
                              uint32_t compression, const std::vector<uint8_t>& data,
                              const std::vector<uint8_t>& layers = {}) {
  // Signature, version 1 and six reserved zeros fill bytes 0 to 11. The fields after them then
  // start at fixed places that other tests patch or cut: channels at 12, height at 14, width at
  // 18, depth at 22, mode at 24, which makes a header of 26 bytes.
  std::vector<uint8_t> f = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  Put16(f, channels);
  Put32(f, height);
  Put32(f, width);
  Put16(f, depth);
  Put16(f, mode);
  // Zero lengths for the colour mode data at 26 and the image resources at 30. With both empty,
  // the layer section length always lands at 34 and its content at 38.
  Put32(f, 0);
  Put32(f, 0);
  // Only the outer length is filled in here. The inner lengths are whatever the caller put in the
  // bytes, which lets a test pass a section that contradicts itself.
  Put32(f, static_cast<uint32_t>(layers.size()));
  f.insert(f.end(), layers.begin(), layers.end());
  // Sits at 38 plus the size of the layer section. The values used in these tests are 0 for raw, 1
  // for PackBits, 2 for ZIP and 3 for ZIP with prediction.
  Put16(f, compression);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// A w x h picture with an alpha ramp through 0 and 1, in [0, 1].
Image Picture(uint32_t w, uint32_t h, bool with_alpha) {
  // Planes are filled row by row, so pixel (x, y) is at index y * w + x. Tests count on that:
  // index 1 is pixel (1, 0), with red 37 / 100 and, when alpha is on, alpha 1/8.
  std::vector<float> r, g, b, a;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      r.push_back(static_cast<float>((x * 37 + y * 11) % 101) / 100.0f);
      g.push_back(static_cast<float>((x * 13 + y * 29) % 97) / 96.0f);
      b.push_back(x % 5 == 0 ? 0.25f : static_cast<float>(y) / static_cast<float>(h));
      // Runs through the eighths from 0 to 1: pixel (0, 0) is fully transparent and (8, 0) fully
      // opaque. A picture made without alpha holds exactly 1 everywhere, which the writer treats
      // as opaque.
      a.push_back(with_alpha ? static_cast<float>((x + 3 * y) % 9) / 8.0f : 1.0f);
    }
  return test::Image_from_planes(w, h, r, g, b, a);
}

// Half a step of the integer depth, plus a little for float arithmetic; at 8 bits that is about
// 0.00196. A 32-bit file stores the floats themselves, so its tolerance of 0 demands equal values.
float Tolerance(uint32_t depth) { return depth == 8 ? 0.5f / 255 + 1e-6f : depth == 16 ? 0.5f / 65535 + 1e-7f : 0; }

TEST(PsdRoundTrip, StraightColourComesBackAtEveryDepth) {
  const auto dir = test::Image_scratch_dir();
  for (uint32_t depth : {8u, 16u, 32u})
    for (bool with_alpha : {false, true}) {
      SCOPED_TRACE(testing::Message() << depth << " bits, alpha " << with_alpha);
      Owned src;
      src.image = Picture(23, 17, with_alpha);
      // Depth and alpha flag both go into the name, rt80.psd up to rt321.psd, so that no
      // combination reads a file left by another.
      const std::string path = (dir / ("rt" + std::to_string(depth) + std::to_string(with_alpha) + ".psd")).string();
      ASSERT_TRUE(Image_write(&src.image, path.c_str(), depth, 0)) << Image_last_error();
      Owned back;
      ASSERT_TRUE(Image_read(path.c_str(), &back.image)) << Image_last_error();
      ASSERT_EQ(back.image.width, 23u);
      ASSERT_EQ(back.image.height, 17u);
      // The opaque picture must come back with three channels, yet its alpha plane is still
      // compared below: the reader has to fill it with 1 when the file has none.
      EXPECT_EQ(back.image.channels, with_alpha ? 4u : 3u);
      EXPECT_EQ(back.image.bits, depth);
      const float tol = Tolerance(depth);
      for (uint64_t i = 0; i < 23 * 17; ++i) {
        // Colour under alpha 0 is kept too: the layer holds it unmatted.
        ASSERT_NEAR(back.image.rgb.x.data[i], src.image.rgb.x.data[i], tol) << i;
        ASSERT_NEAR(back.image.rgb.y.data[i], src.image.rgb.y.data[i], tol) << i;
        ASSERT_NEAR(back.image.rgb.z.data[i], src.image.rgb.z.data[i], tol) << i;
        ASSERT_NEAR(back.image.alpha.data[i], src.image.alpha.data[i], tol) << i;
      }
    }
}

TEST(PsdRoundTrip, PixelBuffersWriteTheirChannelsAndFlip) {
  const auto dir = test::Image_scratch_dir();
  // 3 x 2 BGRA bytes; flip writes the last row first.
  const uint8_t px[2][3][4] = {{{10, 20, 30, 255}, {40, 50, 60, 128}, {70, 80, 90, 0}},
                               {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 64}}};
  const std::string path = (dir / "bgra.psd").string();
  ASSERT_TRUE(Image_write_pixels(path.c_str(), px, 3, 2, kPixelBgra, kPixelU8, 1, 8, 0)) << Image_last_error();
  Owned back;
  ASSERT_TRUE(Image_read(path.c_str(), &back.image)) << Image_last_error();
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) {
      // The buffer was written flipped, so row 0 of the file is source row 1. The source bytes run
      // blue, green, red, alpha, which is why red is checked against p[2] and blue against p[0].
      const uint8_t* p = px[1 - y][x];
      const uint64_t i = y * 3 + x;
      // The plane holds byte / 255 as a float, and multiplying back may land just below the whole
      // number. Rounding recovers the byte where a plain cast could lose one.
      EXPECT_EQ(std::lround(back.image.rgb.x.data[i] * 255), p[2]);
      EXPECT_EQ(std::lround(back.image.rgb.z.data[i] * 255), p[0]);
      EXPECT_EQ(std::lround(back.image.alpha.data[i] * 255), p[3]);
    }
}

#if !defined(_WIN32)
// Pillow reads the composite of our 8-bit files: colour matted over white,
// and one layer "Image" over the whole canvas.
TEST(PsdPillow, CompositeIsColourMattedOverWhite) {
  const auto dir = test::Image_scratch_dir();
  for (bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "flat colour (PackBits)" : "varied colour");
    Owned src;
    // The varied case goes through the alpha ramp, 0 and 1 included, so both branches of the matte
    // formula below are used.
    src.image = Picture(19, 7, true);
    // Constant planes make each 19-byte row a single run of two bytes (0xEE, then the value). With
    // a two-byte length per row, the 28 rows of the composite take 112 bytes packed against 532
    // raw.
    if (flat)
      for (uint64_t i = 0; i < 19 * 7; ++i) {
        src.image.rgb.x.data[i] = 0.8f;
        src.image.rgb.y.data[i] = 0.3f;
        src.image.rgb.z.data[i] = 0.1f;
        src.image.alpha.data[i] = 0.6f;
      }
    const std::string path = (dir / (flat ? "flat.psd" : "varied.psd")).string();
    ASSERT_TRUE(Image_write(&src.image, path.c_str(), 8, 0)) << Image_last_error();
    const auto bytes = test::Read_bytes(path);
    const std::string cmd = std::string(BRIM_PYTHON) + " " + BRIM_TESTS_SOURCE_DIR + "/image/oracle/psd_pillow.py " + path;
    const std::string out = test::Command_output(cmd);
    ASSERT_NE(out.find("\"mode\": \"RGBA\""), std::string::npos) << out;
    ASSERT_NE(out.find("\"name\": \"Image\", \"box\": [0, 0, 19, 7]"), std::string::npos) << out;
    // Four numbers for each pixel in the order red, green, blue, alpha, hence the index 4 * i + c.
    const std::vector<double> s = Json_numbers(out, "samples");
    ASSERT_EQ(s.size(), 19u * 7u * 4u);
    for (uint64_t i = 0; i < 19 * 7; ++i) {
      // The matte is worked out with the alpha the file can store, not the original one. Alpha 1/8
      // gives trunc(31.875 + 0.5) = 32, so a is 32/255 and not 0.125.
      const double a = std::trunc(src.image.alpha.data[i] * 255 + 0.5) / 255;
      const float planes[3] = {src.image.rgb.x.data[i], src.image.rgb.y.data[i], src.image.rgb.z.data[i]};
      for (int c = 0; c < 3; ++c) {
        // White shows through where the pixel is not covered: red 0.8 at alpha 0.6 is stored as
        // 0.48 + 0.4 = 0.88. At alpha 0 the formula would give plain white and lose the colour, so
        // there the colour is stored unmatted.
        const double matted = a == 0 ? planes[c] : planes[c] * a + (1 - a);
        // Colour may be one 8-bit step off, since both sides round. Alpha has no such room,
        // because a already is a whole byte divided by 255.
        ASSERT_NEAR(s[4 * i + c] / 255, matted, 1.01 / 255) << i << "," << c;
      }
      ASSERT_NEAR(s[4 * i + 3] / 255, a, 1e-9);
    }
    // A flat picture packs; the compression field follows the layer section.
    const uint32_t layers = (uint32_t{bytes[34]} << 24) | (uint32_t{bytes[35]} << 16) | (bytes[36] << 8) | bytes[37];
    EXPECT_EQ(bytes[38 + layers + 1], flat ? 1 : 0);
  }
}
#endif

// A file written by ImageMagick: its resources and layer records are
// skipped and the composite equals the PNG it was made from.
TEST(PsdRead, OutsideWritersCompositeMatchesItsSource) {
  {
    const char* name = "rgb8";
    Owned psd, png;
    ASSERT_TRUE(Image_read(test::Image_fixture((std::string("psd/") + name + ".psd").c_str()).c_str(), &psd.image))
        << Image_last_error();
    ASSERT_TRUE(Image_read(test::Image_fixture((std::string(name) + ".png").c_str()).c_str(), &png.image))
        << Image_last_error();
    ASSERT_EQ(psd.image.width, png.image.width);
    ASSERT_EQ(psd.image.height, png.image.height);
    EXPECT_EQ(psd.image.channels, png.image.channels);
    // The limit of 1e-6 lies far under one 8-bit step (about 0.0039), so both readers must arrive
    // at the same byte for every sample. Alpha is compared even when the files carry none, as both
    // readers have to fill it alike.
    for (uint64_t i = 0; i < Image_pixel_count(&png.image); ++i) {
      ASSERT_NEAR(psd.image.rgb.x.data[i], png.image.rgb.x.data[i], 1e-6) << i;
      ASSERT_NEAR(psd.image.rgb.y.data[i], png.image.rgb.y.data[i], 1e-6) << i;
      ASSERT_NEAR(psd.image.rgb.z.data[i], png.image.rgb.z.data[i], 1e-6) << i;
      ASSERT_NEAR(psd.image.alpha.data[i], png.image.alpha.data[i], 1e-6) << i;
    }
  }
}

TEST(PsdRead, CompositeWithAlphaIsUnmatted) {
  // 32-bit raw, one pixel: stored colour 0.75 at alpha 0.5 reads 0.5; a
  // second pixel with alpha 0 keeps its 0.75; no clamping below 0.
  std::vector<uint8_t> data;
  // The data is planar: a row of this table is one channel (red, green, blue, alpha) and a column
  // is one pixel. The writer's matte c * a + (1 - a) is undone as (a + stored - 1) / a, so 0.75 at
  // alpha 0.5 gives 0.25 / 0.5 = 0.5.
  const float planes[4][3] = {{0.75f, 0.75f, 0.2f}, {0.75f, 0.75f, 0.4f}, {0.75f, 0.75f, 0.9f}, {0.5f, 0.0f, 0.5f}};
  for (const auto& p : planes)
    for (float v : p) Put_float(data, v);
  Owned d;
  const auto file = Psd_file(4, 1, 3, 32, 3, 0, data);
  ASSERT_TRUE(Image_read_psd_memory(file.data(), file.size(), &d.image)) << Image_last_error();
  EXPECT_EQ(d.image.channels, 4u);
  EXPECT_EQ(d.image.bits, 32u);
  EXPECT_FLOAT_EQ(d.image.rgb.x.data[0], 0.5f);
  EXPECT_FLOAT_EQ(d.image.rgb.z.data[0], 0.5f);
  EXPECT_FLOAT_EQ(d.image.rgb.x.data[1], 0.75f);
  EXPECT_FLOAT_EQ(d.image.alpha.data[1], 0.0f);
  EXPECT_FLOAT_EQ(d.image.rgb.x.data[2], (0.5f + 0.2f - 1.0f) / 0.5f);  // -0.6, kept
}

TEST(PsdRead, CompositeChannelRules) {
  struct Case {
    const char* what;
    uint32_t channels, mode;
    std::vector<uint8_t> data;  // 8-bit raw, 2 pixels per channel
    // What the image reports after the read: grey stays at 1 and grey with alpha at 2, although
    // the grey is copied to all three colour planes. Six stored channels report 4.
    uint32_t expect_channels;
    float rgba[4];  // pixel 0
  };
  // Samples are bytes, so 51 reads as 0.2, 153 as 0.6 and 204 as 0.8. Mode 1 is greyscale and mode
  // 3 is RGB; alpha is the channel that follows the colour channels of the mode.
  const Case cases[] = {
      {"grey", 1, 1, {51, 0}, 1, {0.2f, 0.2f, 0.2f, 1.0f}},
      // Grey plus alpha un-mattes the grey: (0.6 + 0.8 - 1) / 0.6.
      {"grey and alpha", 2, 1, {204, 0, 153, 0}, 2, {(0.6f + 0.8f - 1) / 0.6f, (0.6f + 0.8f - 1) / 0.6f,
                                                     (0.6f + 0.8f - 1) / 0.6f, 0.6f}},
      {"rgb", 3, 3, {255, 0, 0, 0, 51, 0}, 3, {1.0f, 0.0f, 0.2f, 1.0f}},
      // Channels past alpha are spot channels: ignored.
      {"six channels", 6, 3, {255, 0, 255, 0, 255, 0, 255, 0, 7, 7, 9, 9}, 4, {1.0f, 1.0f, 1.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = Psd_file(c.channels, 1, 2, 8, c.mode, 0, c.data);
    Owned d;
    ASSERT_TRUE(Image_read_psd_memory(file.data(), file.size(), &d.image)) << Image_last_error();
    EXPECT_EQ(d.image.channels, c.expect_channels);
    EXPECT_EQ(d.image.bits, 8u);
    EXPECT_NEAR(d.image.rgb.x.data[0], c.rgba[0], 1e-5);
    EXPECT_NEAR(d.image.rgb.y.data[0], c.rgba[1], 1e-5);
    EXPECT_NEAR(d.image.rgb.z.data[0], c.rgba[2], 1e-5);
    EXPECT_NEAR(d.image.alpha.data[0], c.rgba[3], 1e-5);
  }
}

TEST(PsdRead, ZipWithPredictionUndoesDeltas) {
  const auto zip = [](const std::vector<uint8_t>& raw) { return test::Zlib(raw); };
  {
    // 16 bits: deltas 1000, 5, 65535 are 1000, 1005, 1004 modulo 2^16.
    std::vector<uint8_t> raw;
    // 65535 stands for -1: 1005 + 65535 = 66540, which wraps to 1004. The sum has to wrap at
    // sixteen bits instead of saturating.
    for (uint32_t v : {1000u, 5u, 65535u}) Put16(raw, v);
    const auto file = Psd_file(1, 1, 3, 16, 1, 3, zip(raw));
    Owned d;
    ASSERT_TRUE(Image_read_psd_memory(file.data(), file.size(), &d.image)) << Image_last_error();
    EXPECT_FLOAT_EQ(d.image.rgb.x.data[0], 1000 * kImageU16Scale);
    EXPECT_FLOAT_EQ(d.image.rgb.x.data[1], 1005 * kImageU16Scale);
    EXPECT_FLOAT_EQ(d.image.rgb.x.data[2], 1004 * kImageU16Scale);
  }
  {
    // 32 bits: byte planes of the big-endian floats, then byte deltas.
    const float values[3] = {0.5f, -2.25f, 1e-3f};
    std::vector<uint8_t> planes(12);
    for (int x = 0; x < 3; ++x) {
      uint32_t b;
      std::memcpy(&b, &values[x], 4);
      // The most significant bytes of all three values come first, then the next ones. The values
      // are 3F000000, C0100000 and 3A83126F, so the row begins 3F C0 3A.
      for (int k = 0; k < 4; ++k) planes[k * 3 + x] = static_cast<uint8_t>(b >> (24 - 8 * k));
    }
    std::vector<uint8_t> deltas(12);
    // Deltas are taken on bytes modulo 256 and run on across the plane borders. The first bytes 3F
    // C0 3A 00 become 3F 81 7A C6, where C6 is the first byte of the second plane less the last
    // byte of the first.
    for (int i = 0; i < 12; ++i) deltas[i] = static_cast<uint8_t>(planes[i] - (i ? planes[i - 1] : 0));
    const auto file = Psd_file(1, 1, 3, 32, 1, 3, zip(deltas));
    Owned d;
    ASSERT_TRUE(Image_read_psd_memory(file.data(), file.size(), &d.image)) << Image_last_error();
    // Undoing the deltas loses nothing, so the floats must match bit for bit in value. The -2.25
    // also shows that 32-bit samples are not clamped to [0, 1].
    for (int x = 0; x < 3; ++x) EXPECT_EQ(d.image.rgb.x.data[x], values[x]);
  }
  {
    // Plain ZIP, 8 bits.
    const auto file = Psd_file(1, 1, 3, 8, 1, 2, zip({0, 128, 255}));
    Owned d;
    ASSERT_TRUE(Image_read_psd_memory(file.data(), file.size(), &d.image)) << Image_last_error();
    EXPECT_FLOAT_EQ(d.image.rgb.x.data[1], 128 * kImageU8Scale);
  }
}

TEST(PsdPackBits, EncoderRuns) {
  struct Case {
    const char* what;
    std::vector<uint8_t> row, packed;
  };
  // One run holds at most 128 bytes, written with the header 257 - 128 = 0x81. The two bytes left
  // over are too short for a run and end up as a literal.
  std::vector<uint8_t> long_run(130, 9);
  std::vector<uint8_t> literal(129);
  for (size_t i = 0; i < literal.size(); ++i) literal[i] = static_cast<uint8_t>(i);
  // A literal header n announces n + 1 bytes, so 127 covers the first 128. The rest is header 0
  // followed by the single byte of value 128; that 128 is data, not the skipped header.
  std::vector<uint8_t> literal_packed = {127};
  literal_packed.insert(literal_packed.end(), literal.begin(), literal.begin() + 128);
  literal_packed.insert(literal_packed.end(), {0, 128});
  const Case cases[] = {
      {"three equal bytes", {5, 5, 5}, {0xFE, 5}},
      {"two equal bytes stay literal", {5, 5}, {1, 5, 5}},
      {"literal stops before a run of three", {1, 2, 7, 7, 7}, {1, 1, 2, 0xFE, 7}},
      {"literal keeps a pair", {1, 7, 7, 2}, {3, 1, 7, 7, 2}},
      {"runs stop at 128", long_run, {0x81, 9, 1, 9, 9}},
      {"literals stop at 128", literal, literal_packed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The output needs at most one header for each started group of 128 bytes. The 129-byte
    // literal needs 129 + 2 = 131, which it fills completely. The buffer is then cut to the length
    // the encoder returns.
    std::vector<uint8_t> out(c.row.size() + (c.row.size() + 127) / 128);
    out.resize(PackBits_encode(c.row.data(), c.row.size(), out.data()));
    EXPECT_EQ(out, c.packed);
  }
}

TEST(PsdRead, PackBitsCompositeAndItsFaults) {
  // One grey row of 4 bytes: a run of 3 then a literal of 1, and a -128
  // header that is skipped.
  const std::vector<uint8_t> good = {0, 5, 0x80, 0xFE, 200, 0, 100};
  {
    const auto file = Psd_file(1, 1, 4, 8, 1, 1, good);
    Owned d;
    ASSERT_TRUE(Image_read_psd_memory(file.data(), file.size(), &d.image)) << Image_last_error();
    EXPECT_FLOAT_EQ(d.image.rgb.x.data[2], 200 * kImageU8Scale);
    EXPECT_FLOAT_EQ(d.image.rgb.x.data[3], 100 * kImageU8Scale);
  }
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    const char* message;
  };
  // The row needs four bytes. 0xFE gives only three, 0xFB would give 257 - 251 = 6, and header 3
  // asks for four literal bytes where one is left. A table that promises 9 bytes when 2 follow is
  // reported as truncated, before any unpacking.
  const Case cases[] = {
      {"row table cut", {0}, "Image_read_psd: truncated PSD row table"},
      {"row past the data", {0, 9, 0xFE, 200}, "Image_read_psd: truncated PSD PackBits row"},
      {"row ends short", {0, 2, 0xFE, 200}, "Image_read_psd: invalid PSD PackBits stream"},
      {"row overflows", {0, 2, 0xFB, 200}, "Image_read_psd: invalid PSD PackBits stream"},
      {"literal past input", {0, 2, 3, 200}, "Image_read_psd: invalid PSD PackBits stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = Psd_file(1, 1, 4, 8, 1, 1, c.data);
    Owned d;
    EXPECT_FALSE(Image_read_psd_memory(file.data(), file.size(), &d.image));
    EXPECT_STREQ(Image_last_error(), c.message);
    EXPECT_TRUE(Image_is_empty(&d.image));
  }
}

// Offsets inside our own 8-bit file with alpha, for the layer-shape table.
struct LayerOffsets {
  static constexpr size_t kSection = 34;            // layer and mask info length
  static constexpr size_t kInfo = kSection + 4;     // layer info length
  static constexpr size_t kCount = kInfo + 4;       // layer count
  // Top, left, bottom and right, four bytes each, which is the 16 added for the next offset.
  static constexpr size_t kRect = kCount + 2;
  static constexpr size_t kChannels = kRect + 16;
  // Skips the two-byte channel count and four channel entries of six bytes (id and data length).
  // The 24 holds only for a layer with four channels, so these offsets do not fit an opaque file.
  static constexpr size_t kBlend = kChannels + 2 + 24;
  // Follows the signature 8BIM and the blend key, four bytes each. Opacity, clipping, flags and
  // filler then take one byte apiece up to kExtra.
  static constexpr size_t kOpacity = kBlend + 8;
  // Length of the extra data. The mask data length comes straight after it, so its low byte is at
  // kExtra + 7.
  static constexpr size_t kExtra = kBlend + 12;
};

TEST(PsdRead, TheLayerIsTakenOnlyInTheWrittenShape) {
  // Colour 0.2 under alpha 3/255: the matted composite cannot give it back,
  // so a read that returns it exactly came from the layer.
  const auto dir = test::Image_scratch_dir();
  Owned src;
  // Red 0.2 matted at 3/255 is about 0.9906; the nearest byte, 253, un-mattes to 1/3 and not 0.2.
  // In the layer 0.2 is exactly byte 51, so the two sources are easy to tell apart.
  src.image = test::Image_from_planes(2, 2, {0.2f, 0.2f, 0.2f, 0.2f}, {0.4f, 0.4f, 0.4f, 0.4f},
                                      {0.6f, 0.6f, 0.6f, 0.6f}, {3 / 255.0f, 3 / 255.0f, 3 / 255.0f, 3 / 255.0f});
  const std::string path = (dir / "shape.psd").string();
  ASSERT_TRUE(Image_write(&src.image, path.c_str(), 8, 0)) << Image_last_error();
  const auto bytes = test::Read_bytes(path);
  // Checks the offsets against the real file before they are used. If the writer's layout moves,
  // the test stops here instead of patching unrelated bytes.
  ASSERT_EQ(std::memcmp(bytes.data() + LayerOffsets::kBlend, "8BIMnorm", 8), 0);
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
    bool layer;
  };
  // Each case overwrites one byte of a fresh copy. The first writes byte 0 back unchanged and
  // serves as the control.
  const Case cases[] = {
      {"as written", 0, bytes[0], true},
      {"layer count 1", LayerOffsets::kCount + 1, 1, false},
      {"top 1", LayerOffsets::kRect + 3, 1, false},
      {"channel count 3", LayerOffsets::kChannels + 1, 3, false},
      {"blend multiply", LayerOffsets::kBlend + 4, 'm', false},
      {"opacity 254", LayerOffsets::kOpacity, 254, false},
      {"filler may hold anything", LayerOffsets::kOpacity + 3, 0x5A, true},
      {"mask data present", LayerOffsets::kExtra + 7, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = bytes;
    file[c.at] = c.value;
    Owned d;
    // A layer in another shape is no error. The read still succeeds with four channels and takes
    // its colour from the composite, so only the colour shows which source was used.
    ASSERT_TRUE(Image_read_psd_memory(file.data(), file.size(), &d.image)) << Image_last_error();
    EXPECT_EQ(std::fabs(d.image.rgb.x.data[0] - 0.2f) < 1e-6f, c.layer) << d.image.rgb.x.data[0];
    EXPECT_EQ(d.image.channels, 4u);
  }
}

TEST(PsdWrite, DeepFilesKeepTheirLayerInATaggedBlock) {
  const auto dir = test::Image_scratch_dir();
  for (uint32_t depth : {16u, 32u}) {
    SCOPED_TRACE(depth);
    Owned src;
    src.image = Picture(5, 3, true);
    const std::string path = (dir / ("deep" + std::to_string(depth) + ".psd")).string();
    ASSERT_TRUE(Image_write(&src.image, path.c_str(), depth, 0)) << Image_last_error();
    const auto bytes = test::Read_bytes(path);
    // Layer info length 0, global mask length 0, then the tagged block.
    for (size_t i = 38; i < 46; ++i) EXPECT_EQ(bytes[i], 0) << i;
    // The eight bytes at 46 are the block signature and its key. The key names the depth, which is
    // why the test below can mislead the reader by changing two digits.
    EXPECT_EQ(std::string(bytes.begin() + 46, bytes.begin() + 54), depth == 16 ? "8BIMLr16" : "8BIMLr32");
    const uint32_t section = (uint32_t{bytes[34]} << 24) | (uint32_t{bytes[35]} << 16) | (bytes[36] << 8) | bytes[37];
    EXPECT_EQ(section % 4, 0u);
    // 32-bit files are always raw.
    if (depth == 32) {
      EXPECT_EQ(bytes[38 + section + 1], 0);
    }
    // Under the other depth's key the layer is not taken: the composite is.
    auto other = bytes;
    // Turns Lr16 into Lr32 or the reverse: byte 52 is the first digit of the key and byte 53 the
    // second. The block length and content stay as they were, and the file must still read.
    other[53] = depth == 16 ? '2' : '6';
    other[52] = depth == 16 ? '3' : '1';
    Owned d;
    ASSERT_TRUE(Image_read_psd_memory(other.data(), other.size(), &d.image)) << Image_last_error();
    Owned layer;
    ASSERT_TRUE(Image_read_psd_memory(bytes.data(), bytes.size(), &layer.image)) << Image_last_error();
    // Pixel (1, 0) has alpha 1/8: the layer holds its colour exactly (to the
    // depth), the un-matted composite only within the matte's rounding.
    EXPECT_NEAR(layer.image.rgb.x.data[1], src.image.rgb.x.data[1], Tolerance(depth));
  }
}

TEST(PsdRead, RefusalTableGivesExactMessages) {
  // Two rows of three grey bytes, exactly what a 3 x 2 raw composite needs. The cases around it go
  // wrong through a single change to an otherwise valid file.
  const std::vector<uint8_t> grey(6, 0);
  auto psb = Psd_file(1, 2, 3, 8, 1, 0, grey);
  // Low byte of the version field: version 2 marks a PSB file.
  psb[5] = 2;
  auto reserved = Psd_file(1, 2, 3, 8, 1, 0, grey);
  reserved[9] = 1;
  auto ok = Psd_file(1, 2, 3, 8, 1, 0, grey);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  // The order of the checks shows in the messages. Width 40000 already fails the general decode
  // budget, while 30001 passes that and is stopped by the PSD limit of 30000. The ZIP cases hold 5
  // and 7 bytes where 6 are due, so the inflated size has to match exactly.
  const Case cases[] = {
      {"three bytes", {'8', 'B', 'P'}, "truncated image"},
      {"not PSD", {'8', 'B', 'P', 'T', 0, 1}, "expected a PSD file (PSB is not PSD)"},
      {"PSB", psb, "expected a PSD file (PSB is not PSD)"},
      {"reserved", reserved, "invalid reserved header bytes"},
      {"header cut", std::vector<uint8_t>(ok.begin(), ok.begin() + 25), "truncated image"},
      {"width 40000", Psd_file(1, 1, 40000, 8, 1, 0, grey), "image dimensions exceed decode budget"},
      {"height 0", Psd_file(1, 0, 3, 8, 1, 0, grey), "image dimensions exceed decode budget"},
      {"width 30001", Psd_file(1, 1, 30001, 8, 1, 0, grey), "invalid PSD dimensions or channels"},
      {"57 channels", Psd_file(57, 2, 3, 8, 1, 0, grey), "invalid PSD dimensions or channels"},
      {"depth 1", Psd_file(1, 2, 3, 1, 1, 0, grey), "PSD depth must be 8, 16 or 32"},
      {"CMYK", Psd_file(4, 2, 3, 8, 4, 0, grey), "PSD requires RGB or grayscale composite data"},
      {"RGB of two channels", Psd_file(2, 2, 3, 8, 3, 0, grey), "PSD requires RGB or grayscale composite data"},
      {"layer section of 2", Psd_file(1, 2, 3, 8, 1, 0, grey, {0, 0}), "truncated image"},
      {"layer info past its section", Psd_file(1, 2, 3, 8, 1, 0, grey, {0, 0, 0, 9}), "truncated image"},
      {"no compression field", std::vector<uint8_t>(ok.begin(), ok.begin() + 38 + 1), "truncated image"},
      {"compression 4", Psd_file(1, 2, 3, 8, 1, 4, grey), "unsupported PSD compression"},
      {"raw one byte short", Psd_file(1, 2, 3, 8, 1, 0, std::vector<uint8_t>(5)), "truncated PSD pixels"},
      {"bad ZIP", Psd_file(1, 2, 3, 8, 1, 2, {0x78, 0x9C, 1, 2, 3}), "invalid PSD ZIP stream"},
      {"ZIP one byte short", Psd_file(1, 2, 3, 8, 1, 2, test::Zlib(std::vector<uint8_t>(5))),
       "invalid PSD ZIP stream"},
      {"ZIP one byte long", Psd_file(1, 2, 3, 8, 1, 2, test::Zlib(std::vector<uint8_t>(7))),
       "invalid PSD ZIP stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owned d;
    const float grey3[3] = {0.5f, 0.5f, 0.5f};
    // The target starts out holding a 2 x 2 picture, so the emptiness check below proves that a
    // failed read clears earlier content and not merely that it adds nothing.
    ASSERT_TRUE(Image_resize(&d.image, 2, 2, grey3, 1.0f));
    EXPECT_FALSE(Image_read_psd_memory(c.bytes.data(), c.bytes.size(), &d.image));
    EXPECT_EQ(std::string(Image_last_error()), std::string("Image_read_psd: ") + c.reason);
    EXPECT_TRUE(Image_is_empty(&d.image));
  }
  const auto dir = test::Image_scratch_dir();
  Owned d;
  EXPECT_FALSE(Image_read((dir / "missing.psd").string().c_str(), &d.image));
  EXPECT_STREQ(Image_last_error(), "Image_read_psd: cannot open image");
}

TEST(PsdRead, TruncatedLayersAndPreviewsAreRefused) {
  const auto dir = test::Image_scratch_dir();
  Owned src;
  src.image = Picture(6, 4, true);
  const std::string path = (dir / "cut.psd").string();
  ASSERT_TRUE(Image_write(&src.image, path.c_str(), 8, 0)) << Image_last_error();
  const auto bytes = test::Read_bytes(path);
  // The preview (raw, 4 x 24 bytes) sits at the end: cutting it is
  // "truncated PSD preview"; cutting into the layer section a truncated image.
  const auto cut = [&](size_t n) { return std::vector<uint8_t>(bytes.begin(), bytes.end() - n); };
  struct Case {
    std::vector<uint8_t> bytes;
    const char* message;
  };
  // The first case is refused although its layer is whole, so the composite's size is checked even
  // when the colour could come from the layer. The second removes 96 preview bytes, the two of the
  // compression field and one of the layer section.
  const Case cases[] = {
      {cut(1), "Image_read_psd: truncated PSD preview"},
      {cut(4 * 24 + 3), "Image_read_psd: truncated image"},
  };
  for (const Case& c : cases) {
    Owned d;
    EXPECT_FALSE(Image_read_psd_memory(c.bytes.data(), c.bytes.size(), &d.image));
    EXPECT_STREQ(Image_last_error(), c.message);
  }
}

TEST(PsdWrite, RefusalTableGivesExactMessages) {
  const auto dir = test::Image_scratch_dir();
  const std::string path = (dir / "out.psd").string();
  struct Case {
    const char* what;
    uint32_t width, height, depth;
    const char* message;
  };
  const Case cases[] = {
      {"depth 12", 2, 2, 12, "Image_write_psd: PSD depth must be 8, 16 or 32"},
      {"width 30001", 30001, 1, 8, "Image_write_psd: PSD dimensions exceed 30000"},
      {"height 30001", 1, 30001, 8, "Image_write_psd: PSD dimensions exceed 30000"},
      {"width 40000", 40000, 1, 8, "Image_write_psd: image dimensions exceed decode budget"},
  };
  // Each case goes through both entry points, the planar image and the pixel buffer, which must
  // refuse with the same text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owned src;
    const float black[3] = {0, 0, 0};
    ASSERT_TRUE(Image_resize(&src.image, c.width, c.height, black, 1.0f));
    EXPECT_FALSE(Image_write_psd(&src.image, path.c_str(), c.depth));
    EXPECT_STREQ(Image_last_error(), c.message);
    std::vector<uint8_t> px(uint64_t{c.width} * c.height * 4, 0);
    EXPECT_FALSE(Image_write_psd_pixels(path.c_str(), px.data(), c.width, c.height, kPixelRgba, kPixelU8, 0, c.depth));
    EXPECT_STREQ(Image_last_error(), c.message);
  }
  // Nothing has been written to this path so far, so its absence proves that the refusals come
  // before the file is created.
  EXPECT_FALSE(std::filesystem::exists(path));
  Owned empty;
  // An image without pixels has zero width and height and is caught by the same budget check as
  // one that is too large.
  EXPECT_FALSE(Image_write_psd(&empty.image, path.c_str(), 8));
  EXPECT_STREQ(Image_last_error(), "Image_write_psd: image dimensions exceed decode budget");
  uint8_t px[4] = {};
  EXPECT_FALSE(Image_write_psd_pixels(path.c_str(), px, 1, 1, 11, kPixelU8, 0, 8));
  EXPECT_STREQ(Image_last_error(), "Image_write_psd: invalid pixel layout");
  EXPECT_FALSE(Image_write_psd_pixels(path.c_str(), nullptr, 1, 1, kPixelRgba, kPixelU8, 0, 8));
  EXPECT_STREQ(Image_last_error(), "Image_write_psd: invalid source pixels");
  Owned one;
  one.image = Picture(1, 1, false);
  // The picture itself is valid, so the missing directory is the only reason left for the write to
  // fail.
  EXPECT_FALSE(Image_write_psd(&one.image, (dir / "no" / "such" / "dir.psd").string().c_str(), 8));
  EXPECT_STREQ(Image_last_error(), "Image_write_psd: cannot write image");
}

TEST(PsdWrite, OpaqueImagesHaveThreeChannelsAndNoLayer) {
  const auto dir = test::Image_scratch_dir();
  Owned src;
  src.image = Picture(4, 4, false);
  const std::string path = (dir / "opaque.psd").string();
  ASSERT_TRUE(Image_write(&src.image, path.c_str(), 16, 0)) << Image_last_error();
  const auto bytes = test::Read_bytes(path);
  // Low byte of the channel count. The zeros checked next are the layer section length, meaning no
  // section content at all.
  EXPECT_EQ(bytes[13], 3);
  for (size_t i = 34; i < 38; ++i) EXPECT_EQ(bytes[i], 0);
  // A NaN alpha is not opaque.
  src.image.alpha.data[5] = std::nanf("");
  ASSERT_TRUE(Image_write(&src.image, path.c_str(), 16, 0)) << Image_last_error();
  EXPECT_EQ(test::Read_bytes(path)[13], 4);
}

TEST(PsdWrite, FilesAndReadsAreTheSameAtEveryWorkerCount) {
  Owned src;
  src.image = Picture(700, 300, true);
  const PixelSource s = PixelSource_from_image(&src.image);
  for (int32_t depth : {8, 16, 32}) {
    SCOPED_TRACE(depth);
    const auto pooled = Psd_encode(s, depth);
    // Returns the previous setting, which is put back below so that the last read runs on the pool
    // again.
    const int32_t old = Parallel_set_serial(1);
    const auto serial = Psd_encode(s, depth);
    Owned serial_read;
    ASSERT_TRUE(Image_read_psd_memory(serial.data(), serial.size(), &serial_read.image));
    Parallel_set_serial(old);
    // Compares whole files, so the way rows are shared among workers may not affect sizes, offsets
    // or packed data.
    ASSERT_EQ(pooled, serial);
    Owned pooled_read;
    ASSERT_TRUE(Image_read_psd_memory(pooled.data(), pooled.size(), &pooled_read.image));
    const uint64_t n = 700 * 300;
    // Compares the raw bytes of the floats, four per sample. This is stricter than ==, which would
    // take 0 and -0 as equal.
    ASSERT_EQ(std::memcmp(pooled_read.image.rgb.x.data, serial_read.image.rgb.x.data, n * 4), 0);
    ASSERT_EQ(std::memcmp(pooled_read.image.alpha.data, serial_read.image.alpha.data, n * 4), 0);
  }
}

}  // namespace
}  // namespace brim

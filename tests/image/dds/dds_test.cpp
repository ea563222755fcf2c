// The DDS reader: the texture tools' decoder as the reference for real
// BC1, BC3 and BC5 files, hand-made blocks for the palette rules, and the
// table of refusals with hostile headers among them.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/dds/dds.h"
#include "image/dispatch/dispatch.h"
#include "image/png/png.h"
#include "image_test_util.h"

namespace brim {
namespace {

using test::Image_fixture;

std::vector<uint8_t> Dds_header(uint32_t width, uint32_t height, const char* fourcc) {
  std::vector<uint8_t> h(128, 0);
  std::memcpy(h.data(), "DDS ", 4);
  for (int i = 0; i < 4; ++i) {
    h[12 + i] = static_cast<uint8_t>(height >> (8 * i));
    h[16 + i] = static_cast<uint8_t>(width >> (8 * i));
  }
  std::memcpy(h.data() + 84, fourcc, 4);
  return h;
}

struct Decoded {
  Image image;
  Decoded() { Image_init(&image); }
  ~Decoded() { Image_free(&image); }
  int read(const std::vector<uint8_t>& bytes) { return Image_read_dds_memory(bytes.data(), bytes.size(), &image); }
  uint32_t u8(int plane, uint64_t i) const {
    const float* p = plane == 0   ? image.rgb.x.data
                     : plane == 1 ? image.rgb.y.data
                     : plane == 2 ? image.rgb.z.data
                                  : image.alpha.data;
    return static_cast<uint32_t>(std::lround(p[i] * 255.0f));
  }
};

// The reference decoder widens 5- and 6-bit endpoints by repeating their
// high bits, where this reader rounds v * 255 / 31 down (16 gives 131, not
// 132): colours may differ by one step, never more; alpha must agree.
TEST(DdsRead, MatchesTheTextureToolsDecoder) {
  struct Case {
    const char* dds;
    const char* ref;
    uint32_t width, height, colour_slack;
  };
  const Case cases[] = {
      {"dds/bc1_24x16.dds", "dds/bc1_24x16_ref.png", 24, 16, 1},
      {"dds/bc3_24x16.dds", "dds/bc3_24x16_ref.png", 24, 16, 1},
      {"dds/bc3_6x6.dds", "dds/bc3_6x6_ref.png", 6, 6, 1},
      {"dds/bc5_24x16.dds", "dds/bc5_24x16_ref.png", 24, 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dds);
    Decoded ours, ref;
    ASSERT_TRUE(Image_read(Image_fixture(c.dds).c_str(), &ours.image)) << Image_last_error();
    ASSERT_TRUE(Image_read_png(Image_fixture(c.ref).c_str(), &ref.image)) << Image_last_error();
    ASSERT_EQ(ours.image.width, c.width);
    ASSERT_EQ(ours.image.height, c.height);
    ASSERT_EQ(ref.image.width, c.width);
    EXPECT_EQ(ours.image.channels, 4u);
    EXPECT_EQ(ours.image.bits, 8u);
    const bool bc5 = std::strstr(c.dds, "bc5") != nullptr;
    for (uint64_t i = 0; i < uint64_t{c.width} * c.height; ++i) {
      for (int p = 0; p < (bc5 ? 2 : 3); ++p) {
        const int d = static_cast<int>(ours.u8(p, i)) - static_cast<int>(ref.u8(p, i));
        ASSERT_LE(std::abs(d), static_cast<int>(c.colour_slack)) << "pixel " << i << " plane " << p;
      }
      ASSERT_EQ(ours.u8(3, i), ref.u8(3, i)) << "pixel " << i;
      if (bc5) {
        // The reference leaves blue empty; the rebuilt normal's z instead.
        const double x = ours.u8(0, i) / 255.0 * 2 - 1, y = ours.u8(1, i) / 255.0 * 2 - 1;
        const double zz = 1 - x * x - y * y;
        const double z = zz > 0 ? std::sqrt(zz) : 0;
        ASSERT_EQ(ours.u8(2, i), static_cast<uint32_t>((z * 0.5 + 0.5) * 255 + 0.5)) << "pixel " << i;
      }
    }
  }
}

TEST(DdsBlocks, ColourPaletteRules) {
  struct Case {
    const char* what;
    uint8_t block[8];
    int pixel;
    uint8_t rgb[3];
    uint8_t alpha;
  };
  const Case cases[] = {
      // c0 = c1 = 0xFFFF is the three-colour mode: white, and index 3 clear.
      {"equal white, index 0", {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0, 0, 0}, 0, {255, 255, 255}, 255},
      {"equal white, index 2", {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0}, 0, {255, 255, 255}, 255},
      {"equal white, index 3", {0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0, 0, 0}, 0, {0, 0, 0}, 0},
      // Red 16 of 31 widens to floor(16 * 255 / 31) = 131.
      {"five-bit 16", {0x00, 0x80, 0x00, 0x00, 0x00, 0, 0, 0}, 0, {131, 0, 0}, 255},
      // Green 32 of 63 widens to floor(32 * 255 / 63) = 129.
      {"six-bit 32", {0x00, 0x04, 0x00, 0x00, 0x00, 0, 0, 0}, 0, {0, 129, 0}, 255},
      // c0 = pure red (0xF800) > c1 = pure blue (0x001F): thirds, per channel.
      {"four colours, index 2", {0x00, 0xF8, 0x1F, 0x00, 0x02, 0, 0, 0}, 0, {170, 0, 85}, 255},
      {"four colours, index 3", {0x00, 0xF8, 0x1F, 0x00, 0x03, 0, 0, 0}, 0, {85, 0, 170}, 255},
      // Swapped endpoints: the midpoint (rounded down) and black for 3.
      {"three colours, index 2", {0x1F, 0x00, 0x00, 0xF8, 0x02, 0, 0, 0}, 0, {127, 0, 127}, 255},
      {"three colours, index 3", {0x1F, 0x00, 0x00, 0xF8, 0x03, 0, 0, 0}, 0, {0, 0, 0}, 0},
      // Pixel 15 reads the top two bits of the last index byte.
      {"last pixel", {0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0x40}, 15, {0, 0, 255}, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t rgb[16][3], alpha[16];
    Dds_decode_bc1_block(c.block, rgb, alpha);
    EXPECT_EQ(rgb[c.pixel][0], c.rgb[0]);
    EXPECT_EQ(rgb[c.pixel][1], c.rgb[1]);
    EXPECT_EQ(rgb[c.pixel][2], c.rgb[2]);
    EXPECT_EQ(alpha[c.pixel], c.alpha);
  }
}

TEST(DdsBlocks, SingleChannelPaletteRules) {
  // Index of pixel i at bits 3i..3i+2: pixel 0 takes index 2, pixel 1 index
  // 7, pixel 2 index 6 (bytes 0xBA 0x01 = 0b1_10_111_010).
  struct Case {
    const char* what;
    uint8_t a0, a1;
    uint8_t expect[3];
  };
  const Case cases[] = {
      {"eight values", 200, 10, {(6 * 200 + 1 * 10) / 7, (1 * 200 + 6 * 10) / 7, (2 * 200 + 5 * 10) / 7}},
      {"six values with 0 and 255", 10, 200, {(4 * 10 + 1 * 200) / 5, 255, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint8_t block[8] = {c.a0, c.a1, 0xBA, 0x01, 0, 0, 0, 0};
    uint8_t out[16];
    Dds_decode_bc4_block(block, out);
    EXPECT_EQ(out[0], c.expect[0]);
    EXPECT_EQ(out[1], c.expect[1]);
    EXPECT_EQ(out[2], c.expect[2]);
    EXPECT_EQ(out[3], c.a0);  // index 0 everywhere else
  }
}

TEST(DdsRead, Dxt5KeepsBothColourModesAndTakesAlphaFromItsOwnBlock) {
  auto file = Dds_header(4, 4, "DXT5");
  const uint8_t alpha_block[8] = {77, 77, 0, 0, 0, 0, 0, 0};
  const uint8_t colour_block[8] = {0x1F, 0x00, 0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF};  // c0 < c1, all index 3
  file.insert(file.end(), alpha_block, alpha_block + 8);
  file.insert(file.end(), colour_block, colour_block + 8);
  Decoded d;
  ASSERT_TRUE(d.read(file)) << Image_last_error();
  for (uint64_t i = 0; i < 16; ++i) {
    EXPECT_EQ(d.u8(0, i) + d.u8(1, i) + d.u8(2, i), 0u);
    EXPECT_EQ(d.u8(3, i), 77u);
  }
}

TEST(DdsRead, Ati2FlatNormalHasFullBlue) {
  auto file = Dds_header(4, 4, "ATI2");
  const uint8_t flat[8] = {128, 128, 0, 0, 0, 0, 0, 0};
  file.insert(file.end(), flat, flat + 8);
  file.insert(file.end(), flat, flat + 8);
  Decoded d;
  ASSERT_TRUE(d.read(file)) << Image_last_error();
  EXPECT_EQ(d.u8(0, 5), 128u);
  EXPECT_EQ(d.u8(1, 5), 128u);
  EXPECT_EQ(d.u8(2, 5), 255u);
  EXPECT_EQ(d.u8(3, 5), 255u);
}

// 6 x 6 needs 2 x 2 blocks; the pixels past column and row 5 are dropped,
// and the blocks of the right column start at x = 4.
TEST(DdsRead, PartialBlocksKeepOnlyPixelsInside) {
  auto file = Dds_header(6, 6, "DXT1");
  for (int block = 0; block < 4; ++block) {
    // Endpoint c0 red of 4 * block + 1 (of 31), every index 0.
    const uint16_t c0 = static_cast<uint16_t>((4 * block + 1) << 11);
    const uint8_t b[8] = {static_cast<uint8_t>(c0), static_cast<uint8_t>(c0 >> 8), 0, 0, 0, 0, 0, 0};
    file.insert(file.end(), b, b + 8);
  }
  ASSERT_EQ(file.size(), 128u + 32u);
  Decoded d;
  ASSERT_TRUE(d.read(file)) << Image_last_error();
  ASSERT_EQ(Image_pixel_count(&d.image), 36u);
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 6; ++x) {
      const uint32_t block = (y / 4) * 2 + x / 4;
      EXPECT_EQ(d.u8(0, y * 6 + x), (4 * block + 1) * 255 / 31) << x << "," << y;
    }
}

TEST(DdsRead, MipmapsAndTrailingBytesAreIgnored) {
  auto bytes = test::Read_bytes(Image_fixture("dds/bc1_24x16.dds"));
  Decoded top;
  ASSERT_TRUE(top.read(bytes));
  bytes.resize(bytes.size() + 1000, 0xA5);
  Decoded longer;
  ASSERT_TRUE(longer.read(bytes));
  for (uint64_t i = 0; i < 24 * 16; ++i)
    for (int p = 0; p < 4; ++p) ASSERT_EQ(top.u8(p, i), longer.u8(p, i));
}

TEST(DdsRead, RefusalTableGivesExactMessages) {
  auto bad_magic = Dds_header(4, 4, "DXT1");
  bad_magic[3] = 'X';
  const auto header = Dds_header(4, 4, "DXT1");
  auto plus = [](std::vector<uint8_t> v, size_t n) {
    v.resize(v.size() + n, 0);
    return v;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  const Case cases[] = {
      {"127 bytes", std::vector<uint8_t>(header.begin(), header.begin() + 127), "Image_read_dds: not a DDS file"},
      {"bad magic", plus(bad_magic, 8), "Image_read_dds: not a DDS file"},
      {"zero width", plus(Dds_header(0, 4, "DXT1"), 8), "Image_read_dds: invalid size"},
      {"zero height", plus(Dds_header(4, 0, "DXT1"), 8), "Image_read_dds: invalid size"},
      {"DX10", plus(Dds_header(4, 4, "DX10"), 64), "Image_read_dds: DX10 DDS not supported"},
      {"uncompressed", plus(Dds_header(4, 4, "\0\0\0\0"), 64), "Image_read_dds: unsupported FourCC"},
      {"DXT3", plus(Dds_header(4, 4, "DXT3"), 16), "Image_read_dds: unsupported FourCC"},
      {"ATI1", plus(Dds_header(4, 4, "ATI1"), 8), "Image_read_dds: unsupported FourCC"},
      {"one byte short", plus(Dds_header(6, 6, "DXT5"), 63), "Image_read_dds: truncated pixel data"},
      // Without the budget the block count of 2^32-1 square wraps the byte
      // count to 0, this 128-byte file passes and the resize asks for
      // ~1.8e19 pixels.
      {"huge sides", Dds_header(0xFFFFFFFFu, 0xFFFFFFFFu, "DXT1"),
       "Image_read_dds: image dimensions exceed decode budget"},
      {"just over budget", Dds_header(16385, 16384, "DXT1"), "Image_read_dds: image dimensions exceed decode budget"},
      {"wide and flat", plus(Dds_header(0xFFFFFFFFu, 1, "ATI2"), 64),
       "Image_read_dds: image dimensions exceed decode budget"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Decoded d;
    const float grey[3] = {0.5f, 0.5f, 0.5f};
    ASSERT_TRUE(Image_resize(&d.image, 2, 2, grey, 1.0f));
    Image_set_error("ok");
    EXPECT_FALSE(d.read(c.bytes));
    EXPECT_STREQ(Image_last_error(), c.message);
    EXPECT_TRUE(Image_is_empty(&d.image));
    EXPECT_EQ(d.image.width, 0u);
    EXPECT_EQ(d.image.height, 0u);
  }
}

TEST(DdsRead, MissingFileAndDispatchByExtension) {
  const auto dir = test::Image_scratch_dir();
  Decoded d;
  EXPECT_FALSE(Image_read((dir / "none.dds").string().c_str(), &d.image));
  EXPECT_STREQ(Image_last_error(), "Image_read_dds: failed to open file");
  // Upper-case extensions reach the same reader.
  const auto copy = (dir / "copy.DDS").string();
  test::Write_bytes(copy, test::Read_bytes(Image_fixture("dds/bc3_6x6.dds")));
  ASSERT_TRUE(Image_read(copy.c_str(), &d.image)) << Image_last_error();
  EXPECT_EQ(d.image.width, 6u);
}

// Many block rows split over the workers: every pixel equals the block
// decoders applied one block at a time.
TEST(DdsRead, LargeBc3MatchesBlockByBlockWorkerCount) {
  const uint32_t w = 1030, h = 522;  // partial blocks on both edges
  const uint64_t bx = (w + 3) / 4, by = (h + 3) / 4;
  auto file = Dds_header(w, h, "DXT5");
  std::mt19937 rng(11);
  for (uint64_t i = 0; i < bx * by * 16; ++i) file.push_back(static_cast<uint8_t>(rng()));
  Decoded d;
  ASSERT_TRUE(d.read(file)) << Image_last_error();
  for (uint64_t b = 0; b < bx * by; ++b) {
    const uint8_t* block = file.data() + 128 + b * 16;
    uint8_t alpha[16], rgb[16][3], unused[16];
    Dds_decode_bc4_block(block, alpha);
    Dds_decode_bc1_block(block + 8, rgb, unused);
    for (int i = 0; i < 16; ++i) {
      const uint64_t x = (b % bx) * 4 + i % 4, y = (b / bx) * 4 + i / 4;
      if (x >= w || y >= h) continue;
      const uint64_t at = y * w + x;
      ASSERT_EQ(d.u8(0, at), rgb[i][0]);
      ASSERT_EQ(d.u8(1, at), rgb[i][1]);
      ASSERT_EQ(d.u8(2, at), rgb[i][2]);
      ASSERT_EQ(d.u8(3, at), alpha[i]);
    }
  }
}

}  // namespace
}  // namespace brim

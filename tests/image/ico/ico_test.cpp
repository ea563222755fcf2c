// ICO: the entry choice, DIB and PNG entries, refusals, the written layout,
// and icotool's icons read while it extracts ours.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec_peers.h"
#include "image/ico/ico.h"
#include "image/png/png.h"

namespace brim {
namespace {

using test::Image_scratch_dir;
using test::Read_bytes;
using test::Write_bytes;

// Builds icon files byte by byte and checks which entry the ICO reader picks, how it decodes it
// and why it refuses it, then checks the writer's layout. Dib makes a bitmap entry, Icon wraps
// entries in a directory, and Read_icon sends the result through a scratch file. The writer is
// tested by fixed offsets, by a round trip and by icotool. Multi-byte fields are little-endian,
// and all the builders emit them through Put16 and Put32.
void Put16(std::vector<uint8_t>& d, uint32_t v) {
  d.push_back(static_cast<uint8_t>(v));
  d.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first, so 5000 = 0x1388 becomes 88 13 00 00.
void Put32(std::vector<uint8_t>& d, uint32_t v) {
  Put16(d, v & 0xFFFF);
  Put16(d, v >> 16);
}

// A DIB of side x side pixels, every pixel the colour (b, g, r, a), an AND
// mask of all ones (transparent by mask).
std::vector<uint8_t> Dib(uint32_t side, uint32_t bpp, const uint8_t bgra[4]) {
  std::vector<uint8_t> d;
  // Size, width, height, planes and depth take 16 bytes, and the six zero words below complete the
  // 40-byte header. The height is doubled because it counts the colour rows and the mask rows
  // together.
  Put32(d, 40), Put32(d, side), Put32(d, side * 2), Put16(d, 1), Put16(d, bpp);
  for (int i = 0; i < 6; ++i) Put32(d, 0);
  // Rows are padded to four bytes. A 24-bit row of 5 pixels has 15 bytes of colour and a stride of
  // ((120 + 31) >> 5) * 4 = 16.
  const uint32_t stride = ((bpp * side + 31) >> 5) * 4;
  for (uint32_t y = 0; y < side; ++y) {
    std::vector<uint8_t> row;
    // At 24 bits only the first three bytes of the colour are stored and the alpha is left out.
    for (uint32_t x = 0; x < side; ++x) row.insert(row.end(), bgra, bgra + bpp / 8);
    row.resize(stride, 0);
    d.insert(d.end(), row.begin(), row.end());
  }
  // The mask has one bit per pixel with the same padding, so 5 pixels take 4 bytes and 48 pixels
  // take 8.
  const uint32_t mask_stride = ((side + 31) >> 5) * 4;
  d.insert(d.end(), uint64_t{mask_stride} * side, 0xFF);
  return d;
}

// One image of an icon. size_bias changes only the length declared in the directory, so an entry
// can claim more bytes than it has.
struct Entry {
  uint32_t side;
  uint32_t bpp;
  std::vector<uint8_t> data;
  int64_t size_bias = 0;
};

std::vector<uint8_t> Icon(const std::vector<Entry>& entries, uint32_t type = 1) {
  std::vector<uint8_t> f;
  Put16(f, 0), Put16(f, type), Put16(f, static_cast<uint32_t>(entries.size()));
  // Image data starts after the 6-byte header and 16 bytes per entry, so at 38 for two entries.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(entries.size());
  for (const Entry& e : entries) {
    // The size field is one byte, and 0 stands for 256.
    f.push_back(static_cast<uint8_t>(e.side == 256 ? 0 : e.side));
    f.push_back(static_cast<uint8_t>(e.side == 256 ? 0 : e.side));
    f.push_back(0), f.push_back(0);
    Put16(f, 1), Put16(f, e.bpp);
    Put32(f, static_cast<uint32_t>(static_cast<int64_t>(e.data.size()) + e.size_bias));
    Put32(f, offset);
    // Advances by the real size, not the biased one, so a false length does not shift the entries
    // after it.
    offset += static_cast<uint32_t>(e.data.size());
  }
  for (const Entry& e : entries) f.insert(f.end(), e.data.begin(), e.data.end());
  return f;
}

struct Read {
  int ok;
  Image image;
  std::string error;
};

// The caller frees image. The message is copied at once and is compared only where the read should
// fail.
Read Read_icon(const std::vector<uint8_t>& bytes) {
  const auto dir = Image_scratch_dir();
  const std::string path = (dir / "t.ico").string();
  Write_bytes(path, bytes);
  Read r{};
  Image_init(&r.image);
  r.ok = Image_read_ico(path.c_str(), &r.image);
  r.error = Image_last_error();
  return r;
}

// Stored as B, G, R, A, the order of the DIB pixels. Red alone is half transparent, so tests can
// tell whether stored alpha is used.
const uint8_t kRed[4] = {0, 0, 255, 128};
const uint8_t kGreen[4] = {0, 255, 0, 255};
const uint8_t kBlue[4] = {255, 0, 0, 255};

// Depth counts before size: the 48-pixel entry at 32 bits beats the 256-pixel one at 24 bits, and
// among the 32-bit entries it beats the 16-pixel one.
TEST(IcoRead, DeepEntriesWinThenTheLargest) {
  Read r = Read_icon(Icon({{16, 32, Dib(16, 32, kRed)}, {48, 32, Dib(48, 32, kGreen)}, {256, 24, Dib(256, 24, kBlue)}}));
  ASSERT_EQ(r.ok, 1) << r.error;
  EXPECT_EQ(r.image.width, 48u);
  EXPECT_EQ(r.image.rgb.y.data[0], 1.0f);
  EXPECT_EQ(r.image.channels, 4u);
  EXPECT_EQ(r.image.bits, 8u);
  Image_free(&r.image);
  // Equal scores: the first.
  Read first = Read_icon(Icon({{32, 32, Dib(32, 32, kRed)}, {32, 32, Dib(32, 32, kGreen)}}));
  ASSERT_EQ(first.ok, 1);
  EXPECT_NEAR(first.image.rgb.x.data[5], 1.0f, 1e-6f);
  // Alpha comes from the pixel, 128 / 255, although the mask marks each pixel transparent.
  EXPECT_NEAR(first.image.alpha.data[5], 128 / 255.0f, 1e-6f);
  Image_free(&first.image);
}

TEST(IcoRead, EntriesPastTheEndAreSkipped) {
  // The 48-pixel entry would win, but its declared length ends one byte past the file, so the
  // 16-pixel one is used instead. The biased entry has to be last, otherwise the extra byte would
  // fall inside the next entry's data.
  Read r = Read_icon(Icon({{16, 24, Dib(16, 24, kBlue)}, {48, 32, Dib(48, 32, kGreen), 1}}));
  ASSERT_EQ(r.ok, 1) << r.error;
  EXPECT_EQ(r.image.width, 16u);
  Image_free(&r.image);
  Read none = Read_icon(Icon({{16, 32, Dib(16, 32, kGreen), 1}}));
  EXPECT_EQ(none.ok, 0);
  EXPECT_EQ(none.error, "Image_read_ico: no valid icon entries");
  EXPECT_TRUE(Image_is_empty(&none.image));
}

TEST(IcoRead, TwentyFourBitEntriesIgnoreTheirMask) {
  // The mask is all ones, so applying it would make alpha 0. Side 5 also checks that the padding
  // byte of each 16-byte row is skipped.
  Read r = Read_icon(Icon({{5, 24, Dib(5, 24, kBlue)}}));
  ASSERT_EQ(r.ok, 1) << r.error;
  for (uint64_t i = 0; i < 25; ++i) {
    EXPECT_EQ(r.image.alpha.data[i], 1.0f);
    EXPECT_EQ(r.image.rgb.z.data[i], 1.0f);
  }
  Image_free(&r.image);
}

TEST(IcoRead, RowsAreStoredBottomUp) {
  std::vector<uint8_t> dib = Dib(2, 32, kRed);
  // The first stored row is the bottom one: make it green.
  std::memcpy(&dib[40], kGreen, 4);
  // Pixel data begins at 40, right after the header, and a 32-bit pixel takes 4 bytes, so these
  // two writes cover the first stored row.
  std::memcpy(&dib[44], kGreen, 4);
  Read r = Read_icon(Icon({{2, 32, dib}}));
  ASSERT_EQ(r.ok, 1);
  // Index 2 is the first pixel of the second row in the image, where the first stored row must end
  // up. Index 0 stays red.
  EXPECT_EQ(r.image.rgb.y.data[2], 1.0f);
  EXPECT_EQ(r.image.rgb.y.data[0], 0.0f);
  Image_free(&r.image);
}

TEST(IcoRead, PngEntriesGoThroughThePngReader) {
  const auto dir = Image_scratch_dir();
  Image image;
  Image_init(&image);
  const float c[3] = {0.2f, 0.4f, 0.6f};
  ASSERT_EQ(Image_resize(&image, 256, 256, c, 0.5f), 1);
  const std::string png = (dir / "e.png").string();
  ASSERT_EQ(Image_write_png(&image, png.c_str(), 16), 1);
  Image_free(&image);
  std::vector<uint8_t> icon = Icon({{256, 32, Read_bytes(png)}});
  EXPECT_EQ(icon[6], 0);
  Read r = Read_icon(icon);
  ASSERT_EQ(r.ok, 1) << r.error;
  EXPECT_EQ(r.image.width, 256u);
  // DIB entries report 8 bits, so 16 shows that the depth came from the PNG.
  EXPECT_EQ(r.image.bits, 16u);
  EXPECT_NEAR(r.image.alpha.data[100], 0.5f, 1e-4f);
  Image_free(&r.image);
}

TEST(IcoRead, RefusalsNameTheirReason) {
  std::vector<uint8_t> dib = Dib(4, 32, kRed);
  // Overwrites two header bytes and leaves the directory entry alone, so the entry is still chosen
  // and the DIB checks are reached. Offset 0 is the header size, 8 the height, 12 the planes, 14
  // the depth and 16 the compression.
  auto with = [&](size_t at, uint32_t v) {
    std::vector<uint8_t> d = dib;
    d[at] = static_cast<uint8_t>(v), d[at + 1] = static_cast<uint8_t>(v >> 8);
    return Icon({{4, 32, d}});
  };
  // The first file has just six bytes and is refused as truncated even though its count is 1. The
  // file with a count of 0 carries a seventh byte to get as far as the count check. The last case
  // keeps 60 of the 64 pixel bytes.
  struct Case {
    std::vector<uint8_t> file;
    const char* error;
  } cases[] = {
      {{0, 0, 1, 0, 1, 0}, "Image_read_ico: truncated header"},
      {Icon({{4, 32, dib}}, 2), "Image_read_ico: invalid ICO signature"},
      {{0, 0, 1, 0, 0, 0, 0}, "Image_read_ico: no icon entries"},
      {Icon({{4, 32, std::vector<uint8_t>(dib.begin(), dib.begin() + 39)}}), "Image_read_ico: truncated DIB header"},
      {with(0, 39), "Image_read_ico: unsupported DIB header size"},
      {with(0, 5000), "Image_read_ico: unsupported DIB header size"},
      {with(8, 0), "Image_read_ico: invalid DIB dimensions"},
      {with(12, 2), "Image_read_ico: invalid DIB dimensions"},
      {with(14, 8), "Image_read_ico: only uncompressed 24/32-bit ICO supported"},
      {with(16, 3), "Image_read_ico: only uncompressed 24/32-bit ICO supported"},
      {Icon({{4, 32, std::vector<uint8_t>(dib.begin(), dib.begin() + 40 + 60)}}), "Image_read_ico: truncated pixel data"},
  };
  for (const Case& c : cases) {
    Read r = Read_icon(c.file);
    EXPECT_EQ(r.ok, 0) << c.error;
    EXPECT_EQ(r.error, c.error);
    Image_free(&r.image);
  }
}

TEST(IcoWrite, LayoutOfTheLargestIconAndTheSizeLimit) {
  const auto dir = Image_scratch_dir();
  Image image;
  Image_init(&image);
  const float c[3] = {1.0f, 0.0f, 0.5f};
  ASSERT_EQ(Image_resize(&image, 256, 256, c, 0.25f), 1);
  const std::string path = (dir / "big.ico").string();
  ASSERT_EQ(Image_write_ico(&image, path.c_str()), 1);
  const std::vector<uint8_t> f = Read_bytes(path);
  // 256 mask bits make 32 bytes per row, already a multiple of four.
  const uint32_t mask = 256 * 32;
  // 22 is the 6-byte header plus one 16-byte directory entry. The DIB header, the pixels and the
  // mask follow.
  ASSERT_EQ(f.size(), 22u + 40 + 256 * 256 * 4 + mask);
  EXPECT_EQ(f[6], 0);
  EXPECT_EQ(f[7], 0);
  // The height field sits 8 bytes into the DIB header and holds twice 256.
  EXPECT_EQ(f[22 + 8] | f[22 + 9] << 8, 512);
  EXPECT_EQ(f[18], 22);
  // B, G, R, A of the first stored pixel.
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 62, f.begin() + 66), (std::vector<uint8_t>{128, 0, 255, 64}));
  Image_free(&image);
  // One side past the limit is enough for a refusal, however small the other is.
  ASSERT_EQ(Image_resize(&image, 257, 1, c, 1.0f), 1);
  EXPECT_EQ(Image_write_ico(&image, path.c_str()), 0);
  EXPECT_STREQ(Image_last_error(), "Image_write_ico: dimensions must be <= 256");
  Image_free(&image);
  EXPECT_EQ(Image_write_ico(&image, path.c_str()), 0);
  EXPECT_STREQ(Image_last_error(), "Image_write_ico: empty image");
}

TEST(IcoWrite, RoundTripKeepsColourWithinOneStepAndAlpha) {
  const auto dir = Image_scratch_dir();
  Image image;
  Image_init(&image);
  const float zero[3] = {0, 0, 0};
  ASSERT_EQ(Image_resize(&image, 37, 21, zero, 1.0f), 1);
  for (uint64_t i = 0; i < 37 * 21; ++i) {
    image.rgb.x.data[i] = (i % 101) / 100.0f;
    image.rgb.y.data[i] = (i % 7) / 7.0f;
    image.rgb.z.data[i] = 1.0f - (i % 13) / 13.0f;
    // Every fifth pixel has alpha 0, and its colour is compared as well, so the writer must not
    // blank or premultiply hidden colours.
    image.alpha.data[i] = (i % 5) / 4.0f;
  }
  const std::string path = (dir / "rt.ico").string();
  ASSERT_EQ(Image_write_ico(&image, path.c_str()), 1);
  Image back;
  Image_init(&back);
  // Uses the general reader, so the file must also be recognised as an icon.
  ASSERT_EQ(Image_read(path.c_str(), &back), 1) << Image_last_error();
  ASSERT_EQ(back.width, 37u);
  ASSERT_EQ(back.height, 21u);
  for (uint64_t i = 0; i < 37 * 21; ++i) {
    // Rounding to 8 bits moves a value by at most half a step, and 1e-6 covers float error.
    EXPECT_NEAR(back.rgb.x.data[i], image.rgb.x.data[i], 0.5f / 255 + 1e-6f);
    EXPECT_NEAR(back.rgb.y.data[i], image.rgb.y.data[i], 0.5f / 255 + 1e-6f);
    EXPECT_NEAR(back.rgb.z.data[i], image.rgb.z.data[i], 0.5f / 255 + 1e-6f);
    EXPECT_NEAR(back.alpha.data[i], image.alpha.data[i], 0.5f / 255 + 1e-6f);
  }
  Image_free(&back);
  Image_free(&image);
}

TEST(IcoPeer, IcotoolIconsReadAndOursExtract) {
  BRIM_REQUIRE_PEER("/usr/bin/icotool");
  const auto dir = Image_scratch_dir();
  Image image;
  Image_init(&image);
  const float zero[3] = {0, 0, 0};
  ASSERT_EQ(Image_resize(&image, 32, 32, zero, 1.0f), 1);
  for (uint64_t i = 0; i < 32 * 32; ++i) {
    image.rgb.x.data[i] = (i % 32) / 31.0f;
    image.rgb.y.data[i] = (i / 32) / 31.0f;
    image.rgb.z.data[i] = 0.5f;
    image.alpha.data[i] = i % 3 == 0 ? 1.0f : 0.6f;
  }
  const std::string png = (dir / "src.png").string();
  ASSERT_EQ(Image_write_png(&image, png.c_str(), 8), 1);
  Image want;
  Image_init(&want);
  // The 8-bit PNG read back is the reference for icotool's icons, as that is the picture icotool
  // was given.
  ASSERT_EQ(Image_read_png(png.c_str(), &want), 1);
  // A DIB entry, then the PNG itself as the entry.
  for (const char* raw : {"", "--raw="}) {
    const std::string ico = (dir / "theirs.ico").string();
    // With the empty prefix the PNG is an ordinary input. With --raw= the same quoted path becomes
    // that option's value.
    ASSERT_TRUE(test::Peer_run(std::string("/usr/bin/icotool -c -o '") + ico + "' " + raw + "'" + png + "'"));
    Image got;
    Image_init(&got);
    ASSERT_EQ(Image_read_ico(ico.c_str(), &got), 1) << raw << Image_last_error();
    ASSERT_EQ(got.width, 32u);
    for (uint64_t i = 0; i < 32 * 32; ++i) {
      ASSERT_NEAR(got.rgb.x.data[i], want.rgb.x.data[i], 1.0f / 255) << raw << i;
      ASSERT_NEAR(got.rgb.y.data[i], want.rgb.y.data[i], 1.0f / 255);
      ASSERT_NEAR(got.rgb.z.data[i], want.rgb.z.data[i], 1.0f / 255);
      ASSERT_NEAR(got.alpha.data[i], want.alpha.data[i], 1.0f / 255);
    }
    Image_free(&got);
  }
  const std::string ours = (dir / "ours.ico").string();
  ASSERT_EQ(Image_write_ico(&image, ours.c_str()), 1);
  // A separate directory keeps the other scratch files out of the listing below.
  const std::filesystem::path out = dir / "x";
  std::filesystem::create_directories(out);
  ASSERT_TRUE(test::Peer_run("/usr/bin/icotool -x -o '" + out.string() + "' '" + ours + "'"));
  std::string extracted;
  // icotool chooses the output name, so it is taken from the directory. One icon image is
  // expected, and an empty result fails the next check.
  for (const auto& e : std::filesystem::directory_iterator(out)) extracted = e.path().string();
  ASSERT_FALSE(extracted.empty());
  Image got;
  Image_init(&got);
  ASSERT_EQ(Image_read_png(extracted.c_str(), &got), 1) << Image_last_error();
  ASSERT_EQ(got.width, 32u);
  for (uint64_t i = 0; i < 32 * 32; ++i) {
    ASSERT_NEAR(got.rgb.x.data[i], image.rgb.x.data[i], 1.0f / 255) << i;
    ASSERT_NEAR(got.rgb.y.data[i], image.rgb.y.data[i], 1.0f / 255);
    ASSERT_NEAR(got.alpha.data[i], image.alpha.data[i], 1.0f / 255);
  }
  Image_free(&got);
  Image_free(&want);
  Image_free(&image);
}

}  // namespace
}  // namespace brim

// TGA codec: hand-made headers against the format's own rules, the
// encoder's packets and trailer, hostile sizes, ImageMagick both ways, and
// results equal at any worker count.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec_peers.h"
#include "image/tga/tga.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::Image_scratch_dir;
using test::Read_bytes;
using test::Write_bytes;

// Builds the 18 header bytes and nothing after them, so a test appends colour map, pixels and
// trailer itself, in that order. Byte 0, the length of the image ID, stays 0, which puts the data
// right at offset 18. The colour map arguments default to a file without a map.
std::vector<uint8_t> Header(uint8_t type, uint16_t w, uint16_t h, uint8_t depth, uint8_t descriptor,
                            uint8_t map_type = 0, uint16_t first = 0, uint16_t map_length = 0,
                            uint8_t entry_bits = 0) {
  std::vector<uint8_t> d(18, 0);
  d[1] = map_type;
  d[2] = type;
  d[3] = first & 255, d[4] = first >> 8;
  d[5] = map_length & 255, d[6] = map_length >> 8;
  d[7] = entry_bits;
  // The two-byte fields are little-endian whatever the host is: a width of 700 (0x02BC) is stored
  // as BC 02.
  d[12] = w & 255, d[13] = w >> 8;
  d[14] = h & 255, d[15] = h >> 8;
  d[16] = depth;
  d[17] = descriptor;
  return d;
}

// A 2.0 trailer whose extension area gives the attributes type.
void Append_trailer(std::vector<uint8_t>& d, uint8_t attributes) {
  // The offset has to be taken before anything is appended, because the footer points back to
  // where the extension area begins.
  const uint32_t ext = static_cast<uint32_t>(d.size());
  std::vector<uint8_t> area(495, 0);
  // The area opens with its own size: 495 is 0x01EF, stored as EF 01.
  area[0] = 495 & 255, area[1] = 495 >> 8;
  area[494] = attributes;
  d.insert(d.end(), area.begin(), area.end());
  for (int s = 0; s < 32; s += 8) d.push_back(static_cast<uint8_t>(ext >> s));
  // The second footer offset, that of the developer directory, is zero, which means there is none.
  for (int i = 0; i < 4; ++i) d.push_back(0);
  // Seventeen characters and the terminating zero fill the 18 bytes, so the footer is 4 + 4 + 18 =
  // 26 bytes and the whole trailer 495 + 26 = 521.
  const char sig[18] = "TRUEVISION-XFILE.";
  d.insert(d.end(), sig, sig + 18);
}

// One decode as plain values, so that results can be compared after the decoder's buffer is gone.
// The pixels are RGBA whatever channels says; channels reports what the file was found to hold.
struct Decoded {
  int ok;
  std::vector<uint8_t> rgba;
  uint32_t width, height, channels;
  std::string message;
};

// Runs the decoder on a file held in memory and copies out everything it reports. A refusal shows
// as ok 0 with a message, and rgba stays empty when no pixels come back.
Decoded Decode(const std::vector<uint8_t>& file, bool flip = false) {
  uint8_t* pixels = nullptr;
  Decoded r{};
  const char* message = nullptr;
  r.ok = Tga_decode(file.data(), file.size(), flip, &pixels, &r.width, &r.height, &r.channels, &message);
  if (message) r.message = message;
  // Four bytes per pixel are copied even for a grey or RGB file. Widening the width first makes
  // the whole product 64-bit.
  if (pixels) r.rgba.assign(pixels, pixels + uint64_t{r.width} * r.height * 4);
  Image_free_pixels(pixels);
  return r;
}

// The descriptor bit 0x20 and the flip argument each reverse the row order, so setting both gives
// the same picture as setting neither.
TEST(TgaDecode, BottomUpRowsLandAtTheBottomUnlessFlipped) {
  // 2 x 2 BGR: file row 0 red, file row 1 blue.
  std::vector<uint8_t> bottom = Header(2, 2, 2, 24, 0);
  // The bytes are in B, G, R order, so 0, 0, 255 is red.
  for (int i = 0; i < 2; ++i) bottom.insert(bottom.end(), {0, 0, 255});
  for (int i = 0; i < 2; ++i) bottom.insert(bottom.end(), {255, 0, 0});
  const Decoded a = Decode(bottom);
  ASSERT_EQ(a.ok, 1) << a.message;
  EXPECT_EQ(a.channels, 3u);
  // The first output pixel belongs to the top row. With a bottom-up file that is file row 1, the
  // blue one.
  EXPECT_EQ(std::vector<uint8_t>(a.rgba.begin(), a.rgba.begin() + 4), (std::vector<uint8_t>{0, 0, 255, 255}));
  std::vector<uint8_t> top = bottom;
  // 0x20 marks the first file row as the top one. The pixel bytes are unchanged, so only the row
  // order can differ.
  top[17] = 0x20;
  const Decoded b = Decode(top, true);
  EXPECT_EQ(b.rgba, a.rgba);
  const Decoded c = Decode(top);
  EXPECT_EQ(std::vector<uint8_t>(c.rgba.begin(), c.rgba.begin() + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
}

TEST(TgaDecode, RightToLeftRowsAreReversed) {
  // 0x30 joins 0x20, top row first, with 0x10, right to left. With a single row only the second
  // has a visible effect.
  std::vector<uint8_t> f = Header(3, 3, 1, 8, 0x30);
  f.insert(f.end(), {10, 20, 30});
  const Decoded d = Decode(f);
  ASSERT_EQ(d.ok, 1);
  // Output pixel 0 starts at byte 0 and pixel 2 at byte 8, so these look at the two ends of the
  // reversed row.
  EXPECT_EQ(d.rgba[0], 30);
  EXPECT_EQ(d.rgba[8], 10);
  // The same through RLE: one raw packet of three.
  std::vector<uint8_t> r = Header(11, 3, 1, 8, 0x30);
  // A packet byte with the high bit clear announces raw pixels, one more than its value: 2 means
  // three follow.
  r.insert(r.end(), {2, 10, 20, 30});
  EXPECT_EQ(Decode(r).rgba, d.rgba);
}

TEST(TgaDecode, AttributesDecideWhatAlphaMeans) {
  struct Case {
    int attributes;  // -1: no trailer
    uint8_t alpha_bits;
    uint32_t channels;
    // The expected RGBA of the stored colour 0, 50, 100 with alpha 128. Types 0 to 2 make the
    // pixel opaque and type 3 keeps alpha. Type 4 is premultiplied and is divided back: 50 * 255 /
    // 128 = 99.6 gives 100, and 100 * 255 / 128 = 199.2 gives 199.
    std::vector<uint8_t> pixel;
  } cases[] = {
      {-1, 0, 4, {0, 50, 100, 128}},  // descriptor alpha bits are not consulted
      {-1, 8, 4, {0, 50, 100, 128}},  {0, 8, 3, {0, 50, 100, 255}},  {1, 8, 3, {0, 50, 100, 255}},
      {2, 8, 3, {0, 50, 100, 255}},   {3, 8, 4, {0, 50, 100, 128}},  {4, 8, 4, {0, 100, 199, 128}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> f = Header(2, 1, 1, 32, c.alpha_bits);
    f.insert(f.end(), {100, 50, 0, 128});  // B, G, R, A
    // The trailer goes on last, since its offset counts the header and pixel bytes before it: 18 +
    // 4 = 22 here.
    if (c.attributes >= 0) Append_trailer(f, static_cast<uint8_t>(c.attributes));
    const Decoded d = Decode(f);
    ASSERT_EQ(d.ok, 1) << c.attributes;
    EXPECT_EQ(d.channels, c.channels) << c.attributes;
    EXPECT_EQ(d.rgba, c.pixel) << c.attributes;
  }
}

// Undoing the premultiplication divides by alpha, which is impossible at 0 and changes nothing at
// 255. In both cases the colour must come back with just its bytes reordered from BGR to RGB.
TEST(TgaDecode, PremultipliedLeavesAlphaZeroAndFullAlone) {
  std::vector<uint8_t> f = Header(2, 2, 1, 32, 8);
  f.insert(f.end(), {10, 20, 30, 0, 10, 20, 30, 255});
  Append_trailer(f, 4);
  const Decoded d = Decode(f);
  ASSERT_EQ(d.ok, 1);
  EXPECT_EQ(d.rgba, (std::vector<uint8_t>{30, 20, 10, 0, 30, 20, 10, 255}));
}

TEST(TgaDecode, AllZeroAlphaIsOpaqueAndDropsTheChannel) {
  std::vector<uint8_t> rgba = Header(2, 2, 1, 32, 8);
  // Both alphas are 0, which would make the whole picture invisible. One nonzero alpha is enough
  // to keep the zeros, as the premultiplied test shows.
  rgba.insert(rgba.end(), {1, 2, 3, 0, 4, 5, 6, 0});
  const Decoded a = Decode(rgba);
  ASSERT_EQ(a.ok, 1);
  EXPECT_EQ(a.channels, 3u);
  EXPECT_EQ(a.rgba, (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
  std::vector<uint8_t> grey = Header(3, 2, 1, 16, 8);
  // Grey and alpha pairs follow the same rule: 7 and 9 are the greys, and the channel count falls
  // from 2 to 1.
  grey.insert(grey.end(), {7, 0, 9, 0});
  const Decoded g = Decode(grey);
  EXPECT_EQ(g.channels, 1u);
  EXPECT_EQ(g.rgba, (std::vector<uint8_t>{7, 7, 7, 255, 9, 9, 9, 255}));
}

TEST(TgaDecode, SixteenBitGreyIsGreyAlphaOrTheHighByte) {
  std::vector<uint8_t> with_alpha = Header(3, 1, 1, 16, 8);
  // With 8 alpha bits in the descriptor the two bytes are separate: grey 40, then alpha 200.
  with_alpha.insert(with_alpha.end(), {40, 200});
  const Decoded a = Decode(with_alpha);
  EXPECT_EQ(a.channels, 2u);
  EXPECT_EQ(a.rgba, (std::vector<uint8_t>{40, 40, 40, 200}));
  std::vector<uint8_t> word = Header(3, 1, 1, 16, 0);
  // Without alpha bits the same bytes are one little-endian 16-bit grey, 200 * 256 + 40, and its
  // high byte 200 is the result.
  word.insert(word.end(), {40, 200});
  const Decoded b = Decode(word);
  EXPECT_EQ(b.channels, 1u);
  EXPECT_EQ(b.rgba, (std::vector<uint8_t>{200, 200, 200, 255}));
}

TEST(TgaDecode, FifteenAndSixteenBitColourExpandFiveBits) {
  // red 31, green 16, blue 1; bit 15 clear.
  const uint16_t word = (31 << 10) | (16 << 5) | 1;
  // The descriptor declares one alpha bit, which is what lets bit 15 act as alpha at depth 16.
  std::vector<uint8_t> f = Header(2, 2, 1, 16, 1);
  f.insert(f.end(), {static_cast<uint8_t>(word & 255), static_cast<uint8_t>(word >> 8)});
  // The same colour with bit 15 set. It also keeps the first pixel's alpha of 0 from being taken
  // for an all-zero channel and made opaque.
  f.insert(f.end(), {static_cast<uint8_t>(word & 255), static_cast<uint8_t>((word >> 8) | 0x80)});
  const Decoded d = Decode(f);
  EXPECT_EQ(d.channels, 4u);
  // Five bits are spread over the full range: 31 gives 255, 16 gives 16 * 255 / 31 = 131.6, so
  // 132, and 1 gives 8.
  EXPECT_EQ(d.rgba, (std::vector<uint8_t>{255, 132, 8, 0, 255, 132, 8, 255}));
  // Depth 15 still takes two bytes per pixel, so the same data stays valid, but bit 15 is ignored
  // and both pixels turn opaque.
  f[16] = 15;
  const Decoded e = Decode(f);
  EXPECT_EQ(e.channels, 3u);
  EXPECT_EQ(e.rgba, (std::vector<uint8_t>{255, 132, 8, 255, 255, 132, 8, 255}));
}

TEST(TgaDecode, PaletteIndicesOutsideTheMapAreOpaqueBlack) {
  // Three 24-bit entries starting at index 2; indices 1, 2, 4, 5.
  std::vector<uint8_t> f = Header(1, 4, 1, 8, 0x20, 1, 2, 3, 24);
  f.insert(f.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
  // The start index is subtracted before the lookup: 2 is entry 0, bytes 1, 2, 3, and 4 is entry
  // 2, bytes 7, 8, 9. Index 1 lies below the map and 5 just past its end.
  f.insert(f.end(), {1, 2, 4, 5});
  const Decoded d = Decode(f);
  ASSERT_EQ(d.ok, 1) << d.message;
  EXPECT_EQ(d.channels, 3u);
  EXPECT_EQ(d.rgba, (std::vector<uint8_t>{0, 0, 0, 255, 3, 2, 1, 255, 9, 8, 7, 255, 0, 0, 0, 255}));
  // Sixteen-bit indices into the same map.
  std::vector<uint8_t> wide = Header(1, 1, 1, 16, 0, 1, 0, 3, 24);
  wide.insert(wide.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
  // The index is little-endian, so 1, 0 is index 1, the entry 4, 5, 6 in BGR.
  wide.insert(wide.end(), {1, 0});
  EXPECT_EQ(Decode(wide).rgba, (std::vector<uint8_t>{6, 5, 4, 255}));
  // A colour map in a true-colour file is skipped.
  std::vector<uint8_t> skip = Header(2, 1, 1, 24, 0, 1, 0, 2, 24);
  // The map takes 2 * 3 = 6 bytes. If they were not stepped over, the pixel would come out as 9,
  // 9, 9.
  skip.insert(skip.end(), {9, 9, 9, 9, 9, 9});
  skip.insert(skip.end(), {1, 2, 3});
  EXPECT_EQ(Decode(skip).rgba, (std::vector<uint8_t>{3, 2, 1, 255}));
}

TEST(TgaDecode, RlePacketsRunAcrossRows) {
  // 3 x 2 grey, one run of 5 then a raw pixel; bottom-up.
  std::vector<uint8_t> f = Header(11, 3, 2, 8, 0);
  // 0x84 is a run of 4 + 1 = 5 pixels, which fills file row 0 and goes on for two pixels of row 1;
  // 0x00 is one raw pixel. Row 1 is the top row, hence 50, 50, 60 first in the expected values.
  f.insert(f.end(), {0x84, 50, 0x00, 60});
  const Decoded d = Decode(f);
  ASSERT_EQ(d.ok, 1) << d.message;
  std::vector<uint8_t> want;
  for (uint8_t v : {50, 50, 60, 50, 50, 50}) want.insert(want.end(), {v, v, v, 255});
  EXPECT_EQ(d.rgba, want);
  // The last packet now promises a pixel that is not there. The decode fails as a whole and hands
  // back none of the five pixels already covered.
  f.pop_back();
  const Decoded cut = Decode(f);
  EXPECT_EQ(cut.ok, 0);
  EXPECT_EQ(cut.message, "truncated TGA RLE data");
  EXPECT_TRUE(cut.rgba.empty());
}

TEST(TgaDecode, RefusalsNameTheirReason) {
  // Each file breaks one rule and is otherwise good enough to reach the check that reports it.
  // Several are bare headers, since their check comes before any data is needed.
  struct Case {
    std::vector<uint8_t> file;
    const char* message;
  } cases[] = {
      {std::vector<uint8_t>(17, 0), "truncated TGA header"},
      {Header(4, 1, 1, 24, 0), "unsupported TGA image type"},
      {Header(2, 0, 1, 24, 0), "empty TGA image"},
      {Header(2, 1, 1, 24, 0, 2), "unsupported TGA colour map type"},
      {Header(2, 1, 1, 24, 0x40), "interleaved TGA rows are not supported"},
      {Header(2, 1, 1, 24, 0, 1, 0, 10, 24), "truncated TGA colour map"},
      {Header(1, 1, 1, 8, 0), "colour-mapped TGA without a colour map"},
      {Header(1, 1, 1, 24, 0, 1, 0, 1, 24), "unsupported TGA colour index size"},
      {Header(1, 1, 1, 8, 0, 1, 0, 1, 8), "unsupported TGA colour map entry size"},
      {Header(2, 1, 1, 8, 0), "unsupported TGA pixel depth"},
      {Header(3, 1, 1, 24, 0), "unsupported TGA grayscale depth"},
      {Header(2, 2, 2, 24, 0), "truncated TGA pixel data"},
      {Header(10, 2, 2, 24, 0), "truncated TGA RLE data"},
  };
  // The indices below depend on the order of the table. This map needs 10 * 3 = 30 bytes and gets
  // 20, so it breaks off inside the map.
  cases[5].file.resize(18 + 20);
  // One complete 24-bit entry, so that the map passes and the 24-bit index size is what is
  // refused.
  cases[7].file.resize(18 + 3);
  // One complete 8-bit entry, so the entry size is reported and not a short map.
  cases[8].file.resize(18 + 1);
  for (const Case& c : cases) {
    const Decoded d = Decode(c.file);
    EXPECT_EQ(d.ok, 0) << c.message;
    EXPECT_EQ(d.message, c.message);
    // The size stays 0 on refusal, even where the header held a valid one such as 2 x 2.
    EXPECT_EQ(d.width, 0u);
  }
}

TEST(TgaDecode, HostileSidesAreRefusedBeforeAllocating) {
  // 65535 x 65535 RLE asks for 16 GiB of pixels; one packet follows.
  std::vector<uint8_t> f = Header(10, 65535, 65535, 32, 8);
  // 0xFF is a run of 128 pixels, followed by its single BGRA value.
  f.insert(f.end(), {0xFF, 1, 2, 3, 4});
  const Decoded d = Decode(f);
  EXPECT_EQ(d.ok, 0);
  EXPECT_EQ(d.message, "image dimensions exceed decode budget");
  // A size at the budget passes the check and fails on its data, before
  // the 1 GiB of pixels is asked for.
  std::vector<uint8_t> g = Header(10, 16384, 16384, 8, 0);
  // Type 11, run-length grey, replaces type 10 because true colour does not allow a depth of 8.
  g[2] = 11;
  // The one packet covers 128 of the 16384 * 16384 = 268435456 pixels.
  g.insert(g.end(), {0xFF, 1});
  EXPECT_EQ(Decode(g).message, "truncated TGA RLE data");
}

TEST(TgaFile, ReadKeepsTheCodecsTextAndWriteTheDimensionRule) {
  const auto dir = Image_scratch_dir();
  const std::string bad = (dir / "type4.tga").string();
  Write_bytes(bad, Header(4, 1, 1, 24, 0));
  Image image;
  Image_init(&image);
  EXPECT_EQ(Image_read_tga(bad.c_str(), &image), 0);
  EXPECT_STREQ(Image_last_error(), "unsupported TGA image type");
  // The general reader goes by way of the TGA reader here, so the error text carries that
  // function's name.
  EXPECT_EQ(Image_read((dir / "missing.tga").string().c_str(), &image), 0);
  EXPECT_STREQ(Image_last_error(), "Image_read_tga: failed to open file");
  const float black[3] = {0, 0, 0};
  // The header stores each side in 16 bits, so 65536 is the first width that cannot be written.
  // The image that two failed reads were given is used again here.
  ASSERT_EQ(Image_resize(&image, 65536, 1, black, 1.0f), 1);
  EXPECT_EQ(Image_write_tga(&image, (dir / "wide.tga").string().c_str()), 0);
  EXPECT_STREQ(Image_last_error(), "Image_write_tga: dimensions must be <= 65535");
  Image_free(&image);
}

// The encoded packets of one row of pixels (18-byte header skipped, trailer cut).
std::vector<uint8_t> Packets(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t channels) {
  uint8_t* file = nullptr;
  uint64_t size = 0;
  // The stride of 0 stands for tightly packed rows. EXPECT is used because the ASSERT macros
  // return without a value, which a function with a result cannot do.
  EXPECT_EQ(Tga_encode(pixels.data(), width, 1, 0, channels, true, &file, &size), 1);
  // 521 is the trailer, 495 bytes of extension area and 26 of footer, so what remains between the
  // cuts is packets alone.
  std::vector<uint8_t> out(file + 18, file + size - 521);
  Image_free_pixels(file);
  return out;
}

TEST(TgaEncode, PacketsFollowTheMinimumRunOfEachPixelSize) {
  // With one-byte pixels a run of two saves nothing over raw bytes, so all three go into one raw
  // packet, header 2. From three equal pixels on, a run is written.
  EXPECT_EQ(Packets({7, 7, 9}, 3, 1), (std::vector<uint8_t>{2, 7, 7, 9}));
  EXPECT_EQ(Packets({7, 7, 7, 9}, 4, 1), (std::vector<uint8_t>{0x82, 7, 0, 9}));
  // With three-byte pixels a run of two already pays: 0x81 and one BGR value, then a raw packet of
  // one.
  EXPECT_EQ(Packets({1, 2, 3, 1, 2, 3, 4, 5, 6}, 3, 3), (std::vector<uint8_t>{0x81, 3, 2, 1, 0, 6, 5, 4}));
  const std::vector<uint8_t> runs = Packets(std::vector<uint8_t>(300, 5), 300, 1);
  // A packet holds at most 128 pixels, so 300 splits into 128 + 128 + 44, and the last header is
  // 0x80 + 43.
  EXPECT_EQ(runs, (std::vector<uint8_t>{0xFF, 5, 0xFF, 5, 0x80 + 43, 5}));
}

TEST(TgaEncode, HeaderTrailerAndTheSmallestFile) {
  const auto dir = Image_scratch_dir();
  Image image;
  Image_init(&image);
  const float grey[3] = {0.5f, 0.5f, 0.5f};
  ASSERT_EQ(Image_resize(&image, 1, 1, grey, 1.0f), 1);
  image.channels = 1;
  const std::string path = (dir / "one.tga").string();
  ASSERT_EQ(Image_write_tga(&image, path.c_str()), 1);
  const std::vector<uint8_t> f = Read_bytes(path);
  // 18 header bytes, 2 for the single packet and 521 of trailer make 541.
  ASSERT_EQ(f.size(), 541u);
  EXPECT_EQ(f[2], 11);
  EXPECT_EQ(f[16], 8);
  EXPECT_EQ(f[18], 0);    // raw packet of one
  EXPECT_EQ(f[19], 128);  // 0.5 * 255 + 0.5
  // The packet ends at byte 20, so the extension area starts there and offsets inside it are added
  // to 20.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[20 + 426])), "Shapeforge");
  EXPECT_EQ(f[20 + 494], 0);
  // The footer follows the 495 bytes of the area. Its first byte is the low byte of the area's
  // offset, 20.
  EXPECT_EQ(f[20 + 495], 20);  // extension offset
  EXPECT_EQ(std::memcmp(&f[f.size() - 18], "TRUEVISION-XFILE.", 18), 0);

  // Grey and half transparent, recorded as 2 channels: grey written as BGRA.
  ASSERT_EQ(FloatArray_fill(&image.alpha, 1, 0.5f), 1);
  image.channels = 2;
  ASSERT_EQ(Image_write_tga(&image, path.c_str()), 1);
  const std::vector<uint8_t> g = Read_bytes(path);
  EXPECT_EQ(g[2], 10);
  EXPECT_EQ(g[16], 32);
  EXPECT_EQ(g[17], 8);
  // The 26-byte footer is preceded by the last byte of the extension area, the attributes type. 3
  // says that alpha is meaningful, and the decoder needs it to keep the channel.
  EXPECT_EQ(g[g.size() - 26 - 1], 3);
  // Colour, opaque.
  const float colour[3] = {1.0f, 0.0f, 0.0f};
  Image_free(&image);
  ASSERT_EQ(Image_resize(&image, 2, 2, colour, 1.0f), 1);
  ASSERT_EQ(Image_write_tga(&image, path.c_str()), 1);
  const std::vector<uint8_t> c = Read_bytes(path);
  EXPECT_EQ(c[2], 10);
  EXPECT_EQ(c[16], 24);
  EXPECT_EQ(c[17], 0);
  EXPECT_EQ(c[c.size() - 26 - 1], 0);
  Image_free(&image);
}

TEST(TgaEncode, RefusesBadArguments) {
  uint8_t px[4] = {0};
  uint8_t* file = nullptr;
  uint64_t size = 0;
  EXPECT_EQ(Tga_encode(px, 0, 1, 0, 1, true, &file, &size), 0);
  EXPECT_EQ(Tga_encode(px, 65536, 1, 0, 1, true, &file, &size), 0);
  EXPECT_EQ(Tga_encode(px, 1, 1, 0, 5, true, &file, &size), 0);
  // Two one-byte pixels do not fit in a stride of 1.
  EXPECT_EQ(Tga_encode(px, 2, 1, 1, 1, true, &file, &size), 0);
  // No refusal above may leave a pointer behind, so there is nothing to free.
  EXPECT_EQ(file, nullptr);
}

// A picture with runs, noise and half-transparent parts.
std::vector<uint8_t> Test_picture(uint32_t w, uint32_t h, uint32_t channels, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> px(uint64_t{w} * h * channels);
  for (uint64_t i = 0; i < uint64_t{w} * h; ++i) {
    // Pixels are taken in bands of 37, the first of each three flat: 0 to 36, then 111 to 147. The
    // bands ignore the row width, so flat stretches can cross row ends.
    const bool flat = (i / 37) % 3 == 0;
    // A flat channel holds 1, 41, 81 or 121 and a noisy one 1 to 251. Alpha is therefore never 0,
    // which keeps the all-zero alpha rule out of these pictures.
    for (uint32_t c = 0; c < channels; ++c)
      px[i * channels + c] = flat ? static_cast<uint8_t>(40 * c + 1) : static_cast<uint8_t>(rng() % 251 + 1);
  }
  return px;
}

std::vector<uint8_t> To_rgba(const std::vector<uint8_t>& px, uint32_t channels) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < px.size(); i += channels) {
    const uint8_t* p = &px[i];
    // Grey is repeated into three channels and a missing alpha becomes 255. The typed uint8_t{255}
    // keeps the conditional from becoming an int, which the braces would reject as narrowing.
    if (channels <= 2) out.insert(out.end(), {p[0], p[0], p[0], channels == 2 ? p[1] : uint8_t{255}});
    else out.insert(out.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : uint8_t{255}});
  }
  return out;
}

TEST(TgaWorkerCount, RoundTripsOfEveryChannelCountAreExactSerialOrParallel) {
  for (uint32_t channels = 1; channels <= 4; ++channels) {
    for (bool rle : {false, true}) {
      const uint32_t w = 700, h = 300;
      const std::vector<uint8_t> px = Test_picture(w, h, channels, channels);
      uint8_t* file = nullptr;
      uint64_t size = 0;
      ASSERT_EQ(Tga_encode(px.data(), w, h, 0, channels, rle, &file, &size), 1);
      const std::vector<uint8_t> bytes(file, file + size);
      Image_free_pixels(file);
      const Decoded parallel = Decode(bytes);
      const int32_t old = Parallel_set_serial(1);
      const Decoded serial = Decode(bytes);
      // The old setting is restored before the assertions, because a failing ASSERT leaves the
      // test at once and would keep later tests serial.
      Parallel_set_serial(old);
      ASSERT_EQ(parallel.ok, 1) << parallel.message;
      // Grey with alpha is written as BGRA, so two channels come back as four.
      EXPECT_EQ(parallel.channels, channels == 2 ? 4u : channels);
      EXPECT_EQ(parallel.rgba, To_rgba(px, channels)) << channels << " " << rle;
      EXPECT_EQ(serial.rgba, parallel.rgba);
    }
  }
}

TEST(TgaPeer, EveryKindMagickWritesDecodesAsMagickReadsIt) {
  BRIM_REQUIRE_PEER(test::Magick_convert());
  const auto dir = Image_scratch_dir();
  const uint32_t w = 67, h = 41;
  const std::vector<uint8_t> rgba = Test_picture(w, h, 4, 7);
  const char* kinds[] = {
      "-compress None",
      "-compress RLE",
      "-alpha off -compress None",
      "-alpha off -compress RLE",
      "-alpha off -colorspace Gray -type Grayscale -compress None",
      "-alpha off -colorspace Gray -type Grayscale -compress RLE",
      "-alpha off -colors 50 -type Palette -compress None",
      "-alpha off -colors 50 -type Palette -compress RLE",
      "-flip -orient TopLeft -compress None",
  };
  for (const char* kind : kinds) {
    const std::string file = (dir / "peer.tga").string();
    ASSERT_TRUE(test::Magick_from_rgba8(rgba, w, h, kind, file, dir)) << kind;
    // The reference is the peer's own reading of the file and not the source picture, since the
    // grey and palette kinds change the colours on the way.
    const std::vector<uint8_t> want = test::Magick_rgba8(file, dir);
    const Decoded ours = Decode(Read_bytes(file));
    ASSERT_EQ(ours.ok, 1) << kind << ": " << ours.message;
    EXPECT_EQ(test::First_difference(ours.rgba, want), "equal") << kind;
  }
}

TEST(TgaPeer, MagickReadsOurFiles) {
  BRIM_REQUIRE_PEER(test::Magick_convert());
  const auto dir = Image_scratch_dir();
  for (uint32_t channels = 1; channels <= 4; ++channels) {
    const uint32_t w = 300, h = 20;
    const std::vector<uint8_t> px = Test_picture(w, h, channels, 11 + channels);
    uint8_t* file = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(Tga_encode(px.data(), w, h, 0, channels, true, &file, &size), 1);
    const std::string path = (dir / "ours.tga").string();
    Write_bytes(path, std::vector<uint8_t>(file, file + size));
    Image_free_pixels(file);
    // The comparison is with the source pixels, through a reader that shares no code with the
    // encoder. A mistake made alike in our encoder and decoder would pass the round trip but not
    // this.
    EXPECT_EQ(test::First_difference(test::Magick_rgba8(path, dir), To_rgba(px, channels)), "equal") << channels;
  }
}

}  // namespace
}  // namespace brim

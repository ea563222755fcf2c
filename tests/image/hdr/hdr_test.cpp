// Radiance HDR: header and resolution lines, both scanline encodings, the
// RGBE conversion against its closed form, hostile sizes, and ImageMagick
// reading our files and writing its own.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec_peers.h"
#include "image/hdr/hdr.h"
#include "image/png/png.h"

namespace brim {
namespace {

using test::Image_scratch_dir;
using test::Read_bytes;
using test::Write_bytes;

// Checks the Radiance HDR reader and writer byte by byte, then against ImageMagick. The read tests
// build a file in memory from header text plus pixel bytes, pass it through Read_file_bytes, and
// compare either pixels or the exact error text. The write tests go the other way: they fill an
// Image, write it, and compare the file with expected bytes or with what the reader gives back.
// Files go through a scratch directory, and an Image that receives planes is released with
// Image_free by the test that obtained it.
std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Outcome of one read. The message is held by value, so later library calls cannot change it, and
// it is compared only where a failure is expected. Whoever receives the result frees image.
struct ReadResult {
  int ok;
  Image image;
  std::string error;
};

// Stores the bytes as t.hdr in the scratch directory and reads them back through the path-based
// reader. The image is initialised before the read, so a refused file still leaves something the
// caller can test for emptiness and free.
ReadResult Read_file_bytes(const std::vector<uint8_t>& bytes) {
  const auto dir = Image_scratch_dir();
  const std::string path = (dir / "t.hdr").string();
  Write_bytes(path, bytes);
  ReadResult r{};
  Image_init(&r.image);
  r.ok = Image_read_hdr(path.c_str(), &r.image);
  r.error = Image_last_error();
  return r;
}

// Flat pixels of mantissas m and exponent byte e.
std::vector<uint8_t> Flat_file(const std::string& header, uint32_t pixels, uint8_t m, uint8_t e) {
  // With m = 128 and e = 129 each pixel is 128, 64, 0, 129, which decodes to red 128 / 256 * 2 =
  // 1.0, green 0.5 and blue 0.
  std::vector<uint8_t> f = Text(header);
  for (uint32_t i = 0; i < pixels; ++i) f.insert(f.end(), {m, static_cast<uint8_t>(m / 2), 0, e});
  return f;
}

// The accepted headers all describe the same 3 x 2 picture with varied signatures, line endings,
// signs, letter case and axis order. Width follows the X number even when it comes first, as in
// "-x 3 -y 2". The refused ones each pin one message, so the order of the reader's checks matters
// here too.
TEST(HdrRead, HeaderAndResolutionLines) {
  struct Case {
    std::string header;
    int ok;
    uint32_t width, height;
    const char* error;
  } cases[] = {
      {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 3\n", 1, 3, 2, nullptr},
      {"#?RGBE\n\n-Y 2 +X 3\n", 1, 3, 2, nullptr},
      {"#?RADIANCE\r\nEXPOSURE=1\r\n\r\n-Y 2 +X 3\r\n", 1, 3, 2, nullptr},
      {"#?RADIANCE\n\n+Y 2 +X 3\n", 1, 3, 2, nullptr},
      {"#?RADIANCE\n\n-x 3 -y 2\n", 1, 3, 2, nullptr},
      {"#\n\n-Y 2 +X 3\n", 0, 0, 0, "Image_read_hdr: invalid header"},
      {"#!RADIANCE\n\n-Y 2 +X 3\n", 0, 0, 0, "Image_read_hdr: invalid header"},
      {"#?RADIANCE\n\n-Z 2 +X 3\n", 0, 0, 0, "Image_read_hdr: unsupported axis order"},
      {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", 0, 0, 0, "Image_read_hdr: bad resolution line"},
      {"#?RADIANCE\n\n-Y 2 +X\n", 0, 0, 0, "Image_read_hdr: bad resolution line"},
      {"#?RADIANCE\n\n-Y 0 +X 3\n", 0, 0, 0, "Image_read_hdr: invalid dimensions"},
      // Past 2^32 - 1: the number does not wrap into a small size.
      {"#?RADIANCE\n\n-Y 4294967298 +X 3\n", 0, 0, 0, "Image_read_hdr: bad resolution line"},
      // Sizes a u32 holds but the decode budget does not: refused before
      // the planes are asked for.
      {"#?RADIANCE\n\n-Y 4000000000 +X 4000000000\n", 0, 0, 0,
       "Image_read_hdr: image dimensions exceed decode budget"},
      {"#?RADIANCE\n\n-Y 16385 +X 16384\n", 0, 0, 0, "Image_read_hdr: image dimensions exceed decode budget"},
  };
  for (const Case& c : cases) {
    // Six pixels are exactly a 3 x 2 payload, and width 3 is below the run-length range, so they
    // are read flat. The refused headers get the same payload: 4294967298 is 2^32 + 2, so a
    // wrapped height would become 2 and the file would wrongly load.
    const ReadResult r = Read_file_bytes(Flat_file(c.header, 6, 128, 129));
    EXPECT_EQ(r.ok, c.ok) << c.header;
    if (c.ok) {
      EXPECT_EQ(r.image.width, c.width);
      EXPECT_EQ(r.image.height, c.height);
      EXPECT_EQ(r.image.channels, 3u);
      EXPECT_EQ(r.image.bits, 32u);
      EXPECT_EQ(r.image.rgb.x.data[0], 1.0f);
      // Index 5 is the last of the six pixels, so this also shows that the whole payload was
      // consumed. HDR stores no alpha, and the reader fills that plane with 1.
      EXPECT_EQ(r.image.rgb.y.data[5], 0.5f);
      EXPECT_EQ(r.image.alpha.data[5], 1.0f);
    } else {
      EXPECT_EQ(r.error, c.error) << c.header;
      // A refused read has to leave an empty image, with no size left over from a header that was
      // parsed before the failure.
      EXPECT_EQ(r.image.width, 0u);
      EXPECT_TRUE(Image_is_empty(&r.image));
    }
    // Image_free needs a mutable Image and r is const, so the release goes through this copy.
    // r.image must not be used or freed afterwards.
    Image image = r.image;
    Image_free(&image);
  }
}

// The sign pair is the reverse of the usual "-Y +X", yet nothing is flipped. The first stored
// pixel is pure red and the second pure green; red must land at index 0 and green at index 1, the
// row below.
TEST(HdrRead, FirstStoredRowIsTheTopWhateverTheSigns) {
  std::vector<uint8_t> f = Text("#?RADIANCE\n\n+Y 2 -X 1\n");
  f.insert(f.end(), {128, 0, 0, 129, 0, 128, 0, 129});
  ReadResult r = Read_file_bytes(f);
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.image.rgb.x.data[0], 1.0f);
  EXPECT_EQ(r.image.rgb.y.data[1], 1.0f);
  Image_free(&r.image);
}

// One hand-made row covers runs and literals, then damaged copies of it check each message. The
// row starts with 2, 2 and the width as high and low byte, followed by the four components one
// after another. A count above 128 means a run of count - 128, a smaller one a literal of that
// many bytes.
TEST(HdrRead, RunLengthRowsAndTheirFaults) {
  const std::string header = "#?RADIANCE\n\n-Y 1 +X 8\n";
  // R: a run of 8; G: literal of 8; B: runs 3 + 5; E: a run of 8.
  std::vector<uint8_t> row = {2, 2, 0, 8, 128 + 8, 64};
  row.push_back(8);
  for (uint8_t i = 0; i < 8; ++i) row.push_back(static_cast<uint8_t>(i * 16));
  row.insert(row.end(), {128 + 3, 32, 128 + 5, 0, 128 + 8, 130});
  // The row is 21 bytes: marker and width at 0 to 3, red at 4 and 5, the green count at 6 with its
  // values at 7 to 14, then blue and exponent. The fault offsets below depend on this layout.
  std::vector<uint8_t> good = Text(header);
  good.insert(good.end(), row.begin(), row.end());
  ReadResult r = Read_file_bytes(good);
  ASSERT_EQ(r.ok, 1) << r.error;
  for (int x = 0; x < 8; ++x) {
    // Exponent byte 130 scales a mantissa by 2^(130 - 136) = 1 / 64, so 64 gives 1.0 and blue's 32
    // gives 0.5.
    EXPECT_EQ(r.image.rgb.x.data[x], 64.0f / 64.0f);
    EXPECT_EQ(r.image.rgb.y.data[x], static_cast<float>(x * 16) / 64.0f);
    EXPECT_EQ(r.image.rgb.z.data[x], x < 3 ? 0.5f : 0.0f);
  }
  Image_free(&r.image);

  // A patch overwrites the row from at onwards. With cut set, the row ends just before at and
  // bytes is unused. Cutting at 5 leaves a run count without its value, at 6 leaves no count for
  // green, and at 9 leaves two of green's eight literal bytes.
  struct Fault {
    size_t at;                  // index into row, -1: cut the file there
    std::vector<uint8_t> bytes;  // replacement from `at`
    bool cut;
    const char* error;
  } faults[] = {
      {3, {9}, false, "Image_read_hdr: bad scanline width"},
      {4, {128 + 9, 64}, false, "Image_read_hdr: invalid RLE run"},
      {4, {0}, false, "Image_read_hdr: invalid RLE literal"},
      {4, {9}, false, "Image_read_hdr: invalid RLE literal"},
      {5, {}, true, "Image_read_hdr: invalid RLE run"},
      {6, {}, true, "Image_read_hdr: truncated RLE data"},
      {9, {}, true, "Image_read_hdr: invalid RLE literal"},
      {2, {}, true, "Image_read_hdr: truncated scanline"},
  };
  for (const Fault& f : faults) {
    // Each fault starts from the intact row, so only one thing is wrong at a time.
    std::vector<uint8_t> bad = row;
    if (f.cut) {
      bad.resize(f.at);
    } else {
      // Copies over existing bytes without changing the row's length, so a patch has to fit inside
      // the 21 bytes. A count of 9 fails because it overruns the width of 8, not because data is
      // missing.
      std::copy(f.bytes.begin(), f.bytes.end(), bad.begin() + static_cast<long>(f.at));
    }
    std::vector<uint8_t> file = Text(header);
    file.insert(file.end(), bad.begin(), bad.end());
    ReadResult b = Read_file_bytes(file);
    EXPECT_EQ(b.ok, 0) << f.error;
    EXPECT_EQ(b.error, f.error);
    Image_free(&b.image);
  }
}

TEST(HdrRead, OldStyleRunsAndNarrowRowsReadFlat) {
  // 1, 1, 1, n is the old repeat marker: read as an ordinary pixel.
  std::vector<uint8_t> f = Text("#?RADIANCE\n\n-Y 1 +X 8\n");
  // Width 8 is inside the run-length range, but the row does not begin with 2, 2, so it is taken
  // as flat. Mantissa 1 with exponent 136 decodes to 1 * 2^0 = 1.0.
  for (int i = 0; i < 8; ++i) f.insert(f.end(), {1, 1, 1, 136});
  ReadResult r = Read_file_bytes(f);
  ASSERT_EQ(r.ok, 1) << r.error;
  EXPECT_EQ(r.image.rgb.x.data[7], 1.0f);
  Image_free(&r.image);
  // Drops the last exponent byte, leaving 31 of the 32 bytes the flat row needs.
  f.pop_back();
  ReadResult t = Read_file_bytes(f);
  EXPECT_EQ(t.error, "Image_read_hdr: truncated flat data");
  Image_free(&t.image);
}

// The largest component sets the shared exponent. For 1.0 = 0.5 * 2^1 the exponent byte is 128 + 1
// = 129 and the mantissas are 128, 64 and 32. A very small colour collapses to four zero bytes,
// and negative or NaN components store 0 without disturbing the others: 2.0 still gives 128 with
// exponent 130.
TEST(HdrWrite, RgbeBytesFollowTheClosedForm) {
  const auto dir = Image_scratch_dir();
  const std::string path = (dir / "px.hdr").string();
  struct Case {
    float r, g, b;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {1.0f, 0.5f, 0.25f, {128, 64, 32, 129}},
      {0.0f, 0.0f, 0.0f, {0, 0, 0, 0}},
      {1e-33f, 0.0f, 0.0f, {0, 0, 0, 0}},
      {-1.0f, NAN, 2.0f, {0, 0, 128, 130}},
  };
  const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n";
  for (const Case& c : cases) {
    Image image;
    Image_init(&image);
    const float rgb[3] = {c.r, c.g, c.b};
    // The alpha of 0 must leave no trace in the file. One pixel is also too narrow for run
    // lengths, so exactly four bytes follow the header.
    ASSERT_EQ(Image_resize(&image, 1, 1, rgb, 0.0f), 1);
    ASSERT_EQ(Image_write_hdr(&image, path.c_str()), 1);
    std::vector<uint8_t> want = Text(header);
    want.insert(want.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(Read_bytes(path), want) << c.r;
    Image_free(&image);
  }
}

TEST(HdrWrite, RunsOfAComponentSplitAt127) {
  ImageByteBuffer out{};
  const std::vector<uint8_t> same(300, 9);
  // The count byte is 128 plus the length, so 127 is the longest run it can hold. 300 splits into
  // 127 + 127 + 46.
  ASSERT_EQ(Hdr_rle_encode_component(&out, same.data(), same.size()), 1);
  EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + out.size),
            (std::vector<uint8_t>{128 + 127, 9, 128 + 127, 9, 128 + 46, 9}));
  // The buffer is used again straight away. The second comparison covers everything in it, so the
  // free has to reset its size to zero.
  ImageByteBuffer_free(&out);
  // A literal stops where a run of four begins; three equal bytes stay literal.
  const std::vector<uint8_t> mixed = {1, 2, 2, 2, 3, 4, 4, 4, 4, 5};
  ASSERT_EQ(Hdr_rle_encode_component(&out, mixed.data(), mixed.size()), 1);
  EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + out.size),
            (std::vector<uint8_t>{5, 1, 2, 2, 2, 3, 128 + 4, 4, 1, 5}));
  ImageByteBuffer_free(&out);
}

// The widths sit on both sides of each limit of the run-length form: 7 and 8, 32767 and 32768. 300
// needs both bytes of the width field. Alpha is set to 0.25 and has to come back as 1, since the
// format drops it.
TEST(HdrWrite, WidthsChooseTheEncodingAndReadBackExactly) {
  const auto dir = Image_scratch_dir();
  for (uint32_t w : {7u, 8u, 300u, 32767u, 32768u}) {
    Image image;
    Image_init(&image);
    const float zero[3] = {0, 0, 0};
    ASSERT_EQ(Image_resize(&image, w, 2, zero, 0.25f), 1);
    // Values RGBE holds exactly: m / 256 * 2^k with the largest m >= 128.
    for (uint64_t i = 0; i < uint64_t{w} * 2; ++i) {
      const float scale = std::ldexp(1.0f, static_cast<int>(i % 7) - 3);
      // Red's mantissa is 128 to 255 and is larger than green's (at most 4) and blue's (at most
      // 100), so red picks the exponent and all three stay whole numbers. That is why the
      // read-back can be compared with equality.
      image.rgb.x.data[i] = (128 + i % 128) / 256.0f * scale;
      image.rgb.y.data[i] = (i % 5) / 256.0f * scale;
      image.rgb.z.data[i] = (i % 3 == 0 ? 100 : 7) / 256.0f * scale;
    }
    const std::string path = (dir / "w.hdr").string();
    ASSERT_EQ(Image_write_hdr(&image, path.c_str()), 1);
    const std::vector<uint8_t> f = Read_bytes(path);
    const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X " + std::to_string(w) + "\n";
    // Keeps the two marker bytes inspected below within the file.
    ASSERT_GT(f.size(), header.size() + 4);
    // A flat file cannot pass for a marked one here, because its first byte is red's mantissa for
    // pixel 0, which is 128.
    const bool rle = f[header.size()] == 2 && f[header.size() + 1] == 2;
    EXPECT_EQ(rle, w >= 8 && w <= 32767) << w;
    if (!rle) {
      EXPECT_EQ(f.size(), header.size() + uint64_t{w} * 2 * 4);
    }
    Image back;
    Image_init(&back);
    ASSERT_EQ(Image_read_hdr(path.c_str(), &back), 1) << Image_last_error();
    ASSERT_EQ(back.width, w);
    for (uint64_t i = 0; i < uint64_t{w} * 2; ++i) {
      ASSERT_EQ(back.rgb.x.data[i], image.rgb.x.data[i]) << w << " " << i;
      ASSERT_EQ(back.rgb.y.data[i], image.rgb.y.data[i]);
      ASSERT_EQ(back.rgb.z.data[i], image.rgb.z.data[i]);
      ASSERT_EQ(back.alpha.data[i], 1.0f);
    }
    Image_free(&back);
    Image_free(&image);
  }
}

TEST(HdrWrite, RefusalsNameTheirReason) {
  Image empty;
  Image_init(&empty);
  EXPECT_EQ(Image_write_hdr(&empty, "x.hdr"), 0);
  EXPECT_STREQ(Image_last_error(), "Image_write_hdr: empty image");
  // The image is empty as well, so this fixes the order of the checks: the null path is reported
  // first.
  EXPECT_EQ(Image_write_hdr(&empty, nullptr), 0);
  EXPECT_STREQ(Image_last_error(), "Image_write_hdr: null pointer");
  Image missing;
  Image_init(&missing);
  EXPECT_EQ(Image_read_hdr("/nonexistent/brim.hdr", &missing), 0);
  EXPECT_STREQ(Image_last_error(), "Image_read_hdr: failed to open file");
}

// ImageMagick's float reading of an HDR file, clamped to [0, 1] as its
// 16-bit quantum keeps it, taken as it stands (relabelled, so no transfer
// curve is applied on the way out).
std::vector<float> Magick_rgb_float(const std::string& file, const std::filesystem::path& dir) {
  const std::string out = (dir / "magick.rgb").string();
  // A failed run returns an empty vector, which the callers catch by asserting the size before
  // they index it.
  if (!test::Peer_run(std::string(test::Magick_convert()) + " '" + file +
                      "' -set colorspace sRGB -define quantum:format=floating-point -depth 32 rgb:'" + out + "'"))
    return {};
  const std::vector<uint8_t> bytes = Read_bytes(out);
  std::vector<float> v(bytes.size() / 4);
  std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

// Both directions are judged by two readers agreeing on the same file. Our read-back, not the
// source image, is the reference, because RGBE rounding has already changed the values. The
// tolerance of 2e-5 is a little over one 16-bit step, 1 / 65535 or about 1.5e-5.
TEST(HdrPeer, MagickReadsOursAndWeReadMagicks) {
  BRIM_REQUIRE_PEER(test::Magick_convert());
  const auto dir = Image_scratch_dir();
  const uint32_t w = 45, h = 9;
  Image image;
  Image_init(&image);
  const float zero[3] = {0, 0, 0};
  ASSERT_EQ(Image_resize(&image, w, h, zero, 1.0f), 1);
  for (uint64_t i = 0; i < uint64_t{w} * h; ++i) {
    image.rgb.x.data[i] = (i % 17) / 16.0f;
    // A constant green gives the row encoder a run. Pixels 0 to 15 all store mantissa 128, until
    // pixel 16 has red 1.0, which raises the shared exponent and makes green 64.
    image.rgb.y.data[i] = i < 20 ? 0.5f : (i % 11) / 13.0f;
    image.rgb.z.data[i] = 0.03f * (i % 9);
  }
  const std::string ours = (dir / "ours.hdr").string();
  ASSERT_EQ(Image_write_hdr(&image, ours.c_str()), 1);
  Image back;
  Image_init(&back);
  ASSERT_EQ(Image_read_hdr(ours.c_str(), &back), 1);
  const std::vector<float> magick = Magick_rgb_float(ours, dir);
  ASSERT_EQ(magick.size(), uint64_t{w} * h * 3);
  for (uint64_t i = 0; i < uint64_t{w} * h; ++i) {
    const float* m = &magick[3 * i];
    EXPECT_NEAR(m[0], std::fmin(back.rgb.x.data[i], 1.0f), 2e-5f) << i;
    EXPECT_NEAR(m[1], std::fmin(back.rgb.y.data[i], 1.0f), 2e-5f) << i;
    EXPECT_NEAR(m[2], std::fmin(back.rgb.z.data[i], 1.0f), 2e-5f) << i;
  }
  // ImageMagick's own file of the same picture (it codes the rows itself).
  const std::string theirs = (dir / "theirs.hdr").string();
  const std::string png = (dir / "in.png").string();
  // The PNG only carries the picture to ImageMagick. Its own effect on the values does not matter,
  // since image is not compared with theirs.
  ASSERT_EQ(Image_write_png(&image, png.c_str(), 16), 1);
  ASSERT_TRUE(test::Peer_run(std::string(test::Magick_convert()) + " '" + png + "' '" + theirs + "'"));
  Image read;
  Image_init(&read);
  ASSERT_EQ(Image_read_hdr(theirs.c_str(), &read), 1) << Image_last_error();
  ASSERT_EQ(read.width, w);
  ASSERT_EQ(read.height, h);
  const std::vector<float> theirs_float = Magick_rgb_float(theirs, dir);
  ASSERT_EQ(theirs_float.size(), uint64_t{w} * h * 3);
  for (uint64_t i = 0; i < uint64_t{w} * h; ++i) {
    EXPECT_NEAR(theirs_float[3 * i], std::fmin(read.rgb.x.data[i], 1.0f), 2e-5f) << i;
    EXPECT_NEAR(theirs_float[3 * i + 1], std::fmin(read.rgb.y.data[i], 1.0f), 2e-5f) << i;
    EXPECT_NEAR(theirs_float[3 * i + 2], std::fmin(read.rgb.z.data[i], 1.0f), 2e-5f) << i;
  }
  Image_free(&read);
  Image_free(&back);
  Image_free(&image);
}

}  // namespace
}  // namespace brim

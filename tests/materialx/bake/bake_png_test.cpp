// The PNG writer of baked maps: libpng decodes every file back to the
// texels written, pngcheck accepts it, strips follow the row split, and
// the bytes do not depend on the number of workers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bake_test_util.h"
#include "materialx/bake/bake_png.h"
#include "runtime/parallel/parallel.h"

#if defined(BRIM_TEST_LIBPNG)
#include <png.h>
#endif

using namespace brim_mtlx;
using brim_test::BakeTempDir;

namespace {

// RGBA texels with smooth areas, edges and noise so every filter path runs.
std::vector<uint8_t> Texels(uint32_t w, uint32_t h, uint32_t seed) {
  // Always four bytes a texel, whatever channel count is later written. The width is widened to
  // size_t first so that the product isn't formed in 32 bits.
  std::vector<uint8_t> t(size_t{w} * h * 4);
  uint32_t s = seed * 2654435761u + 1;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // One step of a linear congruential generator for each texel; unsigned arithmetic wraps by
      // definition. The same seed gives the same texels, which the byte comparisons rely on.
      s = s * 1664525u + 1013904223u;
      uint8_t* p = &t[(size_t{y} * w + x) * 4];
      // A ramp that wraps at 256: at x = 100, y = 0 the 300 is stored as 44.
      p[0] = static_cast<uint8_t>(x * 3 + y);
      // A checkerboard of cells 7 wide and 5 high: x = 7, y = 0 gives 1 + 0, which is odd, so 200.
      p[1] = static_cast<uint8_t>((x / 7 + y / 5) & 1 ? 200 : 30);
      // The top byte is taken because the low bits of such a generator repeat after short periods.
      p[2] = static_cast<uint8_t>(s >> 24);
      p[3] = static_cast<uint8_t>(255 - y);
    }
  return t;
}

// Binary mode keeps the bytes unchanged on every platform. A file that can't be opened gives an
// empty vector.
std::vector<uint8_t> Read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

#if defined(BRIM_TEST_LIBPNG)
// libpng's decode of the file in its own channel count.
bool Libpng_decode(const std::string& path, int channels, uint32_t* w, uint32_t* h, std::vector<uint8_t>* out) {
  // The struct must be zeroed and its version set before libpng will read into it.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  // The format must be set before PNG_IMAGE_SIZE, which derives the buffer size from it. libpng
  // converts to the format asked for, so a successful decode doesn't prove the file's colour type;
  // another test reads that byte itself.
  img.format = channels == 4   ? PNG_FORMAT_RGBA
               : channels == 3 ? PNG_FORMAT_RGB
               : channels == 2 ? PNG_FORMAT_GA
                               : PNG_FORMAT_GRAY;
  out->resize(PNG_IMAGE_SIZE(img));
  *w = img.width;
  *h = img.height;
  const bool ok = png_image_finish_read(&img, nullptr, out->data(), 0, nullptr) != 0;
  png_image_free(&img);
  return ok;
}
#endif

// Takes RGBA texels and compares just the first channels of each with the decoded file. The two
// checks are compiled in separately, depending on which tools the build has. A failed ASSERT
// leaves this helper but not the test that called it.
void Expect_round_trip(const std::string& path, uint32_t w, uint32_t h, int channels, const std::vector<uint8_t>& t) {
#if defined(BRIM_TEST_LIBPNG)
  uint32_t dw = 0, dh = 0;
  std::vector<uint8_t> got;
  ASSERT_TRUE(Libpng_decode(path, channels, &dw, &dh, &got)) << path;
  ASSERT_EQ(dw, w);
  ASSERT_EQ(dh, h);
  std::vector<uint8_t> want;
  // With two channels, for example, bytes 0 and 1 of each texel are expected as grey and alpha,
  // and bytes 2 and 3 are skipped.
  for (size_t i = 0; i < size_t{w} * h; ++i)
    for (int k = 0; k < channels; ++k) want.push_back(t[i * 4 + k]);
  EXPECT_TRUE(got == want) << path << " decodes to other bytes";
#endif
#if defined(BRIM_PNGCHECK)
  // The quotes keep a path with spaces in one piece; the output is dropped because the exit status
  // alone decides.
  const std::string cmd = std::string(BRIM_PNGCHECK) + " -q '" + path + "' > /dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "pngcheck rejects " << path;
#endif
  (void)path;
}

}  // namespace

// Strips have 8 rows until that would take more than 128 of them; from there the rows grow
// instead. Height 1024 gives 128 strips of 8. Height 1025 needs 1025 / 128 rounded up, 9 rows, and
// so 114 strips. Height 0 has no strips.
TEST(MtlxBakePng, StripLayoutFollowsTheRowCount) {
  struct Case {
    uint32_t h, rows, strips;
  } cases[] = {{1, 8, 1}, {8, 8, 1}, {9, 8, 2}, {1000, 8, 125}, {1024, 8, 128}, {1025, 9, 114},
               {4096, 32, 128}, {8192, 64, 128}, {0, 0, 0}};
  for (const Case& c : cases) {
    const PngStripLayout l = Png_bake_strip_layout(c.h);
    EXPECT_EQ(l.rows_per_strip, c.rows) << c.h;
    EXPECT_EQ(l.strips, c.strips) << c.h;
    if (c.h) {
      EXPECT_LE(l.strips, 128u);
    }
  }
}

TEST(MtlxBakePng, OnePixelIsOneRowWithFilterNone) {
  BakeTempDir tmp("png1");
  const uint8_t px[4] = {10, 20, 30, 40};
  PngBytes bytes;
  ASSERT_TRUE(Png_encode_bake(1, 1, px, 4, &bytes));
  // IDAT data: zlib header, raw deflate of {0, 10, 20, 30, 40}, Adler-32.
  ASSERT_GT(bytes.size(), 33u + 8u);
  // The 33 bytes skipped are the 8-byte signature and the IHDR chunk: 4 length, 4 type, 13 data
  // and 4 CRC.
  const uint8_t* idat = bytes.data() + 33;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(idat + 4), 4), "IDAT");
  EXPECT_EQ(idat[8], 0x78);
  EXPECT_EQ(idat[9], 0x01);
  const uint8_t raw[5] = {0, 10, 20, 30, 40};
  // The checksum covers the uncompressed row, including the leading filter byte 0, and not the
  // deflated bytes.
  const uint32_t adler = static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), raw, 5));
  const uint32_t len = (uint32_t{idat[0]} << 24) | (uint32_t{idat[1]} << 16) | (uint32_t{idat[2]} << 8) | idat[3];
  // The chunk data starts 8 bytes in, after length and type, and its last four bytes are the
  // checksum, stored high byte first.
  const uint8_t* sum = idat + 8 + len - 4;
  EXPECT_EQ((uint32_t{sum[0]} << 24) | (uint32_t{sum[1]} << 16) | (uint32_t{sum[2]} << 8) | sum[3], adler);
  const std::string path = tmp.path("one.png");
  ASSERT_TRUE(Png_write_bake(path.c_str(), 1, 1, px, 4));
  // Encoding to memory and writing to disk must give the same file, byte for byte.
  EXPECT_EQ(Read_bytes(path), std::vector<uint8_t>(bytes.begin(), bytes.end()));
  Expect_round_trip(path, 1, 1, 4, std::vector<uint8_t>(px, px + 4));
}

TEST(MtlxBakePng, DecodesToTheTexelsForEveryChannelCount) {
  BakeTempDir tmp("pngrt");
  struct Case {
    uint32_t w, h;
    int channels;
  } cases[] = {{1, 1, 3}, {7, 1000, 4}, {333, 1000, 3}, {64, 4096, 4}, {5, 17, 1}, {300, 9, 2}};
  // The file name holds only the size, so each case needs its own width and height to get its own
  // file.
  for (const Case& c : cases) {
    const std::vector<uint8_t> t = Texels(c.w, c.h, c.w + c.h);
    const std::string path = tmp.path("m" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png");
    ASSERT_TRUE(Png_write_bake(path.c_str(), c.w, c.h, t.data(), c.channels)) << path;
    const std::vector<uint8_t> file = Read_bytes(path);
    ASSERT_GT(file.size(), 26u);
    // Byte 25 is the colour type: 8 signature bytes, 8 for the chunk length and type, then 4
    // width, 4 height and 1 depth. One to four channels map to types 0, 4, 2 and 6.
    EXPECT_EQ(file[25], c.channels == 4 ? 6 : c.channels == 3 ? 2 : c.channels == 2 ? 4 : 0) << path;
    Expect_round_trip(path, c.w, c.h, c.channels, t);
  }
}

// Zero sizes, a null texel or path pointer and channel counts outside 1 to 4 are refused.
TEST(MtlxBakePng, RefusesBadArgumentsWithoutAFile) {
  BakeTempDir tmp("pngbad");
  const std::vector<uint8_t> t = Texels(4, 4, 1);
  const std::string path = tmp.path("bad.png");
  EXPECT_FALSE(Png_write_bake(path.c_str(), 0, 4, t.data(), 4));
  EXPECT_FALSE(Png_write_bake(path.c_str(), 4, 0, t.data(), 4));
  EXPECT_FALSE(Png_write_bake(path.c_str(), 4, 4, nullptr, 4));
  EXPECT_FALSE(Png_write_bake(path.c_str(), 4, 4, t.data(), 0));
  EXPECT_FALSE(Png_write_bake(path.c_str(), 4, 4, t.data(), 5));
  EXPECT_FALSE(Png_write_bake(nullptr, 4, 4, t.data(), 4));
  // The calls above with a path all use this one, so a single look covers them.
  EXPECT_FALSE(std::filesystem::exists(path));
  // The writer doesn't create missing folders; it returns false.
  EXPECT_FALSE(Png_write_bake(tmp.path("no/such/folder/x.png").c_str(), 4, 4, t.data(), 4));
}

// A map written over an older one replaces it whole.
TEST(MtlxBakePng, RewritingReplacesTheOldMap) {
  BakeTempDir tmp("pngre");
  const std::string path = tmp.path("m.png");
  const std::vector<uint8_t> a = Texels(50, 40, 1), b = Texels(20, 10, 2);
  ASSERT_TRUE(Png_write_bake(path.c_str(), 50, 40, a.data(), 4));
  // The second map is smaller and has fewer channels, so remains of the first file would show in
  // the decode.
  ASSERT_TRUE(Png_write_bake(path.c_str(), 20, 10, b.data(), 3));
  Expect_round_trip(path, 20, 10, 3, b);
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp.dir)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u);  // no temporary left beside it
}

// One thread deflates straight into the file, the pool into strip buffers
// joined afterwards: the files must be the same bytes and decode.
TEST(MtlxBakePng, SameBytesWithOneWorkerAndAllWorkerCount) {
  BakeTempDir tmp("pngserial");
  struct Case {
    uint32_t w, h;
    int channels;
  } cases[] = {{257, 1000, 4}, {131, 700, 3}, {40, 333, 1}, {9, 5, 4}, {300, 9, 2}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> t = Texels(c.w, c.h, c.w * 3 + c.h);
    PngBytes all, one;
    ASSERT_TRUE(Png_encode_bake(c.w, c.h, t.data(), c.channels, &all));
    // Returns the former setting, which is put back once the serial encode and the serial write
    // are done.
    const int32_t old = brim::Parallel_set_serial(1);
    ASSERT_TRUE(Png_encode_bake(c.w, c.h, t.data(), c.channels, &one));
    const std::string path = tmp.path("s" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png");
    const bool written = Png_write_bake(path.c_str(), c.w, c.h, t.data(), c.channels);
    brim::Parallel_set_serial(old);
    EXPECT_TRUE(all == one) << c.w << "x" << c.h;
    // The result of the write is asserted only now, after the worker setting is restored, so a
    // failed write doesn't leave later tests serial.
    ASSERT_TRUE(written);
    Expect_round_trip(path, c.w, c.h, c.channels, t);
  }
}

// Every strip but the last ends on a sync flush (an empty stored block,
// bytes 00 00 ff ff); a flat map's deflate output holds that pattern
// nowhere else, so counting it counts the strips.
TEST(MtlxBakePng, FilesHoldOneDeflateRunPerStrip) {
  // The expected count is the number of strips minus one: 1000 rows make 125 strips and 124
  // flushes, 9 rows make two strips and one flush.
  struct Case {
    uint32_t w, h;
    size_t flushes;
  } cases[] = {{1, 1, 0}, {16, 1000, 124}, {8, 4096, 127}, {3, 9, 1}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> t(size_t{c.w} * c.h * 4, 77);
    PngBytes file;
    ASSERT_TRUE(Png_encode_bake(c.w, c.h, t.data(), 4, &file));
    size_t found = 0;
    // Starts after the signature and IHDR (33), the IDAT length and type (8) and the zlib header
    // (2), so only deflate data and what follows it is searched.
    for (size_t i = 33 + 10; i + 4 <= file.size(); ++i)
      found += file[i] == 0 && file[i + 1] == 0 && file[i + 2] == 0xff && file[i + 3] == 0xff;
    EXPECT_EQ(found, c.flushes) << c.h;
    EXPECT_EQ(Png_bake_strip_layout(c.h).strips, c.flushes + 1) << c.h;
  }
}

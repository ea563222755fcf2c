// JPEG: the quality levels, our files decoded by djpeg and Pillow, cjpeg's
// and ImageMagick's files decoded as djpeg decodes them, grey files, hostile
// sizes, refusals and two decodes at once.
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codec_peers.h"
#include "image/jpeg/jpeg.h"
#include "platform/jpeg/jpeg_kit.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

using test::Image_scratch_dir;
using test::Pnm_samples;
using test::Read_bytes;
using test::Write_bytes;

#define BRIM_REQUIRE_JPEG_KIT() \
  if (!JpegKit_available()) GTEST_SKIP() << "built without a JPEG library"

void Write_ppm(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h) {
  std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::vector<uint8_t> f(head.begin(), head.end());
  f.insert(f.end(), rgb.begin(), rgb.end());
  Write_bytes(path, f);
}

// A smooth picture with an edge: JPEG's own loss stays small on it.
Image Test_image(uint32_t w, uint32_t h) {
  Image image;
  Image_init(&image);
  const float zero[3] = {0, 0, 0};
  EXPECT_EQ(Image_resize(&image, w, h, zero, 0.0f), 1);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint64_t i = uint64_t{y} * w + x;
      image.rgb.x.data[i] = static_cast<float>(x) / w;
      image.rgb.y.data[i] = static_cast<float>(y) / h;
      image.rgb.z.data[i] = x > w / 2 ? 0.8f : 0.2f;
    }
  return image;
}

// Our decode as interleaved 8-bit samples (3 per pixel, or 1 for grey).
std::vector<uint8_t> Our_samples(const std::string& path, uint32_t* channels) {
  Image image;
  Image_init(&image);
  if (!Image_read(path.c_str(), &image)) return {};
  *channels = image.channels;
  std::vector<uint8_t> out;
  for (uint64_t i = 0; i < Image_pixel_count(&image); ++i) {
    out.push_back(Image_float_to_u8(image.rgb.x.data[i]));
    if (image.channels == 1) continue;
    out.push_back(Image_float_to_u8(image.rgb.y.data[i]));
    out.push_back(Image_float_to_u8(image.rgb.z.data[i]));
  }
  Image_free(&image);
  return out;
}

int Max_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1000;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  return worst;
}

TEST(JpegWrite, QualityMapsToThreeLevels) {
  const struct {
    int32_t quality;
    int level;
  } cases[] = {{44, 1}, {45, 2}, {84, 2}, {85, 3}, {0, 1}, {-5, 1}, {150, 3}, {100, 3}};
  for (const auto& c : cases) EXPECT_EQ(Jpeg_quality_level(c.quality), c.level) << c.quality;
}

TEST(JpegWrite, BufferGrowsFrom4096AndDropsOnceFailed) {
  JpegBuffer buffer{nullptr, 0, 0, 1};
  std::vector<uint8_t> bytes(5000, 3);
  Jpeg_buffer_write(&buffer, bytes.data(), 10);
  EXPECT_EQ(buffer.capacity, 4096u);
  Jpeg_buffer_write(&buffer, bytes.data(), 5000);
  EXPECT_EQ(buffer.capacity, 8192u);
  EXPECT_EQ(buffer.length, 5010u);
  Jpeg_buffer_write(&buffer, bytes.data(), 0);
  Jpeg_buffer_write(&buffer, bytes.data(), -4);
  Jpeg_buffer_write(nullptr, bytes.data(), 4);
  EXPECT_EQ(buffer.length, 5010u);
  buffer.ok = 0;
  Jpeg_buffer_write(&buffer, bytes.data(), 4);
  EXPECT_EQ(buffer.length, 5010u);
  Heap_free(buffer.data);
}

TEST(JpegWrite, LevelsOrderTheFileSizesAndTooWideFails) {
  BRIM_REQUIRE_JPEG_KIT();
  const auto dir = Image_scratch_dir();
  Image image = Test_image(96, 64);
  uint64_t sizes[3];
  for (int q : {10, 60, 95}) {
    const std::string path = (dir / ("q" + std::to_string(q) + ".jpg")).string();
    ASSERT_EQ(Image_write_jpg(&image, path.c_str(), q), 1) << Image_last_error();
    sizes[Jpeg_quality_level(q) - 1] = Read_bytes(path).size();
  }
  EXPECT_LT(sizes[0], sizes[1]);
  EXPECT_LT(sizes[1], sizes[2]);
  // Baseline JFIF with chroma at full resolution: APP0 "JFIF", SOF0 of three
  // components each sampled 1 x 1.
  const std::vector<uint8_t> f = Read_bytes((dir / "q95.jpg").string());
  ASSERT_GT(f.size(), 20u);
  EXPECT_EQ(std::string(f.begin() + 6, f.begin() + 10), "JFIF");
  size_t sof = 0;
  for (size_t i = 2; i + 1 < f.size() && !sof; ++i)
    if (f[i] == 0xFF && f[i + 1] == 0xC0) sof = i;
  ASSERT_NE(sof, 0u);
  ASSERT_EQ(f[sof + 9], 3);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(f[sof + 11 + 3 * c], 0x11) << c;
  Image_free(&image);
  const float grey[3] = {0.5f, 0.5f, 0.5f};
  ASSERT_EQ(Image_resize(&image, 70000, 1, grey, 1.0f), 1);
  EXPECT_EQ(Image_write_jpg(&image, (dir / "wide.jpg").string().c_str(), 90), 0);
  EXPECT_STREQ(Image_last_error(), "Image_write_jpg: tiny_jpeg encode failed");
  Image_free(&image);
  Image empty;
  Image_init(&empty);
  EXPECT_EQ(Image_write_jpg(&empty, (dir / "e.jpg").string().c_str(), 90), 0);
  EXPECT_STREQ(Image_last_error(), "Image_write_jpg: empty image");
}

TEST(JpegPeer, DjpegAndPillowDecodeOursAsWeDo) {
  BRIM_REQUIRE_JPEG_KIT();
  BRIM_REQUIRE_PEER("/usr/bin/djpeg");
  const auto dir = Image_scratch_dir();
  // Alpha 0 everywhere: the colour is written as it is.
  Image image = Test_image(83, 57);
  const std::string path = (dir / "ours.jpg").string();
  ASSERT_EQ(Image_write_jpg(&image, path.c_str(), 95), 1);
  uint32_t ours_channels = 0;
  const std::vector<uint8_t> ours = Our_samples(path, &ours_channels);
  EXPECT_EQ(ours_channels, 3u);
  const std::string ppm = (dir / "djpeg.ppm").string();
  ASSERT_TRUE(test::Peer_run("/usr/bin/djpeg -outfile '" + ppm + "' '" + path + "'"));
  uint32_t w = 0, h = 0, c = 0;
  EXPECT_LE(Max_difference(Pnm_samples(Read_bytes(ppm), &w, &h, &c), ours), 2);
  EXPECT_EQ(w, 83u);
  const std::string pillow = (dir / "pillow.rgb").string();
  if (test::Peer_run(std::string(BRIM_PYTHON) + " -c \"import PIL.Image as I; open('" + pillow +
                     "','wb').write(I.open('" + path + "').convert('RGB').tobytes())\"")) {
    EXPECT_LE(Max_difference(Read_bytes(pillow), ours), 2);
  }
  // And the file holds the picture within JPEG's loss at the finest level.
  std::vector<uint8_t> source;
  for (uint64_t i = 0; i < 83 * 57; ++i)
    for (const FloatArray* p : {&image.rgb.x, &image.rgb.y, &image.rgb.z}) source.push_back(Image_float_to_u8(p->data[i]));
  EXPECT_LE(Max_difference(source, ours), 40);
  Image_free(&image);
}

TEST(JpegPeer, CjpegAndMagickFilesDecodeAsDjpegDoes) {
  BRIM_REQUIRE_JPEG_KIT();
  BRIM_REQUIRE_PEER("/usr/bin/cjpeg");
  const auto dir = Image_scratch_dir();
  const uint32_t w = 61, h = 45;
  std::vector<uint8_t> rgb;
  for (uint32_t i = 0; i < w * h; ++i)
    rgb.insert(rgb.end(), {static_cast<uint8_t>(i % 251), static_cast<uint8_t>((i * 7) % 256), static_cast<uint8_t>(i / 12)});
  const std::string ppm = (dir / "in.ppm").string();
  Write_ppm(ppm, rgb, w, h);
  struct Maker {
    std::string name;
    std::string command;  // {in} and {out}
    uint32_t channels;
  } makers[] = {
      {"cjpeg.jpg", "/usr/bin/cjpeg -quality 75 -outfile {out} {in}", 3},
      {"cjpeg_grey.jpg", "/usr/bin/cjpeg -grayscale -outfile {out} {in}", 1},
      {"cjpeg_progressive.jpg", "/usr/bin/cjpeg -progressive -sample 2x2 -outfile {out} {in}", 3},
      {"magick.jpg", std::string(test::Magick_convert()) + " {in} -quality 88 {out}", 3},
      {"magick_grey.jpg", std::string(test::Magick_convert()) + " {in} -colorspace Gray -quality 60 {out}", 1},
  };
  for (const Maker& m : makers) {
    const std::string out = (dir / m.name).string();
    std::string command = m.command;
    command.replace(command.find("{out}"), 5, "'" + out + "'");
    command.replace(command.find("{in}"), 4, "'" + ppm + "'");
    ASSERT_TRUE(test::Peer_run(command)) << command;
    const std::string ref = (dir / "ref.pnm").string();
    ASSERT_TRUE(test::Peer_run("/usr/bin/djpeg -outfile '" + ref + "' '" + out + "'"));
    uint32_t rw = 0, rh = 0, rc = 0;
    const std::vector<uint8_t> want = Pnm_samples(Read_bytes(ref), &rw, &rh, &rc);
    uint32_t channels = 0;
    const std::vector<uint8_t> got = Our_samples(out, &channels);
    EXPECT_EQ(channels, m.channels) << m.name;
    EXPECT_EQ(rc, m.channels) << m.name;
    EXPECT_EQ(Max_difference(got, want), 0) << m.name;
  }
}

TEST(JpegRead, GreyFilesGiveOneChannelAndEqualPlanes) {
  BRIM_REQUIRE_JPEG_KIT();
  BRIM_REQUIRE_PEER("/usr/bin/cjpeg");
  const auto dir = Image_scratch_dir();
  std::vector<uint8_t> rgb(20 * 10 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i / 3 * 2);
  const std::string ppm = (dir / "g.ppm").string();
  Write_ppm(ppm, rgb, 20, 10);
  const std::string jpg = (dir / "g.jpg").string();
  ASSERT_TRUE(test::Peer_run("/usr/bin/cjpeg -grayscale -outfile '" + jpg + "' '" + ppm + "'"));
  Image image;
  Image_init(&image);
  ASSERT_EQ(Image_read_jpg(jpg.c_str(), &image), 1);
  EXPECT_EQ(image.channels, 1u);
  EXPECT_EQ(image.bits, 8u);
  for (uint64_t i = 0; i < 200; ++i) {
    EXPECT_EQ(image.rgb.x.data[i], image.rgb.y.data[i]);
    EXPECT_EQ(image.rgb.x.data[i], image.rgb.z.data[i]);
    EXPECT_EQ(image.alpha.data[i], 1.0f);
  }
  Image_free(&image);
}

TEST(JpegRead, RefusalsAndHostileSizes) {
  BRIM_REQUIRE_JPEG_KIT();
  const auto dir = Image_scratch_dir();
  Image image;
  Image_init(&image);
  EXPECT_EQ(Image_read_jpg((dir / "missing.jpg").string().c_str(), &image), 0);
  EXPECT_STREQ(Image_last_error(), "Image_read: failed to open jpg");
  const std::string junk = (dir / "junk.jpg").string();
  Write_bytes(junk, std::vector<uint8_t>(100, 0x41));
  EXPECT_EQ(Image_read(junk.c_str(), &image), 0);
  EXPECT_STREQ(Image_last_error(), "Image_read: nanojpeg decode failed");
  // A real file whose frame header claims 65500 x 65500 (12 GiB of RGB):
  // refused from the header, nothing allocated for it.
  Image small = Test_image(16, 16);
  const std::string path = (dir / "small.jpg").string();
  ASSERT_EQ(Image_write_jpg(&small, path.c_str(), 90), 1);
  Image_free(&small);
  std::vector<uint8_t> f = Read_bytes(path);
  bool patched = false;
  for (size_t i = 0; i + 9 < f.size() && !patched; ++i) {
    if (f[i] == 0xFF && f[i + 1] == 0xC0) {
      f[i + 5] = 0xFF, f[i + 6] = 0xDC, f[i + 7] = 0xFF, f[i + 8] = 0xDC;
      patched = true;
    }
  }
  ASSERT_TRUE(patched);
  const std::string huge = (dir / "huge.jpg").string();
  Write_bytes(huge, f);
  EXPECT_EQ(Image_read_jpg(huge.c_str(), &image), 0);
  EXPECT_STREQ(Image_last_error(), "Image_read: nanojpeg decode failed");
  EXPECT_TRUE(Image_is_empty(&image));
}

TEST(JpegRead, TwoThreadsDecodeAtOnce) {
  BRIM_REQUIRE_JPEG_KIT();
  const auto dir = Image_scratch_dir();
  Image a = Test_image(300, 200), b = Test_image(64, 500);
  const std::string pa = (dir / "a.jpg").string(), pb = (dir / "b.jpg").string();
  ASSERT_EQ(Image_write_jpg(&a, pa.c_str(), 90), 1);
  ASSERT_EQ(Image_write_jpg(&b, pb.c_str(), 50), 1);
  Image_free(&a);
  Image_free(&b);
  int ok[2] = {0, 0};
  uint32_t widths[2] = {0, 0};
  auto run = [&](int k, const std::string& path) {
    for (int round = 0; round < 20; ++round) {
      Image image;
      Image_init(&image);
      ok[k] += Image_read_jpg(path.c_str(), &image);
      widths[k] = image.width;
      Image_free(&image);
    }
  };
  std::thread t0(run, 0, pa), t1(run, 1, pb);
  t0.join();
  t1.join();
  EXPECT_EQ(ok[0], 20);
  EXPECT_EQ(ok[1], 20);
  EXPECT_EQ(widths[0], 300u);
  EXPECT_EQ(widths[1], 64u);
}

}  // namespace
}  // namespace brim

// The RGBA entry points and the size probe: decodes equal to the reference
// decoders (libjpeg-turbo's djpeg, libwebp's dwebp, ImageMagick), reduced
// sizes, the box filter against numpy block means, the probe against
// ImageMagick's identify, and the refusals.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec_peers.h"
#include "image/syscodec/syscodec.h"
#include "image/tga/tga.h"
#include "image_test_util.h"
#if !defined(_WIN32)
#include "platform/wic/wic.h"
#endif

namespace brim {
namespace {

using test::Image_scratch_dir;
using test::Read_bytes;
using test::Write_bytes;

// The result of one decode held by value. The pixels are a copy, so a test can return early from
// an ASSERT without leaking the decoder's buffer.
struct Rgba8 {
  int ok = 0;
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> px;
};

// A zero largest selects the plain entry point and any other value the _ex one, so both are
// exercised through this helper. A test that wants _ex with a limit of 0 has to call it directly.
Rgba8 Decode8(const std::string& path, int flip, uint32_t largest = 0) {
  Rgba8 r;
  uint8_t* px = nullptr;
  r.ok = largest ? Image_decode_file_rgba8_ex(path.c_str(), flip, largest, &px, &r.w, &r.h)
                 : Image_decode_file_rgba8(path.c_str(), flip, &px, &r.w, &r.h);
  // The byte count is widened to 64 bits before the multiplication. A failed decode that leaves px
  // null gives an empty vector, not a stale or partly filled one.
  if (px) r.px.assign(px, px + uint64_t{r.w} * r.h * 4);
  // This is also reached with a null pointer after a failed decode, so Image_free_pixels has to
  // accept null.
  Image_free_pixels(px);
  return r;
}

// There is no ok flag here: an empty vector means the decode failed. The sizes go straight into
// the caller's variables, so the caller can check what a failure wrote there.
std::vector<uint16_t> Decode16(const std::string& path, uint32_t* w, uint32_t* h) {
  uint16_t* px = nullptr;
  std::vector<uint16_t> out;
  // The range is counted in 16-bit samples, four per pixel, not in bytes.
  if (Image_decode_file_rgba16(path.c_str(), &px, w, h)) out.assign(px, px + uint64_t{*w} * *h * 4);
  Image_free_pixels(px);
  return out;
}

// Gradients with an edge and grain: what photographs and renders hold.
std::vector<uint8_t> Picture(uint32_t w, uint32_t h, bool alpha) {
  // The seed comes from the sides alone, so a given size yields the same picture on every run;
  // 9000 x 130 seeds with 279130.
  std::mt19937 rng(w * 31 + h);
  std::vector<uint8_t> px(uint64_t{w} * h * 4);
  for (uint64_t y = 0; y < h; ++y)
    for (uint64_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(y * w + x) * 4];
      // Since x stays below w the ramp never reaches 255: for w = 200 the last column gives 199 *
      // 255 / 200 = 253. The 64-bit loop variables keep the product from overflowing on wide
      // pictures.
      p[0] = static_cast<uint8_t>(x * 255 / w);
      p[1] = static_cast<uint8_t>(y * 255 / h);
      // The columns up to and including w / 2 hold 40 to 47 at random, the ones beyond it a flat
      // 200. The generator is only advanced for the grainy columns.
      p[2] = static_cast<uint8_t>(x > w / 2 ? 200 : 40 + rng() % 8);
      // The diagonal ramp wraps after 255, and pixels such as (0, 0) are fully transparent while
      // their colour is not black. A codec that discards colour under zero alpha therefore shows
      // up in an exact comparison.
      p[3] = alpha ? static_cast<uint8_t>((x + y) % 256) : 255;
    }
  return px;
}

// Builds the expected result of a bottom-up decode from a top-down one: the rows change order, the
// pixels inside a row do not.
std::vector<uint8_t> Flipped(const std::vector<uint8_t>& px, uint32_t w, uint32_t h, uint32_t bytes = 4) {
  std::vector<uint8_t> out(px.size());
  const size_t row = size_t{w} * bytes;
  for (uint32_t y = 0; y < h; ++y) std::memcpy(&out[size_t{y} * row], &px[size_t{h - 1 - y} * row], row);
  return out;
}

TEST(SyscodecPaths, ExtensionsFoldAsciiCase) {
  // The entries with a slash after the dot check that only the last path component supplies the
  // extension. "x." has a dot but an empty extension, and BMP belongs to neither reader.
  const struct {
    const char* path;
    bool tga, wic;
  } cases[] = {
      {"a.tga", true, false},     {"dir/A.TGA", true, false}, {"x.jpg", false, true},   {"x.JPEG", false, true},
      {"x.Png", false, true},     {"x.webp", false, true},    {"x.bmp", false, false},  {"x.tga/y", false, false},
      {"dir.png/file", false, false}, {"noext", false, false}, {"x.", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Image_path_is_tga(c.path), c.tga) << c.path;
    EXPECT_EQ(Wic_path_supported(c.path), c.wic) << c.path;
  }
  // Both predicates have to answer false for a null path, without reading it.
  EXPECT_FALSE(Image_path_is_tga(nullptr));
  EXPECT_FALSE(Wic_path_supported(nullptr));
}

TEST(SyscodecReduction, TargetsTakePowersOfTwoThenProportionalSides) {
  // round decides how the shorter side is converted: 14.79 becomes 15 with it and 14 without. In
  // the 5000 x 3 row the short side comes to 3 * 1024 / 5000 = 0.61, which truncates to 0 and is
  // raised to 1.
  const struct {
    uint32_t w, h, largest;
    bool round, reduces;
    uint32_t tw, th;
  } cases[] = {
      {4096, 2048, 1024, false, true, 1024, 512},  // 1/4
      {2048, 2048, 1024, false, true, 1024, 1024},  // 1/2
      {9000, 130, 1024, true, true, 1024, 15},      // 130 * 1024 / 9000 = 14.79
      {9000, 130, 1024, false, true, 1024, 14},
      {130, 9000, 1024, false, true, 14, 1024},
      {5000, 3, 1024, false, true, 1024, 1},  // at least 1
      {1024, 700, 1024, false, false, 0, 0},  // fits
      {5000, 5000, 0, false, false, 0, 0},    // no limit
  };
  for (const auto& c : cases) {
    // Where no reduction applies the expected targets are 0, so tw and th are a usable size only
    // when the function returns true.
    uint32_t tw = 0, th = 0;
    EXPECT_EQ(Image_reduction_target(c.w, c.h, c.largest, c.round, &tw, &th), c.reduces) << c.w << "x" << c.h;
    EXPECT_EQ(tw, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(th, c.th) << c.w << "x" << c.h;
  }
}

// numpy's block means (rounded half up, as the filter rounds) of an image
// whose sides the target divides.
TEST(SyscodecReduction, BoxFilterEqualsNumpyBlockMeans) {
#if defined(_WIN32)
  GTEST_SKIP() << "numpy runs on Linux";
#else
  // 96 / 24 and 40 / 10 are both 4, so each target pixel is the mean of one whole 4 x 4 block and
  // no rectangle has uneven edges.
  const uint32_t w = 96, h = 40, tw = 24, th = 10;
  std::mt19937 rng(5);
  std::vector<uint8_t> src(uint64_t{w} * h * 4);
  for (auto& v : src) v = static_cast<uint8_t>(rng());
  const auto dir = Image_scratch_dir();
  const std::string in = (dir / "box.raw").string();
  Write_bytes(in, src);
  // The reshape splits the axes into block row, row in block, block column, column in block and
  // channel; summing axes 1 and 3 leaves 10 x 24 x 4 sums. The int64 conversion keeps sums of up
  // to 16 * 255 = 4080 from wrapping. Adding 8 before dividing by 16 rounds halves up: a sum of 24
  // (1.5) gives 32 // 16 = 2.
  const std::string script =
      "import numpy as n,sys;a=n.fromfile('" + in + "',dtype=n.uint8).astype(n.int64).reshape(40,96,4);"
      "s=a.reshape(10,4,24,4,4).sum(axis=(1,3));sys.stdout.buffer.write(((s+8)//16).astype(n.uint8).tobytes())";
  // The shell sees the script inside double quotes, so the Python text may use only single quotes.
  const std::string want = test::Command_output(std::string(BRIM_PYTHON) + " -c \"" + script + "\"");
  // A Python run that fails or prints too little stops here, before got is sized from its output
  // and handed to the filter.
  ASSERT_EQ(want.size(), size_t{tw} * th * 4);
  std::vector<uint8_t> got(want.size());
  Image_box_filter_rgba8(src.data(), w, h, got.data(), tw, th);
  EXPECT_EQ(std::string(got.begin(), got.end()), want);
#endif
}

TEST(SyscodecTga, ReducedDecodesBoxFilterTheFullPicture) {
  const auto dir = Image_scratch_dir();
  const uint32_t w = 9000, h = 130;
  const std::vector<uint8_t> px = Picture(w, h, true);
  uint8_t* file = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(Tga_encode(px.data(), w, h, 0, 4, true, &file, &size), 1);
  const std::string path = (dir / "wide.tga").string();
  Write_bytes(path, std::vector<uint8_t>(file, file + size));
  // The encoder's buffer is released with the same function as decoded pixels, once its bytes have
  // been copied to the file.
  Image_free_pixels(file);
  const Rgba8 full = Decode8(path, 0);
  ASSERT_EQ(full.ok, 1);
  // The round trip is exact, which lets the brute-force check below take its source samples from
  // px.
  EXPECT_EQ(full.px, px);
  const Rgba8 reduced = Decode8(path, 0, 1024);
  ASSERT_EQ(reduced.ok, 1);
  EXPECT_EQ(reduced.w, 1024u);
  // The TGA reader rounds the short side, 14.79 to 15. The PNG test further down reduces the same
  // 9000 x 130 and expects 14.
  EXPECT_EQ(reduced.h, 15u);
  // Brute force over the integer rectangles of every target pixel.
  bool same = true;
  for (uint64_t y = 0; y < 15 && same; ++y)
    for (uint64_t x = 0; x < 1024 && same; ++x) {
      // Neighbouring rectangles share their boundary, so every source column is counted once
      // although the widths vary: target column 0 covers source columns 0 to 7 and column 1 covers
      // 8 to 16. The max keeps a rectangle at least one pixel wide if the divisions meet.
      const uint64_t x0 = x * w / 1024, x1 = std::max((x + 1) * w / 1024, x0 + 1);
      const uint64_t y0 = y * h / 15, y1 = std::max((y + 1) * h / 15, y0 + 1);
      for (int c = 0; c < 4; ++c) {
        uint64_t sum = 0;
        for (uint64_t sy = y0; sy < y1; ++sy)
          for (uint64_t sx = x0; sx < x1; ++sx) sum += px[(sy * w + sx) * 4 + c];
        const uint64_t n = (x1 - x0) * (y1 - y0);
        same = reduced.px[(y * 1024 + x) * 4 + c] == (sum + n / 2) / n;
      }
    }
  EXPECT_TRUE(same);
  // Flipped and 16-bit forms of the full decode.
  EXPECT_EQ(Decode8(path, 1).px, Flipped(px, w, h));
  uint32_t w16 = 0, h16 = 0;
  const std::vector<uint16_t> deep = Decode16(path, &w16, &h16);
  // The length must match before the loop below indexes deep by positions in px.
  ASSERT_EQ(deep.size(), px.size());
  bool widened = true;
  // Multiplying by 257 repeats the byte in both halves of the sample, so 0 stays 0, 128 becomes
  // 0x8080 and 255 becomes 65535, the full 16-bit range.
  for (size_t i = 0; i < px.size(); ++i) widened = widened && deep[i] == px[i] * 257;
  EXPECT_TRUE(widened);
}

#if !defined(_WIN32)
// Makes djpeg's three-channel output comparable with the decoder's RGBA by adding opaque alpha.
// The i + 2 bound drops an incomplete last triple and lets empty input give empty output.
std::vector<uint8_t> Rgb_to_rgba(const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
  return out;
}

// dwebp's PAM: header lines up to ENDHDR, then RGBA samples.
std::vector<uint8_t> Pam_rgba(const std::vector<uint8_t>& f) {
  const std::string text(f.begin(), f.end());
  const size_t end = text.find("ENDHDR\n");
  // rfind with position 0 can match only at the start, so it is a prefix test. A file of another
  // kind, or one cut off inside its header, yields an empty vector.
  if (text.rfind("P7", 0) != 0 || end == std::string::npos) return {};
  // 7 is the length of "ENDHDR" plus its newline; the samples start right after it.
  return std::vector<uint8_t>(f.begin() + static_cast<long>(end + 7), f.end());
}

TEST(SyscodecJpeg, FullAndReducedDecodesEqualDjpeg) {
  BRIM_REQUIRE_PEER("/usr/bin/djpeg");
  BRIM_REQUIRE_PEER("/usr/bin/cjpeg");
  const auto dir = Image_scratch_dir();
  // A JPEG is reduced only by the scales the library offers, and sides round up: 130 / 8 = 16.25
  // gives 17. The result may therefore stay above the limit, as 1125 does for 1024, where the TGA
  // and PNG tests land on 1024 exactly.
  const struct {
    uint32_t w, h, largest;
    const char* scale;  // djpeg's scale for the size the decoder gives
    uint32_t want_w, want_h;
    bool grey;
  } cases[] = {
      {640, 480, 0, "1/1", 640, 480, false},
      {4096, 2048, 1024, "1/4", 1024, 512, false},
      {300, 200, 120, "1/4", 75, 50, false},      // 1/2 is still above 120; 1/4 fits
      {9000, 130, 1024, "1/8", 1125, 17, false},  // aims at 1024 x 14; 1/8 is the smallest size covering it
      {333, 77, 0, "1/1", 333, 77, true},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> px = Picture(c.w, c.h, false);
    std::vector<uint8_t> rgb;
    // The binary PPM handed to cjpeg has no alpha channel, so the fourth byte of each pixel is
    // left out.
    for (size_t i = 0; i < px.size(); i += 4) rgb.insert(rgb.end(), {px[i], px[i + 1], px[i + 2]});
    std::string head = "P6\n" + std::to_string(c.w) + " " + std::to_string(c.h) + "\n255\n";
    std::vector<uint8_t> ppm(head.begin(), head.end());
    ppm.insert(ppm.end(), rgb.begin(), rgb.end());
    const std::string in = (dir / "in.ppm").string(), jpg = (dir / "in.jpg").string();
    const std::string out = (dir / "djpeg.ppm").string();
    Write_bytes(in, ppm);
    ASSERT_TRUE(test::Peer_run(std::string("/usr/bin/cjpeg -quality 90 ") + (c.grey ? "-grayscale " : "") +
                               "-outfile '" + jpg + "' '" + in + "'"));
    // -rgb makes djpeg write three channels for the greyscale file too, which Rgb_to_rgba relies
    // on.
    ASSERT_TRUE(test::Peer_run(std::string("/usr/bin/djpeg -scale ") + c.scale + " -rgb -outfile '" + out + "' '" +
                               jpg + "'"));
    uint32_t rw = 0, rh = 0, rc = 0;
    const std::vector<uint8_t> want = Rgb_to_rgba(test::Pnm_samples(Read_bytes(out), &rw, &rh, &rc));
    const Rgba8 got = Decode8(jpg, 0, c.largest);
    ASSERT_EQ(got.ok, 1) << c.w;
    EXPECT_EQ(got.w, c.want_w);
    EXPECT_EQ(got.h, c.want_h);
    EXPECT_EQ(test::First_difference(got.px, want), "equal") << c.w << "x" << c.h;
    // Flipped is given the source sides, and these describe want only when no reduction took
    // place.
    if (c.largest == 0) {
      EXPECT_EQ(Decode8(jpg, 1).px, Flipped(want, c.w, c.h));
    }
  }
}

TEST(SyscodecWebp, DecodesEqualDwebp) {
  BRIM_REQUIRE_PEER("/usr/bin/cwebp");
  BRIM_REQUIRE_PEER("/usr/bin/dwebp");
  const auto dir = Image_scratch_dir();
  const uint32_t w = 200, h = 120;
  const std::vector<uint8_t> px = Picture(w, h, true);
  const std::string png = (dir / "src.png").string(), webp = (dir / "pic.webp").string();
  const std::string pam = (dir / "dwebp.pam").string();
  ASSERT_TRUE(test::Magick_from_rgba8(px, w, h, "", png, dir));
  // -exact makes cwebp keep the colour of fully transparent pixels, which Picture contains. Only
  // this lossless pass can be compared with the source as well; the lossy one is measured against
  // dwebp alone.
  for (const char* options : {"-lossless -exact", "-q 80"}) {
    ASSERT_TRUE(test::Peer_run(std::string("/usr/bin/cwebp ") + options + " '" + png + "' -o '" + webp + "'"));
    ASSERT_TRUE(test::Peer_run("/usr/bin/dwebp '" + webp + "' -pam -o '" + pam + "'"));
    const Rgba8 got = Decode8(webp, 0);
    ASSERT_EQ(got.ok, 1) << options;
    EXPECT_EQ(got.w, w);
    EXPECT_EQ(test::First_difference(got.px, Pam_rgba(Read_bytes(pam))), "equal") << options;
    // The conversion to std::string compares the text; comparing the two const char* values would
    // compare addresses.
    if (std::string(options) == "-lossless -exact") {
      EXPECT_EQ(got.px, px);
    }
  }
}

// PNGs outside the fast path (interlaced, low depths, tRNS on RGB) reach the
// imaging component: equal to ImageMagick's reading, 16-bit ones too.
TEST(SyscodecPng, FilesTheFastPathRefusesDecodeThroughTheComponent) {
  BRIM_REQUIRE_PEER(test::Magick_convert());
  const auto dir = Image_scratch_dir();
  const uint32_t w = 77, h = 45;
  const std::vector<uint8_t> px = Picture(w, h, true);
  const struct {
    const char* name;
    const char* options;
  } cases[] = {
      {"interlaced rgba", "-interlace PNG PNG32:"},
      {"grey 4-bit", "-colorspace Gray -depth 4 PNG8:"},
      {"palette", "-colors 16 PNG8:"},
  };
  for (const auto& c : cases) {
    const std::string path = (dir / "case.png").string();
    const std::string opts(c.options);
    // The last word of the options is an output format prefix and has to be joined to the path,
    // while the rest are ordinary arguments. "-colors 16 PNG8:" splits into "-colors 16" and
    // "PNG8:" followed by the path.
    const size_t prefix = opts.rfind(' ');
    ASSERT_TRUE(test::Magick_from_rgba8(px, w, h, opts.substr(0, prefix), opts.substr(prefix + 1) + path, dir));
    const Rgba8 got = Decode8(path, 0);
    ASSERT_EQ(got.ok, 1) << c.name;
    EXPECT_EQ(test::First_difference(got.px, test::Magick_rgba8(path, dir)), "equal") << c.name;
  }
  // 16-bit interlaced: the component's RGBA16 equals ImageMagick's 16-bit reading.
  const std::string deep = (dir / "deep.png").string();
  ASSERT_TRUE(test::Magick_from_rgba8(px, w, h, "-interlace PNG -depth 16", "PNG64:" + deep, dir));
  const std::string raw = (dir / "deep.rgba").string();
  // The raw file is written in little-endian order because it is compared byte for byte with
  // 16-bit values in memory, which assumes a little-endian host.
  ASSERT_TRUE(test::Peer_run(std::string(test::Magick_convert()) + " '" + deep + "' -depth 16 -endian LSB rgba:'" +
                             raw + "'"));
  uint32_t dw = 0, dh = 0;
  const std::vector<uint16_t> got16 = Decode16(deep, &dw, &dh);
  const std::vector<uint8_t> want16 = Read_bytes(raw);
  // got16 counts samples and want16 counts bytes: 77 * 45 * 4 = 13860 samples against 27720 bytes.
  // Equality here also keeps the memcmp inside both buffers.
  ASSERT_EQ(got16.size() * 2, want16.size());
  EXPECT_EQ(std::memcmp(got16.data(), want16.data(), want16.size()), 0);
}

TEST(SyscodecPng, ReducedDecodesScaleByArea) {
  BRIM_REQUIRE_PEER(test::Magick_convert());
  const auto dir = Image_scratch_dir();
  const std::string path = (dir / "wide.png").string();
  // One flat colour: every area mean is that colour.
  std::vector<uint8_t> flat(uint64_t{9000} * 130 * 4);
  for (size_t i = 0; i < flat.size(); i += 4) flat[i] = 10, flat[i + 1] = 200, flat[i + 2] = 99, flat[i + 3] = 255;
  ASSERT_TRUE(test::Magick_from_rgba8(flat, 9000, 130, "", "PNG32:" + path, dir));
  const Rgba8 got = Decode8(path, 0, 1024);
  ASSERT_EQ(got.ok, 1);
  EXPECT_EQ(got.w, 1024u);
  EXPECT_EQ(got.h, 14u);
  // As all pixels are alike, the first 1024 * 14 of the source serve as the expected picture.
  EXPECT_EQ(got.px, std::vector<uint8_t>(flat.begin(), flat.begin() + 1024 * 14 * 4));
  // 2:1 blocks of a checker average to the middle grey, rounded up.
  std::vector<uint8_t> checker(uint64_t{2048} * 16 * 4);
  for (uint64_t i = 0; i < 2048u * 16; ++i) {
    // The parity of column plus row alternates in both directions, so every 2 x 2 block holds two
    // pixels of 0 and two of 255. Their mean is 510 / 4 = 127.5, which has to come out as 128.
    const uint8_t v = ((i % 2048) + (i / 2048)) % 2 ? 255 : 0;
    checker[i * 4] = checker[i * 4 + 1] = checker[i * 4 + 2] = v;
    checker[i * 4 + 3] = 255;
  }
  ASSERT_TRUE(test::Magick_from_rgba8(checker, 2048, 16, "", "PNG32:" + path, dir));
  const Rgba8 half = Decode8(path, 0, 1024);
  ASSERT_EQ(half.ok, 1);
  EXPECT_EQ(half.w, 1024u);
  EXPECT_EQ(half.h, 8u);
  EXPECT_EQ(half.px[0], 128);
}

TEST(SyscodecWic, SingleThreadedApartmentStillDecodes) {
  BRIM_REQUIRE_PEER(test::Magick_convert());
  const auto dir = Image_scratch_dir();
  const std::string path = (dir / "i.png").string();
  const std::vector<uint8_t> px = Picture(9, 7, true);
  // Interlacing keeps the file off the fast PNG path, so the decode really reaches the component
  // whose apartment mode is being changed.
  ASSERT_TRUE(test::Magick_from_rgba8(px, 9, 7, "-interlace PNG", "PNG32:" + path, dir));
  WicStandIn_set_single_threaded_apartment(true);
  const Rgba8 got = Decode8(path, 0);
  // The mode is restored before the first ASSERT on the result, because a failing ASSERT leaves
  // the test and would carry the setting into later ones.
  WicStandIn_set_single_threaded_apartment(false);
  ASSERT_EQ(got.ok, 1);
  EXPECT_EQ(got.px, px);
}
#endif

#if !defined(_WIN32)
// identify's width and height of the first image of a file.
bool Identify(const std::string& path, uint32_t* w, uint32_t* h) {
  // The [0] limits the answer to one image, since a layered file such as a PSD can report several.
  // The doubled backslash leaves the newline escape for identify to interpret.
  const std::string out = test::Command_output("/usr/bin/identify -format '%w %h\\n' '" + path + "[0]' 2>/dev/null");
  // Empty or unexpected output converts fewer than two numbers, so a failed command reads as
  // false.
  return std::sscanf(out.c_str(), "%u %u", w, h) == 2;
}

TEST(SyscodecProbe, SizesEqualIdentify) {
  BRIM_REQUIRE_PEER(test::Magick_convert());
  BRIM_REQUIRE_PEER("/usr/bin/identify");
  const auto dir = Image_scratch_dir();
  const std::vector<uint8_t> px = Picture(123, 45, true);
  const struct {
    const char* file;
    const char* options;
  } cases[] = {
      {"p.psd", ""},
      {"e.exr", "-depth 16"},
      {"p.png", ""},
      {"b.jpg", ""},
      {"q.jpg", "-interlace JPEG"},  // progressive: a 0xC2 frame
      {"d.dds", "-define dds:compression=none"},
      {"t.tga", ""},
      {"r.tga", "-compress RLE"},
      {"noext", ""},  // written as PNG below
  };
  for (const auto& c : cases) {
    const std::string path = (dir / c.file).string();
    // Without an extension ImageMagick has no format to go by, so the prefix supplies it. The
    // probe gets the bare path and has only the content to judge by.
    const std::string target = std::string(c.file) == "noext" ? "PNG:" + path : path;
    ASSERT_TRUE(test::Magick_from_rgba8(px, 123, 45, c.options, target, dir)) << c.file;
    // The starting 7s match neither side of the 123 x 45 picture, so sizes the probe did not write
    // cannot pass.
    uint32_t iw = 0, ih = 0, w = 7, h = 7;
    ASSERT_TRUE(Identify(path, &iw, &ih)) << c.file;
    EXPECT_EQ(Image_probe_size(path.c_str(), &w, &h), 1) << c.file;
    EXPECT_EQ(w, iw) << c.file;
    EXPECT_EQ(h, ih) << c.file;
  }
}
#endif

TEST(SyscodecProbe, HeadersDecideAndBmpHasNoEntry) {
  const auto dir = Image_scratch_dir();
  // The name matters as much as the bytes, because the same content is probed under several
  // extensions with different results.
  auto probe = [&](const char* name, const std::vector<uint8_t>& bytes, uint32_t* w, uint32_t* h) {
    const std::string path = (dir / name).string();
    Write_bytes(path, bytes);
    return Image_probe_size(path.c_str(), w, h);
  };
  std::vector<uint8_t> bmp = {'B', 'M'};
  bmp.resize(54, 0);
  // The header carries a plausible 10 x 10 size, so the refusal expected below does not depend on
  // empty dimensions.
  bmp[18] = 10, bmp[22] = 10;
  std::vector<uint8_t> tga(18, 0);
  // TGA stores its sides low byte first: 0x34 then 0x12 at offset 12 is a width of 0x1234, and the
  // height at offset 14 is 7. Byte 2 is the image type.
  tga[2] = 2, tga[12] = 0x34, tga[13] = 0x12, tga[14] = 7;
  std::vector<uint8_t> tga_cmap = tga;
  tga_cmap[2] = 4;
  std::vector<uint8_t> psd = {'8', 'B', 'P', 'S', 0, 1};
  psd.resize(26, 0);
  psd[17] = 20, psd[21] = 30;  // height 20 at 14, width 30 at 18
  std::vector<uint8_t> psd_big = psd;
  // PSD sides are big-endian, so byte 18 is the highest byte of the width and setting it adds
  // 16777216 to the 30 already there.
  psd_big[18] = 1;  // width 0x01000030
  // A JPEG with an APP0 segment, fill bytes and a standalone marker before
  // a baseline frame of 300 x 200.
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 1, 2, 0xFF, 0xFF, 0xD0, 0xFF, 0xC0, 0, 11, 8,
                                     0, 200, 1, 44, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // In the JPEG bytes the APP0 length of 4 includes its own two bytes, leaving a payload of 1, 2.
  // The frame header stores height before width: 0, 200 is 200 and 1, 44 is 256 + 44 = 300.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int ok;
    uint32_t w, h;
  } cases[] = {
      {"a.bmp", bmp, 0, 0, 0},
      {"t.tga", tga, 1, 0x1234, 7},
      {"c.tga", tga_cmap, 0, 0, 0},  // image type 4 does not exist
      {"p.psd", psd, 1, 30, 20},
      {"big.psd", psd_big, 0, 0, 0},
      {"f.jpg", jpeg, 1, 300, 200},
      {"f.bin", jpeg, 1, 300, 200},   // by content
      {"f.png", jpeg, 0, 0, 0},       // the extension decides
      {"empty.png", {}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Both sides start at 9 while the refused cases expect 0, so the probe must clear its outputs
    // on failure and not merely leave them alone.
    uint32_t w = 9, h = 9;
    EXPECT_EQ(probe(c.name, c.bytes, &w, &h), c.ok) << c.name;
    EXPECT_EQ(w, c.w) << c.name;
    EXPECT_EQ(h, c.h) << c.name;
  }
  uint32_t w = 0;
  EXPECT_EQ(Image_probe_size(nullptr, &w, &w), 0);
}

// The committed fixtures against the reference decoders' readings
// (fixtures/syscodec/make_fixtures.sh): the stand-in rides on the same
// libraries and matches exactly; the system's own component under Windows
// comes within 2.
TEST(SyscodecFixtures, ComponentDecodesWithinTwoOfTheReferenceReadings) {
#if defined(_WIN32)
  const int tolerance = 2;
#else
  const int tolerance = 0;
#endif
  for (const char* name : {"grad.jpg", "interlaced.png", "pic.webp"}) {
    const std::string path = test::Image_fixture((std::string("syscodec/") + name).c_str());
    const std::vector<uint8_t> want = Read_bytes(path + ".rgba");
    // Each .rgba file holds bare samples without a header, so its length is the only check that it
    // belongs to a 64 x 48 picture.
    ASSERT_EQ(want.size(), 64u * 48u * 4u) << name;
    const Rgba8 got = Decode8(path, 0);
#if defined(_WIN32)
    // A system without a WebP codec refuses the file, as the component does there.
    if (!got.ok && std::string(name) == "pic.webp") continue;
#endif
    ASSERT_EQ(got.ok, 1) << name;
    // Decode8 sizes px from w and h, so these two checks also keep got.px[i] in range in the loop
    // below.
    ASSERT_EQ(got.w, 64u) << name;
    ASSERT_EQ(got.h, 48u) << name;
    int worst = 0;
    // The samples are widened to int before subtracting, so a decoded value below the reference
    // gives a negative difference for abs to handle.
    for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(int{got.px[i]} - int{want[i]}));
    EXPECT_LE(worst, tolerance) << name;
    // The flipped decode is compared with the component's own upright one, so it must match
    // exactly even where a tolerance applies.
    EXPECT_EQ(Decode8(path, 1).px, Flipped(got.px, 64, 48)) << name;
  }
}

TEST(SyscodecRefusals, EveryFailureLeavesTheOutputsZero) {
  const auto dir = Image_scratch_dir();
  const std::string bmp = (dir / "x.bmp").string(), bad_jpg = (dir / "bad.jpg").string();
  const std::string missing = (dir / "missing.png").string();
  Write_bytes(bmp, {'B', 'M', 0, 0});
  // This file starts as a valid JPEG with an empty APP0 segment and then ends before any frame, so
  // the failure comes after the signature has been accepted.
  Write_bytes(bad_jpg, {0xFF, 0xD8, 0xFF, 0xE0, 0, 2});
  // The message acts as a marker: the check after the loop proves that none of these failed
  // decodes replaced it.
  Image_set_error("untouched");
  for (const std::string& path : {bmp, bad_jpg, missing}) {
    // Zero goes through the plain entry point and 64 through the _ex one, so each file is refused
    // by both.
    for (uint32_t largest : {0u, 64u}) {
      const Rgba8 r = Decode8(path, 0, largest);
      EXPECT_EQ(r.ok, 0) << path;
      EXPECT_EQ(r.w, 0u) << path;
    }
    // Starting from 1 makes the zero check below show that the failed decode wrote to the width.
    uint32_t w = 1, h = 1;
    EXPECT_TRUE(Decode16(path, &w, &h).empty());
    EXPECT_EQ(w, 0u);
  }
  EXPECT_STREQ(Image_last_error(), "untouched");
  uint32_t w = 0, h = 0;
  uint8_t* px = nullptr;
  // The Decode helpers always pass valid output pointers, so null arguments need direct calls: in
  // turn the path, the pixel pointer and the width are null.
  EXPECT_EQ(Image_decode_file_rgba8(nullptr, 0, &px, &w, &h), 0);
  EXPECT_EQ(Image_decode_file_rgba8(bmp.c_str(), 0, nullptr, &w, &h), 0);
  EXPECT_EQ(Image_decode_file_rgba8_ex(bmp.c_str(), 0, 0, &px, nullptr, &h), 0);
  void* any = nullptr;
  EXPECT_EQ(Wic_decode_file(bmp.c_str(), 0, 0, &any, &w, &h, 0), 0);
  // The TGA reader is called by name because a path ending in .png would not be routed to it by
  // extension.
  EXPECT_EQ(Tga_decode_file_scaled(missing.c_str(), 0, 0, &px, &w, &h), 0);
}

}  // namespace
}  // namespace brim

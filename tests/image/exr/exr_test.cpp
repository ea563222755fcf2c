// The EXR reader and writer: OpenEXR's own files and reads as the
// reference (Linux), tinyexr's road for what the own decoder declines,
// numpy's half conversions, hand-made hostile tables and the writer's
// layout.
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/dispatch/dispatch.h"
#include "image/exr/exr.h"
#include "image_test_util.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::Image_fixture;

struct Owned {
  Image image;
  Owned() { Image_init(&image); }
  ~Owned() { Image_free(&image); }
  const float* plane(int c) const {
    return c == 0 ? image.rgb.x.data : c == 1 ? image.rgb.y.data : c == 2 ? image.rgb.z.data : image.alpha.data;
  }
};

int Read_memory(const std::vector<uint8_t>& bytes, Owned* out) {
  return Image_read_exr_memory(bytes.data(), bytes.size(), &out->image);
}

#if !defined(_WIN32)
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

std::vector<uint8_t> File_bytes(const std::string& path) { return test::Read_bytes(path); }

// The reference: width, height and per pixel one u32 per named channel.
struct Reference {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> values;
};

Reference Openexr_read(const std::string& file, const char* kind, const std::vector<std::string>& names) {
  const std::string out = (test::Image_scratch_dir() / "ref.bin").string();
  std::string cmd = std::string(BRIM_OPENEXR_ORACLE) + " read '" + file + "' '" + out + "' " + kind;
  for (const auto& n : names) cmd += " '" + n + "'";
  Reference r;
  if (std::system(cmd.c_str()) != 0) return r;
  const auto bytes = test::Read_bytes(out);
  if (bytes.size() < 8) return r;
  std::memcpy(&r.width, bytes.data(), 4);
  std::memcpy(&r.height, bytes.data() + 4, 4);
  r.values.resize((bytes.size() - 8) / 4);
  std::memcpy(r.values.data(), bytes.data() + 8, r.values.size() * 4);
  return r;
}

// Every plane of the image equals the reference's float bits.
void Expect_equal_to_reference(const Owned& ours, const Reference& ref) {
  ASSERT_EQ(ours.image.width, ref.width);
  ASSERT_EQ(ours.image.height, ref.height);
  ASSERT_EQ(ref.values.size(), uint64_t{ref.width} * ref.height * 4);
  for (uint64_t i = 0; i < uint64_t{ref.width} * ref.height; ++i)
    for (int c = 0; c < 4; ++c) ASSERT_EQ(Bits(ours.plane(c)[i]), ref.values[4 * i + c]) << "pixel " << i << " plane " << c;
}

TEST(ExrRead, OwnDecoderEqualsOpenexr) {
  struct Case {
    const char* file;
    std::vector<std::string> names;  // OpenEXR channels for R, G, B, A
    uint32_t channels, bits;
  };
  const Case cases[] = {
      {"rgba_none.exr", {"R", "G", "B", "A"}, 4, 16},
      {"rgba_rle.exr", {"R", "G", "B", "A"}, 4, 16},
      {"rgba_zips.exr", {"R", "G", "B", "A"}, 4, 16},
      {"rgba_zip.exr", {"R", "G", "B", "A"}, 4, 16},
      {"bgr_float_zip.exr", {"R", "G", "B", "-"}, 3, 32},
      {"window.exr", {"R", "G", "B", "A"}, 4, 16},
      {"layers.exr", {"diffuse.R", "diffuse.G", "diffuse.B", "-"}, 4, 16},
      // A plain R wins over the diffuse layer, which is then ignored.
      {"layers_and_r.exr", {"R", "-", "-", "-"}, 4, 32},
      // A lone channel, whatever its name, is luminance.
      {"z_only.exr", {"Z", "-", "-", "-"}, 1, 32},
      // UINT samples become floats by value.
      {"uint_zips.exr", {"R", "G", "B", "-"}, 3, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = Image_fixture((std::string("exr/") + c.file).c_str());
    Owned ours;
    ASSERT_EQ(Read_memory(File_bytes(path), &ours), 1) << Image_last_error();
    EXPECT_EQ(ours.image.channels, c.channels);
    EXPECT_EQ(ours.image.bits, c.bits);
    Reference ref = Openexr_read(path, "float", c.names);
    ASSERT_FALSE(ref.values.empty()) << "the OpenEXR reference gave nothing";
    if (c.channels == 1)
      for (size_t i = 0; i < ref.values.size(); i += 4) ref.values[i + 1] = ref.values[i + 2] = ref.values[i];
    Expect_equal_to_reference(ours, ref);
  }
}

TEST(ExrRead, DataWindowChunksStartAtItsTop) {
  const auto bytes = File_bytes(Image_fixture("exr/window.exr"));
  Owned ours;
  ASSERT_EQ(Read_memory(bytes, &ours), 1) << Image_last_error();
  EXPECT_EQ(ours.image.width, 10u);
  EXPECT_EQ(ours.image.height, 10u);
  const ExrHeader h = Exr_parse_header(bytes.data(), bytes.size());
  EXPECT_EQ(h.xmin, -5);
  EXPECT_EQ(h.ymin, -5);
  uint64_t first = 0;
  std::memcpy(&first, bytes.data() + h.header_size, 8);
  int32_t y = 0;
  std::memcpy(&y, bytes.data() + first, 4);
  EXPECT_EQ(y, -5);
}

TEST(ExrRead, DeclinedFilesTakeTheTinyexrRoad) {
  struct Case {
    const char* file;
    bool compare;  // equal to OpenEXR's RGBA read
  };
  const Case cases[] = {{"rgba_piz.exr", true}, {"tiled.exr", true}, {"z_depth.exr", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = Image_fixture((std::string("exr/") + c.file).c_str());
    Owned declined;
    Image_set_error("ok");
    EXPECT_EQ(Read_memory(File_bytes(path), &declined), -1);
    EXPECT_STREQ(Image_last_error(), "ok");
    if (!c.compare) continue;
    Owned ours;
    ASSERT_TRUE(Image_read(path.c_str(), &ours.image)) << Image_last_error();
    EXPECT_EQ(ours.image.channels, 4u);
    EXPECT_EQ(ours.image.bits, 16u);
    Expect_equal_to_reference(ours, Openexr_read(path, "float", {"R", "G", "B", "A"}));
  }
}

TEST(ExrWrite, OpenexrAcceptsOurFilesAndReadsThemBackExactly) {
  const auto dir = test::Image_scratch_dir();
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> value(-3.0f, 70000.0f);
  for (uint32_t depth : {16u, 32u})
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1, 1}, {37, 35}}) {
      SCOPED_TRACE(testing::Message() << depth << " bits, " << w << "x" << h);
      std::vector<float> planes[4];
      for (auto& p : planes)
        for (uint32_t i = 0; i < w * h; ++i) p.push_back(i % 3 == 0 ? value(rng) : value(rng) / 60000.0f);
      Owned src;
      src.image = test::Image_from_planes(w, h, planes[0], planes[1], planes[2], planes[3]);
      const std::string path = (dir / ("out" + std::to_string(depth) + "_" + std::to_string(w) + ".exr")).string();
      ASSERT_TRUE(Image_write(&src.image, path.c_str(), depth, 0)) << Image_last_error();
      EXPECT_EQ(std::system(("exrheader '" + path + "' > /dev/null").c_str()), 0);
      const Reference ref = Openexr_read(path, depth == 16 ? "half" : "float", {"R", "G", "B", "A"});
      ASSERT_EQ(ref.values.size(), uint64_t{w} * h * 4);
      std::vector<uint32_t> expect(ref.values.size());
      for (uint64_t i = 0; i < uint64_t{w} * h; ++i)
        for (int c = 0; c < 4; ++c) expect[4 * i + c] = Bits(planes[c][i]);
      if (depth == 16) {
        // Imath's rounding of the same floats.
        const std::string in = (dir / "floats.bin").string(), out = (dir / "halves.bin").string();
        test::Write_bytes(in, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(expect.data()),
                                                   reinterpret_cast<uint8_t*>(expect.data() + expect.size())));
        ASSERT_EQ(std::system((std::string(BRIM_OPENEXR_ORACLE) + " tohalf '" + in + "' '" + out + "'").c_str()), 0);
        const auto halves = test::Read_bytes(out);
        ASSERT_EQ(halves.size(), expect.size() * 4);
        std::memcpy(expect.data(), halves.data(), halves.size());
      }
      ASSERT_EQ(ref.values, expect);
      Owned back;
      ASSERT_TRUE(Image_read(path.c_str(), &back.image)) << Image_last_error();
      EXPECT_EQ(back.image.channels, 4u);
      EXPECT_EQ(back.image.bits, depth);
    }
}

TEST(ExrHalf, TableAndRoundingEqualNumpy) {
  const auto dir = test::Image_scratch_dir();
  const std::string table = (dir / "table.bin").string();
  ASSERT_EQ(std::system((std::string(BRIM_PYTHON) + " " + BRIM_TESTS_SOURCE_DIR + "/image/oracle/exr_half.py table '" +
                         table + "'").c_str()),
            0);
  const auto ref = test::Read_bytes(table);
  ASSERT_EQ(ref.size(), 65536u * 4);
  const float* ours = Exr_half_table();
  for (uint32_t h = 0; h < 65536; ++h) {
    uint32_t expect;
    std::memcpy(&expect, ref.data() + 4 * h, 4);
    ASSERT_EQ(Bits(ours[h]), expect) << std::hex << h;
  }
  // Floats around every half boundary, both signs; NaNs are checked below.
  std::vector<uint32_t> floats;
  std::mt19937 rng(3);
  for (uint32_t e = 95; e < 145; ++e)
    for (int k = 0; k < 400; ++k) {
      const uint32_t mantissa = k < 40 ? (0x1000u * static_cast<uint32_t>(k)) & 0x7FFFFFu : rng() & 0x7FFFFFu;
      floats.push_back((e << 23) | mantissa);
      floats.push_back(0x80000000u | (e << 23) | mantissa);
    }
  floats.push_back(0x7F800000u);
  floats.push_back(0xFF800000u);
  const std::string in = (dir / "floats.bin").string(), out = (dir / "halves.bin").string();
  test::Write_bytes(in, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(floats.data()),
                                             reinterpret_cast<uint8_t*>(floats.data() + floats.size())));
  ASSERT_EQ(std::system((std::string(BRIM_PYTHON) + " " + BRIM_TESTS_SOURCE_DIR + "/image/oracle/exr_half.py tohalf '" +
                         in + "' '" + out + "'").c_str()),
            0);
  const auto halves = test::Read_bytes(out);
  ASSERT_EQ(halves.size(), floats.size() * 4);
  for (size_t i = 0; i < floats.size(); ++i) {
    float f;
    std::memcpy(&f, &floats[i], 4);
    uint32_t expect;
    std::memcpy(&expect, halves.data() + 4 * i, 4);
    ASSERT_EQ(Exr_float_to_half(f), expect) << std::hex << floats[i];
  }
}
#endif

TEST(ExrHalf, OverflowUnderflowAndNan) {
  struct Case {
    float value;
    uint16_t half;
  };
  const Case cases[] = {
      {70000.0f, 0x7C00},  {-70000.0f, 0xFC00},  {65536.0f, 0x7C00}, {65504.0f, 0x7BFF},
      {1e-8f, 0x0000},     {-1e-8f, 0x8000},     {std::ldexp(1.0f, -25), 0x0000},
      {std::nextafter(std::ldexp(1.0f, -25), 1.0f), 0x0001},
      {std::ldexp(1.0f, -24), 0x0001},           {std::ldexp(1.0f, -14), 0x0400},
      {std::numeric_limits<float>::infinity(), 0x7C00},
  };
  for (const Case& c : cases) EXPECT_EQ(Exr_float_to_half(c.value), c.half) << c.value;
  for (uint32_t nan : {0x7FC00000u, 0x7F800001u, 0x7FFFFFFFu}) {
    float f, g;
    const uint32_t negative = nan | 0x80000000u;
    std::memcpy(&f, &nan, 4);
    std::memcpy(&g, &negative, 4);
    EXPECT_EQ(Exr_float_to_half(f), 0x7E00);
    EXPECT_EQ(Exr_float_to_half(g), 0xFE00);
  }
}

// A hand-made single-part scanline file: the given attributes, then one
// table entry per chunk and the chunks (y, size, data).
struct ExrBuild {
  std::vector<uint8_t> bytes;
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void text(const char* s) { bytes.insert(bytes.end(), s, s + std::strlen(s) + 1); }
  void attribute(const char* name, const char* type, const std::vector<uint8_t>& value) {
    text(name);
    text(type);
    u32(static_cast<uint32_t>(value.size()));
    bytes.insert(bytes.end(), value.begin(), value.end());
  }
};

std::vector<uint8_t> Le_box(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  ExrBuild b;
  for (int32_t v : {x0, y0, x1, y1}) b.u32(static_cast<uint32_t>(v));
  return b.bytes;
}

std::vector<uint8_t> One_channel(const char* name, int32_t type) {
  ExrBuild b;
  b.text(name);
  b.u32(static_cast<uint32_t>(type));
  b.u32(0);
  b.u32(1);
  b.u32(1);
  b.bytes.push_back(0);
  return b.bytes;
}

// A width x 1 file with one half channel Y, the given compression and one
// chunk; stored replaces the chunk's size field, offset_shift moves its
// table entry.
constexpr int64_t kChunkSize = INT64_MIN;
std::vector<uint8_t> Tiny_exr(uint8_t compression, const std::vector<uint8_t>& chunk, int32_t chunk_y = 0,
                              int64_t stored = kChunkSize, uint64_t offset_shift = 0, int32_t width = 2) {
  ExrBuild b;
  b.u32(20000630);
  b.u32(2);
  b.attribute("channels", "chlist", One_channel("Y", kExrHalf));
  b.attribute("compression", "compression", {compression});
  b.attribute("dataWindow", "box2i", Le_box(0, 0, width - 1, 0));
  b.bytes.push_back(0);
  const uint64_t offset = b.bytes.size() + 8 + offset_shift;
  for (int i = 0; i < 8; ++i) b.bytes.push_back(static_cast<uint8_t>(offset >> (8 * i)));
  b.u32(static_cast<uint32_t>(chunk_y));
  b.u32(static_cast<uint32_t>(stored == kChunkSize ? static_cast<int64_t>(chunk.size()) : stored));
  b.bytes.insert(b.bytes.end(), chunk.begin(), chunk.end());
  return b.bytes;
}

// Eight halves of 1.0 (0x3C00): split into low and high bytes and
// predicted, the chunk is 00, 80 x 7, BC, 80 x 7.
std::vector<uint8_t> Ones_predicted() {
  std::vector<uint8_t> t(16, 0x80);
  t[0] = 0x00;
  t[8] = 0xBC;
  return t;
}

TEST(ExrRead, TinyFilesDecodeEachCompression) {
  // Halves 1.0 and -2.0, little-endian.
  const std::vector<uint8_t> raw = {0x00, 0x3C, 0x00, 0xC0};
  const std::vector<uint8_t> rle = {0xFF, 0x00, 0x06, 0x80, 0xFF, 0xBC, 0x06, 0x80};
  struct Case {
    const char* what;
    uint8_t compression;
    std::vector<uint8_t> chunk;
    int32_t width;
    float first, last;
  };
  const Case cases[] = {
      {"NONE", kExrNone, raw, 2, 1.0f, -2.0f},
      {"RLE", kExrRle, rle, 8, 1.0f, 1.0f},
      {"ZIPS", kExrZips, test::Zlib(Ones_predicted()), 8, 1.0f, 1.0f},
      // A chunk of exactly the expected size is raw whatever the compression.
      {"ZIPS stored raw", kExrZips, raw, 2, 1.0f, -2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owned d;
    ASSERT_EQ(Read_memory(Tiny_exr(c.compression, c.chunk, 0, kChunkSize, 0, c.width), &d), 1) << Image_last_error();
    EXPECT_EQ(d.image.channels, 1u);
    EXPECT_EQ(d.image.bits, 16u);
    EXPECT_EQ(d.image.rgb.x.data[0], c.first);
    EXPECT_EQ(d.image.rgb.z.data[c.width - 1], c.last);
    EXPECT_EQ(d.image.alpha.data[c.width - 1], 1.0f);
  }
}

TEST(ExrRead, HostileFilesFailWithTheirReasons) {
  const std::vector<uint8_t> raw = {0x00, 0x3C, 0x00, 0xC0};
  auto bad_magic = Tiny_exr(kExrNone, raw);
  bad_magic[0] ^= 1;
  auto version3 = Tiny_exr(kExrNone, raw);
  version3[4] = 3;
  auto high_bit = Tiny_exr(kExrNone, raw);
  high_bit[6] = 0x20;  // bit 13
  const auto good = Tiny_exr(kExrNone, raw);
  const auto without = [](const char* drop) {
    ExrBuild b;
    b.u32(20000630);
    b.u32(2);
    if (std::strcmp(drop, "channels")) b.attribute("channels", "chlist", One_channel("Y", kExrHalf));
    if (std::strcmp(drop, "compression")) b.attribute("compression", "compression", {0});
    if (std::strcmp(drop, "dataWindow")) b.attribute("dataWindow", "box2i", Le_box(0, 0, 1, 0));
    if (!std::strcmp(drop, "window twice")) b.attribute("dataWindow", "box2i", Le_box(0, 0, 1, 0));
    if (!std::strcmp(drop, "huge window")) {
      b.bytes.clear();
      b.u32(20000630);
      b.u32(2);
      b.attribute("dataWindow", "box2i", Le_box(0, 0, 20000, 20000));
    }
    if (!std::strcmp(drop, "inverted window")) {
      b.bytes.clear();
      b.u32(20000630);
      b.u32(2);
      b.attribute("dataWindow", "box2i", Le_box(0, 5, 1, 4));
    }
    if (!std::strcmp(drop, "empty channels")) {
      b.bytes.clear();
      b.u32(20000630);
      b.u32(2);
      b.attribute("channels", "chlist", {0});
    }
    if (!std::strcmp(drop, "uint8 channel")) {
      b.bytes.clear();
      b.u32(20000630);
      b.u32(2);
      b.attribute("channels", "chlist", One_channel("Y", 3));
    }
    b.bytes.push_back(0);
    b.bytes.resize(b.bytes.size() + 64, 0);
    return b.bytes;
  };
  // Width 8 expects 16 bytes: a literal of 2 and a run of 15 give 17.
  const std::vector<uint8_t> rle_one_more = {0xFE, 0x00, 0x80, 0x0E, 0x80};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"three bytes", {0x76, 0x2F, 0x31}, "truncated image"},
      {"bad magic", bad_magic, "invalid EXR magic"},
      {"version 3", version3, "unsupported EXR version"},
      {"unknown flag", high_bit, "unsupported EXR version"},
      {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 40), "truncated image"},
      {"no channels", without("channels"), "missing required EXR attributes"},
      {"no compression", without("compression"), "missing required EXR attributes"},
      {"no window", without("dataWindow"), "missing required EXR attributes"},
      {"window twice", without("window twice"), "invalid EXR data window"},
      {"window over budget", without("huge window"), "image dimensions exceed decode budget"},
      {"inverted window", without("inverted window"), "invalid EXR dimensions"},
      {"empty channel list", without("empty channels"), "empty EXR channel list"},
      {"channel type 3", without("uint8 channel"), "unsupported EXR channel type or count"},
      {"offset outside the file", Tiny_exr(kExrNone, raw, 0, kChunkSize, 1000), "invalid EXR chunk offset"},
      {"offset inside the table", Tiny_exr(kExrNone, raw, 0, kChunkSize, static_cast<uint64_t>(-8)),
       "invalid EXR chunk offset"},
      {"first y wrong", Tiny_exr(kExrNone, raw, 1), "inconsistent EXR scanline table"},
      {"negative chunk size", Tiny_exr(kExrNone, raw, 0, -4), "truncated EXR pixels"},
      {"zero chunk size", Tiny_exr(kExrNone, raw, 0, 0), "truncated EXR pixels"},
      {"chunk past the end", Tiny_exr(kExrNone, raw, 0, 5), "truncated EXR pixels"},
      // Failures inside a chunk all read the same.
      {"oversized chunk", Tiny_exr(kExrNone, {0, 0x3C, 0, 0xC0, 0}), "invalid EXR pixel block"},
      {"short raw chunk", Tiny_exr(kExrNone, {0, 0x3C, 0}), "invalid EXR pixel block"},
      {"RLE overflow", Tiny_exr(kExrRle, {0x04, 0x00}), "invalid EXR pixel block"},
      {"RLE one byte too many", Tiny_exr(kExrRle, rle_one_more, 0, kChunkSize, 0, 8), "invalid EXR pixel block"},
      {"RLE short", Tiny_exr(kExrRle, {0x01, 0x00}), "invalid EXR pixel block"},
      {"RLE run byte missing", Tiny_exr(kExrRle, {0x00, 0x00, 0x01}), "invalid EXR pixel block"},
      {"RLE literal cut", Tiny_exr(kExrRle, {0xFD, 0x00}), "invalid EXR pixel block"},
      {"ZIP one byte long", Tiny_exr(kExrZips, test::Zlib(std::vector<uint8_t>(17)), 0, kChunkSize, 0, 8),
       "invalid EXR pixel block"},
      {"bad zlib", Tiny_exr(kExrZips, {0x78, 0x9C, 0x01}), "invalid EXR pixel block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owned d;
    const float grey[3] = {0.5f, 0.5f, 0.5f};
    ASSERT_TRUE(Image_resize(&d.image, 2, 2, grey, 1.0f));
    EXPECT_EQ(Read_memory(c.bytes, &d), 0);
    EXPECT_EQ(std::string(Image_last_error()), std::string("Image_read_exr: ") + c.reason);
    EXPECT_TRUE(Image_is_empty(&d.image));
  }
}

TEST(ExrRead, OwnDecoderDeclinesWhatItDoesNotRead) {
  const auto file = [](uint32_t version, uint8_t compression, int32_t x_sampling, bool colour) {
    ExrBuild b;
    b.u32(20000630);
    b.u32(version);
    ExrBuild channels;
    for (const char* name : {colour ? "R" : "Z", "depth"}) {
      channels.text(name);
      channels.u32(kExrHalf);
      channels.u32(0);
      channels.u32(static_cast<uint32_t>(x_sampling));
      channels.u32(1);
    }
    channels.bytes.push_back(0);
    b.attribute("channels", "chlist", channels.bytes);
    b.attribute("compression", "compression", {compression});
    b.attribute("dataWindow", "box2i", Le_box(0, 0, 3, 3));
    b.bytes.push_back(0);
    return b.bytes;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int result;
  };
  const Case cases[] = {
      {"tiled", file(2 | 0x200, kExrZip, 1, true), -1},
      {"deep", file(2 | 0x800, kExrZip, 1, true), -1},
      {"multi-part", file(2 | 0x1000, kExrZip, 1, true), -1},
      {"long names only", file(2 | 0x400, kExrZip, 1, true), 0},  // read on: its chunk table is missing
      {"PIZ", file(2, 4, 1, true), -1},
      {"subsampled", file(2, kExrZip, 2, true), -1},
      {"no colour channel", file(2, kExrZip, 1, false), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owned d;
    EXPECT_EQ(Read_memory(c.bytes, &d), c.result);
    if (c.result == 0) {
      EXPECT_STREQ(Image_last_error(), "Image_read_exr: truncated EXR chunk table");
    }
  }
}

TEST(ExrRead, PathErrorsReachTheDispatch) {
  const auto dir = test::Image_scratch_dir();
  Owned d;
  EXPECT_FALSE(Image_read((dir / "missing.exr").string().c_str(), &d.image));
  EXPECT_STREQ(Image_last_error(), "Image_read_exr: cannot open image");
  EXPECT_FALSE(Image_read(Image_fixture("exr/multipart.exr").c_str(), &d.image));
  EXPECT_STREQ(Image_last_error(), "Image_read_exr: multipart/deep images are not supported");
  const std::string bad = (dir / "bad.exr").string();
  test::Write_bytes(bad, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_FALSE(Image_read(bad.c_str(), &d.image));
  EXPECT_STREQ(Image_last_error(), "Image_read_exr: invalid EXR magic");
}

TEST(ExrWrite, LayoutOfTheFile) {
  Owned src;
  src.image = test::Image_from_planes(1, 1, {0.5f}, {0.25f}, {2.0f}, {1.0f});
  const auto file = Exr_encode(PixelSource_from_image(&src.image), 16);
  const ExrHeader h = Exr_parse_header(file.data(), file.size());
  ASSERT_EQ(h.channels.size(), 4u);
  const char* names[4] = {"A", "B", "G", "R"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(h.channels[i].name, names[i]);
    EXPECT_EQ(h.channels[i].pixel_type, kExrHalf);
  }
  EXPECT_EQ(h.compression, kExrZip);
  EXPECT_TRUE(h.own_reader);
  // One chunk of 4 halves; deflate cannot shrink 8 bytes, so they are raw.
  uint64_t offset;
  std::memcpy(&offset, file.data() + h.header_size, 8);
  EXPECT_EQ(offset, h.header_size + 8);
  int32_t stored;
  std::memcpy(&stored, file.data() + offset + 4, 4);
  EXPECT_EQ(stored, 8);
  EXPECT_EQ(file.size(), offset + 8 + 8);
  const uint16_t expect[4] = {0x3C00, 0x4000, 0x3400, 0x3800};  // A B G R
  EXPECT_EQ(std::memcmp(file.data() + offset + 8, expect, 8), 0);
  // A flat 64 x 64 picture compresses.
  Owned flat;
  flat.image = test::Image_from_planes(64, 64, std::vector<float>(4096, 0.5f), std::vector<float>(4096, 0.5f),
                                       std::vector<float>(4096, 0.5f), std::vector<float>(4096, 1.0f));
  const auto packed = Exr_encode(PixelSource_from_image(&flat.image), 32);
  EXPECT_LT(packed.size(), 4096u * 16 / 4);
  Owned back;
  ASSERT_EQ(Image_read_exr_memory(packed.data(), packed.size(), &back.image), 1) << Image_last_error();
  EXPECT_EQ(back.image.rgb.y.data[4095], 0.5f);
}

TEST(ExrWrite, PixelBuffersAndRefusals) {
  const auto dir = test::Image_scratch_dir();
  // BGRA bytes: blue is the first element of each pixel.
  const uint8_t px[2][4] = {{255, 0, 51, 255}, {0, 102, 0, 0}};
  const std::string path = (dir / "bgra.exr").string();
  ASSERT_TRUE(Image_write_pixels(path.c_str(), px, 2, 1, kPixelBgra, kPixelU8, 0, 8, 0)) << Image_last_error();
  Owned back;
  ASSERT_TRUE(Image_read(path.c_str(), &back.image)) << Image_last_error();
  EXPECT_EQ(back.image.bits, 16u);  // depth 8 is written as half
  EXPECT_EQ(back.image.rgb.z.data[0], 1.0f);
  EXPECT_NEAR(back.image.rgb.x.data[0], 0.2f, 1e-3);
  EXPECT_NEAR(back.image.rgb.y.data[1], 0.4f, 1e-3);
  EXPECT_EQ(back.image.alpha.data[1], 0.0f);
  Owned empty, one;
  one.image = test::Image_from_planes(1, 1, {0}, {0}, {0}, {1});
  EXPECT_FALSE(Image_write_exr(&one.image, path.c_str(), 8));
  EXPECT_STREQ(Image_last_error(), "Image_write_exr: EXR depth must be 16 (half) or 32 (float)");
  EXPECT_FALSE(Image_write_exr(&empty.image, path.c_str(), 16));
  EXPECT_STREQ(Image_last_error(), "Image_write_exr: image dimensions exceed decode budget");
  EXPECT_FALSE(Image_write_exr_pixels(path.c_str(), px, 1, 1, 0, kPixelU8, 0, 16));
  EXPECT_STREQ(Image_last_error(), "Image_write_exr: invalid pixel layout");
  EXPECT_FALSE(Image_write_exr(&one.image, (dir / "no" / "x.exr").string().c_str(), 16));
  EXPECT_STREQ(Image_last_error(), "Image_write_exr: cannot write image");
  EXPECT_FALSE(Image_write_exr(nullptr, path.c_str(), 16));
  EXPECT_STREQ(Image_last_error(), "Image_write_exr: null image");
  EXPECT_FALSE(Image_write_exr_pixels(path.c_str(), px, 1, 1, kPixelRgba, 3, 0, 16));
  EXPECT_STREQ(Image_last_error(), "Image_write_exr: invalid source pixels");
}

TEST(ExrCodec, ResultsIdenticalAtEveryWorkerCount) {
  const uint32_t w = 301, h = 203;
  std::vector<float> planes[4];
  for (int c = 0; c < 4; ++c)
    for (uint32_t i = 0; i < w * h; ++i) planes[c].push_back(std::sin(0.01f * static_cast<float>(i * (c + 1))) * 4.0f);
  Owned src;
  src.image = test::Image_from_planes(w, h, planes[0], planes[1], planes[2], planes[3]);
  const PixelSource s = PixelSource_from_image(&src.image);
  for (int32_t depth : {16, 32}) {
    const auto pooled = Exr_encode(s, depth);
    const int32_t old = Parallel_set_serial(1);
    const auto serial = Exr_encode(s, depth);
    Owned serial_read;
    ASSERT_EQ(Image_read_exr_memory(pooled.data(), pooled.size(), &serial_read.image), 1);
    Parallel_set_serial(old);
    ASSERT_EQ(pooled, serial);
    Owned pooled_read;
    ASSERT_EQ(Image_read_exr_memory(pooled.data(), pooled.size(), &pooled_read.image), 1);
    for (int c = 0; c < 4; ++c)
      ASSERT_EQ(std::memcmp(pooled_read.plane(c), serial_read.plane(c), uint64_t{w} * h * 4), 0);
    if (depth == 32) {
      for (uint64_t i = 0; i < uint64_t{w} * h; ++i) ASSERT_EQ(pooled_read.image.rgb.y.data[i], planes[1][i]);
    }
  }
}

}  // namespace
}  // namespace brim

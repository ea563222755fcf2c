// The font list over the packaged DejaVu and Liberation fonts, a collection
// built in code around DejaVu Sans, and damaged copies of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "meshops/text/font_list.h"

namespace brim::test {
namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::vector<uint8_t> Read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16), p[2] = static_cast<uint8_t>(v >> 8),
  p[3] = static_cast<uint8_t>(v);
}

// A one-font collection: a 16-byte header in front, table offsets moved on.
std::vector<uint8_t> As_collection(const std::vector<uint8_t>& font) {
  std::vector<uint8_t> c(16 + font.size());
  std::memcpy(c.data(), "ttcf", 4);
  Put32(c.data() + 4, 0x00010000);
  Put32(c.data() + 8, 1);
  Put32(c.data() + 12, 16);
  std::copy(font.begin(), font.end(), c.begin() + 16);
  const uint32_t tables = uint32_t{c[16 + 4]} << 8 | c[16 + 5];
  for (uint32_t t = 0; t < tables; ++t) {
    uint8_t* rec = c.data() + 16 + 12 + 16 * t;
    Put32(rec + 8, Be32(rec + 8) + 16);
  }
  return c;
}

TEST(FontList, LoadsAFontAndAnswersItsQuestions) {
  FontList* list = Font_list_new();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(Font_list_load(list, kDejaVu), 0);
  ASSERT_EQ(Font_list_load(list, "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"), 1);
  const FontEntry* f = Font_list_get(list, 0);
  EXPECT_EQ(Font_list_get(list, 2), nullptr);
  const int32_t a = Font_glyph_index(f, 'A'), o = Font_glyph_index(f, 'O'), space = Font_glyph_index(f, ' ');
  EXPECT_GT(a, 0);
  EXPECT_GT(space, 0);
  GlyphContours c{};
  ASSERT_EQ(Font_glyph_contours(f, o, 0.4f, &c), 1);
  EXPECT_EQ(c.contour_count, 2);  // outline and counter
  int32_t sum = 0;
  for (int32_t i = 0; i < c.contour_count; ++i) sum += c.contour_lengths[i];
  EXPECT_EQ(sum, c.point_count);
  Font_free_contours(&c);
  for (int32_t empty : {0, space}) {
    ASSERT_EQ(Font_glyph_contours(f, empty, 0.4f, &c), 1);
    EXPECT_EQ(c.contour_count, 0);
    EXPECT_EQ(c.points, nullptr);
  }
  EXPECT_EQ(Font_glyph_contours(f, a, 0.4f, nullptr), 0);
  int32_t ascent = 0, descent = 0, gap = -1, advance = 0;
  Font_vmetrics(f, &ascent, &descent, &gap);
  EXPECT_GT(ascent, 0);
  EXPECT_LT(descent, 0);
  Font_hmetrics(f, a, &advance, nullptr);
  EXPECT_GT(advance, 0);
  EXPECT_LT(Font_kerning(f, a, Font_glyph_index(f, 'V')), 0);  // "AV" tucks in
  EXPECT_NE(Font_hash(f), Font_hash(Font_list_get(list, 1)));
  Font_list_free(list);
}

TEST(FontList, RefusesWhatIsNotAFont) {
  const std::string empty = ::testing::TempDir() + "font_list_empty.ttf";
  std::fclose(std::fopen(empty.c_str(), "wb"));
  FontList* list = Font_list_new();
  for (const char* path : {"/no/such/font.ttf", empty.c_str(), "/etc/passwd"}) {
    EXPECT_EQ(Font_list_load(list, path), -1) << path;
    EXPECT_EQ(list->count, 0u);
  }
  EXPECT_EQ(Font_list_load(list, nullptr), -1);
  EXPECT_EQ(Font_list_load(nullptr, kDejaVu), -1);
  Font_list_free(list);
}

TEST(FontList, ACollectionLoadsItsFirstFont) {
  const std::vector<uint8_t> font = Read(kDejaVu), ttc = As_collection(font);
  FontEntry plain{}, first{};
  ASSERT_EQ(Font_init_memory(&plain, font.data(), font.size()), 1);
  ASSERT_EQ(Font_init_memory(&first, ttc.data(), ttc.size()), 1);
  EXPECT_EQ(Font_glyph_index(&first, 'g'), Font_glyph_index(&plain, 'g'));
  int32_t a1 = 0, a2 = 0;
  Font_vmetrics(&plain, &a1, nullptr, nullptr);
  Font_vmetrics(&first, &a2, nullptr, nullptr);
  EXPECT_EQ(a1, a2);
  Font_entry_clear(&plain);
  Font_entry_clear(&first);
  EXPECT_EQ(first.data, nullptr);
}

// Damaged directories are refused before the parser reads through them.
TEST(FontList, RefusesADirectoryThatPointsOutsideTheFile) {
  const std::vector<uint8_t> good = Read(kDejaVu);
  ASSERT_GT(good.size(), 4096u);
  struct Damage {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Damage> rows;
  rows.push_back({"cut after the directory", std::vector<uint8_t>(good.begin(), good.begin() + 1000)});
  rows.push_back({"cut inside the directory", std::vector<uint8_t>(good.begin(), good.begin() + 40)});
  auto far = good;
  Put32(far.data() + 12 + 8, 0x7FFFFFF0);  // first table's offset
  rows.push_back({"table offset past the end", far});
  auto many = good;
  many[4] = 0xFF, many[5] = 0xFF;  // table count
  rows.push_back({"table count past the end", many});
  auto ttc = As_collection(good);
  Put32(ttc.data() + 12, 0x7FFFFFF0);
  rows.push_back({"collection offset past the end", ttc});
  for (const Damage& d : rows) {
    FontEntry e{};
    EXPECT_EQ(Font_init_memory(&e, d.bytes.data(), d.bytes.size()), 0) << d.what;
    EXPECT_EQ(e.data, nullptr) << d.what;
    EXPECT_EQ(e.loaded, 0) << d.what;
    Font_entry_clear(&e);
  }
}

// Two fonts of one size that differ in a single byte get different keys,
// wherever that byte is (the glyph cache relies on it).
TEST(FontList, HashSeesEveryByte) {
  std::vector<uint8_t> a(4097, 7);
  FontEntry ea{a.data(), a.size(), nullptr, 0, 0};
  const uint32_t base = Font_hash(&ea);
  for (size_t at : {size_t{0}, size_t{1}, size_t{2}, size_t{4095}, size_t{4096}}) {
    std::vector<uint8_t> b = a;
    b[at] = 8;
    FontEntry eb{b.data(), b.size(), nullptr, 0, 0};
    EXPECT_NE(Font_hash(&eb), base) << at;
  }
  // FNV-1a of "a" folded with the size 1.
  uint8_t one = 'a';
  FontEntry e1{&one, 1, nullptr, 0, 0};
  EXPECT_EQ(Font_hash(&e1), ((0xE40C292Cu ^ 1u) * 16777619u));
  EXPECT_EQ(Font_hash(nullptr), 0x811C9DC5u);
}

}  // namespace
}  // namespace brim::test

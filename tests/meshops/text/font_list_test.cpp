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
#include "support/temp_path.h"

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
  const std::string empty = ::brim::test::Temp_path("font_list_empty.ttf");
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

uint32_t Be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
void Put16(uint8_t* p, uint32_t v) { p[0] = static_cast<uint8_t>(v >> 8), p[1] = static_cast<uint8_t>(v); }

// A table's offset in a plain font, or 0.
uint32_t Table_at(const std::vector<uint8_t>& f, const char* tag) {
  for (uint32_t t = 0, n = Be16(f.data() + 4); t < n; ++t)
    if (std::memcmp(f.data() + 12 + 16 * t, tag, 4) == 0) return Be32(f.data() + 12 + 16 * t + 8);
  return 0;
}
void Rename_table(std::vector<uint8_t>& f, const char* tag, const char* to) {
  for (uint32_t t = 0, n = Be16(f.data() + 4); t < n; ++t)
    if (std::memcmp(f.data() + 12 + 16 * t, tag, 4) == 0) std::memcpy(f.data() + 12 + 16 * t, to, 4);
}

// Where the kerning lookup reads: the lookup list, and the first pair
// subtable of the given format in the one value layout the parser uses.
struct PairSite {
  uint32_t list = 0, lookup = 0, subtable = 0;
};
PairSite Find_pairs(const std::vector<uint8_t>& f, uint32_t format) {
  const uint8_t* d = f.data();
  PairSite s;
  const uint32_t gpos = Table_at(f, "GPOS");
  s.list = gpos + Be16(d + gpos + 8);
  for (uint32_t i = 0, n = Be16(d + s.list); i < n; ++i) {
    const uint32_t lookup = s.list + Be16(d + s.list + 2 + 2 * i);
    if (Be16(d + lookup) != 2) continue;
    const uint32_t sub = lookup + Be16(d + lookup + 6);
    if (Be16(d + sub) == format && Be16(d + sub + 4) == 4 && Be16(d + sub + 6) == 0) {
      s.lookup = lookup, s.subtable = sub;
      return s;
    }
  }
  return s;
}

// The first Windows Unicode segment-mapping subtable.
uint32_t Find_cmap4(const std::vector<uint8_t>& f) {
  const uint32_t cmap = Table_at(f, "cmap");
  for (uint32_t r = 0, n = Be16(f.data() + cmap + 2); r < n; ++r) {
    const uint8_t* rec = f.data() + cmap + 4 + 8 * r;
    const uint32_t at = cmap + Be32(rec + 4);
    if (Be16(rec) == 3 && Be16(rec + 2) == 1 && Be16(f.data() + at) == 4) return at;
  }
  return 0;
}

std::vector<int32_t> Kerning_of(const FontEntry* e) {
  std::vector<int32_t> k;
  const char* letters = "AVTWYLoeyw.,P'";
  for (const char* a = letters; *a; ++a)
    for (const char* b = letters; *b; ++b)
      k.push_back(Font_kerning(e, Font_glyph_index(e, *a), Font_glyph_index(e, *b)));
  return k;
}

// Damaged kerning tables are dropped: the font still loads and kerns as if
// the damaged table were absent. These are the shapes the font fuzzer
// found or could reach (a lookup list running off the table, a coverage
// index past the pair sets, counts and offsets past the end); the ASan
// build turns any read outside the font into a failure.
TEST(FontList, DamagedKerningTablesAreDropped) {
  const std::vector<uint8_t> liberation = Read("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf");
  const std::vector<uint8_t> dejavu = Read(kDejaVu);
  ASSERT_FALSE(liberation.empty());
  const PairSite sets = Find_pairs(liberation, 1), classes = Find_pairs(dejavu, 2);
  ASSERT_NE(sets.subtable, 0u);
  ASSERT_NE(classes.subtable, 0u);
  struct Row {
    const char* what;
    const std::vector<uint8_t>* font;
    void (*damage)(std::vector<uint8_t>&, const PairSite&);
    const PairSite* site;
    bool hide_gpos;  // the damage is in the old kern table
  };
  const Row rows[] = {
      {"lookup count runs off the table", &liberation,
       [](std::vector<uint8_t>& f, const PairSite& s) { Put16(f.data() + s.list, 0xFFFF); }, &sets, false},
      {"subtable count runs off the table", &liberation,
       [](std::vector<uint8_t>& f, const PairSite& s) { Put16(f.data() + s.lookup + 4, 0xFFFF); }, &sets, false},
      {"coverage count runs off the table", &liberation,
       [](std::vector<uint8_t>& f, const PairSite& s) {
         Put16(f.data() + s.subtable + Be16(f.data() + s.subtable + 2) + 2, 0xFFFF);
       },
       &sets, false},
      {"coverage index past the pair sets", &liberation,
       [](std::vector<uint8_t>& f, const PairSite& s) {
         uint8_t* c = f.data() + s.subtable + Be16(f.data() + s.subtable + 2);
         Put16(c, 2), Put16(c + 2, 1), Put16(c + 4, 0), Put16(c + 6, 0xFFFF), Put16(c + 8, 0x8000);
       },
       &sets, false},
      {"pair set count runs off the table", &liberation,
       [](std::vector<uint8_t>& f, const PairSite& s) { Put16(f.data() + s.subtable + 8, 0xFFFF); }, &sets, false},
      {"pair set offset past the table", &liberation,
       [](std::vector<uint8_t>& f, const PairSite& s) { Put16(f.data() + s.subtable + 10, 0xFFFF); }, &sets, false},
      {"class definition runs off the table", &dejavu,
       [](std::vector<uint8_t>& f, const PairSite& s) {
         uint8_t* c = f.data() + s.subtable + Be16(f.data() + s.subtable + 8);
         Put16(c + (Be16(c) == 1 ? 4 : 2), 0xFFFF);
       },
       &classes, false},
      {"class matrix runs off the table", &dejavu,
       [](std::vector<uint8_t>& f, const PairSite& s) { Put16(f.data() + s.subtable + 12, 0xFFFF); }, &classes,
       false},
      {"kern pair count runs off the table", &dejavu,
       [](std::vector<uint8_t>& f, const PairSite&) { Put16(f.data() + Table_at(f, "kern") + 10, 0xFFFF); },
       &classes, true},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> damaged = *r.font, absent = *r.font;
    r.damage(damaged, *r.site);
    if (r.hide_gpos) {
      Rename_table(damaged, "GPOS", "GPOX");
      Rename_table(absent, "GPOS", "GPOX");
      Rename_table(absent, "kern", "kerX");
    } else {
      Rename_table(absent, "GPOS", "GPOX");
    }
    FontEntry bad{}, none{};
    ASSERT_EQ(Font_init_memory(&bad, damaged.data(), damaged.size()), 1) << r.what;
    ASSERT_EQ(Font_init_memory(&none, absent.data(), absent.size()), 1) << r.what;
    EXPECT_EQ(Kerning_of(&bad), Kerning_of(&none)) << r.what;
    Font_entry_clear(&bad);
    Font_entry_clear(&none);
  }
  // Undamaged, the same fonts kern through their positioning tables.
  FontEntry good{};
  ASSERT_EQ(Font_init_memory(&good, dejavu.data(), dejavu.size()), 1);
  EXPECT_LT(Font_kerning(&good, Font_glyph_index(&good, 'T'), Font_glyph_index(&good, 'o')), 0);
  Font_entry_clear(&good);
}

// A character map whose segment search or glyph id array reaches outside
// the subtable is refused outright: without it no text can be laid out.
TEST(FontList, RefusesACharacterMapThatReadsOutsideItself) {
  const std::vector<uint8_t> good = Read(kDejaVu);
  const uint32_t at = Find_cmap4(good);
  ASSERT_NE(at, 0u);
  const uint32_t segs = Be16(good.data() + at + 6) / 2;
  struct Row {
    const char* what;
    uint32_t offset, value;
  };
  const Row rows[] = {
      {"search range past the segments", at + 8, 0xFFFE},
      {"range shift past the segments", at + 12, 0xFFFE},
      {"glyph id array past the subtable", at + 16 + 6 * segs, 0xFFFE},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> f = good;
    Put16(f.data() + r.offset, r.value);
    FontEntry e{};
    EXPECT_EQ(Font_init_memory(&e, f.data(), f.size()), 0) << r.what;
    Font_entry_clear(&e);
  }
  FontEntry e{};
  ASSERT_EQ(Font_init_memory(&e, good.data(), good.size()), 1);
  EXPECT_EQ(Font_glyph_index(&e, -5), 0);  // never read in front of the map
  Font_entry_clear(&e);
}

// A TrueType font with neither kerning table (fixtures/make_tiny_fonts.py):
// it loads, kerns nothing, and its glyphs flatten to their square outlines.
TEST(FontList, AFontWithoutKerningKernsNothing) {
  const std::string path = std::string(BRIM_TESTS_SOURCE_DIR "/meshops/text/") + "fixtures/tiny_nokern.ttf";
  FontList* list = Font_list_new();
  ASSERT_EQ(Font_list_load(list, path.c_str()), 0) << path;
  const FontEntry* f = Font_list_get(list, 0);
  const int32_t glyphs[] = {Font_glyph_index(f, 'I'), Font_glyph_index(f, 'O'), Font_glyph_index(f, 'V'),
                            Font_glyph_index(f, ' ')};
  for (int32_t a : glyphs) {
    EXPECT_GT(a, 0);
    for (int32_t b : glyphs) EXPECT_EQ(Font_kerning(f, a, b), 0);
  }
  GlyphContours c{};
  ASSERT_EQ(Font_glyph_contours(f, glyphs[1], 0.4f, &c), 1);
  EXPECT_EQ(c.contour_count, 3);  // ring, counter, island
  EXPECT_EQ(c.point_count, 15);  // four corners each, the first repeated to close
  Font_free_contours(&c);
  Font_list_free(list);
}

// Outlines as compact font programs (fixtures/tiny_cff.otf) load and
// flatten; a damaged program table is read only inside itself, so the font
// is refused or its glyphs come out empty, and nothing past the file is read.
TEST(FontList, CompactOutlinesAreReadInsideTheirTable) {
  const std::vector<uint8_t> good =
      Read((std::string(BRIM_TESTS_SOURCE_DIR "/meshops/text/") + "fixtures/tiny_cff.otf").c_str());
  ASSERT_FALSE(good.empty());
  FontEntry e{};
  ASSERT_EQ(Font_init_memory(&e, good.data(), good.size()), 1);
  GlyphContours c{};
  ASSERT_EQ(Font_glyph_contours(&e, Font_glyph_index(&e, 'O'), 0.4f, &c), 1);
  EXPECT_EQ(c.contour_count, 3);
  Font_free_contours(&c);
  Font_entry_clear(&e);
  const uint32_t cff = Table_at(good, "CFF ");
  ASSERT_NE(cff, 0u);
  for (uint8_t fill : {uint8_t{0xFF}, uint8_t{0x00}, uint8_t{0x1C}}) {
    std::vector<uint8_t> f = good;
    uint32_t len = 0;
    for (uint32_t t = 0, n = Be16(f.data() + 4); t < n; ++t)
      if (std::memcmp(f.data() + 12 + 16 * t, "CFF ", 4) == 0) len = Be32(f.data() + 12 + 16 * t + 12);
    std::fill(f.begin() + cff + 4, f.begin() + cff + len, fill);  // header kept, indexes gone
    FontEntry d{};
    if (Font_init_memory(&d, f.data(), f.size())) {
      for (int32_t g = 0; g < 8; ++g) {
        ASSERT_EQ(Font_glyph_contours(&d, g, 0.4f, &c), 1) << int{fill};
        Font_free_contours(&c);
      }
    }
    Font_entry_clear(&d);
  }
}

// Inputs the font fuzzer found, kept as they were found. Whatever loads is
// asked every question text meshing asks, for every glyph id in range; the
// ASan build fails on any read outside the font.
TEST(FontList, FuzzerFindingsStayInsideTheFont) {
  const std::string dir = std::string(BRIM_TESTS_SOURCE_DIR "/meshops/text/") + "fixtures/";
  for (const char* name : {"fuzz_lone_off_curve_point.ttf"}) {
    const std::vector<uint8_t> f = Read((dir + name).c_str());
    ASSERT_FALSE(f.empty()) << name;
    FontEntry e{};
    if (Font_init_memory(&e, f.data(), f.size())) {
      for (int32_t g = 0; g < 64; ++g) {
        GlyphContours c{};
        EXPECT_EQ(Font_glyph_contours(&e, g, 0.4f, &c), 1) << name << " glyph " << g;
        Font_free_contours(&c);
        Font_kerning(&e, g, g + 1);
        Font_hmetrics(&e, g, nullptr, nullptr);
      }
    }
    Font_entry_clear(&e);
  }
}

// A glyph whose last contour is a single point off the curve, or whose
// contour ends do not rise, is left without an outline; its neighbours keep
// theirs.
TEST(FontList, GlyphsWithContourEndsTheParserMisreadsAreEmpty) {
  const std::vector<uint8_t> good =
      Read((std::string(BRIM_TESTS_SOURCE_DIR "/meshops/text/") + "fixtures/tiny_nokern.ttf").c_str());
  FontEntry e{};
  ASSERT_EQ(Font_init_memory(&e, good.data(), good.size()), 1);
  const int32_t o = Font_glyph_index(&e, 'O'), i = Font_glyph_index(&e, 'I');
  Font_entry_clear(&e);
  // The glyph record of 'O': three contours of four points each.
  const uint32_t loca = Table_at(good, "loca"), glyf = Table_at(good, "glyf");
  const uint32_t head = Table_at(good, "head");
  const bool long_loca = Be16(good.data() + head + 50) != 0;
  const uint32_t start = long_loca ? Be32(good.data() + loca + 4 * o) : 2 * Be16(good.data() + loca + 2 * o);
  const uint32_t g = glyf + start;
  ASSERT_EQ(Be16(good.data() + g), 3u);
  struct Row {
    const char* what;
    uint32_t second_end, last_flag_bits;
  };
  const Row rows[] = {
      {"contour ends that fall", 2, 1},
      {"a lone last point off the curve", 10, 0},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> f = good;
    Put16(f.data() + g + 12, r.second_end);  // end of the second contour
    // Flags start after the ends and the instruction length and bytes.
    const uint32_t flags = g + 10 + 6 + 2 + Be16(f.data() + g + 16);
    if (!r.last_flag_bits) {
      ASSERT_EQ(f[flags + 11] & 8, 0) << "the fixture's flags are not repeated";
      f[flags + 11] = static_cast<uint8_t>(f[flags + 11] & ~1);
    }
    FontEntry d{};
    ASSERT_EQ(Font_init_memory(&d, f.data(), f.size()), 1) << r.what;
    GlyphContours c{};
    ASSERT_EQ(Font_glyph_contours(&d, o, 0.4f, &c), 1) << r.what;
    EXPECT_EQ(c.contour_count, 0) << r.what;
    Font_free_contours(&c);
    ASSERT_EQ(Font_glyph_contours(&d, i, 0.4f, &c), 1) << r.what;
    EXPECT_EQ(c.contour_count, 1) << r.what;
    Font_free_contours(&c);
    Font_entry_clear(&d);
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

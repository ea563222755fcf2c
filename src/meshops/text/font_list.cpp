// The font list over stb_truetype. This is the only unit that compiles the
// parser: its allocations go to the engine heap, and its curve flattening
// (internal to the implementation) is used from here.
#include "meshops/text/font_list.h"

#include <algorithm>
#include <cstring>

#include "runtime/fileio/fileio.h"
#include "runtime/heap/heap.h"

#define STBTT_malloc(x, u) ((void)(u), brim::Heap_alloc(x))
#define STBTT_free(x, u) ((void)(u), brim::Heap_free(x))
// Its asserts mark formats it does not handle (composite glyphs anchored by
// points, some cmap kinds); a release of the parser carries on past them,
// and so must a host process fed an odd font.
#define STBTT_assert(x) ((void)0)
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb/stb_truetype.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace brim {

namespace {

uint32_t Be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// A segment-mapping subtable: the parser's binary search follows the
// subtable's own search fields, and a segment with a range offset reads
// glyph ids at a distance the segment chooses, so both must stay inside.
bool Cmap4_fits(const uint8_t* t, uint64_t rest) {
  if (rest < 14) return false;
  const uint64_t segs = Be16(t + 6) >> 1, range = Be16(t + 8) >> 1, shift = Be16(t + 12) >> 1;
  if (segs == 0 || 16 + 8 * segs > rest || range + shift > segs) return false;
  const uint64_t starts = 16 + 2 * segs, offsets = 16 + 6 * segs;
  for (uint64_t i = 0; i < segs; ++i) {
    const uint64_t first = Be16(t + starts + 2 * i), last = Be16(t + 14 + 2 * i), off = Be16(t + offsets + 2 * i);
    if (off != 0 && last >= first && offsets + 2 * i + off + 2 * (last - first) + 2 > rest) return false;
  }
  return true;
}

// Each character map subtable, with the arrays its format reads, lies
// inside the cmap table.
bool Cmap_fits(const uint8_t* c, uint64_t len) {
  if (len < 4) return false;
  const uint64_t records = Be16(c + 2);
  if (4 + 8 * records > len) return false;
  for (uint64_t r = 0; r < records; ++r) {
    const uint64_t at = Be32(c + 4 + 8 * r + 4);
    if (at + 8 > len) return false;
    const uint8_t* t = c + at;
    const uint64_t rest = len - at;
    uint64_t need = 0;
    switch (Be16(t)) {
      case 0: need = rest >= 4 ? std::max<uint64_t>(262, Be16(t + 2)) : 262; break;
      case 4:
        if (!Cmap4_fits(t, rest)) return false;
        break;
      case 6: need = 10 + 2 * uint64_t{rest >= 10 ? Be16(t + 8) : 0}; break;
      case 12:
      case 13: need = 16 + 12 * uint64_t{rest >= 16 ? Be32(t + 12) : 0}; break;
      default: need = 8; break;
    }
    if (need > rest) return false;
  }
  return true;
}

// The parser trusts every offset it reads. Before it runs, the collection
// header, the offset table and each table record must lie inside the file,
// and the tables it reads at fixed places must be long enough for those
// reads.
bool Directory_fits(const uint8_t* d, uint64_t size) {
  uint64_t at = 0;
  if (size >= 4 && std::memcmp(d, "ttcf", 4) == 0) {
    if (size < 16 || Be32(d + 8) == 0) return false;
    at = Be32(d + 12);
  }
  if (at + 12 > size) return false;
  const uint64_t tables = Be16(d + at + 4);
  if (at + 12 + 16 * tables > size) return false;
  for (uint64_t t = 0; t < tables; ++t) {
    const uint8_t* rec = d + at + 12 + 16 * t;
    const uint64_t off = Be32(rec + 8), len = Be32(rec + 12);
    if (off + len > size) return false;
    static const struct {
      const char tag[5];
      uint32_t min;
    } kMin[] = {{"head", 54}, {"hhea", 36}, {"maxp", 6}, {"cmap", 4}, {"loca", 0}, {"glyf", 0}};
    for (const auto& m : kMin)
      if (std::memcmp(rec, m.tag, 4) == 0 && len < m.min) return false;
    if (std::memcmp(rec, "cmap", 4) == 0 && !Cmap_fits(d + off, len)) return false;
  }
  return true;
}

// A coverage table at `at` inside a subtable of `rest` bytes; `top` gets
// the largest coverage index it can answer (-1 for none).
bool Coverage_fits(const uint8_t* t, uint64_t rest, uint64_t at, int64_t* top) {
  *top = -1;
  if (at + 2 > rest) return false;
  const uint8_t* c = t + at;
  const uint64_t left = rest - at, format = Be16(c);
  if (format != 1 && format != 2) return true;  // the parser answers "not covered"
  if (left < 4) return false;
  const uint64_t n = Be16(c + 2);
  if (format == 1) {
    if (4 + 2 * n > left) return false;
    *top = static_cast<int64_t>(n) - 1;
    return true;
  }
  if (4 + 6 * n > left) return false;
  for (uint64_t r = 0; r < n; ++r) {
    const uint8_t* rec = c + 4 + 6 * r;
    const int64_t first = Be16(rec), last = Be16(rec + 2), index = Be16(rec + 4);
    if (last >= first) *top = std::max(*top, index + last - first);
  }
  return true;
}

// A class definition table at `at` inside a subtable of `rest` bytes.
bool Classes_fit(const uint8_t* t, uint64_t rest, uint64_t at) {
  if (at + 2 > rest) return false;
  const uint8_t* c = t + at;
  const uint64_t left = rest - at, format = Be16(c);
  if (format == 1) return left >= 6 && 6 + 2 * uint64_t{Be16(c + 4)} <= left;
  if (format == 2) return left >= 4 && 4 + 6 * uint64_t{Be16(c + 2)} <= left;
  return true;
}

// One pair-adjustment subtable, read the way the kerning lookup reads it:
// coverage first whatever the format, then, for the one value layout the
// parser uses, either pair sets indexed by coverage or a class matrix.
bool Pair_subtable_fits(const uint8_t* t, uint64_t rest) {
  if (rest < 4) return false;
  int64_t top = -1;
  if (!Coverage_fits(t, rest, Be16(t + 2), &top)) return false;
  const uint32_t format = Be16(t);
  if (format != 1 && format != 2) return true;
  if (rest < 8) return false;
  if (Be16(t + 4) != 4 || Be16(t + 6) != 0) return true;
  if (format == 1) {
    // The pair set offset is read before its index is checked against
    // the count, so every index the coverage can give must be in range.
    if (rest < 10) return false;
    const uint64_t sets = Be16(t + 8);
    if (10 + 2 * sets > rest || top >= static_cast<int64_t>(sets)) return false;
    for (uint64_t s = 0; s < sets; ++s) {
      const uint64_t at = Be16(t + 10 + 2 * s);
      if (at + 2 > rest || at + 2 + 4 * uint64_t{Be16(t + at)} > rest) return false;
    }
    return true;
  }
  if (rest < 16 || !Classes_fit(t, rest, Be16(t + 8)) || !Classes_fit(t, rest, Be16(t + 10))) return false;
  return 16 + 2 * uint64_t{Be16(t + 12)} * Be16(t + 14) <= rest;
}

// The glyph positioning table as far as kerning reads it: the lookup list,
// each lookup's header, and every pair-adjustment subtable in full.
bool Gpos_fits(const uint8_t* g, uint64_t len) {
  if (len < 4) return false;
  if (Be16(g) != 1 || Be16(g + 2) != 0) return true;  // a version the parser skips
  if (len < 10) return false;
  const uint64_t list = Be16(g + 8);
  if (list + 2 > len) return false;
  const uint64_t lookups = Be16(g + list);
  if (list + 2 + 2 * lookups > len) return false;
  for (uint64_t i = 0; i < lookups; ++i) {
    const uint64_t lookup = list + Be16(g + list + 2 + 2 * i);
    if (lookup + 6 > len) return false;
    if (Be16(g + lookup) != 2) continue;
    const uint64_t subtables = Be16(g + lookup + 4);
    if (lookup + 6 + 2 * subtables > len) return false;
    for (uint64_t s = 0; s < subtables; ++s) {
      const uint64_t at = lookup + Be16(g + lookup + 6 + 2 * s);
      if (at >= len || !Pair_subtable_fits(g + at, len - at)) return false;
    }
  }
  return true;
}

// The old kerning table: only its first subtable is read, and only when it
// is horizontal; its pairs are binary-searched by their count.
bool Kern_fits(const uint8_t* k, uint64_t len) {
  if (len < 4) return false;
  if (Be16(k + 2) < 1) return true;
  if (len < 10) return false;
  if (Be16(k + 8) != 1) return true;
  if (len < 12) return false;
  const uint64_t pairs = Be16(k + 10);
  return pairs == 0 || 18 + 6 * pairs <= len;
}

// A table's place in the file (directory already checked), or {0, 0}.
struct Span {
  uint64_t at, len;
};
Span Table(const FontEntry* e, const char* tag) {
  const auto* info = static_cast<const stbtt_fontinfo*>(e->info);
  const uint8_t* d = e->data;
  const uint64_t base = static_cast<uint64_t>(info->fontstart), tables = Be16(d + base + 4);
  for (uint64_t t = 0; t < tables; ++t) {
    const uint8_t* rec = d + base + 12 + 16 * t;
    if (std::memcmp(rec, tag, 4) == 0) return Span{Be32(rec + 8), Be32(rec + 12)};
  }
  return Span{0, 0};
}

// The outline parser reads a glyph record without looking at its length,
// and follows composite glyphs without a depth limit. Walk the record the
// way it will and refuse one that runs past its end, or composites nested
// deeper than any real font needs.
bool Glyph_fits(const FontEntry* e, const Span& loca, const Span& glyf, int64_t glyph, int depth) {
  const auto* info = static_cast<const stbtt_fontinfo*>(e->info);
  if (depth > 8 || glyph < 0 || glyph >= info->numGlyphs) return false;
  const uint8_t* d = e->data;
  const uint64_t stride = info->indexToLocFormat == 0 ? 2 : 4;
  if ((static_cast<uint64_t>(glyph) + 2) * stride > loca.len) return false;
  const uint8_t* l = d + loca.at + static_cast<uint64_t>(glyph) * stride;
  const uint64_t g1 = stride == 2 ? 2 * uint64_t{Be16(l)} : Be32(l);
  const uint64_t g2 = stride == 2 ? 2 * uint64_t{Be16(l + 2)} : Be32(l + 4);
  if (g1 == g2) return true;  // no outline
  if (g1 > g2 || g2 > glyf.len || g2 - g1 < 10) return false;
  const uint8_t* g = d + glyf.at + g1;
  const uint64_t len = g2 - g1;
  const int32_t contours = static_cast<int16_t>(Be16(g));
  if (contours > 0) {
    uint64_t at = 10 + 2 * static_cast<uint64_t>(contours);
    if (at + 2 > len) return false;
    // Contour ends must rise. A last contour of one point that is off the
    // curve makes the parser look at the point after it, past its array.
    for (int32_t c = 1; c < contours; ++c)
      if (Be16(g + 10 + 2 * c) <= Be16(g + 8 + 2 * c)) return false;
    const uint64_t points = uint64_t{Be16(g + at - 2)} + 1;
    const bool lone_last = contours == 1 ? points == 1 : Be16(g + at - 4) + 2u == points;
    at += 2 + Be16(g + at);  // instructions
    uint64_t xbytes = 0, ybytes = 0;
    uint8_t flags = 0;
    for (uint64_t p = 0; p < points;) {
      if (at >= len) return false;
      flags = g[at++];
      uint64_t repeat = 1;
      if (flags & 8) {
        if (at >= len) return false;
        repeat += g[at++];
      }
      xbytes += repeat * ((flags & 2) ? 1 : (flags & 16) ? 0 : 2);
      ybytes += repeat * ((flags & 4) ? 1 : (flags & 32) ? 0 : 2);
      p += repeat;
    }
    if (lone_last && !(flags & 1)) return false;
    return at + xbytes + ybytes <= len;
  }
  if (contours == 0) return true;
  uint64_t at = 10;
  for (;;) {
    if (at + 4 > len) return false;
    const uint32_t flags = Be16(g + at), part = Be16(g + at + 2);
    at += 4 + ((flags & 1) ? 4 : 2);
    at += (flags & 8) ? 2 : (flags & 64) ? 4 : (flags & 128) ? 8 : 0;
    if (at > len || !Glyph_fits(e, loca, glyf, part, depth + 1)) return false;
    if (!(flags & 32)) return true;
  }
}

// The parser's set-up for outlines kept as compact font programs sizes its
// reader at 512 MiB from the table's start rather than at the table's
// length, so a damaged index walks on past the file. This is that set-up
// with the reader bounded by the table; every later read of the programs
// goes through readers cut from it. The steps and the fields they fill are
// the parser's own.
// An index of the compact font table: the parser takes the difference of
// two of its offsets in int, so offsets past the index's own bytes (up to
// 2^32) would overflow there. Each must lie inside the index.
bool Cff_index_fits(stbtt__buf b) {
  if (b.size == 0) return true;
  stbtt__buf_seek(&b, 0);
  const int count = stbtt__buf_get16(&b);
  if (count == 0) return true;
  const int offsize = stbtt__buf_get8(&b);
  if (offsize < 1 || offsize > 4) return false;
  for (int i = 0; i <= count; ++i)
    if (stbtt__buf_get(&b, offsize) > static_cast<stbtt_uint32>(b.size)) return false;
  return true;
}

int Init_compact_outlines(stbtt_fontinfo* info, uint8_t* data, int fontstart, const Span& cff) {
  info->data = data;
  info->fontstart = fontstart;
  const auto start = static_cast<stbtt_uint32>(fontstart);
  const stbtt_uint32 cmap = stbtt__find_table(data, start, "cmap");
  info->loca = stbtt__find_table(data, start, "loca");
  info->head = stbtt__find_table(data, start, "head");
  info->glyf = 0;
  info->hhea = stbtt__find_table(data, start, "hhea");
  info->hmtx = stbtt__find_table(data, start, "hmtx");
  info->kern = stbtt__find_table(data, start, "kern");
  info->gpos = stbtt__find_table(data, start, "GPOS");
  if (!cmap || !info->head || !info->hhea || !info->hmtx || cff.at == 0 || cff.len < 4) return 0;
  info->fontdicts = stbtt__new_buf(nullptr, 0);
  info->fdselect = stbtt__new_buf(nullptr, 0);
  info->cff = stbtt__new_buf(data + cff.at, cff.len);
  stbtt__buf b = info->cff;
  stbtt__buf_skip(&b, 2);
  stbtt__buf_seek(&b, stbtt__buf_get8(&b));
  stbtt__cff_get_index(&b);  // names
  const stbtt__buf top_index = stbtt__cff_get_index(&b);
  if (!Cff_index_fits(top_index)) return 0;
  stbtt__buf top = stbtt__cff_index_get(top_index, 0);
  stbtt__cff_get_index(&b);  // strings
  info->gsubrs = stbtt__cff_get_index(&b);
  stbtt_uint32 charstrings = 0, cstype = 2, fdarray = 0, fdselect = 0;
  stbtt__dict_get_ints(&top, 17, 1, &charstrings);
  stbtt__dict_get_ints(&top, 0x100 | 6, 1, &cstype);
  stbtt__dict_get_ints(&top, 0x100 | 36, 1, &fdarray);
  stbtt__dict_get_ints(&top, 0x100 | 37, 1, &fdselect);
  info->subrs = stbtt__get_subrs(b, top);
  if (cstype != 2 || charstrings == 0) return 0;
  if (fdarray) {
    if (!fdselect) return 0;
    stbtt__buf_seek(&b, static_cast<int>(fdarray));
    info->fontdicts = stbtt__cff_get_index(&b);
    info->fdselect = stbtt__buf_range(&b, static_cast<int>(fdselect), b.size - static_cast<int>(fdselect));
  }
  stbtt__buf_seek(&b, static_cast<int>(charstrings));
  info->charstrings = stbtt__cff_get_index(&b);
  // Every index the outline reader will pick entries from, the private
  // subroutines of each font dictionary included.
  if (!Cff_index_fits(info->gsubrs) || !Cff_index_fits(info->subrs) || !Cff_index_fits(info->charstrings) ||
      !Cff_index_fits(info->fontdicts))
    return 0;
  if (info->fontdicts.size > 0) {
    stbtt__buf d = info->fontdicts;
    stbtt__buf_seek(&d, 0);
    for (int i = 0, n = stbtt__buf_get16(&d); i < n; ++i)
      if (!Cff_index_fits(stbtt__get_subrs(info->cff, stbtt__cff_index_get(info->fontdicts, i)))) return 0;
  }
  const stbtt_uint32 maxp = stbtt__find_table(data, start, "maxp");
  info->numGlyphs = maxp ? ttUSHORT(data + maxp + 4) : 0xFFFF;
  info->svg = -1;
  info->index_map = 0;
  for (stbtt_int32 i = 0, n = ttUSHORT(data + cmap + 2); i < n; ++i) {
    const stbtt_uint32 rec = cmap + 4 + 8 * static_cast<stbtt_uint32>(i);
    const int platform = ttUSHORT(data + rec), encoding = ttUSHORT(data + rec + 2);
    if (platform == STBTT_PLATFORM_ID_UNICODE ||
        (platform == STBTT_PLATFORM_ID_MICROSOFT &&
         (encoding == STBTT_MS_EID_UNICODE_BMP || encoding == STBTT_MS_EID_UNICODE_FULL)))
      info->index_map = static_cast<int>(cmap + ttULONG(data + rec + 4));
  }
  if (info->index_map == 0) return 0;
  info->indexToLocFormat = ttUSHORT(data + info->head + 50);
  return 1;
}

const stbtt_fontinfo* Info(const FontEntry* e) {
  return e && e->loaded ? static_cast<const stbtt_fontinfo*>(e->info) : nullptr;
}

}  // namespace

void Font_entry_clear(FontEntry* e) {
  if (!e) return;
  Heap_free(e->data);
  Heap_free(e->info);
  *e = FontEntry{};
}

FontList* Font_list_new() {
  auto* list = static_cast<FontList*>(Heap_alloc(sizeof(FontList)));
  if (list) *list = FontList{};
  return list;
}

void Font_list_free(FontList* list) {
  if (!list) return;
  for (uint64_t i = 0; i < list->count; ++i) Font_entry_clear(&list->entries[i]);
  Heap_free(list->entries);
  Heap_free(list);
}

int64_t Font_list_load(FontList* list, const char* path) {
  FontEntry e{};
  if (!list || !Font_load_file(&e, path) || !e.loaded) {
    Font_entry_clear(&e);
    return -1;
  }
  if (list->count == list->capacity) {
    void* grown = Heap_realloc(list->entries, (list->count + 1) * sizeof(FontEntry));
    if (!grown) {
      Font_entry_clear(&e);
      return -1;
    }
    list->entries = static_cast<FontEntry*>(grown);
    list->capacity = list->count + 1;
  }
  list->entries[list->count] = e;
  return static_cast<int64_t>(list->count++);
}

FontEntry* Font_list_get(FontList* list, uint64_t index) {
  return list && index < list->count ? &list->entries[index] : nullptr;
}

int32_t Font_load_file(FontEntry* entry, const char* path) {
  if (!entry || !path) return 0;
  Font_entry_clear(entry);
  char* bytes = nullptr;
  size_t length = 0;
  if (!BrimFileIO_read_file(path, &bytes, &length) || !bytes || length == 0) {
    Heap_free(bytes);
    return 0;
  }
  const int32_t ok = Font_init_memory(entry, reinterpret_cast<const uint8_t*>(bytes), length);
  Heap_free(bytes);
  return ok;
}

int32_t Font_init_memory(FontEntry* entry, const uint8_t* bytes, uint64_t size) {
  if (!entry || !bytes || size == 0) return 0;
  Font_entry_clear(entry);
  if (size > 0x7FFFFFFF || !Directory_fits(bytes, size)) return 0;
  entry->data = static_cast<uint8_t*>(Heap_alloc(size));
  entry->info = Heap_alloc(sizeof(stbtt_fontinfo));
  if (!entry->data || !entry->info) {
    Font_entry_clear(entry);
    return 0;
  }
  std::memcpy(entry->data, bytes, size);
  entry->size = size;
  auto* info = static_cast<stbtt_fontinfo*>(entry->info);
  std::memset(info, 0, sizeof(*info));
  const int offset = stbtt_GetFontOffsetForIndex(entry->data, 0);
  if (offset < 0 || static_cast<uint64_t>(offset) >= size) {
    Font_entry_clear(entry);
    return 0;
  }
  info->data = entry->data;
  info->fontstart = offset;
  const FontEntry probe{entry->data, size, info, 1, 0};
  const Span glyf = Table(&probe, "glyf");
  const int ok = glyf.at ? stbtt_InitFont(info, entry->data, offset)
                         : Init_compact_outlines(info, entry->data, offset, Table(&probe, "CFF "));
  if (!ok) {
    Font_entry_clear(entry);
    return 0;
  }
  // The metrics reader indexes hmtx by glyph without its length.
  const Span hhea = Table(&probe, "hhea"), hmtx = Table(&probe, "hmtx");
  const uint64_t longs = hhea.len >= 36 ? Be16(entry->data + hhea.at + 34) : 0;
  const uint64_t glyphs = static_cast<uint64_t>(info->numGlyphs < 0 ? 0 : info->numGlyphs);
  if (longs == 0 || hmtx.len < 4 * longs + 2 * (glyphs > longs ? glyphs - longs : 0)) {
    Font_entry_clear(entry);
    return 0;
  }
  // Kerning tables are optional: a damaged one is dropped (the parser then
  // falls back to the other, or kerns nothing) rather than refusing the font.
  const Span gpos = Table(&probe, "GPOS"), kern = Table(&probe, "kern");
  if (info->gpos && !Gpos_fits(entry->data + gpos.at, gpos.len)) info->gpos = 0;
  if (info->kern && !Kern_fits(entry->data + kern.at, kern.len)) info->kern = 0;
  entry->hash = Font_hash(entry);
  entry->loaded = 1;
  return 1;
}

uint32_t Font_hash(const FontEntry* entry) {
  constexpr uint32_t kBasis = 0x811C9DC5u, kPrime = 16777619u;
  if (!entry || !entry->data || entry->size == 0) return kBasis;
  if (entry->loaded) return entry->hash;
  // Every byte counts: two fonts of one size that differ anywhere must not
  // share a cache key.
  uint32_t h = kBasis;
  for (uint64_t i = 0; i < entry->size; ++i) h = (h ^ entry->data[i]) * kPrime;
  return (h ^ static_cast<uint32_t>(entry->size)) * kPrime;
}

int32_t Font_glyph_index(const FontEntry* entry, int32_t code_point) {
  const stbtt_fontinfo* info = Info(entry);
  return info && code_point >= 0 ? stbtt_FindGlyphIndex(info, code_point) : 0;
}

int32_t Font_glyph_contours(const FontEntry* entry, int32_t glyph, float flatness, GlyphContours* out) {
  if (!out) return 0;
  *out = GlyphContours{};
  const stbtt_fontinfo* info = Info(entry);
  if (!info || glyph <= 0) return 1;
  if (!info->cff.size) {
    const Span loca = Table(entry, "loca"), glyf = Table(entry, "glyf");
    if (!Glyph_fits(entry, loca, glyf, glyph, 0)) return 1;
  }
  stbtt_vertex* vertices = nullptr;
  const int nv = stbtt_GetGlyphShape(info, glyph, &vertices);
  if (nv <= 0 || !vertices) {
    if (vertices) STBTT_free(vertices, info->userdata);
    return 1;
  }
  int* lengths = nullptr;
  int contours = 0;
  stbtt__point* pts = stbtt_FlattenCurves(vertices, nv, flatness, &lengths, &contours, info->userdata);
  STBTT_free(vertices, info->userdata);
  int64_t total = 0;
  for (int c = 0; lengths && c < contours; ++c) total += lengths[c];
  if (!pts || !lengths || contours <= 0 || total <= 0) {
    STBTT_free(pts, info->userdata);
    STBTT_free(lengths, info->userdata);
    return 1;
  }
  out->points = static_cast<float*>(Heap_alloc(static_cast<size_t>(total) * 2 * sizeof(float)));
  out->contour_lengths = static_cast<int32_t*>(Heap_alloc(static_cast<size_t>(contours) * sizeof(int32_t)));
  if (!out->points || !out->contour_lengths) {
    Font_free_contours(out);
    STBTT_free(pts, info->userdata);
    STBTT_free(lengths, info->userdata);
    return 0;
  }
  for (int64_t i = 0; i < total; ++i) {
    out->points[2 * i] = pts[i].x;
    out->points[2 * i + 1] = pts[i].y;
  }
  for (int c = 0; c < contours; ++c) out->contour_lengths[c] = lengths[c];
  out->contour_count = contours;
  out->point_count = static_cast<int32_t>(total);
  STBTT_free(pts, info->userdata);
  STBTT_free(lengths, info->userdata);
  return 1;
}

void Font_free_contours(GlyphContours* contours) {
  if (!contours) return;
  Heap_free(contours->points);
  Heap_free(contours->contour_lengths);
  *contours = GlyphContours{};
}

void Font_hmetrics(const FontEntry* entry, int32_t glyph, int32_t* advance, int32_t* left_side_bearing) {
  int a = 0, l = 0;
  const stbtt_fontinfo* info = Info(entry);
  if (info && glyph >= 0 && glyph < info->numGlyphs) stbtt_GetGlyphHMetrics(info, glyph, &a, &l);
  if (advance) *advance = a;
  if (left_side_bearing) *left_side_bearing = l;
}

void Font_vmetrics(const FontEntry* entry, int32_t* ascent, int32_t* descent, int32_t* line_gap) {
  int a = 0, d = 0, g = 0;
  if (const stbtt_fontinfo* info = Info(entry)) stbtt_GetFontVMetrics(info, &a, &d, &g);
  if (ascent) *ascent = a;
  if (descent) *descent = d;
  if (line_gap) *line_gap = g;
}

int32_t Font_kerning(const FontEntry* entry, int32_t first, int32_t second) {
  const stbtt_fontinfo* info = Info(entry);
  return info ? stbtt_GetGlyphKernAdvance(info, first, second) : 0;
}

}  // namespace brim

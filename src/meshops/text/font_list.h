// Font list: TrueType / OpenType files loaded for text meshing, and the
// questions text asks of a font (glyph of a code point, flattened outline,
// metrics, kerning, a content hash for cache keys).
//
// Ownership: a FontList owns its entries; an entry owns its copy of the
// font bytes and its parser record, both on the engine heap, until
// Font_list_free. Queries only read; loading and freeing must not overlap
// with queries on the same list. An entry that is not loaded answers every
// query with zeros.
#pragma once

#include <cstdint>

namespace brim {

struct FontEntry {
  uint8_t* data;  // the whole font file
  uint64_t size;
  void* info;     // the parser's record over data
  int32_t loaded;
  uint32_t hash;  // Font_hash of data, taken once when loaded
};

struct FontList {
  FontEntry* entries;
  uint64_t count;
  uint64_t capacity;
};

// Flattened outline: x, y pairs in font units, contour after contour.
struct GlyphContours {
  float* points;
  int32_t* contour_lengths;
  int32_t contour_count;
  int32_t point_count;
};

// A new empty list, or null without memory.
FontList* Font_list_new();
// Frees every entry and the list; null is ignored.
void Font_list_free(FontList* list);
// Loads the font file and appends it; its index, or -1 (list unchanged)
// when the file cannot be read or is not a usable font.
int64_t Font_list_load(FontList* list, const char* path);
// The entry, or null for a null list or an index past the count.
FontEntry* Font_list_get(FontList* list, uint64_t index);

// Frees what the entry owns and zeroes it; null is ignored.
void Font_entry_clear(FontEntry* entry);
// Reads a file into the entry (anything it held is freed first); 1 or 0.
int32_t Font_load_file(FontEntry* entry, const char* path);
// Copies the bytes and parses the first font (of a collection, the first
// one). The table directory is checked against the size before the parser
// sees the bytes, and so is every structure it reads by offset: character
// maps and metrics (damage refuses the font), the kerning and positioning
// tables (a damaged one is dropped: no kerning from it), and the indexes of
// compact outlines (read only inside their table). 1, or 0 with the entry
// cleared.
int32_t Font_init_memory(FontEntry* entry, const uint8_t* bytes, uint64_t size);
// FNV-1a over every byte of the font, then folded with the size; a loaded
// entry answers from the value taken at load.
uint32_t Font_hash(const FontEntry* entry);
// Glyph of a code point; 0 when absent or not loaded.
int32_t Font_glyph_index(const FontEntry* entry, int32_t code_point);
// The glyph's outline flattened to within `flatness` font units. 0 only for
// a null `out` or a failed allocation; an empty outline (glyph 0 or less,
// a space, an entry not loaded, a glyph record the parser would misread)
// is 1 with no contours.
int32_t Font_glyph_contours(const FontEntry* entry, int32_t glyph, float flatness, GlyphContours* out);
// Frees both arrays and clears the record; null is ignored.
void Font_free_contours(GlyphContours* contours);
// Font units, unscaled; outputs may be null; zeros when not loaded.
void Font_hmetrics(const FontEntry* entry, int32_t glyph, int32_t* advance, int32_t* left_side_bearing);
void Font_vmetrics(const FontEntry* entry, int32_t* ascent, int32_t* descent, int32_t* line_gap);
int32_t Font_kerning(const FontEntry* entry, int32_t first, int32_t second);

}  // namespace brim

// Text layout: UTF-8 decoding, font fallback, kerning, line breaks and
// alignment.
#include <algorithm>

#include "meshops/text/text.h"
#include "runtime/heap/heap.h"

namespace brim {

// Values are positional and must follow the member order of TextOptions. Text_layout repeats 1.0,
// 0.4 and 1.2 as fallbacks for values that are not positive.
TextOptions Text_defaults() { return TextOptions{1.0f, 0.0f, 0.4f, 0.0f, 1.2f, 0.0f, 4, 0.5f, 0, 0}; }

// Leaves the layout empty, so it can be filled or freed again.
void Text_layout_free(TextLayout* layout) {
  if (!layout) return;
  Heap_free(layout->glyphs);
  *layout = TextLayout{};
}

namespace {

// One code point from s (advanced past it); a malformed or cut sequence is
// one code point equal to its first byte.
int32_t Next_code_point(const unsigned char*& s) {
  const unsigned char b = *s;
  int more = 0;
  int32_t cp = b;
  if ((b & 0xE0) == 0xC0) more = 1, cp = b & 0x1F;
  else if ((b & 0xF0) == 0xE0) more = 2, cp = b & 0x0F;
  else if ((b & 0xF8) == 0xF0) more = 3, cp = b & 0x07;
  // Stops at the first zero byte, so a sequence cut by the end of the text never carries the
  // reader past the terminator.
  for (int i = 1; i <= more; ++i)
    if (s[i] == 0) {
      ++s;
      return b;
    }
  // Each following byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
  for (int i = 1; i <= more; ++i) cp = (cp << 6) | (s[i] & 0x3F);
  s += 1 + more;
  return cp;
}

void Align_line(TextLayout* layout, uint64_t first, float width, int32_t alignment) {
  const float shift = alignment == 1 ? -width / 2 : alignment == 2 ? -width : 0.0f;
  if (shift == 0) return;
  for (uint64_t i = first; i < layout->count; ++i) layout->glyphs[i].x += shift;
}

}  // namespace

// The output is freed first, so it must be empty or hold an earlier layout. Returns 0 only when
// the glyph array cannot grow; glyphs placed so far then stay in it.
int Text_layout(const char* text, FontList* fonts, const TextOptions* options, TextLayout* out) {
  Text_layout_free(out);
  if (!text || !fonts || fonts->count == 0) return 1;
  const TextOptions o = options ? *options : Text_defaults();
  const float size = o.size > 0 ? o.size : 1.0f;
  const float flatness = o.flatness > 0 ? o.flatness : 0.4f;
  const float line_spacing = o.line_spacing > 0 ? o.line_spacing : 1.2f;
  int32_t ascent = 0, descent = 0;
  Font_vmetrics(Font_list_get(fonts, 0), &ascent, &descent, nullptr);
  out->scale = size / static_cast<float>(std::max(1, ascent - descent));
  // Depth is divided by the scale to match unscaled glyph outlines. Size 1 with ascent 800 and
  // descent -200 gives scale 0.001, so depth 0.5 becomes 500 and its key 500000.
  out->depth = o.depth > 0 ? o.depth / out->scale : 0.0f;
  out->flatness_key = static_cast<int32_t>(flatness * 1000.0f + 0.5f);
  out->depth_key = static_cast<int32_t>(out->depth * 1000.0f + 0.5f);
  float pen_x = 0, pen_y = 0, width = 0;
  uint64_t line_start = 0;
  int32_t prev_font = -1, prev_glyph = 0;
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); *s;) {
    const int32_t cp = Next_code_point(s);
    // Carriage returns are dropped, so a CR LF pair breaks the line once.
    if (cp == 13) continue;
    if (cp == 10) {
      Align_line(out, line_start, width, o.alignment);
      line_start = out->count;
      pen_x = width = 0;
      // Forgetting the previous font stops kerning from reaching across the line break.
      prev_font = -1;
      pen_y -= line_spacing * size;
      continue;
    }
    int32_t font = -1, glyph = 0;
    for (uint64_t f = 0; f < fonts->count && glyph == 0; ++f)
      if ((glyph = Font_glyph_index(&fonts->entries[f], cp)) != 0) font = static_cast<int32_t>(f);
    // With no font covering the character, the first font's glyph for code point 0 stands in; if
    // that is 0 too, nothing is placed and the pen stays.
    if (glyph == 0) {
      glyph = Font_glyph_index(&fonts->entries[0], 0);
      font = 0;
      if (glyph == 0) continue;
    }
    const FontEntry* entry = &fonts->entries[font];
    // Kerning applies only between neighbours from the same font, as glyph numbers mean nothing in
    // another one.
    if (prev_font == font) pen_x += static_cast<float>(Font_kerning(entry, prev_glyph, glyph)) * out->scale;
    if (out->count == out->capacity) {
      const uint64_t cap = out->capacity ? 2 * out->capacity : 64;
      void* grown = Heap_realloc(out->glyphs, cap * sizeof(GlyphPlacement));
      if (!grown) return 0;
      out->glyphs = static_cast<GlyphPlacement*>(grown);
      out->capacity = cap;
    }
    out->glyphs[out->count++] = GlyphPlacement{font, glyph, pen_x, pen_y};
    int32_t advance = 0;
    Font_hmetrics(entry, glyph, &advance, nullptr);
    // Width leaves out the spacing after the last glyph, which would push aligned lines off. Two
    // advances of 0.5 with spacing 0.1 give width 1.1 while the pen reaches 1.2.
    width = pen_x + static_cast<float>(advance) * out->scale;
    pen_x += static_cast<float>(advance) * out->scale + o.letter_spacing * size;
    prev_font = font;
    prev_glyph = glyph;
  }
  // The last line has no break after it to trigger its alignment.
  Align_line(out, line_start, width, o.alignment);
  return 1;
}

}  // namespace brim

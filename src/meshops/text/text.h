// Three-dimensional text: a string laid out in a font list, each glyph's
// flattened outline split into outer contours and holes by nesting depth,
// capped by ear clipping and optionally extruded into walls. The text is
// laid out on the XY plane with its front toward +Z, each new line lower in
// Y than the last.
//
// Glyph meshes are kept in one process-wide cache (font units, keyed by the
// font's content hash, glyph and shape parameters) behind a mutex, so any
// number of threads may build text at once.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "meshops/text/font_list.h"

namespace brim {

struct TextOptions {
  float size;            // world height of ascent - descent (<= 0: 1)
  float depth;           // extrusion, world units (<= 0: front cap only)
  float flatness;        // curve tolerance, font units (<= 0: 0.4)
  float letter_spacing;  // extra advance per glyph, in sizes
  float line_spacing;    // line advance, in sizes (<= 0: 1.2)
  float bevel_size;      // world units (<= 0: none)
  int32_t bevel_segments;
  float bevel_profile;
  int32_t bevel_sides;  // 0 front, 1 back, 2 both
  int32_t alignment;    // 0 left, 1 centre, 2 right
};

TextOptions Text_defaults();

struct GlyphPlacement {
  int32_t font;
  int32_t glyph;
  float x, y;
};

struct TextLayout {
  GlyphPlacement* glyphs;  // engine heap
  uint64_t count;
  uint64_t capacity;
  float scale;  // world units per font unit
  float depth;  // font units
  int32_t flatness_key;
  int32_t depth_key;
};

// Lays out UTF-8 text; 1, or 0 when the placements cannot grow. Free with
// Text_layout_free.
int Text_layout(const char* text, FontList* fonts, const TextOptions* options, TextLayout* out);
void Text_layout_free(TextLayout* layout);

// Builds one glyph's mesh in font units from its contours: front cap at
// z = 0, and for depth > 1e-6 a back cap at -depth and side walls. A contour
// at even nesting depth is an outer contour with its caps, one at odd depth
// a hole of its direct parent. 1 on success (also without contours).
int Text_glyph_mesh_build(const GlyphContours* contours, float depth, Geometry* out);

// The bevel of a glyph, in font units; part of the glyph's cache key.
struct TextBevelStyle {
  float size;        // font units
  int32_t segments;  // 1..64
  float profile;     // [0, 1]
  int32_t front;     // bevel the front cap's edges
  int32_t back;      // bevel the back cap's edges
};
// 32-bit FNV-1a of the five fields' bytes, in field order, low byte first;
// 0 for null.
uint32_t TextBevelStyle_hash(const TextBevelStyle* style);

// Welds the glyph's caps to its walls and bevels the edges between the
// walls and the chosen caps. 1, or 0 when scratch memory ran out.
int Text_bevel_glyph(Geometry* g, float size, int32_t segments, float profile, int32_t front, int32_t back);

// The glyph's mesh through the process-wide cache; 1 when `out` holds it.
// With a style (and a depth), the glyph is bevelled before it is stored.
int Text_glyph_mesh_cached(FontList* fonts, int32_t font, int32_t glyph, float depth, float flatness,
                           int32_t flatness_key, int32_t depth_key, const TextBevelStyle* style,
                           uint32_t style_hash, Geometry* out);

// The mesh of the text (null options: the defaults); `out` is initialised
// first and stays empty for null text or an empty font list.
Geometry* Text_create(Geometry* out, const char* text, FontList* fonts, const TextOptions* options);

}  // namespace brim

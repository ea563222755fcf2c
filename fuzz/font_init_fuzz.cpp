// libFuzzer target: arbitrary bytes through font initialisation, and for
// what loads, the queries text meshing makes. Built by build_font_fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "meshops/text/font_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brim::FontEntry e{};
  if (brim::Font_init_memory(&e, data, size)) {
    int32_t a = 0, d = 0, g = 0;
    brim::Font_vmetrics(&e, &a, &d, &g);
    for (int32_t cp : {0x41, 0x67, 0x4F, 0x20, 0x4E00}) {
      const int32_t glyph = brim::Font_glyph_index(&e, cp);
      brim::Font_hmetrics(&e, glyph, &a, &d);
      brim::Font_kerning(&e, glyph, 1);
      brim::GlyphContours c{};
      brim::Font_glyph_contours(&e, glyph, 0.4f, &c);
      brim::Font_free_contours(&c);
    }
    brim::Font_hash(&e);
  }
  brim::Font_entry_clear(&e);
  return 0;
}

// Geometry handles: text in a font file. The text body starts its own mesh,
// so the frame's is released first.
#include "api/api_geometry_frame.h"
#include "meshops/text/text.h"

Geometry* Vevuvez_Geometry_create_text(const char* text, const char* font_path) {
  if (!text || !font_path) return nullptr;
  brim::FontList* fonts = brim::Font_list_new();
  if (!fonts) return nullptr;
  if (brim::Font_list_load(fonts, font_path) < 0) {
    brim::Font_list_free(fonts);
    return nullptr;
  }
  const brim::TextOptions options = brim::Text_defaults();
  Geometry* h = brim::Api_geometry_result([&](brim::Geometry* m) {
    brim::Geometry_free(m);
    brim::Text_create(m, text, fonts, &options);
  });
  brim::Font_list_free(fonts);
  return h;
}

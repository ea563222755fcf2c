// brim::Texture exports that change a texture in place, and the savers.
#include "api/api_texture_frame.h"
#include "image/channels/channels.h"
#include "image/dispatch/dispatch.h"
#include "image/draw/draw.h"
#include "image/png/png.h"

using namespace brim;

namespace {

// Savers need colour but leave the channel hashes as they are.
template <class Op>
int32_t Save(::Texture* texture, const char* path, Op op) {
  if (!path || !path[0]) return 0;
  const Image* image = Api_texture_colour(Api_texture(texture));
  return image && op(image) ? 1 : 0;
}

}  // namespace

extern "C" {

int32_t Vevuvez_Texture_fill(::Texture* texture, float r, float g, float b, float a) {
  return Api_texture_edit(texture, [&](Image* image) {
    const float rgb[3] = {r, g, b};
    Image_fill(image, rgb, a);
    return true;
  });
}

int32_t Vevuvez_Texture_fill_rgb(::Texture* texture, float r, float g, float b) {
  return Api_texture_edit(texture, [&](Image* image) {
    const float rgb[3] = {r, g, b};
    Image_fill_rgb(image, rgb);
    return true;
  });
}

int32_t Vevuvez_Texture_fill_alpha(::Texture* texture, float a) {
  brim::Texture* t = Api_texture(texture);
  if (!t) return 0;
  Api_texture_touch(t);
  if (Texture_is_alpha_only(t)) return FloatArray_fill(&t->alpha_plane, t->alpha_plane.count, a) ? 1 : 0;
  Image_fill_alpha(&t->image, a);
  return 1;
}

int32_t Vevuvez_Texture_fill_colors(::Texture* texture, const ::VectorArray* colors, const ::FloatArray* alphas) {
  return Api_texture_edit(texture,
                          [&](Image* image) { return Image_fill_colors(image, Api_vec3(colors), Api_float(alphas)); });
}

int32_t Vevuvez_Texture_draw_rect(::Texture* texture, int32_t x, int32_t y, int32_t width, int32_t height, float r,
                                  float g, float b, float a) {
  return Api_texture_edit(texture, [&](Image* image) {
    const float rgb[3] = {r, g, b};
    return Image_draw_rect(image, x, y, Api_texture_size(width), Api_texture_size(height), rgb, a);
  });
}

int32_t Vevuvez_Texture_draw_rect_colors(::Texture* texture, int32_t x, int32_t y, int32_t width, int32_t height,
                                         const ::VectorArray* colors, const ::FloatArray* alphas) {
  if (!colors) return 0;
  return Api_texture_edit(texture, [&](Image* image) {
    return Image_draw_rect_colors(image, x, y, Api_texture_size(width), Api_texture_size(height), Api_vec3(colors),
                                  Api_float(alphas));
  });
}

int32_t Vevuvez_Texture_add_square(::Texture* texture, int32_t width, int32_t height, float r, float g, float b,
                                   float a) {
  return Api_texture_edit(texture, [&](Image* image) {
    const float rgb[3] = {r, g, b};
    return Image_add_square(image, Api_texture_size(width), Api_texture_size(height), rgb, a);
  });
}

int32_t Vevuvez_Texture_add_square_colors(::Texture* texture, int32_t width, int32_t height,
                                          const ::VectorArray* colors, const ::FloatArray* alphas) {
  if (!colors) return 0;
  return Api_texture_edit(texture, [&](Image* image) {
    return Image_add_square_colors(image, Api_texture_size(width), Api_texture_size(height), Api_vec3(colors),
                                   Api_float(alphas));
  });
}

int32_t Vevuvez_Texture_draw_circle(::Texture* texture, int32_t cx, int32_t cy, int32_t radius, float r, float g,
                                    float b, float a) {
  return Api_texture_edit(texture, [&](Image* image) {
    const float rgb[3] = {r, g, b};
    return Image_draw_circle(image, cx, cy, Api_texture_size(radius), rgb, a);
  });
}

int32_t Vevuvez_Texture_draw_circle_outline(::Texture* texture, int32_t cx, int32_t cy, int32_t radius,
                                            float thickness, float r, float g, float b, float a) {
  return Api_texture_edit(texture, [&](Image* image) {
    const float rgb[3] = {r, g, b};
    return Image_draw_circle_outline(image, cx, cy, Api_texture_size(radius), thickness, rgb, a);
  });
}

int32_t Vevuvez_Texture_draw_ellipse(::Texture* texture, int32_t cx, int32_t cy, int32_t rx, int32_t ry, float r,
                                     float g, float b, float a) {
  return Api_texture_edit(texture, [&](Image* image) {
    const float rgb[3] = {r, g, b};
    return Image_draw_ellipse(image, cx, cy, Api_texture_size(rx), Api_texture_size(ry), rgb, a);
  });
}

int32_t Vevuvez_Texture_draw_ellipse_outline(::Texture* texture, int32_t cx, int32_t cy, int32_t rx, int32_t ry,
                                             float thickness, float r, float g, float b, float a) {
  return Api_texture_edit(texture, [&](Image* image) {
    const float rgb[3] = {r, g, b};
    return Image_draw_ellipse_outline(image, cx, cy, Api_texture_size(rx), Api_texture_size(ry), thickness, rgb, a);
  });
}

int32_t Vevuvez_Texture_draw_line(::Texture* texture, int32_t x0, int32_t y0, int32_t x1, int32_t y1, float width,
                                  float r, float g, float b, float a) {
  return Api_texture_edit(texture, [&](Image* image) {
    const float rgb[3] = {r, g, b};
    return Image_draw_line(image, x0, y0, x1, y1, width, rgb, a);
  });
}

int32_t Vevuvez_Texture_draw_triangle(::Texture* texture, float x0, float y0, float x1, float y1, float x2, float y2,
                                      float r, float g, float b, float a) {
  return Api_texture_edit(texture, [&](Image* image) {
    const float rgb[3] = {r, g, b};
    return Image_draw_triangle(image, x0, y0, x1, y1, x2, y2, rgb, a);
  });
}

int32_t Vevuvez_Texture_draw_polygon(::Texture* texture, const ::Vector2Array* points, float r, float g, float b,
                                     float a) {
  if (!points) return 0;
  return Api_texture_edit(texture, [&](Image* image) {
    const float rgb[3] = {r, g, b};
    return Image_draw_polygon(image, Api_vec2(points), rgb, a);
  });
}

int32_t Vevuvez_Texture_draw_polygon_colors(::Texture* texture, const ::Vector2Array* points,
                                            const ::VectorArray* colors, const ::FloatArray* alphas) {
  if (!points || !colors) return 0;
  return Api_texture_edit(texture, [&](Image* image) {
    return Image_draw_polygon_colors(image, Api_vec2(points), Api_vec3(colors), Api_float(alphas));
  });
}

int32_t Vevuvez_Texture_set_rgb(::Texture* texture, int32_t x, int32_t y, float r, float g, float b) {
  return Api_texture_edit(texture, [&](Image* image) {
    const float rgb[3] = {r, g, b};
    Image_set_rgb(image, static_cast<uint32_t>(x), static_cast<uint32_t>(y), rgb);
    return true;
  });
}

int32_t Vevuvez_Texture_set_rgba(::Texture* texture, int32_t x, int32_t y, float r, float g, float b, float a) {
  return Api_texture_edit(texture, [&](Image* image) {
    const float rgb[3] = {r, g, b};
    Image_set_rgba(image, static_cast<uint32_t>(x), static_cast<uint32_t>(y), rgb, a);
    return true;
  });
}

int32_t Vevuvez_Texture_set_alpha(::Texture* texture, uint32_t x, uint32_t y, float a) {
  brim::Texture* t = Api_texture(texture);
  if (!t) return 0;
  Api_texture_touch(t);
  if (Texture_is_alpha_only(t)) {
    if (x >= t->alpha_width || y >= t->alpha_height) return 0;
    t->alpha_plane.data[uint64_t{y} * t->alpha_width + x] = a;
    return 1;
  }
  Image_set_alpha(&t->image, x, y, a);
  return 1;
}

int32_t Vevuvez_Texture_set_channel(::Texture* texture, int32_t channel, const ::FloatArray* values) {
  brim::Texture* t = Api_texture(texture);
  if (!t || !values) return 0;
  Api_texture_touch(t);
  const uint32_t c = Api_texture_channel(channel);
  const brim::FloatArray* v = Api_float(values);
  if (c == 3 && Texture_is_alpha_only(t)) {
    if (v->count != t->alpha_plane.count) return 0;
    brim::FloatArray copy;
    PodArray_init(AsPod(&copy));
    if (!PodArray_copy(AsPod(v), AsPod(&copy))) return 0;
    PodArray_free(AsPod(&t->alpha_plane));
    t->alpha_plane = copy;
    return 1;
  }
  Image* image = Api_texture_colour(t);
  return image && Image_set_channel(image, c, v) ? 1 : 0;
}

int32_t Vevuvez_Texture_linear_to_srgb(::Texture* texture) {
  return Api_texture_edit(texture, [&](Image* image) {
    Image_linear_to_srgb(image);
    return true;
  });
}

int32_t Vevuvez_Texture_srgb_to_linear(::Texture* texture) {
  return Api_texture_edit(texture, [&](Image* image) {
    Image_srgb_to_linear(image);
    return true;
  });
}

int32_t Vevuvez_Texture_resize(::Texture* texture, int32_t width, int32_t height, float r, float g, float b,
                               float a) {
  const uint32_t w = Api_texture_size(width), h = Api_texture_size(height);
  if (!texture || w == 0 || h == 0) return 0;
  return Api_texture_edit(texture, [&](Image* image) {
    // Past the decode budget the request fails as an allocation would, the
    // image kept as it was.
    if (!Texture_size_fits(w, h)) return false;
    const float rgb[3] = {r, g, b};
    return Image_resize(image, w, h, rgb, a) != 0;
  });
}

int32_t Vevuvez_Texture_save(::Texture* texture, const char* path, int32_t bits, int32_t quality) {
  return Save(texture, path, [&](const Image* image) {
    return Image_write(image, path, static_cast<uint32_t>(bits), quality);
  });
}

int32_t Vevuvez_Texture_save_png(::Texture* texture, const char* path) {
  return Save(texture, path, [&](const Image* image) { return Image_write_png(image, path, 8); });
}

int32_t Vevuvez_Texture_save_jpg(::Texture* texture, const char* path, int32_t quality) {
  return Save(texture, path, [&](const Image* image) { return Image_write_jpg(image, path, quality); });
}

int32_t Vevuvez_Texture_save_hdr(::Texture* texture, const char* path) {
  return Save(texture, path, [&](const Image* image) { return Image_write_hdr(image, path); });
}

int32_t Vevuvez_Texture_save_ico(::Texture* texture, const char* path) {
  return Save(texture, path, [&](const Image* image) { return Image_write_ico(image, path); });
}

}  // extern "C"

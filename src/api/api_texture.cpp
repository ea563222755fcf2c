// brim::Texture exports: creation, copies, queries, channel reads and sampling,
// release.
#include <cstring>

#include "api/api_texture_frame.h"
#include "image/channels/channels.h"
#include "image/resample/resample.h"

using namespace brim;

namespace {

// A fresh full texture whose image the operation fills; released on failure.
template <class Op>
::Texture* Make_texture(Op op) {
  brim::Texture* t = Texture_new();
  if (!t) return nullptr;
  t->resident_mask = kTextureFullMask;
  if (!op(t)) {
    Texture_release(t);
    return nullptr;
  }
  return Api_handle(t);
}

}  // namespace

extern "C" {

::Texture* Vevuvez_Texture_create(int32_t width, int32_t height) {
  const uint32_t w = Api_texture_size(width), h = Api_texture_size(height);
  if (w == 0 || h == 0 || !Texture_size_fits(w, h)) return nullptr;
  return Make_texture([&](brim::Texture* t) {
    const float black[3] = {0.0f, 0.0f, 0.0f};
    if (!Image_resize(&t->image, w, h, black, 1.0f)) return false;
    t->source_channels = 4;
    t->source_bits = 32;
    return true;
  });
}

::Texture* Vevuvez_Texture_load(const char* path) { return Api_handle(Texture_load(path, kTextureFullMask)); }

::Texture* Vevuvez_Texture_load_ex(const char* path, uint32_t mask) {
  if (mask == 0 || mask >= 16) return nullptr;
  return Api_handle(Texture_load(path, mask));
}

::Texture* Vevuvez_Texture_from_rgba8(uint32_t width, uint32_t height, const uint8_t* pixels) {
  return Api_handle(Texture_from_8bit_rgba(width, height, pixels, false));
}

::Texture* Vevuvez_Texture_from_bgra8(uint32_t width, uint32_t height, const uint8_t* pixels) {
  return Api_handle(Texture_from_8bit_rgba(width, height, pixels, true));
}

::Texture* Vevuvez_Texture_from_alpha8(uint32_t width, uint32_t height, const uint8_t* alpha) {
  return Api_handle(Texture_from_alpha8(width, height, alpha));
}

::Texture* Vevuvez_Texture_pack_channels(int32_t width, int32_t height, const ::FloatArray* r,
                                         const ::FloatArray* g, const ::FloatArray* b, const ::FloatArray* a) {
  const uint32_t w = Api_texture_size(width), h = Api_texture_size(height);
  if (w == 0 || h == 0 || !Texture_size_fits(w, h)) return nullptr;
  return Make_texture([&](brim::Texture* t) {
    if (!Image_pack_channels(&t->image, w, h, Api_float(r), Api_float(g), Api_float(b), Api_float(a))) return false;
    t->source_channels = 4;
    t->source_bits = 32;
    return true;
  });
}

::Texture* Vevuvez_Texture_copy(const ::Texture* texture) { return Api_handle(Texture_copy(Api_texture(texture))); }

::Texture* Vevuvez_Texture_resample(::Texture* texture, int32_t width, int32_t height, int32_t filter) {
  const uint32_t w = Api_texture_size(width), h = Api_texture_size(height);
  brim::Texture* source = Api_texture(texture);
  if (!source || w == 0 || h == 0) return nullptr;
  const Image* image = Api_texture_colour(source);
  if (!image || !Texture_size_fits(w, h)) return nullptr;
  return Make_texture([&](brim::Texture* t) {
    if (!Image_resample(image, &t->image, w, h, Api_texture_mode(filter))) return false;
    t->source_channels = image->channels;
    t->source_bits = image->bits;
    return true;
  });
}

void Vevuvez_release_texture(::Texture* texture) { Texture_release(Api_texture(texture)); }

int32_t Vevuvez_Texture_width(const ::Texture* texture) {
  const brim::Texture* t = Api_texture(texture);
  if (!t) return 0;
  return static_cast<int32_t>(Texture_is_alpha_only(t) ? t->alpha_width : t->image.width);
}

int32_t Vevuvez_Texture_height(const ::Texture* texture) {
  const brim::Texture* t = Api_texture(texture);
  if (!t) return 0;
  return static_cast<int32_t>(Texture_is_alpha_only(t) ? t->alpha_height : t->image.height);
}

int32_t Vevuvez_Texture_is_empty(const ::Texture* texture) {
  const brim::Texture* t = Api_texture(texture);
  if (!t) return 1;
  if (Texture_is_alpha_only(t)) return 0;
  return Image_is_empty(&t->image) ? 1 : 0;
}

uint32_t Vevuvez_Texture_resident_channel_mask(const ::Texture* texture) {
  const brim::Texture* t = Api_texture(texture);
  return t ? t->resident_mask : 0;
}

const char* Dideder_Aradedu_rizo_vizad(void) { return Image_last_error(); }

float Vevuvez_Texture_get_alpha(const ::Texture* texture, uint32_t x, uint32_t y) {
  const brim::Texture* t = Api_texture(texture);
  if (!t) return 0.0f;
  if (Texture_is_alpha_only(t)) {
    if (x >= t->alpha_width || y >= t->alpha_height) return 0.0f;
    return t->alpha_plane.data[uint64_t{y} * t->alpha_width + x];
  }
  return Image_get_alpha(&t->image, x, y);
}

int32_t Vevuvez_Texture_get_rgb(::Texture* texture, int32_t x, int32_t y, float* r, float* g, float* b) {
  if (!r || !g || !b) return 0;
  const Image* image = Api_texture_colour(Api_texture(texture));
  if (!image) return 0;
  float rgb[3];
  Image_get_rgb(image, static_cast<uint32_t>(x), static_cast<uint32_t>(y), rgb);
  *r = rgb[0], *g = rgb[1], *b = rgb[2];
  return 1;
}

::FloatArray* Vevuvez_Texture_get_channel(::Texture* texture, int32_t channel) {
  brim::Texture* t = Api_texture(texture);
  if (!t) return nullptr;
  const uint32_t c = Api_texture_channel(channel);
  if (c == 3 && Texture_is_alpha_only(t)) {
    return Api_make_handle<brim::FloatArray>(
        [&](brim::FloatArray* out) { return PodArray_copy(AsPod(&t->alpha_plane), AsPod(out)); });
  }
  const Image* image = Api_texture_colour(t);
  if (!image) return nullptr;
  return Api_make_handle<brim::FloatArray>([&](brim::FloatArray* out) { return Image_get_channel(image, c, out); });
}

::FloatArray* Vevuvez_Texture_sample_channel_uv(::Texture* texture, const ::Vector2Array* uvs, int32_t channel,
                                                int32_t filter, int32_t wrap_u, int32_t wrap_v, int32_t flip) {
  brim::Texture* t = Api_texture(texture);
  if (!t || !uvs) return nullptr;
  const ImageSampler sampler{Api_texture_mode(filter), Api_texture_mode(wrap_u), Api_texture_mode(wrap_v),
                             flip != 0 ? 1 : 0};
  const uint32_t c = Api_texture_channel(channel);
  // Colour of an alpha-only texture comes from a promoted copy, so the
  // texture itself stays alpha-only.
  brim::Texture* promoted = nullptr;
  const brim::Texture* source = t;
  if (c != 3 && Texture_is_alpha_only(t)) {
    promoted = Texture_copy(t);
    if (!promoted || !Texture_ensure_full_image(promoted)) {
      Texture_release(promoted);
      return nullptr;
    }
    source = promoted;
  }
  Image view;
  Texture_image_view(source, &view);
  ::FloatArray* out = Api_make_handle<brim::FloatArray>(
      [&](brim::FloatArray* r) { return Image_sample_channel_uv(&view, Api_vec2(uvs), c, &sampler, r); });
  Texture_release(promoted);
  return out;
}

void* Vevuvez_Texture_native(::Texture* texture) {
  brim::Texture* t = Api_texture(texture);
  if (!t) return nullptr;
  Api_texture_touch(t);
  return Api_texture_colour(t) ? static_cast<void*>(t) : nullptr;
}

}  // extern "C"

// Texture lifecycle, the view shared by the channel readers, and promotion
// of an alpha-only texture to a full image.
#include <cstdlib>
#include <cstring>

#include "image/dispatch/dispatch.h"
#include "image/texture/texture.h"

namespace brim {

Texture* Texture_new() {
  // Zero bytes are an empty image and alpha plane with no valid hash.
  return static_cast<Texture*>(std::calloc(1, sizeof(Texture)));
}

void Texture_release(Texture* texture) {
  if (!texture) return;
  Image_free(&texture->image);
  PodArray_free(AsPod(&texture->alpha_plane));
  std::free(texture->source_path);
  std::free(texture);
}

char* Texture_dup_path(const char* text) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

bool Texture_is_alpha_only(const Texture* texture) {
  if (!texture || texture->resident_mask != kTextureAlphaMask) return false;
  if (texture->alpha_width == 0 || texture->alpha_height == 0) return false;
  const uint64_t count = texture->alpha_plane.data ? texture->alpha_plane.count : 0;
  return uint64_t{texture->alpha_width} * texture->alpha_height == count;
}

void Texture_image_view(const Texture* texture, Image* out) {
  Image_init(out);
  if (!texture || !out) return;
  if (!Texture_is_alpha_only(texture)) {
    *out = texture->image;
    return;
  }
  out->width = texture->alpha_width;
  out->height = texture->alpha_height;
  out->channels = texture->source_channels;
  out->bits = texture->source_bits;
  out->alpha = texture->alpha_plane;
}

int Texture_ensure_full_image(Texture* texture) {
  if (!texture) return 0;
  if (!Texture_is_alpha_only(texture)) return Image_is_empty(&texture->image) ? 0 : 1;
  Image full;
  Image_init(&full);
  if (texture->source_path && texture->source_path[0]) {
    if (!Image_read(texture->source_path, &full)) return 0;
  } else {
    const float black[3] = {0.0f, 0.0f, 0.0f};
    if (!Image_resize(&full, texture->alpha_width, texture->alpha_height, black, 1.0f)) return 0;
  }
  // The file may have changed since its alpha was loaded: a picture of
  // another size cannot take the stored plane.
  if (full.width != texture->alpha_width || full.height != texture->alpha_height ||
      Image_pixel_count(&full) != texture->alpha_plane.count) {
    Image_free(&full);
    return 0;
  }
  PodArray_free(AsPod(&full.alpha));
  full.alpha = texture->alpha_plane;
  std::memset(&texture->alpha_plane, 0, sizeof texture->alpha_plane);
  Image_free(&texture->image);
  texture->image = full;
  texture->resident_mask = kTextureFullMask;
  texture->alpha_width = texture->alpha_height = 0;
  texture->hash_valid = 0;
  return 1;
}

}  // namespace brim

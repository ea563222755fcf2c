// Textures made from pixel bytes, from files, and as copies of others.
#include <cstdlib>
#include <cstring>

#include "image/dispatch/dispatch.h"
#include "image/texture/texture.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Builds a new Texture from RGBA or BGRA bytes, from alpha bytes, from a file or from another
// texture. Each builder creates the object inside a TextureScope, fills either the full image or
// the alpha plane, records the source format and the resident mask, and hands the pointer out
// through keep() at the end. A return before that point releases the half-built texture and gives
// the caller null.
constexpr uint64_t kBytesParallelFrom = 65536;
constexpr uint64_t kBytesGrain = 16384;

// Owns the texture while it is being filled. keep() nulls the member, so the destructor passes
// null to Texture_release instead of the texture just handed out.
struct TextureScope {
  Texture* texture;
  ~TextureScope() { Texture_release(texture); }
  Texture* keep() {
    Texture* t = texture;
    texture = nullptr;
    return t;
  }
};

}  // namespace

int Texture_size_fits(uint64_t width, uint64_t height) {
  // The product is taken in 64 bits, so two 32-bit sides cannot wrap it: 65536 x 65536 stays
  // 4294967296 rather than becoming 0.
  if (width * height <= kImageDecodePixelBudget) return 1;
  Image_set_error("Image_resize: rgb allocation failed");
  return 0;
}

Texture* Texture_from_8bit_rgba(uint32_t width, uint32_t height, const uint8_t* pixels, bool bgra) {
  if (!pixels || width == 0 || height == 0 || !Texture_size_fits(width, height)) return nullptr;
  TextureScope scope{Texture_new()};
  Texture* t = scope.texture;
  const float black[3] = {0.0f, 0.0f, 0.0f};
  if (!t || !Image_resize(&t->image, width, height, black, 1.0f)) return nullptr;
  const uint32_t layout = bgra ? kPixelBgra : kPixelRgba;
  // The range counts pixels, not bytes. The image has to be resized first, because the workers
  // fill it in place.
  Parallel_for_from(kBytesParallelFrom, 0, uint64_t{width} * height, kBytesGrain,
                    [&](uint32_t, uint64_t lo, uint64_t hi) {
                      Image_from_pixels_range(&t->image, pixels, layout, kPixelU8, 0, lo, hi);
                    });
  t->image.channels = 4;
  t->image.bits = 8;
  t->source_channels = 4;
  t->source_bits = 8;
  t->resident_mask = kTextureFullMask;
  return scope.keep();
}

Texture* Texture_from_alpha8(uint32_t width, uint32_t height, const uint8_t* alpha) {
  if (!alpha || width == 0 || height == 0 || !Texture_size_fits(width, height)) return nullptr;
  TextureScope scope{Texture_new()};
  Texture* t = scope.texture;
  const uint64_t n = uint64_t{width} * height;
  if (!t || !FloatArray_resize_fill(&t->alpha_plane, n, 0.0f)) return nullptr;
  // The pointer is taken after the resize, which sets the array's storage. Each worker writes just
  // its own indices, so no locking is needed.
  float* plane = t->alpha_plane.data;
  Parallel_for_from(kBytesParallelFrom, 0, n, kBytesGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) plane[i] = alpha[i] * kImageU8Scale;
  });
  // An alpha-only texture leaves t->image unfilled, so its size has to be kept in these two
  // fields.
  t->alpha_width = width;
  t->alpha_height = height;
  t->source_channels = 1;
  t->source_bits = 8;
  t->resident_mask = kTextureAlphaMask;
  return scope.keep();
}

Texture* Texture_load(const char* path, uint32_t mask) {
  if (!path || !path[0]) return nullptr;
  TextureScope scope{Texture_new()};
  Texture* t = scope.texture;
  if (!t) return nullptr;
  // Exactly the alpha mask selects the alpha-only path; any other mask value loads the full image
  // and marks it fully resident.
  if (mask != kTextureAlphaMask) {
    if (!Image_read(path, &t->image)) return nullptr;
    t->source_channels = t->image.channels;
    t->source_bits = t->image.bits;
    t->resident_mask = kTextureFullMask;
  } else {
    if (!Image_read_alpha_plane(path, &t->alpha_plane, &t->alpha_width, &t->alpha_height, &t->source_channels,
                                &t->source_bits)) {
      // When the alpha plane cannot be read on its own, the whole image is decoded and its alpha
      // taken from it.
      Image whole;
      Image_init(&whole);
      if (!Image_read(path, &whole)) return nullptr;
      t->alpha_plane = whole.alpha;
      // The array now belongs to the texture. Clearing it here keeps Image_free below from freeing
      // the storage that t->alpha_plane points to.
      whole.alpha = FloatArray{};
      t->alpha_width = whole.width;
      t->alpha_height = whole.height;
      t->source_channels = whole.channels;
      t->source_bits = whole.bits;
      Image_free(&whole);
    }
    t->resident_mask = kTextureAlphaMask;
  }
  t->source_path = Texture_dup_path(path);
  return scope.keep();
}

Texture* Texture_copy(const Texture* texture) {
  if (!texture) return nullptr;
  TextureScope scope{Texture_new()};
  Texture* t = scope.texture;
  if (!t) return nullptr;
  if (Texture_is_alpha_only(texture)) {
    if (!PodArray_copy(AsPod(&texture->alpha_plane), AsPod(&t->alpha_plane))) return nullptr;
    t->alpha_width = texture->alpha_width;
    // An empty source image is not an error: the copy is skipped and the new texture still
    // receives the path, format and mask.
    t->alpha_height = texture->alpha_height;
  } else if (!Image_is_empty(&texture->image) && !Image_copy(&texture->image, &t->image)) {
    return nullptr;
  }
  t->source_path = Texture_dup_path(texture->source_path);
  t->source_channels = texture->source_channels;
  t->source_bits = texture->source_bits;
  t->resident_mask = texture->resident_mask;
  return scope.keep();
}

}  // namespace brim

// The frame of the texture exports: handle casts, the clamps every export
// shares, and the two steps most of them start with (marking the channel
// hashes stale, promoting an alpha-only texture). Included only by
// src/api/api_texture*.cpp.
#pragma once

#include <cstdint>

#include "api/api_array_frame.h"
#include "image/texture/texture.h"

namespace brim {

inline Texture* Api_texture(::Texture* h) { return reinterpret_cast<Texture*>(h); }
inline const Texture* Api_texture(const ::Texture* h) { return reinterpret_cast<const Texture*>(h); }
inline ::Texture* Api_handle(Texture* t) { return reinterpret_cast<::Texture*>(t); }

inline uint32_t Api_texture_channel(int32_t channel) { return channel < 0 ? 0u : channel > 3 ? 3u : uint32_t(channel); }
inline uint32_t Api_texture_mode(int32_t mode) { return mode < 0 ? 0u : mode > 2 ? 2u : uint32_t(mode); }
// Sizes and radii: negative ones count as 0.
inline uint32_t Api_texture_size(int32_t size) { return size < 0 ? 0u : uint32_t(size); }

// Every edit marks the cached channel hashes stale first, even when it then
// changes nothing.
inline void Api_texture_touch(Texture* t) { t->hash_valid = 0; }

// The texture's full image after promotion, or null (null texture, empty
// texture, or an alpha-only one whose file cannot be read again).
inline Image* Api_texture_colour(Texture* t) {
  if (!t || !Texture_ensure_full_image(t)) return nullptr;
  return &t->image;
}

// An edit that needs colour: marks the hashes, promotes, runs op(Image*).
template <class Op>
int32_t Api_texture_edit(::Texture* h, Op op) {
  Texture* t = Api_texture(h);
  if (!t) return 0;
  Api_texture_touch(t);
  Image* image = Api_texture_colour(t);
  if (!image) return 0;
  return op(image) ? 1 : 0;
}

}  // namespace brim

// The texture handle record: a full Image, or only an alpha plane so that an
// opacity mask loads without its colour planes; promotion reads the colour
// back from the source file when it is first needed.
//
// The image is the first member, so a Texture pointer is also a pointer to
// its Image. Records have no lock: one texture must not be used from two
// threads while either may change it, and promotion changes it even for
// callers that only read colour.
#pragma once

#include <cstdint>

#include "image/record/image.h"

namespace brim {

// Bits of the resident channel mask.
constexpr uint32_t kTextureFullMask = 15;   // red, green, blue and alpha
constexpr uint32_t kTextureAlphaMask = 8;   // the alpha plane alone

struct Texture {
  Image image;                  // empty while alpha-only
  FloatArray alpha_plane;       // empty unless alpha-only
  char* source_path;            // process heap, owned; null when made in memory
  uint32_t alpha_width;         // 0 when full
  uint32_t alpha_height;        // 0 when full
  uint32_t source_channels;
  uint32_t source_bits;
  uint32_t resident_mask;       // kTextureFullMask or kTextureAlphaMask
  uint64_t channel_hash[4];     // cached content hashes of r, g, b, a
  uint8_t hash_valid;           // bit i: channel_hash[i] is current
};

// Zero-filled from the process heap, empty image and alpha plane; null when
// the allocation fails (no message).
Texture* Texture_new();
// Frees the image, the alpha plane, the path and the record; null ignored.
void Texture_release(Texture* texture);
// Process-heap copy of the text; null for null or when the allocation fails
// (no message).
char* Texture_dup_path(const char* text);
// Mask 8, both alpha sizes non-zero and their product the alpha plane's
// count. A record that fails this is full: its image decides.
bool Texture_is_alpha_only(const Texture* texture);
// out is initialised, then refers to the texture's planes (alpha-only: the
// alpha plane with the alpha sizes and the source channels and bits). It owns
// nothing and is valid while the texture is unchanged; never free or resize
// it. A null texture leaves out empty.
void Texture_image_view(const Texture* texture, Image* out);
// 1 when the texture holds a non-empty full image afterwards. An alpha-only
// texture is promoted: colour from its source file (black without a path),
// alpha from its stored plane. On failure it stays alpha-only and intact.
[[nodiscard]] int Texture_ensure_full_image(Texture* texture);

}  // namespace brim

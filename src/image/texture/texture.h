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
// 1 when width x height pixels fit the decode budget. Past it the request
// counts as an allocation that failed: 0 with "Image_resize: rgb allocation
// failed".
[[nodiscard]] int Texture_size_fits(uint64_t width, uint64_t height);
// A new full texture from width x height interleaved 8-bit pixels, rows top
// first, in R, G, B, A order (B, G, R, A when bgra is set); channels 4 and
// bits 8 for the image and the source. Null for null pixels, a zero side, a
// pixel count past the decode budget (as an allocation failure) or a failed
// allocation.
Texture* Texture_from_8bit_rgba(uint32_t width, uint32_t height, const uint8_t* pixels, bool bgra);
// A new alpha-only texture from width x height 8-bit opacities; source
// channels 1 and bits 8. Null as for Texture_from_8bit_rgba.
Texture* Texture_from_alpha8(uint32_t width, uint32_t height, const uint8_t* alpha);
// A new texture read from the file: full for any mask but 8; for mask 8
// alpha-only, from Image_read_alpha_plane or else the alpha of a whole
// decode. Keeps a copy of the path (null when the copy fails). Null when the
// file cannot be read (the reader's message stays).
Texture* Texture_load(const char* path, uint32_t mask);
// A deep copy: planes, sizes, path (a failed copy leaves it null), source
// channels, bits and mask; the hashes are not carried. Null on failure,
// nothing leaked.
Texture* Texture_copy(const Texture* texture);
// 1 when the texture holds a non-empty full image afterwards. An alpha-only
// texture is promoted: colour from its source file (black without a path),
// alpha from its stored plane. On failure it stays alpha-only and intact.
[[nodiscard]] int Texture_ensure_full_image(Texture* texture);

}  // namespace brim

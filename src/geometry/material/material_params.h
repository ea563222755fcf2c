// The material parameter block: one description of a surface material that
// every material path of the engine fills or reads.
//
// A block has 42 named slots, each a value of up to three floats and
// optionally a bound texture. A slot whose set_mask bit is clear reads as
// its default from a fixed table, so an all-zero block is a valid material
// that reads as the defaults.
//
// Ownership: a block owns its texture paths (engine heap). It is copied by
// value and then deep-copied with MaterialParams_copy; whoever embeds one
// calls MaterialParams_free when the embedding record is released.
//
// Slot numbers are 32-bit integers; anything outside 0..41 (negative
// numbers included) is out of range and ignored. No locks: a block is used
// by one thread at a time.
#pragma once

#include <cstdint>

namespace brim {

inline constexpr int32_t kMaterialSlotCount = 42;

struct MaterialSlot {
  float value[3];       // scalars use value[0]
  char* texture_path;   // owned, or null
  int32_t texcoord_set;
  int32_t channel;      // channel selector, as the filling translation codes it
  float texture_scale[2];
  float texture_offset[2];
  float texture_rotation;  // degrees
  float texture_strength;
  float texture_extra;
};

struct MaterialParams {
  uint64_t set_mask;      // bit i: slot i carries a value or a texture
  uint64_t texture_mask;  // bit i: slot i has a texture bound
  MaterialSlot slots[kMaterialSlotCount];
};

// Writes the slot's three default floats (zeros out of range); nothing when
// out is null.
void MaterialParams_default(int32_t slot, float* out);

// The slot's name; "" (never null) out of range.
const char* MaterialParams_name(int32_t slot);

// 1 when params is not null, the slot is in range and its set bit is on.
int MaterialParams_is_set(const MaterialParams* params, int32_t slot);

// Writes the effective value: the stored one when the slot is set, else the
// default (also for null params); zeros out of range; nothing for null out.
void MaterialParams_get(const MaterialParams* params, int32_t slot, float* out);

// Stores a value. Ignored for null params, an out-of-range slot or any
// non-finite component. The set bit ends up clear when every component is
// within 1e-6 of the default and no texture is bound, else on.
void MaterialParams_set(MaterialParams* params, int32_t slot, float x, float y, float z);

// Binds a copy of path to the slot with the given coordinate set and
// channel and a reset transform (scale 1, offset 0, rotation 0, strength 1,
// extra 0). A slot not yet set first gets a value: (1, 1, 1) for a colour
// slot, else its default with a zero first component raised to 1. Sets the
// texture and set bits. 0, with nothing changed, for null params, an
// out-of-range slot, a null or empty path or a failed copy; else 1.
[[nodiscard]] int MaterialParams_set_texture(MaterialParams* params, int32_t slot, const char* path,
                               int32_t texcoord_set, int32_t channel);

// dst becomes a deep copy of src. dst's earlier contents are overwritten,
// not released (dst may be a by-value copy of src). 0 for a null argument,
// or when a path cannot be duplicated (dst is then all zero); else 1. A
// copy onto itself changes nothing and gives 1.
[[nodiscard]] int MaterialParams_copy(MaterialParams* dst, const MaterialParams* src);

// Releases the 42 texture paths and zeroes the whole block. Null is ignored.
void MaterialParams_free(MaterialParams* params);

}  // namespace brim

// MaterialParams: the engine's single surface-material description, shared
// by everything that reads or writes materials.
//
// It has kMaterialSlotCount named slots, each up to three floats plus an
// optional texture. Unset slots (set_mask bit clear) report their table
// default, which makes a zeroed block a perfectly good default material.
//
// The block owns its texture path strings (engine heap). Plain assignment
// shares them, so follow it with MaterialParams_copy to own a copy; the
// owner of an embedded block calls MaterialParams_free with it. The
// block-wide fields after the slots are plain values the functions below
// leave alone, except that MaterialParams_free zeroes them.
//
// Invalid slot numbers, negative ones too, are ignored. A block is not
// locked; one thread uses it at a time.
#pragma once

#include <cstdint>
#include <string>

namespace brim {

inline constexpr int32_t kMaterialSlotCount = 42;

struct MaterialSlot {
  float value[3];       // scalars use value[0]
  char* texture_path;   // owned, or null
  int32_t texcoord_set;
  int32_t channel;      // which texture channel, in the filler's own coding
  float texture_scale[2];
  float texture_offset[2];
  float texture_rotation;  // degrees
  float texture_strength;
  float texture_bias;
  int32_t encoding;  // 0 unstated, 1 sRGB colour, 2 linear data, 3 tangent-space normal map
};

struct MaterialParams {
  uint64_t set_mask;      // 1 << i: slot i holds its own value or a texture
  uint64_t texture_mask;  // 1 << i: slot i has a texture
  MaterialSlot slots[kMaterialSlotCount];
  int32_t alpha_mode;    // 0 opaque, 1 mask, 2 blend
  float alpha_cutoff;
  int32_t double_sided;  // 1: both faces render
  int32_t shading_model;
};

// A material entry of the scene record. The texts are owned engine-heap
// strings or null; whoever owns the entry frees them and the block.
struct ObjectsIOAssetMaterial {
  char* name;
  char* base_color_texture;
  char* normal_texture;
  char* roughness_texture;
  char* metalness_texture;
  char* opacity_texture;
  char* emission_texture;
  float emission_factor[3];
  float emission_strength;
  float opacity;
  int32_t opacity_from_alpha;
  int32_t spare;
  float base_color_factor[3];
  float metalness_factor;
  float roughness_factor;
  float normal_scale;
  float mask_cutoff;  // -1: not masked
  int32_t double_sided;
  int32_t alpha_blend;
  MaterialParams params;
  int32_t normal_green_up;  // 1: the normal texture keeps the +Y (OpenGL) orientation
};

// The slot's default into out[0..2]; zeros for a bad slot, nothing for a
// null out.
void MaterialParams_default(int32_t slot, float* out);

// Name of a slot; an empty string for a bad slot, never null.
const char* MaterialParams_name(int32_t slot);

// Whether the slot holds its own value or texture; 0 for null or a bad
// slot.
int MaterialParams_is_set(const MaterialParams* params, int32_t slot);

// The value a reader should use: stored if set, else the default (null
// params reads as all defaults). Zeros for a bad slot; null out is a
// no-op.
void MaterialParams_get(const MaterialParams* params, int32_t slot, float* out);

// Stores a value. Ignored for null params, an out-of-range slot or any
// non-finite component. The set bit ends up clear when every component is
// within 1e-6 of the default and no texture is bound, else on.
void MaterialParams_set(MaterialParams* params, int32_t slot, float x, float y, float z);

// Attaches a texture (path duplicated) to a slot, with the given UV set and
// channel and an identity transform (scale 1, no offset or rotation,
// strength 1, extra 0). An unset slot also gets a base value so the texture
// is not multiplied by zero: white for colour slots, otherwise the default
// with a zero first component turned into 1. Marks the slot set and
// textured. 0 without any change for null params, a bad slot, a null or
// empty path, or no memory.
[[nodiscard]] int MaterialParams_set_texture(MaterialParams* params, int32_t slot, const char* path,
                                             int32_t texcoord_set, int32_t channel);

// Makes dst an owning copy of src. dst is overwritten without freeing,
// because it is often a shallow copy of src whose paths src still owns.
// dst == src is a successful no-op. 0 for null input, or when duplicating a
// path fails, in which case dst is zeroed.
[[nodiscard]] int MaterialParams_copy(MaterialParams* dst, const MaterialParams* src);

// Frees every texture path and zeroes the block; null is ignored.
void MaterialParams_free(MaterialParams* params);

// Releases the entry's seven texts and its block, then zero-fills the whole
// entry; null is ignored. A zero-filled entry releases nothing.
void ObjectsIOAssetMaterial_clear(ObjectsIOAssetMaterial* material);

// A NUL-terminated engine-heap copy of the text for the records above; null
// for a null or empty text or when memory runs out.
char* ObjectsIO_string_dup(const char* text);
// The same for a std::string (which may hold NULs: the copy keeps every
// byte); null for an empty text or when memory runs out.
char* ObjectsIO_string_dup(const std::string& text);

}  // namespace brim

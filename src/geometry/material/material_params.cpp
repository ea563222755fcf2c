// Reading and writing material slots, texture bindings, copy and release.
#include <cmath>
#include <cstring>

#include "geometry/material/material_params.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

// The colour slots, as a mask.
constexpr uint64_t kColourSlots = (1ull << 1) | (1ull << 5) | (1ull << 10) | (1ull << 17) |
                                  (1ull << 22) | (1ull << 28) | (1ull << 31);

// Guards every use of Bit and slots with a caller's number.
bool In_range(int32_t slot) { return slot >= 0 && slot < kMaterialSlotCount; }

// The slot must already be in range, since shifting by a negative amount or by 64 or more is
// undefined.
uint64_t Bit(int32_t slot) { return 1ull << slot; }

// Infinity and NaN are exactly the floats whose exponent is all ones.
bool Is_finite(float v) {
  // Tested on the bits: 1.0f is 0x3f800000 and passes, infinity is 0x7f800000 and does not.
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof(bits));
  return (bits & 0x7f800000u) != 0x7f800000u;
}

// The copy includes the terminator and belongs to the caller, who releases it with Heap_free. Null
// when allocation fails; text itself must not be null.
char* Copy_text(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(Heap_alloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

}  // namespace

int MaterialParams_is_set(const MaterialParams* params, int32_t slot) {
  if (!params || !In_range(slot)) return 0;
  return (params->set_mask & Bit(slot)) ? 1 : 0;
}

// An unset slot is answered from the defaults, so whatever its value array still holds is not
// seen.
void MaterialParams_get(const MaterialParams* params, int32_t slot, float* out) {
  if (!out) return;
  if (MaterialParams_is_set(params, slot)) {
    std::memcpy(out, params->slots[slot].value, 3 * sizeof(float));
    return;
  }
  MaterialParams_default(slot, out);
}

void MaterialParams_set(MaterialParams* params, int32_t slot, float x, float y, float z) {
  if (!params || !In_range(slot)) return;
  // One bad component rejects the whole call, so a slot never ends up half updated.
  if (!Is_finite(x) || !Is_finite(y) || !Is_finite(z)) return;
  MaterialSlot& s = params->slots[slot];
  s.value[0] = x;
  s.value[1] = y;
  s.value[2] = z;
  float d[3];
  MaterialParams_default(slot, d);
  bool at_default = true;
  for (int k = 0; k < 3; ++k) {
    // Written as a negated <= so that a NaN difference would count as away from the default.
    if (!(std::fabs(s.value[k] - d[k]) <= 1e-6f)) at_default = false;
  }
  // Back at the default reads as never set, unless a texture keeps it.
  if (at_default && !(params->texture_mask & Bit(slot))) {
    params->set_mask &= ~Bit(slot);
  } else {
    params->set_mask |= Bit(slot);
  }
}

int MaterialParams_set_texture(MaterialParams* params, int32_t slot, const char* path,
                               int32_t texcoord_set, int32_t channel) {
  if (!params || !In_range(slot) || !path || !path[0]) return 0;
  // Copied before anything changes: a failed allocation leaves the slot as it was, and path may
  // even be the slot's current path, which is freed further down.
  char* copy = Copy_text(path);
  if (!copy) return 0;
  MaterialSlot& s = params->slots[slot];
  if (!(params->set_mask & Bit(slot))) {
    // A texture multiplies the value, so an unset slot must not read as 0.
    if (kColourSlots & Bit(slot)) {
      s.value[0] = s.value[1] = s.value[2] = 1.0f;
    } else {
      MaterialParams_default(slot, s.value);
      // Only the first component is tested and raised; the other two keep their defaults.
      if (s.value[0] == 0.0f) s.value[0] = 1.0f;
    }
  }
  Heap_free(s.texture_path);
  s.texture_path = copy;
  s.texcoord_set = texcoord_set;
  s.channel = channel;
  // A new binding starts with an identity transform, dropping the scale, offset and rotation of
  // the previous texture.
  s.texture_scale[0] = s.texture_scale[1] = 1.0f;
  s.texture_offset[0] = s.texture_offset[1] = 0.0f;
  s.texture_rotation = 0.0f;
  s.texture_strength = 1.0f;
  s.texture_bias = 0.0f;
  params->texture_mask |= Bit(slot);
  params->set_mask |= Bit(slot);
  return 1;
}

int MaterialParams_copy(MaterialParams* dst, const MaterialParams* src) {
  if (!dst || !src) return 0;
  // Clearing dst's paths first would drop the source's own paths.
  if (dst == src) return 1;
  std::memcpy(static_cast<void*>(dst), src, sizeof(MaterialParams));
  // After the raw copy both structs point at the same strings. All paths are cleared before the
  // first allocation, so that the cleanup on failure frees only dst's own copies and not the
  // source's.
  for (auto& s : dst->slots) s.texture_path = nullptr;
  for (int32_t i = 0; i < kMaterialSlotCount; ++i) {
    const char* path = src->slots[i].texture_path;
    if (!path) continue;
    dst->slots[i].texture_path = Copy_text(path);
    if (!dst->slots[i].texture_path) {
      MaterialParams_free(dst);
      return 0;
    }
  }
  return 1;
}

void MaterialParams_free(MaterialParams* params) {
  if (!params) return;
  for (auto& s : params->slots) Heap_free(s.texture_path);
  // Zeroing drops the freed pointers and both masks, so the struct reads as having no slots set.
  std::memset(static_cast<void*>(params), 0, sizeof(MaterialParams));
}

// Frees the material's own texts and its params, then zeroes the rest, so no freed pointer stays
// behind.
void ObjectsIOAssetMaterial_clear(ObjectsIOAssetMaterial* m) {
  if (!m) return;
  char* texts[] = {m->name,          m->base_color_texture, m->normal_texture, m->roughness_texture,
                   m->metalness_texture, m->opacity_texture,    m->emission_texture};
  for (char* text : texts) Heap_free(text);
  MaterialParams_free(&m->params);
  std::memset(m, 0, sizeof *m);
}

// Null means either no text or no memory; a caller that must tell them apart has to check the
// input.
char* ObjectsIO_string_dup(const char* text) {
  if (!text || !*text) return nullptr;
  return Copy_text(text);
}

char* ObjectsIO_string_dup(const std::string& text) {
  if (text.empty()) return nullptr;
  char* copy = static_cast<char*>(Heap_alloc(text.size() + 1));
  if (!copy) return nullptr;
  // Copied by size, so zero bytes inside the string are kept, and the terminator is added
  // separately.
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace brim

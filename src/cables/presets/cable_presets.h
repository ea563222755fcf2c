// The cable builder's built-in settings scripts: constant texts a menu
// offers and hands to a run.
#pragma once

#include <cstdint>

namespace brim {

inline constexpr int32_t kCablePresetCount = 27;

struct CablePreset {
  const char* key;
  const char* label;
  const char* description;
  const char* script;
};

// Preset `index` (0 .. 26), or null.
const CablePreset* CablePreset_at(int32_t index);

}  // namespace brim

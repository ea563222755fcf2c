// The fixed slot table: name and default value of every material slot.
#include "geometry/material/material_params.h"

namespace brim {
namespace {

// Fixes what each slot number means: a row's index in the table is the slot number, and so also
// its bit in set_mask and texture_mask. The name and default lookups both range-check the number
// before they index the table. The table is constant, so both can be called from several threads
// without locking.
struct SlotRow {
  const char* name;
  // A scalar row fills only the first float and leaves the others 0; the displacement row uses
  // two, a colour row all three.
  float value[3];
};

// Row order is part of the contract: specular_ior is row 8, so moving it would change what bit 8
// of a filled mask refers to. Add a row and raise kMaterialSlotCount together, since a missing row
// would be zero-filled and give a null name.
constexpr SlotRow kSlotTable[kMaterialSlotCount] = {
    {"base_weight", {1.0f, 0.0f, 0.0f}},
    {"base_color", {0.8f, 0.8f, 0.8f}},
    {"base_metalness", {0.0f, 0.0f, 0.0f}},
    {"base_diffuse_roughness", {0.0f, 0.0f, 0.0f}},
    {"specular_weight", {1.0f, 0.0f, 0.0f}},
    {"specular_color", {1.0f, 1.0f, 1.0f}},
    {"specular_roughness", {0.3f, 0.0f, 0.0f}},
    {"specular_roughness_anisotropy", {0.0f, 0.0f, 0.0f}},
    {"specular_ior", {1.5f, 0.0f, 0.0f}},
    {"transmission_weight", {0.0f, 0.0f, 0.0f}},
    {"transmission_color", {1.0f, 1.0f, 1.0f}},
    {"transmission_depth", {0.0f, 0.0f, 0.0f}},
    {"transmission_scatter", {0.0f, 0.0f, 0.0f}},
    {"transmission_scatter_anisotropy", {0.0f, 0.0f, 0.0f}},
    {"transmission_dispersion_scale", {0.0f, 0.0f, 0.0f}},
    {"transmission_dispersion_abbe_number", {20.0f, 0.0f, 0.0f}},
    {"subsurface_weight", {0.0f, 0.0f, 0.0f}},
    {"subsurface_color", {0.8f, 0.8f, 0.8f}},
    {"subsurface_radius", {1.0f, 0.0f, 0.0f}},
    {"subsurface_radius_scale", {1.0f, 0.5f, 0.25f}},
    {"subsurface_scatter_anisotropy", {0.0f, 0.0f, 0.0f}},
    {"coat_weight", {0.0f, 0.0f, 0.0f}},
    {"coat_color", {1.0f, 1.0f, 1.0f}},
    {"coat_roughness", {0.0f, 0.0f, 0.0f}},
    {"coat_roughness_anisotropy", {0.0f, 0.0f, 0.0f}},
    {"coat_ior", {1.6f, 0.0f, 0.0f}},
    {"coat_darkening", {1.0f, 0.0f, 0.0f}},
    {"fuzz_weight", {0.0f, 0.0f, 0.0f}},
    {"fuzz_color", {1.0f, 1.0f, 1.0f}},
    {"fuzz_roughness", {0.5f, 0.0f, 0.0f}},
    {"emission_luminance", {0.0f, 0.0f, 0.0f}},
    {"emission_color", {1.0f, 1.0f, 1.0f}},
    {"thin_film_weight", {0.0f, 0.0f, 0.0f}},
    {"thin_film_thickness", {0.5f, 0.0f, 0.0f}},
    {"thin_film_ior", {1.4f, 0.0f, 0.0f}},
    {"geometry_opacity", {1.0f, 0.0f, 0.0f}},
    {"geometry_thin_walled", {0.0f, 0.0f, 0.0f}},
    {"geometry_normal", {1.0f, 0.0f, 0.0f}},
    {"geometry_coat_normal", {1.0f, 0.0f, 0.0f}},
    {"geometry_tangent", {0.0f, 0.0f, 0.0f}},
    {"displacement", {0.0f, 0.5f, 0.0f}},  // scale, mid level
    {"occlusion", {1.0f, 0.0f, 0.0f}},
};

bool In_range(int32_t slot) { return slot >= 0 && slot < kMaterialSlotCount; }

}  // namespace

// Writes three floats even for a scalar slot, so out needs room for three: slot 8 gives 1.5, 0, 0
// and slot 42 gives 0, 0, 0.
void MaterialParams_default(int32_t slot, float* out) {
  if (!out) return;
  for (int k = 0; k < 3; ++k) out[k] = In_range(slot) ? kSlotTable[slot].value[k] : 0.0f;
}

// The text is a string literal, so callers may keep the pointer but must not free it.
const char* MaterialParams_name(int32_t slot) { return In_range(slot) ? kSlotTable[slot].name : ""; }

}  // namespace brim

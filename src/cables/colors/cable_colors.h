// The cable colours: the table of distinct cable layers (base curves
// optionally a layer of their own), the sorted (key, index) records the
// lookups by cable id use, the color line and the run's vertex-colour
// pass, and the hue rotation they share.
#pragma once

#include <cstdint>

#include "cables/attributes/cable_attributes.h"
#include "cables/dispatch/cable_dispatch.h"
#include "runtime/math/math.h"

namespace brim {

inline constexpr uint32_t kCableLayerTableMax = 256;

struct CableLayerTable {
  int64_t layers[kCableLayerTableMax];  // ascending
  uint32_t count;
  uint32_t base_offset;  // 1: base curves are layer index 0
  uint32_t total;        // count + base_offset
};

struct CableKeyIndexPair {
  int64_t key;
  uint32_t value;
};

// The layers of every curve without flags 2, 8 or 16; base curves (flag 1 or
// layer 0) set base_present, and count as a layer when base_counts is set.
void CableLayerTable_build(const CableAttrView* view, uint64_t curve_count, uint32_t base_counts,
                           uint32_t base_present, CableLayerTable* table);
// A curve's layer index, or 0xffffffff when it has none.
uint32_t CableLayerTable_index(const CableLayerTable* table, int64_t layer, int64_t flags);
// By key (signed), then value (unsigned): -1, 0 or 1.
int CableKeyIndexPair_compare(const void* a, const void* b);

// The colour with its hue turned by `shift` turns, saturation and value
// kept; a grey (range at most 1e-6) comes back unchanged.
Vec3 Color_rotate_hue(Vec3 colour, float shift);

// Colours the points of the curves the settings choose (per cable, layer or
// bundle, along the cable, by pins or by thickness, or one channel alone);
// 1 also without curves or points, 0 without strands or settings or when
// the attributes or colour array cannot be made.
int CableColor_run_section(Curves* strands, const ColorSectionSettings* settings);

// The layer part of the vertex-colour settings.
struct CableLayerColorSettings {
  uint32_t golden;  // hue steps by the golden ratio
  uint32_t random;  // random between a and b (neither: a gradient)
  float a[3];
  float b[3];
  float vary;
  int32_t channel;    // 0 colour, 1 .. 3 one channel
  uint32_t base;      // base curves and the base mesh are layer 0
  uint32_t fittings;  // fittings take their carrier's layer
  int32_t seed;
};

// The run's final colouring, from the stack line's vc_ keys.
struct CableVertexColorSettings {
  int32_t mode;  // 0 off, 1 keep, 2 by layer, 3 by cable, 4 sway measure
  int32_t seed;  // the run seed
  CableLayerColorSettings layer;
  ColorSectionSettings cable;
  CableSwayOptions sway;
};

void CableVertexColors_settings_init(CableVertexColorSettings* settings);
// The defaults, then the stack line's vc_ keys (missing stack: defaults
// only) with the run seed (0 without args).
void CableVertexColors_read_settings(const CableSectionValues* stack, const CableRunArgs* args,
                                     CableVertexColorSettings* settings);
// 1 without settings or unless the mode is 0: the tube mesh's colour switch.
int CableVertexColors_enabled(const CableVertexColorSettings* settings);
// Colours the strands (may be null) by the settings' mode and decides the
// base-mesh colour (may be null); 0 without settings, else the mode's
// result (1 for modes 0 and 1, which change nothing).
int CableVertexColors_apply(Curves* strands, const CableVertexColorSettings* settings, const CableScene* scene,
                            float* base_mesh_colour);

// Layer index i of n: its blend value, its colour, and the output of one
// channel (1 .. 3) or the whole colour (0) into `colour`.
float CableColors_layer_value(const CableLayerColorSettings* layer, uint32_t i, uint32_t n);
Vec3 CableColors_layer_colour(const CableLayerColorSettings* layer, uint32_t i, uint32_t n);
void CableColors_layer_output(const CableLayerColorSettings* layer, int32_t channel, uint32_t i, uint32_t n,
                              float colour[3]);
// One colour per layer (or one channel); 1, or 0 when the attributes or the
// colour array cannot be made (0 also without settings).
int CableColors_apply_layer_colors(Curves* strands, const CableLayerColorSettings* layer, float* base_mesh_colour);

}  // namespace brim

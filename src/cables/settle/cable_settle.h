// The settle line: cables pinned at a spacing sag between their pins,
// wobble sideways and rest on the meshes and the ground below them; with
// stack on, resting cables then pile on the ones settled before them.
#pragma once

#include <cstdint>

#include "cables/attributes/cable_attributes.h"
#include "cables/dispatch/cable_dispatch.h"

namespace brim {

// The defaults of the settle line.
void CableSettle_settings_init(SettleSectionSettings* settings);
// Settles the cables `on` picks (never those flagged 2, 4 or 8) in place.
// 0 for null input or when the attributes or the work lists cannot be
// made; nothing has moved then.
int CableSettle_run_section(Curves* strands, const SettleSectionSettings* settings, const CableScene* scene);

// What the per-cable body reads and writes.
struct CableSettleContext {
  Curves* curves;
  const SettleSectionSettings* settings;
  const CableScene* scene;
  const int64_t* ids;  // cable_id per curve
  float* pins;         // cable_pin per point
  const uint32_t* selected;
  float up[3];
  uint8_t* rest;  // per point: 1 where the settled point rests on something
};

// ParallelBody over selected[lo, hi): pins, sag, wobble and rest of each
// curve of more than two points.
void CableSettle_cable_body(void* context, uint32_t worker, uint64_t lo, uint64_t hi);

}  // namespace brim

// The record of what is already wound round one source cable: the source's
// surface unrolled into distance along it by angle round it, cut into
// cells, each remembering the recorded capsule that stands highest over
// it, so that a lift query evaluates at most the four items around a point.
// A grid belongs to one task of the stacking pass and is never shared.
#pragma once

#include <cstdint>

#include "cables/sources/cable_sources.h"

namespace brim {

// One recorded capsule, 32 bytes: start distance and angle, the distance
// and around-distance (at the layer radius) to its end, their squared
// length, start height and height change, radius.
struct CableWindItem {
  float s0, phi0, ds, da, len2, h0, dh, radius;
};

struct CableWindGrid {
  float* height;     // rows x columns (+8) cells, 0 at first
  uint32_t* owner;   // item owning each cell; 0 empty
  CableWindItem* items;  // 32-byte aligned; item 0 reserved
  void* item_block;      // the allocation behind `items`
  uint32_t item_count, item_capacity;
  uint32_t rows, columns;
  float row_size, column_angle, column_size;
  float inv_row_size, inv_column_angle, inv_column_size;
  float inv_length, length;
  float source_radius, mean_radius, layer_radius;
  uint32_t closed;
  float* scratch;  // 3 x columns + 48
};

// Sizes the grid for the source (cells of about `cell`, at most 600000 of
// them) and allocates it empty; 0 when memory runs out (nothing kept).
int32_t CableWindGrid_init(CableWindGrid* grid, const CableSource* source, float cell, float mean_radius);
void CableWindGrid_free(CableWindGrid* grid);
// Records the capsule from (s0, phi0, h0) to (s1, phi1, h1); caps bit 0
// rounds its start, bit 1 its end. 0 when the item array cannot grow (the
// piece is not recorded).
int32_t CableWindGrid_insert(CableWindGrid* grid, float s0, float phi0, float h0, float s1, float phi1, float h1,
                             float radius, uint32_t caps);
// The smallest height at which a piece of `radius` at (s, phi) clears the
// items of the four cells around it; 0 when none constrains it.
float CableWindGrid_lift(const CableWindGrid* grid, float s, float phi, float radius);
// CableWindGrid_lift for n points (n a multiple of 8), the same values.
void CableWindGrid_lift_x8(const CableWindGrid* grid, const float* s, const float* phi, uint32_t n, float radius,
                           float* out);
// Moves the first `count` items into a new aligned block for `capacity`
// items; 0 with the old block kept when memory runs out.
int32_t CableWindGrid_grow(CableWindGrid* grid, uint32_t capacity, uint32_t count);

}  // namespace brim

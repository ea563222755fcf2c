// The sway line: how freely each cable point could swing (0 where it rests
// on the ground, a mesh or another cable, rising along its free spans),
// with a phase, a random value, the span position and the rest flag, any
// three of them written into the point colours. No point moves.
#pragma once

#include <cstdint>

#include "cables/attributes/cable_attributes.h"
#include "cables/colors/cable_colors.h"
#include "cables/dispatch/cable_dispatch.h"
#include "cables/run/cable_run.h"
#include "geometry/curves/curves.h"
#include "spatial/bvh/bvh.h"

namespace brim {

inline constexpr uint64_t kCableSwayValueSalt = 0x6F5221F692C7A121ull;
inline constexpr uint64_t kCableSwayPhaseSalt = 0ull - 0x284130623C1508D0ull;
inline constexpr uint32_t kCableSwayLevels = 24;

// A hashed grid of segment numbers over 24 levels of doubling cells.
struct CableSwayGrid {
  float c0;
  uint32_t level_mask;
  uint32_t table_mask;
  uint32_t* buckets;  // table size + 2
  uint64_t bucket_capacity;
  uint32_t* entries;
  uint64_t entry_capacity;
};

// One run's working record, shared by the loop bodies.
struct CableSwayContext {
  Curves* curves;
  CableAttrView view;
  CableSwayOptions options;
  float up[3];
  int32_t ground_on;
  float ground_height;
  const Bvh* bvh;  // rests on meshes, or null
  float contact;   // clamp(contact, 0, 20) + 1
  float max_radius;
  uint64_t curve_count, point_count;
  // Per curve.
  uint8_t* cls;
  uint8_t* core_flag;
  float* random;
  int32_t* core;
  int32_t* host;
  // Per point.
  uint32_t* cable;
  uint8_t* pin;
  uint8_t* rest;
  uint8_t* ground_rest;
  float *rest_w, *rest_p, *rest_v;
  uint8_t* next_rest;
  float *next_w, *next_p, *next_v;
  uint8_t* tag;
  float *weight, *phase, *value, *span;
  float* arc;
  uint32_t* core_seg;
  float* core_t;
  // Segments and grids.
  uint64_t segment_count;
  uint32_t* seg_start;
  uint32_t* seg_cable;
  CableSwayGrid base_grid;
  CableSwayGrid pass_grid;
  const CableSwayGrid* grid;  // in use
  int64_t layer;
  int32_t pass;
  uint32_t* work;
  uint64_t work_count;
  // Sorted (cable_id, curve) of class-1 and class-2 curves.
  CableKeyIndexPair* ids;
  uint64_t id_count;
  uint32_t* members;  // listed bundle members
  uint64_t member_count;
  uint32_t* fittings;
  uint64_t fitting_count;
};

struct CableSwaySupport {
  int32_t found;
  float weight, phase, value;
};

int CableSway_run_section(Curves* curves, const CableSwayOptions* options, const CableScene* scene);
// The value of a 64-bit key under the seed and a salt, in [0, 1).
float CableSway_random(uint64_t key, uint32_t seed, uint64_t salt);
// The base-mesh colour: 1 for mode 4, 1 / layer count for mode 8 (the base
// group counted), 0 for other modes 1 .. 8, else the given channel.
void CableSway_base_color(float out[3], const Curves* curves, const CableSwayOptions* options, const float color[3]);

// Rest grid and propagation.
int CableSway_build_grid(CableSwayGrid* grid, const Curves* curves, const uint32_t* seg_start, const uint32_t* list,
                         uint64_t count, float c0, float contact);
void CableSway_grid_free(CableSwayGrid* grid);
// Level and cell range (lo, hi per axis) of the segment from a to b.
uint32_t CableSway_seg_cells(float c0, float contact, const float a[3], const float b[3], float ra, float rb,
                             int32_t lo[3], int32_t hi[3]);
uint32_t CableSway_cell_bucket(int32_t x, int32_t y, int32_t z, uint32_t level, uint32_t mask);
void CableSway_reach_body(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi);
void CableSway_copy_state(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi);

// Support query, bundle cores, polyline helpers and weights.
CableSwaySupport CableSway_grid_nearest(const CableSwayContext* ctx, uint32_t own_cable, uint64_t point);
void CableSway_core_points_body(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi);
void CableSway_weight_body(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi);
uint64_t CableSway_nearest_point_index(const Curves* curves, uint64_t first, uint64_t end, const float q[3]);
uint64_t CableSway_nearest_point_local(const Curves* curves, uint64_t first, uint64_t end, uint64_t start,
                                       const float q[3]);
uint64_t CableSway_closest_on_polyline(const Curves* curves, uint64_t first, uint64_t end, uint64_t index,
                                       const float q[3], float* t, float* distance2);
uint8_t CableSway_lerp_point(CableSwayContext* ctx, uint64_t index, float t, uint64_t target);

}  // namespace brim

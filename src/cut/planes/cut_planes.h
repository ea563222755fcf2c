// The planar cut's option record and the keep intervals it reduces to: a
// unit cut normal, the cut positions along it, the gap at each cut and the
// sorted list of projection ranges that survive.
#pragma once

#include <cstdint>

#include "runtime/math/math.h"

namespace brim {

struct PlanarCutOptions {
  float origin[3];
  float rotation_deg[3];
  float normal[3];
  float gap;
  uint32_t count;
  float spacing;
  int32_t mode;  // 0 split, 1 keep below one plane, 2 gaps, 3 slabs; others split
  int32_t cap;
  float cap_tolerance;
  float epsilon;
  int32_t recompute_normals;
  int32_t relative;
  float position;
  int32_t centered;
  float jitter;
  float tilt;
  int32_t random_gap;
  float gap_min;
  float gap_max;
  int32_t gap_seed;
  int32_t fill_mode;
  int32_t cap_subdivisions;
  int32_t noise_kind;
  float noise_scale;
  float noise_amplitude;
  int32_t noise_mode;
  int32_t noise_octaves;
  float noise_param;
  int32_t noise_seed;
  float noise_axis_scale[3];
  float noise_shape_amount;
  int32_t noise_shape_mode;
  float noise_shape_softness;
  float noise_falloff;
};

// Writes the defaults (one relative, capped gap cut at the middle of the x
// range) and returns o.
PlanarCutOptions* PlanarCutOptions_init(PlanarCutOptions* o);

// The most cuts one run makes.
inline constexpr uint32_t kPlanarCutMaxCuts = 65536;

// One kept range of the projection axis. lo = -FLT_MAX / hi = FLT_MAX mean
// unbounded; cap_lo / cap_hi ask for a cap on that cut face; joined says
// lo meets the previous kept interval's hi within the epsilon.
struct CutInterval {
  float lo;
  float hi;
  uint8_t cap_lo;
  uint8_t cap_hi;
  uint8_t joined;
};

// The unit cut normal of the options (rotated by rotation_deg); (1, 0, 0)
// for a missing or vanishing normal.
Vec3 PlanarCut_plane_normal(const PlanarCutOptions* o);

// Projection value of cut j, jittered by a hash of j alone.
float PlanarCut_cut_position(float start, float spacing, uint32_t j, float jitter);

// How wide the gap (or slab) of cut j is, clamped at zero.
float PlanarCut_gap_width(const PlanarCutOptions* o, uint32_t j);

// Builds the kept intervals for cuts starting at `start` over a mesh whose
// projections span [min, max]. Returns their number (0 when nothing
// survives; *out still holds the block) or UINT64_MAX when the block cannot
// be allocated (*out null). The block comes from Heap_alloc; the caller
// frees it.
uint64_t PlanarCut_build_intervals(const PlanarCutOptions* o, float start, float min, float max, float epsilon,
                                   CutInterval** out);

// Normal n of cut j tilted by up to tilt x 90 degrees about a hashed axis;
// n itself for a tilt that is not finite or not above 0.
Vec3 PlanarCut_tilt_normal(Vec3 n, uint32_t j, float tilt);

// Hash inputs shared by the parallel and the scattered cuts.
uint64_t PlanarCut_jitter_key(uint32_t j);
uint64_t PlanarCut_gap_key(int32_t gap_seed, uint32_t j);

}  // namespace brim

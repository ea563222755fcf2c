// Noise displacement of mesh and curve points: every point moves either
// along its normal by one shaped noise value, or by three decorrelated
// noise channels, one per axis. The noise itself is the runtime's basis
// and fractal sum (runtime/math/noise.h), taken in a domain that may be
// scaled per axis, flattened along one axis and warped.
//
// Every entry moves points in place and returns nothing: bad or empty input
// changes nothing. Moving the points of a Geometry always releases its
// stored normals (they describe the old surface, and no entry recomputes
// them) and its position-keyed spatial indexes; faces, other channels and
// attributes stay. The point loop runs on the pool; results do not depend on
// the worker count. The caller holds the target exclusively during a call.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"
#include "geometry/record/geometry.h"

namespace brim {

// Everything Noise_apply reads besides the points.
struct NoiseApplyParams {
  int32_t kind;       // basis kind; clamped to 0..18
  int32_t seed;
  float frequency;    // of the first octave; negative means 0
  float amplitude;    // sign kept; |amplitude| <= 1e-12 moves nothing
  int32_t octaves;    // below 1 means 1
  float warp;         // domain warp strength; |warp| <= 1e-12 is off
  int32_t drop_axis;  // 1 z, 2 y, 3 x read as 0 in the noise domain; other values none
  int32_t along_normals;  // non-zero: one channel along the owner's point normals
  float scale_x, scale_y, scale_z;  // the domain is the point divided by max(|scale|, 1e-6)
  float limit;        // shaping: off when |limit| <= 1e-12
  float softness;
  int32_t shaping_mode;  // 1 threshold, anything else soft clamp
  const FloatArray* weights;    // per point factor of the displacement, or null
  const FloatArray* sizes;      // per point divisor of the domain point, or null
  const IntArray* selection;    // point indices to move, or null for all
};

// Defaults of every field: kind 0, seed 0, frequency 1, amplitude 1, one
// octave, no warp, no dropped axis, three channels, scale 1, no shaping,
// no weights, sizes or selection.
void NoiseApplyParams_init(NoiseApplyParams* p);

// Moves the target points. owner, when given, is the Geometry the points
// belong to: it supplies the normals for displacement along normals (its
// stored per-point normals, else freshly computed ones; when none fit, the
// call falls back to three channels) and loses its normal channel. weights
// and sizes are used only when their length equals the point count. A
// selection as long as the point count means every point; otherwise its
// entries below the point count are moved once each, duplicates and
// out-of-range entries ignored, and one without any such entry moves
// nothing. BRIM_NOISE_PROFILE (looked up on each call, any value) prints a
// lattice and an apply timing line to standard error.
void Noise_apply(Geometry* owner, VectorArray* target, const NoiseApplyParams& params);

// The Geometry operation: three channels over every point, scale 1, no
// shaping.
void Noise_geometry(Geometry* g, int32_t kind, int32_t seed, float frequency, float amplitude, int32_t octaves,
                    float warp);

// A curve set's positions, never along normals (curves carry no owner).
void Noise_apply_curves(Curves* curves, int32_t kind, int32_t seed, float frequency, float amplitude,
                        int32_t octaves, float warp, int32_t drop_axis, float scale_x, float scale_y, float scale_z,
                        float limit, float softness, int32_t shaping_mode, const FloatArray* weights,
                        const FloatArray* sizes, const IntArray* selection);

// A Geometry's points with every parameter passed through.
void Noise_apply_owned(Geometry* g, int32_t kind, int32_t seed, float frequency, float amplitude, int32_t octaves,
                       float warp, int32_t drop_axis, int32_t along_normals, float scale_x, float scale_y,
                       float scale_z, float limit, float softness, int32_t shaping_mode, const FloatArray* weights,
                       const FloatArray* sizes, const IntArray* selection);

// Which points a selection names, for n points: -1 none (nothing to move),
// 0 all of them (out untouched), 1 out holds the distinct indices below n
// in ascending order. A null selection is all points; an empty one none.
int Noise_prepare_selection(const IntArray* selection, uint64_t n, IntArray* out);

}  // namespace brim

// Geometric pieces the cable generators build cables from: a span hanging
// between two points with a given length, the outline a cable follows
// round a base curve that other cables already lie on, the direction across
// a base curve, a seeded jitter, the generators' value noise and a partial
// polyline smoothing. All pure; the outline's optional cache belongs to the
// caller.
#pragma once

#include <cstdint>

#include "cables/sources/cable_sources.h"

namespace brim {

// A hanging span: mode 0 straight, 1 catenary, 2 vertical drop.
struct CableSpan {
  int32_t mode;
  float start[3];
  float end[3];
  float across[3];  // catenary: level unit direction from start to end
  float up[3];
  float length;     // the arc length: the chord when straight
  float a;          // catenary parameter
  float x0;         // level offset of the lowest point from start
  float sinh0;      // sinh(-x0 / a)
  float cosh0;      // cosh(-x0 / a)
  float drop;       // vertical drop: depth below start
};

// A span of `length` (at least the chord) between the points, hanging
// against the unit `up`; straight within 1.0005 chords.
void CableSpan_init(CableSpan* span, const float start[3], const float end[3], float length, const float up[3]);
// Position and unit direction of travel at arc length s (clamped to the span).
void CableSpan_point(const CableSpan* span, float s, float out[3]);
void CableSpan_tangent(const CableSpan* span, float s, float out[3]);

// Unit vector across the frame's tangent, turned by `sign` from the part of
// `direction` across it; from `fallback` when `direction` runs along it.
void CableBuilder_side_direction(const CableSample* frame, const float direction[3], float sign,
                                 const float fallback[3], float out[3]);

inline constexpr int kCableOutlineSamples = 41;  // 40 sides, the first repeated

// The outline of one cable round one base curve place, kept between calls.
struct CableWrapOutlineCache {
  int32_t valid;
  float key;  // base-curve position the outline was built at
  float u[kCableOutlineSamples];       // along the frame normal
  float v[kCableOutlineSamples];       // along the frame binormal
  float length[kCableOutlineSamples];  // cumulative, the first 0
  int32_t owner[kCableOutlineSamples]; // neighbour forming the sample, -1 the base circle
};

// The point at `angle` on the outline a cable of `radius` follows round the
// base curve at `frame` (its radius the base radius) past the neighbouring
// cables (source indices and positions along them; positions are refined
// in place). Returns -1 on the base circle (out_angle its angle), the
// neighbour's list index j when on neighbour j (out_position, out_angle on
// its curve), or -2 between two owners (out_angle unset).
int32_t CableBuilder_wrap_outline_point(const CableSources* sources, const CableSample* frame, float angle,
                                        float radius, const uint32_t* neighbour_sources,
                                        float* neighbour_positions, uint32_t neighbour_count, float blend,
                                        float out_point[3], float out_direction[3], float* out_position,
                                        float* out_angle, CableWrapOutlineCache* cache, float key);

// A seeded value in (-0.9, 0.9) × amount; 0 when amount is not above 0.
float CableBuilder_jitter(uint32_t seed, uint64_t index, uint64_t stream, float amount);
// The generators' two-octave value noise at x, in [-1, 1).
float CableBuilder_value_noise(uint64_t seed, uint64_t salt, float x);

// Smooths points first+1 .. last-1 `passes` times; first and last stay.
void CableBuilder_smooth_polyline(float* x, float* y, float* z, uint32_t first, uint32_t last, uint32_t passes);

}  // namespace brim

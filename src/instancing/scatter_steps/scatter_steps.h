// The steps every scatter of the instancing area shares: the seeded random
// stream, the rotation that stands an instance on a normal (scalar, and
// eight lanes at a time), writing one placement, giving instances objects,
// the stratified grid inside a triangle, and the caller's scatter options.
//
// Nothing here allocates except Instancing_assign_objects (the object
// table); every function may run on any thread, on records the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "instancing/records/instancing_records.h"
#include "runtime/hash/hash.h"
#include "runtime/math/math.h"
#include "spatial/sampler/sampler.h"

namespace brim {

// ------------------------------------------------------------ random stream
// A SplitMix64 stream: draw k of a stream started at s is
// SplitMix64_at(s, k), k counted from 1.

// The start state of a 32-bit seed: zero-extended, 0 replaced by 1.
inline uint64_t Scatter_stream_start(uint32_t seed) { return seed == 0 ? 1 : seed; }
// The top 23 bits of a draw as the mantissa of a float in [1, 2), minus 1:
// a value in [0, 1) on a 2^-23 lattice.
inline float Scatter_unit(uint64_t draw) {
  return static_cast<float>(draw >> 41) * (1.0f / 8388608.0f);
}
// The next draw of the stream as a unit value.
inline float Scatter_next_unit(uint64_t* state) { return Scatter_unit(SplitMix64_next(state)); }

// ------------------------------------------------------------ rotations
// Euler angles in degrees (R = Ry(y) Rx(x) Rz(z)) of the rotation taking
// local +Y to the normal and turning local +Z towards up (the reference
// projected onto the normal's plane). A zero normal gives (0, 0, 0); a zero
// up counts as +Y; near-parallel normal and up lean +Z towards +Z, or +X
// near the Z axis. This scalar step is the definition.
Vec3 Euler_from_normal(Vec3 normal, Vec3 up);
// The reference Euler_from_normal turns towards for `up`: up made unit, or
// +Y when that leaves nothing.
Vec3 Euler_up_or_y(Vec3 up);
// Euler_from_normal(normal, up) with u = Euler_up_or_y(up) worked out once
// by the caller for many normals; the same bits.
Vec3 Euler_from_normal_up(Vec3 normal, Vec3 u);

// Euler_from_normal of eight normals (structure of arrays) against one up,
// in eight-wide single precision with Atan_x8; equal to the scalar step to
// rounding. A block with a degenerate lane (a normal whose squared length
// is outside [1e-12, 1e30), an axis collapsing below a squared length of
// 1e-12, an arctangent of two zeros, the gimbal case) is computed by the
// scalar step instead. Returns 1 when the vector
// form was used, 0 for the fallback.
int Euler_from_normal_x8(const float nx[8], const float ny[8], const float nz[8], Vec3 up, float ex[8],
                         float ey[8], float ez[8]);

// atan of eight values (radians) by a single-precision minimax polynomial,
// within a few ulp of atanf; any NaN or infinite lane sends all eight
// through atanf.
void Atan_x8(const float x[8], float out[8]);

// ------------------------------------------------------------ placements
// Writes placement `index` (no bounds check): the normal is normalised in
// place ((0, 1, 0) when its squared length is at most 1e-20), the rotation
// is the Euler_from_normal angles times align clamped to [0, 1], the scale
// uniform, the enable bit set. Touches no revision. Returns 1.
int Points_place(PointsRecord* points, uint64_t index, Vec3 position, Vec3* normal, Vec3 up, float align,
                 float scale);

// The table becomes the pairs (weight 1 each) and instance i takes entry
// (draw i + 1 of the stream started at Scatter_stream_start(seed)) modulo
// pair_count. 0 for null records or pairs, no pairs, a table that cannot be
// made, or source indices not sized to the count. Revisions are the
// caller's.
int Instancing_assign_objects(Instancing* instancing, const ObjectPair* pairs, uint64_t pair_count, uint32_t seed);

// One placement at the centroid of each of the n^2 sub-triangles of (a, b,
// c), row by row, the upward one of each cell before the downward one, the
// normal interpolated from the corner normals. With keep < 1 and a stream,
// a candidate survives when its unit draw is at most keep (one draw each);
// survivors are written while *placed is below limit, and *placed counts
// every survivor. n <= 0 does nothing. Returns 1.
int Points_place_triangle_grid(PointsRecord* points, uint64_t* placed, uint64_t limit, Vec3 a, Vec3 b, Vec3 c,
                               Vec3 na, Vec3 nb, Vec3 nc, Vec3 up, float align, float scale, int32_t n, float keep,
                               uint64_t* stream);

// ------------------------------------------------------------ growing records
// Capacity for `need` placements in a record being filled: its count grows
// from 16 by doubling (past 250,000,000 straight to kInstancingMaxCount);
// a count already holding need is kept. 0 when need exceeds
// kInstancingMaxCount or the resize fails.
int Instancing_grow_placements(Instancing* instancing, uint64_t need);

// ------------------------------------------------------------ surface attributes
// The surface scatter tags each instance with its spot on the surface; the
// terrain deposit reads the tags back. Stored names: never change them.
inline constexpr const char* kScatterTriangleAttribute = "__brim_vevuvez_triangle";
inline constexpr const char* kScatterPositionAttribute = "__brim_vevuvez_position";
inline constexpr const char* kScatterSignatureAttribute = "__brim_vevuvez_signature";

// ------------------------------------------------------------ options
// The caller's scatter options (152 bytes, little-endian; the layout is
// the exported interface's). Pointers are borrowed for the call.
struct ScatterOptions {
  float density;             // sampler density, about 100 x 100000^density samples
  uint32_t max_count;        // sample budget; 0: the sampler's
  int32_t attempts;          // candidates per filter cell; <= 0 means 10
  uint32_t seed;             // sampler seed; objects use seed + 17
  float radius;              // > 0: explicit radius replacing the density
  float scale;               // instance scale (weight mode 1: radius factor)
  float align;               // how far instances turn to the normal, [0, 1]
  float up[3];               // the direction +Z leans towards
  uint32_t weight_mode;      // 0 none, 1 variable radius, 2 vertex weights, ...
  float min_radius;          // variable radius, variation < 0
  float max_radius;
  float sampler_setting;     // passed to the sampler as it is
  int32_t radius_levels;     // variable radius, variation < 0
  float level_spacing;       // variable radius, variation < 0
  const FloatArray* weights;  // one per surface point, or null
  float spacing_adjust;      // spacing times max(0.05, 1 + value)
  float weight_strength;     // [0, 1]; <= 0 switches weighting off
  float weight_contrast;     // exponent on the normalised weights
  float variation;           // >= 0: radius spread 8^variation
  uint32_t uv_subdivisions;  // the UV scatter's
  uint32_t pad0;
  const VectorArray* proximity_points;
  float proximity_falloff;
  uint32_t pad1;
  const Curves* clip_curve;
  const ClipShape* clip_curves;  // {curves, flag} entries
  uint32_t clip_curve_count;
  uint32_t pad2;
  const ProximityObject* proximity_sources;  // {points, curves, weight} entries
  uint32_t proximity_source_count;
  uint32_t remap_weights;
};
static_assert(sizeof(ScatterOptions) == 152);
static_assert(offsetof(ScatterOptions, seed) == 12);
static_assert(offsetof(ScatterOptions, up) == 28);
static_assert(offsetof(ScatterOptions, weight_mode) == 40);
static_assert(offsetof(ScatterOptions, weights) == 64);
static_assert(offsetof(ScatterOptions, spacing_adjust) == 72);
static_assert(offsetof(ScatterOptions, variation) == 84);
static_assert(offsetof(ScatterOptions, uv_subdivisions) == 88);
static_assert(offsetof(ScatterOptions, proximity_points) == 96);
static_assert(offsetof(ScatterOptions, proximity_falloff) == 104);
static_assert(offsetof(ScatterOptions, clip_curve) == 112);
static_assert(offsetof(ScatterOptions, clip_curves) == 120);
static_assert(offsetof(ScatterOptions, clip_curve_count) == 128);
static_assert(offsetof(ScatterOptions, proximity_sources) == 136);
static_assert(offsetof(ScatterOptions, proximity_source_count) == 144);
static_assert(offsetof(ScatterOptions, remap_weights) == 148);
static_assert(sizeof(ClipShape) == 16 && sizeof(ProximityObject) == 24, "the caller's list entries");

// Zeroes the record and sets the defaults; null is ignored.
void ScatterOptions_init(ScatterOptions* options);

}  // namespace brim

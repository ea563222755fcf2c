// Colour: per-point colours of a Geometry painted from scalar or direction
// fields, the colour maps that turn scalars into colours, and the small
// per-point kernels the colour operations share (blending, falloff curves,
// neighbour smoothing, point shells).
//
// Every field routine resizes `out` to one value per point (or empties it
// when there is nothing to say) and never touches the colour channel; the
// MeshOps_color_by_* routines compute a field and hand it to
// MeshOps_colorize_scalars (or MeshOps_colorize_vectors). A null Geometry
// is ignored everywhere. Results do not depend on the worker count.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/math/math.h"

namespace brim {

// ------------------------------------------------------------ kernels

// One channel of the blend modes 0..9 (normal, multiply, screen, overlay,
// soft light, hard light, dodge, burn, darken, lighten); other modes are
// normal. Burn is not clamped below 0.
float MeshOps_blend_channel(float base, float blend, int32_t mode);
float MeshOps_soft_light(float a, float b);
Vec3 MeshOps_blend_mode(Vec3 base, Vec3 blend, int32_t mode);
// The blended colour mixed over the base by opacity (clamped to 0..1).
Vec3 MeshOps_blend_color(Vec3 base, Vec3 blend, int32_t mode, float opacity);

// Falloff of x in 0..1 (clamped; NaN gives 0): 0 (or other) linear,
// 1 cosine, 2 Gaussian, 3 circular, 4 quartic; then raised to
// 2^((0.5 - contrast) x 4), so contrast 0.5 keeps the curve. Always in 0..1.
float MeshOps_falloff(float x, int32_t type, float contrast);

// Per-point falloff value from a nearest distance: 1 where `seed_mask` is
// set; 0 without a finite distance; otherwise the falloff of d / radius
// (a step at 0 for radius <= 1e-12), with values <= threshold made 0.
// Points without a nearest seed carry label -1. Runs over [0, n).
struct ProximityBodyContext {
  float* out;
  const int32_t* labels;      // nearest seed per point, -1 none
  const float* distances;     // null: 0
  const uint8_t* seed_mask;   // null: no seeds marked
  float radius;
  int32_t type;
  float contrast;
  float threshold;
};
void MeshOps_proximity_body(const ProximityBodyContext& c, uint64_t lo, uint64_t hi);

// Concavity and convexity shading of values in place over [lo, hi) (hi is
// held to count): v = clamp(v x scale, 0, 1), then the bias curve with
// `contrast` (held to 1e-4..0.9999) unless it is 0.5, then 1 - v when
// inverted.
struct ShadeValuesContext {
  float* values;
  float scale;
  float contrast;
  int32_t invert;
  uint64_t count;
};
void MeshOps_shade_values_body(const ShadeValuesContext& c, uint64_t lo, uint64_t hi);

// Shell id of each point (the shell of its first face), -1 for points
// without faces. 0 when there are no shells; `out` holds n entries.
[[nodiscard]] int32_t MeshOps_vertex_shell_ids(Geometry* g, int32_t* out, uint64_t n);

// `passes` rounds of averaging each value with its point neighbours
// (double-buffered). 1 without change for null/empty values, null
// topology or passes <= 0; 0 when the neighbour lists cannot be made.
[[nodiscard]] int32_t MeshOps_smooth_values(FloatArray* values, EdgeTopology* topology, int32_t passes);

// ------------------------------------------------------------ colour channel

// Colour-map record; a null pointer stands for {0, 0, 0, 1, 0, 1, 1}.
struct ColorMapOptions {
  int32_t colormap;
  int32_t srgb_to_linear;
  float in_min, in_max;
  float out_min, out_max;
  int32_t clamp;
};

// Makes the colour channel n per-point colours: kept when already so,
// averaged from per-corner colours (white for unused points), else white.
// 1 on success (and for null g or n = 0).
[[nodiscard]] int32_t MeshOps_ensure_point_colors(Geometry* g, uint64_t n);
// One scalar per point through the colour map. With a selection, only the
// listed points (below the point count) are written; the map still spans
// every scalar. Nothing happens for a scalar count other than the point count.
void MeshOps_colorize_scalars(Geometry* g, const FloatArray* scalars, const ColorMapOptions* options,
                              const IntArray* selection);
// Colours from directions: mode 1 |v|, 2 clamp(v), else v/2 + 1/2, after
// normalising (a zero vector reads as +y).
void MeshOps_colorize_vectors(Geometry* g, const VectorArray* directions, uint32_t mode, const IntArray* selection);
// Source 0 luminance, 1 R, 2 G, 3 B of the current colours, through the map.
void MeshOps_apply_colormap(Geometry* g, int32_t colormap, int32_t srgb_to_linear, int32_t source, float in_min,
                            float in_max, float out_min, float out_max, int32_t clamp, const IntArray* selection);

// ------------------------------------------------------------ colour edits
// In-place edits of the per-point colours. Each first makes the channel per
// point (MeshOps_ensure_point_colors) and then edits every point, or with a
// list each entry below the point count in list order: a repeated entry is
// edited again, an empty list edits nothing. "Clamped" means into 0..1.

// The given colour, clamped.
void MeshOps_set_colors(Geometry* g, Vec3 rgb, const IntArray* points);
// c + amount, clamped.
void MeshOps_adjust_brightness(Geometry* g, float amount, const IntArray* points);
// (c - 0.5) x factor + 0.5, clamped.
void MeshOps_adjust_contrast(Geometry* g, float factor, const IntArray* points);
// (c - L) x factor + L, clamped, L the colour's luminance before the edit.
void MeshOps_adjust_saturation(Geometry* g, float factor, const IntArray* points);
// lo where c < lo, else at most hi (per channel; lo above hi is allowed).
void MeshOps_clamp_colors(Geometry* g, Vec3 lo, Vec3 hi, const IntArray* points);
// (high - low) x c + low, not clamped.
void MeshOps_interpolate_colors(Geometry* g, Vec3 low, Vec3 high, const IntArray* points);
// c from in_low..in_high onto out_low..out_high, extrapolating, then
// clamped; an empty input range reads as in_low.
void MeshOps_remap_colors(Geometry* g, Vec3 in_low, Vec3 in_high, Vec3 out_low, Vec3 out_high,
                          const IntArray* points);
// MeshOps_blend_color of each colour with rgb; mode held to 0..9.
void MeshOps_blend_colors(Geometry* g, Vec3 rgb, int32_t mode, float opacity, const IntArray* points);
// Frees the channel.
void MeshOps_clear_colors(Geometry* g);
// Copies one colour per point into the channel (a per-corner channel is
// replaced, not averaged). 0 without change when the length is not the
// point count, there are no points, or memory runs out.
[[nodiscard]] int32_t MeshOps_set_vertex_colors(Geometry* g, const VectorArray* colors);
// A copy of the per-point colours; black for each point when the channel
// is missing or per corner. `out` is emptied when memory runs out.
void MeshOps_copy_vertex_colors(VectorArray* out, const Geometry* g);

// ------------------------------------------------------------ random colours

// Hue in turns (wrapped into 0..1), saturation and value clamped to 0..1.
Vec3 Color_hsv_to_rgb(float hue, float saturation, float value);
// The colour of point `index` under `seed`: about one in eight a
// near-white, the rest saturated near one of six hues. A pure function of
// the two numbers.
Vec3 MeshOps_random_hsv_color(uint64_t index, uint64_t seed);
// Writes MeshOps_random_hsv_color of each point of [lo, hi) into r, g, b
// (hi is held to count).
struct RandomHsvContext {
  uint64_t seed;
  float* r;
  float* g;
  float* b;
  uint64_t count;
};
void MeshOps_random_hsv_body(const RandomHsvContext& c, uint64_t lo, uint64_t hi);
// Every point (the channel re-created per point, per-corner colours
// dropped) or each listed point below the point count gets its colour. No
// points: the channel is freed.
void MeshOps_random_hsv_colors(Geometry* g, uint64_t seed, const IntArray* points);

// ------------------------------------------------------------ simple fields

// Colours the points from a field with colour map 5 over the input range
// 0..1 (-1..1 when signed_range), then frees the field. An empty field
// leaves the colours as they are.
void MeshOps_color_by_field(Geometry* g, FloatArray* field, int32_t signed_range, const IntArray* selection);

struct HeightOptions {
  float direction[3];
  int32_t normalize;
};
FloatArray* MeshOps_height(FloatArray* out, const Geometry* g, const HeightOptions* o);
// Mode 1: distance to the centre; else the coordinate on the axis.
void MeshOps_position_field(FloatArray* out, const Geometry* g, int32_t mode, int32_t axis, const float centre[3]);
// Mode 1: normal . unit direction; else the normal's component on the axis.
// Empty when the normals do not match the points.
void MeshOps_normal_field(FloatArray* out, const Geometry* g, int32_t mode, int32_t axis, const float direction[3]);
// Unit normal . unit direction (0 for a zero normal).
void MeshOps_slope_field(FloatArray* out, const Geometry* g, const float direction[3]);

struct NoiseFieldOptions {
  int32_t type;
  int32_t seed;
  float frequency;
  float amplitude;
  int32_t octaves;
  float warp;
  int32_t space;  // 1: per-point UVs when present, else positions
};
FloatArray* MeshOps_noise_field(FloatArray* out, const Geometry* g, const NoiseFieldOptions* o);

struct ProximityOptions {
  float radius;     // <= 0: a tenth of the bounds diagonal
  int32_t falloff;  // 0..4, 5 or more reads as 2
  float shape;      // contrast of the falloff, clamped to 0..1
  int32_t per_shell;
  float cutoff;     // <= 0: 1e-4
};
FloatArray* MeshOps_proximity(FloatArray* out, Geometry* g, const IntArray* seeds, const ProximityOptions* o);

struct NoisepointsFieldOptions {
  float radius;          // sample spacing; <= 1e-9: from the density
  float density;         // 0..1
  int32_t sample_limit;  // 0: 250,000
  int32_t seed;
  int32_t falloff;       // 0..4, 5 or more reads as 2
  float shape;
  float spot_scale;      // <= 0: 1
  float cutoff;          // <= 0: 1e-4
};
// Falloff around the nearest blue-noise sample of every point, with spots
// the samples' radius times spot_scale. Resets and marks the sampler's
// process-wide profile.
FloatArray* MeshOps_noisepoints_field(FloatArray* out, const Geometry* g, const NoisepointsFieldOptions* o);

// ------------------------------------------------------------ curvature

struct CurvatureOptions {
  float scale;        // <= 0: 1
  int32_t absolute;   // unsigned umbrella measure, no normals
  int32_t method;     // 1 angle defect, else umbrella measure
  int32_t mapping;    // 0 raw, 1 clamped to -1..1, 2 normalised to 0..1 with the bias curve
  int32_t smooth_iterations;  // 1..32, others 0
  float threshold;    // dead zone on |value|
  float bias;         // in (0, 1), else 0.5
  int32_t invert;
};
struct CavityOptions {
  float scale;
  int32_t method;
  int32_t smooth_iterations;
  float threshold;
  float bias;
  int32_t invert;
};
// One third of a polygon's fan area: the share each corner point takes.
float MeshOps_face_third_area(const Geometry* g, uint32_t face);
// Signed umbrella values are negative on domes, positive in pits; the angle
// defect is (2 pi - angle sum) / (third of the faces' area). Empty when the
// normals or the topology cannot be had.
FloatArray* MeshOps_curvature(FloatArray* out, Geometry* g, const CurvatureOptions* o);
// concave 1: the pit side, 0: the dome side, each scaled so its largest
// value is 1.
FloatArray* MeshOps_cavity(FloatArray* out, Geometry* g, const CavityOptions* o, int32_t concave);

// ------------------------------------------------------------ ray fields

struct AmbientOcclusionOptions {
  int32_t samples;
  float max_distance;
  float bias;
  int32_t seed;
  int32_t invert;
};
struct ThicknessOptions {
  float max_distance;
  float bias;
  int32_t samples;
  float cone_angle;  // degrees
  int32_t seed;
  float exponent;
  int32_t both_sides;
  int32_t invert;
};
// `samples` stratified cosine-weighted directions around +z from the seed's
// SplitMix64 stream (seed 0 reads as 1). 1, or 0 with nothing kept.
[[nodiscard]] int32_t MeshOps_hemisphere_directions(uint32_t n, uint32_t seed, FloatArray* x, FloatArray* y,
                                                    FloatArray* z);
// Directions uniform in solid angle within `angle` degrees (held to
// 0..89.9) of +z.
[[nodiscard]] int32_t MeshOps_cone_directions(uint32_t n, uint32_t seed, float angle, FloatArray* x, FloatArray* y,
                                              FloatArray* z);
void MeshOps_tangent_frame(Vec3 normal, Vec3* tangent, Vec3* bitangent);
// One thickness ray per point of [lo, hi), written at the point's index:
// from bias inside the surface straight in along the unit normal, or from
// bias outside straight out when `outward`. A normal shorter than 1e-6
// reads as +z.
struct ThicknessRaysContext {
  const float* px;
  const float* py;
  const float* pz;
  const VectorArray* normals;
  float bias;
  int32_t outward;
  VectorArray* origins;
  VectorArray* directions;
};
void MeshOps_thickness_rays_body(const ThicknessRaysContext& c, uint64_t lo, uint64_t hi);
FloatArray* MeshOps_ambient_occlusion(FloatArray* out, Geometry* g, const AmbientOcclusionOptions* o);
FloatArray* MeshOps_thickness(FloatArray* out, Geometry* g, const ThicknessOptions* o);
struct BentNormalOptions {
  int32_t samples;
  float max_distance;
  float bias;
  int32_t seed;
};
// The mean unblocked hemisphere direction per point, unit length; the
// point's normal where every ray is blocked or there is no tree.
VectorArray* MeshOps_bent_normals(VectorArray* out, Geometry* g, const BentNormalOptions* o);

}  // namespace brim

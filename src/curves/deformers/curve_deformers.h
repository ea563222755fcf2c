// In-place deformers of a curve set: the four axis deformers (bend, twist,
// taper, warp) over one frame of range, pivot and mirror sign; fractal
// noise and offset along the curve frames; relax and smooth; roll and bank
// on the roll channel.
//
// Every function runs on the caller's thread (noise fans its passes out on
// the pool) and takes the set alone. Point edits run between
// PointIdWeld_begin and PointIdWeld_apply, so points that share an id stay
// together; taper, roll and bank do not weld. Null sets are ignored.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

// ------------------------------------------------------------ axis frame

// The working range along the deformation axis as fractions of the box in
// use (their order does not matter, each held to [0, 1]); a non-zero clamp
// holds the range parameter t to [0, 1].
struct DeformRange {
  float start;
  float end;
  int32_t clamp;
};

// Component-wise extent of positions first..end-1; both zero when empty.
void Curves_range_bounds(const Curves* c, uint64_t first, uint64_t end, Vec3* min, Vec3* max);
// One amount per curve, all `amount`; with mirror, a curve with points
// whose box centre lies below reference along `axis` gets -amount. 0 only
// when the array cannot be sized.
int Curves_axis_amounts(const Curves* c, float amount, int32_t mirror, Vec3 reference, int32_t axis,
                        FloatArray* out);

// Axis arguments are read as unsigned and capped at 2. Angles in degrees.
// auto_pivot takes the centre of the box in use; per_curve deforms each
// curve inside its own box; mirror flips the amount for geometry below
// `reference` (bend along the direction axis, twist and taper along the
// first cross axis, warp along the displacement axis).
void Curves_bend_ex(Curves* c, int32_t bend_axis, int32_t direction_axis, float angle, DeformRange range, Vec3 pivot,
                    int32_t auto_pivot, int32_t per_curve, int32_t mirror, Vec3 reference);
// Turns the two cross axes about the axis line through the pivot, by
// t * angle.
void Curves_twist_ex(Curves* c, int32_t axis, float angle, DeformRange range, Vec3 pivot, int32_t auto_pivot,
                     int32_t per_curve, int32_t mirror, Vec3 reference);
// Scales the cross axes about the pivot from 1 to end_scale at t = 1. No
// welding; the arc-length cache is released before any point moves.
void Curves_taper_ex(Curves* c, int32_t axis, float end_scale, DeformRange range, Vec3 pivot, int32_t auto_pivot,
                     int32_t per_curve, int32_t mirror, Vec3 reference);
// Adds amplitude * sin(2 pi (frequency t + phase)) along displace_axis
// (which may be the axis itself). The pivot has no effect.
void Curves_warp_ex(Curves* c, int32_t axis, int32_t displace_axis, float amplitude, float frequency, float phase,
                    DeformRange range, Vec3 pivot, int32_t auto_pivot, int32_t per_curve, int32_t mirror,
                    Vec3 reference);

// ------------------------------------------------------------ noise, offset

// What one noise call asks of the displacement service.
struct CurvesNoiseOptions {
  int32_t kind;
  int32_t seed;
  float frequency;
  float amplitude;
  int32_t octaves;
  float warp;
  int32_t drop_axis;     // 0 none, 1 z, 2 y, 3 x
  int32_t tangent_free;  // 1: the displacement loses its part along the curve
  float scale[3];
  float limit;
  float softness;
  int32_t shaping_mode;
  int32_t octave_limit;  // 1: octaves limited by the mean point spacing
  const FloatArray* weights;
  const FloatArray* sizes;
};

// Mean length of all segments (closing ones of closed curves above two
// points included), summed in double; 0 without segments.
float Curves_mean_segment_length(const Curves* c);
// The export's options (no dropped axis, tangent-free, unit scales, octave
// limit on), then Curves_noise_apply.
void Curves_noise(Curves* c, int32_t kind, int32_t seed, float frequency, float amplitude, int32_t octaves,
                  float warp);
// Noise with the detail limited to what six mean spacings carry (blending
// towards one more octave where a fraction of it fits). Nothing for
// |amplitude| <= 1e-12, no curve or no point.
void Curves_noise_apply(Curves* c, const CurvesNoiseOptions* o);
// Every point moves `distance` along its curve's carried normal (first
// normal from `up`). Points of one-point curves have no frame and stay.
// Nothing at all for |distance| < 1e-9.
void Curves_offset(Curves* c, float distance, Vec3 up);

// ------------------------------------------------------------ relax, smooth

// 2 x iterations Jacobi passes of neighbour averaging; pass k uses
// min(s, 0.5) when even and s - 0.5 when odd (s the strength held to
// [0, 1]); passes of factor <= 0 are skipped. Open ends move towards their
// one neighbour; ids are welded after every pass. Nothing for no points,
// iterations <= 0 or a strength that is not finite.
void Curves_relax(Curves* c, int32_t iterations, float strength);
// Curves_relax at half the strength.
void Curves_smooth(Curves* c, int32_t iterations, float strength);

// ------------------------------------------------------------ roll, bank

// Blends the roll channel towards angle (degrees), or adds blend * angle
// when additive, and turns each curve rigidly about its chord by
// blend * angle; a curve without a usable chord (two points, or ends
// closer than the chord's unit length allows) turns about an axis made
// from its first point. No welding, no cache released.
void Curves_roll(Curves* c, float angle, float blend, int32_t additive);
// Roll from each point's turn about +y (a full reversal gives angle),
// smoothed `passes` times (rounded) along the curve and blended in.
void Curves_bank(Curves* c, float angle, float passes, float blend);

}  // namespace brim

// Arc-length queries of a curve set: the cumulative lengths behind its
// `arc_length_cache`, locating a distance along one curve, sampling every
// point channel there, sampling or taking the tangent along all curves laid
// end to end, and the inverse: the distance along the set of the closest
// location to a point.
//
// The cache is built on first use and stored in the set, so the first query
// writes the set: a caller that samples from a parallel loop calls
// Curves_arc_length_cache once before the loop, and the bodies only read.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

// Below this a length or squared length counts as zero.
inline constexpr float kCurvesLengthEpsilon = 1e-20f;

// Every channel of a curve set at one location.
struct CurvePointSample {
  float position[3];
  float radius;
  float roll;
  float normal[3];
  float color[3];
};

// The default sample: origin, radius 1, roll 0, no normal, white.
CurvePointSample CurvePointSample_default();

// Fills a zeroed cache for c: per curve its first point, count, flag and
// cumulative lengths (a closed curve has one more, back to its first
// point), and the running totals over the curves. 1 when built; 0 when
// memory was refused, the cache left empty (no curves, total 0).
int ArcLengthCache_build(ArcLengthCache* cache, const Curves* c);
// The set's cache, built and stored on first use; null for a null set or
// when the cache cannot be built (nothing is stored then).
ArcLengthCache* Curves_arc_length_cache(Curves* c);

// The points i0, i1 (indices into the positions) and the fraction t in
// [0, 1] between them at arc length s along curve i: clamped on an open
// curve, wrapped on a closed one. 0 when i is no curve of the cache or the
// curve has no points or no lengths.
int ArcLengthCache_locate(const ArcLengthCache* cache, uint64_t i, float s, uint64_t* i0, uint64_t* i1, float* t);

// Every channel at arc length s along curve i, interpolated between the
// two points around it (a channel too short for a point gives its
// default). The default sample and 0 when nothing can be located.
int Curves_sample_curve(const Curves* c, const ArcLengthCache* cache, uint64_t i, float s, CurvePointSample* out);
// The sample at arc length x along all curves end to end (x a fraction of
// the total when normalized). 0 when the total is zero.
int Curves_sample_global(const Curves* c, const ArcLengthCache* cache, float x, int normalized, CurvePointSample* out);
// Curves_sample_curve through the set's own cache (built when missing).
void Curves_sample_at(Curves* c, uint64_t i, float s, CurvePointSample* out);

// Position at x along all curves; point 0 for a set of zero length, the
// origin without points or curves.
Vec3 Curves_point_at(Curves* c, float x, int normalized);
// Unit direction of the segment holding x along all curves; (0, 0, 1) when
// there is none.
Vec3 Curves_tangent_at(Curves* c, float x, int normalized);
Vec3 Curves_tangent_global(const Curves* c, const ArcLengthCache* cache, float x, int normalized);
// Sum of all curve lengths; 0 for null or when the cache cannot be built.
float Curves_total_length(Curves* c);
// Arc length along all curves of the closest location to p (the first
// segment in order wins ties); a fraction of the total clamped to [0, 1]
// when normalized. 0 without points, curves or length.
float Curves_param_of_point(Curves* c, Vec3 p, int normalized);

}  // namespace brim

// How much curves bend and how many points they need: a bend value per
// point (0 straight on, 1 turning back), simplification that keeps the
// points bending or standing off enough, and Ramer-Douglas-Peucker
// reduction. Both simplifications build a new set from a subset of the
// source points with their channels, attributes and ids.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

struct CurvesCurvatureOptions {
  float strength;            // multiplies the turn before the remap; <= 0 means 1
  int32_t smooth_iterations; // neighbour-averaging passes; < 0 means 0
  float bias;                // Bias_curve remap; <= 0 means 0.5 (none)
};

// One bend value in [0, 1] per point into out (sized to the point count,
// zeros where a curve has two points or fewer and at open ends). Null
// options count as {1, 0, 0.5}. 0 when out cannot be sized.
int Curves_curvature(FloatArray* out, const Curves* source, const CurvesCurvatureOptions* options);

// Keeps the ends of open curves, the points whose bend reaches
// curvature_threshold and those at least distance_threshold off the
// segment between their source neighbours (each test only when its
// threshold is positive). A curve left too short keeps its ends (open) or
// all its points (closed). Neither threshold positive: a copy. Clears out.
void Curves_simplify(const Curves* source, float curvature_threshold, float distance_threshold, Curves* out);

// Ramer-Douglas-Peucker per curve: a point stays when it lies more than
// tolerance off the chord of the range it splits. A closed curve is reduced
// as the open chain of its points and kept whole when that leaves two or
// fewer. tolerance <= 0 (or NaN): a copy. Clears out.
void Curves_simplify_rdp(const Curves* source, float tolerance, Curves* out);

// Pending ranges of an RDP run and its point marks, grown as a chain needs.
struct RdpScratch {
  uint64_t* ranges;  // pairs (start, end)
  uint64_t range_capacity;
  uint8_t* marks;
  uint64_t mark_capacity;
};
void RdpScratch_free(RdpScratch* s);

// The reduction of the chain of `count` points from `first`: the kept local
// indices, rising, into keep (room for count), their number in *kept. A
// point is kept when its squared distance to the chord exceeds tau; the
// first of equal distances wins. 0 when the scratch cannot grow.
int Curves_rdp_keep(const VectorArray* positions, uint64_t first, uint64_t count, float tau, uint32_t* keep,
                    uint64_t* kept, RdpScratch* scratch);

// Squared distance from p to the segment a..b (to a for a degenerate one,
// |b - a|^2 <= 1e-20). Inline: the reductions call it once per point and
// range.
inline float Segment_point_distance_sq(Vec3 p, Vec3 a, Vec3 b) {
  const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  const float px = p.x - a.x, py = p.y - a.y, pz = p.z - a.z;
  const float l = dx * dx + dy * dy + dz * dz;
  if (l <= 1e-20f) return px * px + py * py + pz * pz;
  float t = (px * dx + py * dy + pz * dz) / l;
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  const float ex = p.x - (a.x + dx * t), ey = p.y - (a.y + dy * t), ez = p.z - (a.z + dz * t);
  return ex * ex + ey * ey + ez * ez;
}

}  // namespace brim

// Merge: a curve set turned into a curve network. Points within a
// tolerance become one shared point, curves that cross within it get a
// shared point inserted at the crossing, and every curve is cut where it
// meets another. Curves are never joined end to end: each result curve is
// a run of consecutive points of one source curve, and the ids of the
// result's points tell which of them are one network node.
//
// Caller's thread; only the two k-d radius searches use the pool.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

// Closest points of segments p0->p1 and q0->q1 at p0 + s (p1 - p0) and
// q0 + t (q1 - q0). found is 0 for a degenerate or parallel pair, or when
// s or t lies outside [0.001, 0.999] (a touch at a segment's end is no
// crossing); gap2 is then unset.
struct SegmentClosest {
  int found;
  float s;
  float t;
  double gap2;
};
SegmentClosest Segment_closest_params(Vec3 p0, Vec3 p1, Vec3 q0, Vec3 q1);

// The network of `source` in `out` (cleared first; nothing for a null
// out). The tolerance is absolute; a value not above 0, infinite or NaN is
// 0, where only points at a squared distance of 1e-24 or less merge and
// crossings need a squared gap of 1e-12 or less. Every result point has
// an id; merged points and the two inserted points of a crossing share
// one id and one position (the mean of theirs). Point and curve
// attributes follow their source elements; stored frames are dropped.
// 1 with the network in out (or an unchanged copy of source when the walk
// left no point; nothing to do for null or empty input). When memory runs
// out anywhere, out is an unchanged copy of source and the result is 0, or
// -1 with out empty when that copy cannot be made either.
int Curves_merge(const Curves* source, float tolerance, Curves* out);

}  // namespace brim

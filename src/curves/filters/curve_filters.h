// Point selections of a curve set as one bit per point: by the angle the
// curve turns through at a point, the end points of open curves, and the
// number of polyline neighbours (summed over points that share an id). The
// set is only read.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

// How a point's value meets the threshold: 0 equal, 1 not equal (also for
// NaN), 2 greater, 3 less, 4 at least, 5 at most. Apart from 1, NaN
// selects nothing.
int CurveFilter_compare(double value, double threshold, int32_t mode);

// Sets below this many curves are filtered on the calling thread.
inline constexpr uint64_t kCurveFilterParallelCurves = 4096;
inline constexpr uint64_t kCurveFilterGrain = 8192;

// Each sizes out to the point count, all clear, then sets the selected
// points' bits; a set without points (or memory) gives an empty array.
// Inner points of open curves of three points or more and every point of
// a closed curve, by the bend angle in degrees (0 straight on, 180 turning
// back); a point next to a zero-length segment is never selected.
void Curves_filter_bend_angle(const Curves* c, float angle, int32_t mode, BitArray* out);
// The first and last point of every open curve of two points or more.
void Curves_filter_boundary(const Curves* c, BitArray* out);
// Neighbours along the curve: 2 inside (and on closed curves), 1 at open
// ends, 0 alone; with ids, the totals of all points sharing each id.
void Curves_filter_neighbor_count(const Curves* c, int32_t count, int32_t mode, BitArray* out);

}  // namespace brim

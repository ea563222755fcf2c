// Threshold simplification: a point stays when it bends the curve enough
// or stands far enough off the segment between its source neighbours.
#include "curves/builders/curve_builders.h"
#include "curves/edit/curve_edit.h"
#include "curves/simplify/curve_simplify.h"
#include "runtime/heap/heap.h"

namespace brim {

// Judges each point against its neighbours in the source, not against the points already kept, so
// one point's removal never changes the verdict on the next. The source index of every kept point
// and curve is recorded on the way, and the attributes are rebuilt from those two lists at the
// end.
void Curves_simplify(const Curves* source, float curvature_threshold, float distance_threshold, Curves* out) {
  if (!out) return;
  Curves_clear(out);
  if (!source || Curves_point_count(source) == 0 || Curves_curve_count(source) == 0) return;
  const bool by_bend = curvature_threshold > 0.0f, by_distance = distance_threshold > 0.0f;
  if (!by_bend && !by_distance) {
    Curves_copy(source, out);
    return;
  }
  const uint64_t points = Curves_point_count(source);
  const uint64_t k = Curves_curve_count(source);
  HeapScope scope;
  auto* point_src = scope.alloc_array<uint32_t>(points);
  auto* curve_src = scope.alloc_array<uint32_t>(k);
  if (!point_src || !curve_src) return;
  FloatArray bend{};
  const CurvesCurvatureOptions plain{1.0f, 0, 0.5f};
  if (!Curves_curvature(&bend, source, &plain)) PodArray_free(AsPod(&bend));
  // Squared once here because Segment_point_distance_sq returns squares: a threshold of 0.5 is
  // compared as 0.25.
  const float d2 = distance_threshold * distance_threshold;
  const VectorArray* pos = &source->positions;
  uint64_t out_points = 0;
  auto keep = [&](uint64_t p) {
    Curves_push_point_copy(out, source, p);
    point_src[out_points++] = static_cast<uint32_t>(p);
  };
  for (uint64_t i = 0; i < k; ++i) {
    uint64_t f = 0, e = 0;
    Curves_point_range(source, i, &f, &e);
    const uint64_t n = e - f;
    const int closed = Curves_is_closed(source, i);
    const uint64_t start = out_points;
    for (uint64_t j = 0; j < n; ++j) {
      const uint64_t p = f + j;
      const bool end = j == 0 || j + 1 == n;
      bool stays = (!closed && end) || (closed && n <= 3);
      if (!stays && by_bend && p < bend.count) stays = bend.data[p] >= curvature_threshold;
      // Reading p - 1 and p + 1 must not leave the curve's own range, so the first and last points
      // of a closed curve are judged by bend alone.
      if (!stays && by_distance && !end)
        stays = Segment_point_distance_sq(VectorArray_get(pos, p), VectorArray_get(pos, p - 1),
                                          VectorArray_get(pos, p + 1)) >= d2;
      if (stays) keep(p);
    }
    const uint64_t kept = out_points - start;
    // Undoes the curve and writes it again: a closed curve of five points with two kept gets all
    // five back. An open curve of two or more points has kept both ends already, so only a single
    // point comes this way.
    if (n && ((!closed && kept < 2) || (closed && kept < 3))) {
      // Every point channel is cut to the same length, and out_points with them, so the next keep
      // overwrites the stale source indices.
      VectorArray_truncate(&out->positions, start);
      PodArray_truncate(AsPod(&out->radius), start);
      PodArray_truncate(AsPod(&out->roll), start);
      VectorArray_truncate(&out->normals, start);
      VectorArray_truncate(&out->colors, start);
      out_points = start;
      if (closed) {
        for (uint64_t j = 0; j < n; ++j) keep(f + j);
      } else {
        keep(f);
        if (n > 1) keep(e - 1);
      }
    }
    IntArray_push(&out->offsets, static_cast<int32_t>(out_points));
    // A closed curve of one or two source points comes out open.
    IntArray_push(&out->closed, closed && out_points - start >= 3 ? 1 : 0);
    curve_src[i] = static_cast<uint32_t>(i);
  }
  PodArray_free(AsPod(&bend));
  Curves_rebuild_attributes(out, source, point_src, curve_src);
}

}  // namespace brim

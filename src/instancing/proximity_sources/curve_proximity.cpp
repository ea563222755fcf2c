// Instances near the segments of a curve set: a segment tree for larger
// jobs, the curve projection for small ones.
#include <cmath>

#include "curves/projection/curve_projection.h"
#include "instancing/proximity_select/proximity_select.h"
#include "instancing/proximity_sources/proximity_sources.h"
#include "instancing/selections/instancing_selections.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {

// From this many instances and more segments than kSegmentTreeAbove the
// segment tree beats projecting every instance.
constexpr uint64_t kSegmentTreeInstances = 64;
// The comparison is strict: 64 instances against 8 segments use the tree, while 7 segments or 63
// instances use the projection.
constexpr uint64_t kSegmentTreeAbove = 7;
// A squared length, so it stands for segments of length 1e-10.
constexpr float kSegmentTinyLength2 = 1e-20f;
// Compared with the sum of plain lengths, not squared ones.
constexpr double kZeroTotalLength = 1e-20;
constexpr int32_t kSegmentTreePreset = 3;
constexpr uint64_t kSegmentGrainWords = 64;  // 1,024 instances

// Every instance index in order, or none with invert.
int Emit_everything(const Instancing* inst, int32_t invert, IntArray* out) {
  BitArray all{nullptr, 0, 0};
  int ok = BitArray_init_fill(&all, inst->points.count, 1);
  if (ok) ok = Instancing_emit_selection(&all, invert, out);
  BitArray_free(&all);
  return ok;
}

// n clear bits in mask whatever it held before (a resize alone keeps the
// old bits). 0 when the storage cannot grow.
int Mask_clear(BitArray* mask, uint64_t n) {
  if (!BitArray_resize_fill(mask, n, 0)) return 0;
  for (uint64_t w = 0; w < BitArray_word_count(mask); ++w) mask->words[w] = 0;
  return 1;
}

// Parallel lists: entry k of each holds the point indices of segment k's two ends. The destructor
// covers the early return when a push fails.
struct SegmentLists {
  IntArray starts{nullptr, 0, 0};
  IntArray ends{nullptr, 0, 0};
  ~SegmentLists() {
    PodArray_free(AsPod(&starts));
    PodArray_free(AsPod(&ends));
  }
};

}  // namespace

// Collects the usable segments of all curves, builds one tree over them and asks it for the
// closest point to each instance. The mask is cleared first, so instances without a hit need no
// further work.
int Instancing_mask_near_segments(const Instancing* inst, const Curves* curves, float reach, BitArray* mask) {
  if (!curves || !mask || !Instancing_is_valid(inst)) return 0;
  const PointsRecord& p = inst->points;
  const uint64_t n = p.count;
  if (!Mask_clear(mask, n)) return 0;
  const uint64_t points = Curves_point_count(curves);
  const float* cx = curves->positions.x.data;
  const float* cy = curves->positions.y.data;
  const float* cz = curves->positions.z.data;
  SegmentLists lists;
  double total = 0.0;
  const uint64_t curve_count = Curves_curve_count(curves);
  for (uint64_t c = 0; c < curve_count; ++c) {
    uint64_t first = 0, end = 0;
    // A curve with fewer than two points has no segment, and a range past the stored points would
    // read beyond the position arrays.
    if (!Curves_point_range(curves, c, &first, &end) || end - first < 2 || end > points) continue;
    const uint64_t count = end - first;
    const uint64_t segments = Curves_is_closed(curves, c) ? count : count - 1;
    for (uint64_t j = 0; j < segments; ++j) {
      // The remainder closes the loop: with first 10 and count 4, segment 3 of a closed curve runs
      // from 13 back to 10. On an open curve j + 1 stays below count and nothing wraps.
      const uint64_t a = first + j, b = first + (j + 1) % count;
      const float dx = cx[b] - cx[a], dy = cy[b] - cy[a], dz = cz[b] - cz[a];
      const float len2 = dx * dx + dy * dy + dz * dz;
      // Added before the short segments are dropped, so the total still tells whether the curves
      // have any length at all.
      total += std::sqrt(len2);
      if (len2 <= kSegmentTinyLength2) continue;
      if (!IntArray_push(&lists.starts, static_cast<int32_t>(a)) || !IntArray_push(&lists.ends, static_cast<int32_t>(b)))
        return 0;
    }
  }
  const float* px = p.positions.x.data;
  const float* py = p.positions.y.data;
  const float* pz = p.positions.z.data;
  if (lists.starts.count == 0) {
    // Curves of coincident points shrink to the set's first point.
    if (total <= kZeroTotalLength && points > 0) {
      for (uint64_t i = 0; i < n; ++i) {
        const float dx = px[i] - cx[0], dy = py[i] - cy[0], dz = pz[i] - cz[0];
        if (reach >= std::sqrt(dx * dx + dy * dy + dz * dz)) BitArray_set(mask, i, 1);
      }
    }
    return 1;
  }

  Bvh tree;
  Bvh_init(&tree);
  BvhBuildOptions options;
  BvhBuildOptions_preset(&options, kSegmentTreePreset);
  // The tree takes both lists over.
  Bvh_build_segments(&tree, curves, &lists.starts, &lists.ends, nullptr, nullptr, &options);
  // At least one segment went in, so a tree without nodes is a failure. Returning the clear mask
  // as success would report every instance as far.
  if (tree.node_count == 0) {
    Bvh_free(&tree);
    return 0;
  }
  // The search bound sits one float above the reach so that a point at the
  // reach itself is still found; the comparison below decides.
  const float bound = std::nextafter(reach, INFINITY);
  // Comparing squares saves a root per instance: a reach of 2.5 accepts squared distances up to
  // and including 6.25.
  const float reach2 = reach * reach;
  uint16_t* words = mask->words;
  // The work is split by mask words, not by instances, so each word is written by one task and no
  // two tasks update bits of the same word.
  Parallel_for(0, BitArray_word_count(mask), kSegmentGrainWords, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t w = lo; w < hi; ++w) {
      uint32_t word = 0;
      // The last word may be partly used: with 70 instances, word 4 covers 64 to 69 and k stops at
      // 6, leaving the spare bits clear.
      for (uint32_t k = 0; k < 16 && w * 16 + k < n; ++k) {
        const uint64_t i = w * 16 + k;
        const float q[3] = {px[i], py[i], pz[i]};
        const ClosestHit hit = Bvh_closest_point(&tree, q, bound);
        if (hit.found && reach2 >= hit.distance2) word |= 1u << k;
      }
      words[w] = static_cast<uint16_t>(word);
    }
  });
  Bvh_free(&tree);
  return 1;
}

// Chooses between the segment tree and the projection by job size; both mark an instance exactly
// at the reach.
int Instancing_mask_near_curves(const Instancing* inst, Curves* curves, float distance, float extra,
                                BitArray* mask) {
  if (!curves || !mask || !Instancing_is_valid(inst)) return 0;
  const uint64_t n = inst->points.count;
  if (!Mask_clear(mask, n)) return 0;
  // The mask is already clear here, so an empty curve set succeeds with nothing marked.
  if (Curves_point_count(curves) == 0 || Curves_curve_count(curves) == 0) return 1;
  const float reach = Instancing_proximity_reach(distance, extra);
  if (n >= kSegmentTreeInstances && Curves_segment_count(curves) > kSegmentTreeAbove)
    return Instancing_mask_near_segments(inst, curves, reach, mask);
  CurveProjection proj;
  CurveProjection_init(&proj);
  const int ok = Curves_project_points(curves, &inst->points.positions, 0, &proj);
  if (ok) {
    // Instances beyond the distances the projection returned stay unmarked.
    const uint64_t m = proj.distances.count < n ? proj.distances.count : n;
    for (uint64_t i = 0; i < m; ++i)
      if (reach >= proj.distances.data[i]) BitArray_set(mask, i, 1);
  }
  CurveProjection_free(&proj);
  return ok ? 1 : 0;
}

int Instancing_select_by_curve_proximity(const Instancing* inst, Curves* curves, float distance, float extra,
                                         int32_t invert, IntArray* out, int32_t use_points) {
  if (!curves || !out || !Instancing_is_valid(inst)) return 0;
  // This path fails for a curve set without points, while the segment path below succeeds and
  // selects nothing.
  if (use_points) return Instancing_select_within_points(inst, &curves->positions, distance, extra, invert, out);
  // Decided before the curves are looked at, so a distance of 0 selects everything even when the
  // set is empty or extra is positive.
  if (distance <= 0.0f) return Emit_everything(inst, invert, out);
  BitArray mask{nullptr, 0, 0};
  int ok = Instancing_mask_near_curves(inst, curves, distance, extra, &mask);
  if (ok) ok = Instancing_emit_selection(&mask, invert, out);
  // Reached on failure as well, so the mask is released whichever step failed.
  BitArray_free(&mask);
  return ok;
}

}  // namespace brim

// Ramer-Douglas-Peucker reduction. Pending ranges live on a stack that
// grows with the chain, so every range is examined and the kept set is
// exactly the recursive algorithm's, however deep the splitting goes.
#include <cstring>

#include "curves/arc_length/arc_length.h"
#include "curves/edit/curve_edit.h"
#include "curves/builders/curve_builders.h"
#include "curves/simplify/curve_simplify.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

constexpr uint64_t kRdpFirstIndexCapacity = 256;
constexpr uint64_t kRdpIndexSlack = 64;

}  // namespace

// Zeroing the struct after the frees drops the pointers and capacities together, so the scratch
// reads as empty again, the same state Curves_simplify_rdp starts from.
void RdpScratch_free(RdpScratch* s) {
  if (!s) return;
  Heap_free(s->ranges);
  Heap_free(s->marks);
  std::memset(s, 0, sizeof(*s));
}

// Splits ranges in stack order but only marks survivors, then reads the marks front to back, which
// makes the indices rise. With points (0,0), (1,0.1), (2,3), (3,0) and tau 1, point 2 is 9 off the
// first chord and stays; point 1 is then about 0.6 off the chord 0..2 and goes, leaving 0, 2, 3.
int Curves_rdp_keep(const VectorArray* positions, uint64_t first, uint64_t count, float tau, uint32_t* keep,
                    uint64_t* kept, RdpScratch* scratch) {
  *kept = 0;
  if (count == 0) return 1;
  if (count <= 2) {
    for (uint64_t i = 0; i < count; ++i) keep[(*kept)++] = static_cast<uint32_t>(i);
    return 1;
  }
  if (!Heap_reserve_doubling(&scratch->marks, &scratch->mark_capacity, count)) return 0;
  uint8_t* marks = scratch->marks;
  // The buffer is reused from curve to curve, so marks left by an earlier chain must be cleared
  // first.
  std::memset(marks, 0, count);
  marks[0] = marks[count - 1] = 1;
  const float* x = positions->x.data + first;
  const float* y = positions->y.data + first;
  const float* z = positions->z.data + first;
  auto at = [&](uint64_t i) { return Vec3{x[i], y[i], z[i]}; };
  uint64_t top = 0;
  auto push = [&](uint64_t s, uint64_t e) {
    // Growing may move the block, so entries are reached through scratch->ranges each time and not
    // through a saved pointer.
    if (!Heap_reserve_doubling(&scratch->ranges, &scratch->range_capacity, 2 * (top + 1))) return false;
    scratch->ranges[2 * top] = s;
    scratch->ranges[2 * top + 1] = e;
    ++top;
    return true;
  };
  if (!push(0, count - 1)) return 0;
  while (top) {
    --top;
    // Both bounds are copied out before any push, because the first push below overwrites this
    // slot.
    const uint64_t s = scratch->ranges[2 * top], e = scratch->ranges[2 * top + 1];
    if (e <= s + 1) continue;
    const Vec3 a = at(s), b = at(e);
    // Starting below zero lets a distance of 0 still set pos.
    float worst = -1.0f;
    uint64_t pos = s;
    for (uint64_t j = s + 1; j < e; ++j) {
      const float d = Segment_point_distance_sq(at(j), a, b);
      if (d > worst) worst = d, pos = j;
    }
    // pos lies strictly between s and e here, so both halves are shorter than the range and the
    // loop ends.
    if (!(worst > tau)) continue;
    marks[pos] = 1;
    if (!push(s, pos) || !push(pos, e)) return 0;
  }
  for (uint64_t i = 0; i < count; ++i)
    if (marks[i]) keep[(*kept)++] = static_cast<uint32_t>(i);
  return 1;
}

void Curves_simplify_rdp(const Curves* source, float tolerance, Curves* out) {
  if (!out) return;
  Curves_clear(out);
  if (!source || Curves_point_count(source) == 0 || Curves_curve_count(source) == 0) return;
  if (!(tolerance > 0.0f)) {
    Curves_copy(source, out);
    return;
  }
  const float tau = tolerance * tolerance;
  const uint64_t k = Curves_curve_count(source);
  uint64_t capacity = kRdpFirstIndexCapacity;
  auto* keep = static_cast<uint32_t*>(Heap_alloc_array(capacity, sizeof(uint32_t)));
  if (!keep || !PodArray_reserve(AsPod(&out->closed), k)) {
    Heap_free(keep);
    return;
  }
  RdpScratch scratch{};
  ProvenanceLog log;
  ProvenanceLog_init(&log, source);
  for (uint64_t i = 0; i < k; ++i) {
    uint64_t f = 0, e = 0;
    Curves_point_range(source, i, &f, &e);
    const uint64_t n = e - f;
    const int closed = Curves_is_closed(source, i);
    // A curve of 300 points grows the buffer from 256 to 364 entries, which later curves reuse.
    if (capacity < n) {
      void* grown = Heap_realloc(keep, (n + kRdpIndexSlack) * sizeof(uint32_t));
      if (!grown) break;
      keep = static_cast<uint32_t*>(grown);
      capacity = n + kRdpIndexSlack;
    }
    uint64_t kept = 0;
    if (closed && n < 3) {
      for (uint64_t j = 0; j < n; ++j) keep[kept++] = static_cast<uint32_t>(j);
    } else if (n) {
      if (!Curves_rdp_keep(&source->positions, f, n, tau, keep, &kept, &scratch)) break;
      // kept doubles as the loop counter and ends at n, so the whole closed curve is written back.
      if (closed && kept <= 2)
        for (kept = 0; kept < n; ++kept) keep[kept] = static_cast<uint32_t>(kept);
    }
    for (uint64_t j = 0; j < kept; ++j) {
      // keep holds indices local to the curve; adding f turns them into source indices. One log
      // record follows each point, in the same order.
      Curves_push_point_copy(out, source, f + keep[j]);
      ProvenanceLog_push(&log, PointProvenance{1, static_cast<uint32_t>(f + keep[j]), kProvenanceNone,
                                               kProvenanceNone, 0.0f});
    }
    // Written for empty curves too, as a repeated offset, so curve numbers still match the source.
    IntArray_push(&out->offsets, static_cast<int32_t>(Curves_point_count(out)));
    IntArray_push(&out->closed, closed);
  }
  Heap_free(keep);
  RdpScratch_free(&scratch);
  Curves_finish_from_source(out, source, &log);
  ProvenanceLog_free(&log);
}

}  // namespace brim

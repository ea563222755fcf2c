// The cinch pass: per-record moves in parallel, then per point the largest
// move (the earliest record on a tie), applied once.
#include <atomic>
#include <cmath>

#include "cables/wrap_commit/cable_wrap_commit.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// Runs the cinch records in parallel into separate move lists, then merges them serially and
// shifts the points. Positions are written only after every record has succeeded, so all records
// measure the same unmoved points and a failure leaves the curves untouched.
constexpr uint64_t kGrainShare = 64;

}  // namespace

int CableWrap_apply_cinch(const CableWrapRings* rings, Curves* c, const CableWrapCinch* records,
                          uint64_t record_count, const CableWrapCurves* view, const CableWrapGrid* grid,
                          const uint32_t* point_curve, float extra) {
  if (record_count == 0) return 1;
  const uint64_t points = c->positions.count;
  CableWrapCinchMoves* out =
      static_cast<CableWrapCinchMoves*>(Heap_calloc(record_count, sizeof(CableWrapCinchMoves)));
  // Zero means no move yet; the extra element keeps the request above zero bytes for an empty set.
  float* best = static_cast<float*>(Heap_calloc(points + 1, sizeof(float)));
  float* offset = static_cast<float*>(Heap_alloc((3 * points + 1) * sizeof(float)));
  int ok = out != nullptr && best != nullptr && offset != nullptr;
  if (ok) {
    int32_t failed = 0;
    CableWrapCinchContext ctx{rings, c, records, view, grid, point_curve, extra, out, &failed};
    // Aims at about 64 chunks: 1000 records give a grain of 15, fewer than 64 a grain of 1.
    const uint64_t grain = record_count >= kGrainShare ? record_count / kGrainShare : 1;
    Parallel_for(0, record_count, grain, CableWrap_cinch_body, &ctx);
    ok = std::atomic_ref<int32_t>(failed).load(std::memory_order_relaxed) == 0;
  }
  if (ok) {
    for (uint64_t r = 0; r < record_count; ++r)
      for (uint64_t e = 0; e < out[r].count; ++e) {
        const uint32_t p = out[r].point[e];
        const float* m = out[r].move + 3 * e;
        const float len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        // Strictly greater, so on a tie the earlier record stays. Moves of 0.002 and 0.003 on one
        // point leave 0.003, not their sum. Offsets start uninitialised and are read only where
        // best is positive.
        if (len > best[p]) {
          best[p] = len;
          offset[3 * p] = m[0];
          offset[3 * p + 1] = m[1];
          offset[3 * p + 2] = m[2];
        }
      }
    for (uint64_t r = 0; r < record_count; ++r)
      for (uint64_t e = 0; e < out[r].count; ++e) {
        const uint32_t p = out[r].point[e];
        if (!(best[p] > 0.0f)) continue;
        c->positions.x.data[p] += offset[3 * p];
        c->positions.y.data[p] += offset[3 * p + 1];
        c->positions.z.data[p] += offset[3 * p + 2];
        // Clearing the length marks the point as done, so other entries naming it do not shift it
        // again.
        best[p] = 0.0f;
      }
  }
  // Also reached after a failure, since lists may hold moves by then; the zeroed allocation leaves
  // unused ones empty.
  if (out != nullptr)
    for (uint64_t r = 0; r < record_count; ++r) CableWrapCinchMoves_free(&out[r]);
  Heap_free(out);
  Heap_free(best);
  Heap_free(offset);
  return ok;
}

}  // namespace brim

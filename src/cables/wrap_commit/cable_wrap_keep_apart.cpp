// The keep-apart step: which listed points moved since they were saved,
// and the separation of those that may move.
#include <cstring>

#include "cables/wrap_commit/cable_wrap_commit.h"
#include "cables/wrap_separate/cable_wrap_separate.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// A point counts as moved once it lies more than 0.3 of its radius from its saved place: with
// radius 0.01 the limit is 0.003.
constexpr float kMovedShare = 0.3f;
// Squared distance, so 1e-6 in length. It keeps a point of zero or tiny radius from being marked
// for rounding noise.
constexpr float kMovedFloor2 = 1e-12f;
constexpr float kPinned = 0.5f;
constexpr uint64_t kMarkChunk = 16;

}  // namespace

// Two passes over the selection: the first counts hosts and their points so that each array is
// allocated once, the second fills them. The positions saved here are the base that the first
// marking measures against.
int CableWrap_keep_apart_init(CableWrapKeepApart* keep, const CableWrapCurves* view) {
  memset(keep, 0, sizeof(*keep));
  const Curves* c = view->curves;
  uint64_t listed = 0, total = 0;
  for (uint64_t i = 0; i < view->curve_count; ++i)
    if (view->selection[i] == kCableWrapHost) {
      ++listed;
      total += uint64_t(c->offsets.data[i + 1] - c->offsets.data[i]);
    }
  // Compact offsets are stored in 32 bits, so a larger total is refused before anything is
  // allocated.
  if (total >= (uint64_t(1) << 32)) return 0;
  // The extra element keeps the request above zero bytes when no host is selected, so a null
  // result means failure only.
  keep->list = static_cast<uint32_t*>(Heap_alloc((listed + 1) * sizeof(uint32_t)));
  keep->compact_offset = static_cast<uint32_t*>(Heap_alloc((listed + 1) * sizeof(uint32_t)));
  keep->saved = static_cast<float*>(Heap_alloc((3 * total + 1) * sizeof(float)));
  keep->movable = static_cast<uint8_t*>(Heap_calloc(total + 1, 1));
  if (!keep->list || !keep->compact_offset || !keep->saved || !keep->movable) {
    CableWrap_keep_apart_free(keep);
    return 0;
  }
  uint32_t n = 0;
  uint64_t at = 0;
  const float* X = c->positions.x.data;
  const float* Y = c->positions.y.data;
  const float* Z = c->positions.z.data;
  for (uint64_t i = 0; i < view->curve_count; ++i) {
    if (view->selection[i] != kCableWrapHost) continue;
    keep->list[n] = uint32_t(i);
    keep->compact_offset[n] = uint32_t(at);
    ++n;
    for (int32_t p = c->offsets.data[i]; p < c->offsets.data[i + 1]; ++p, ++at) {
      // All x come first, then all y, then all z, each block `total` long. With 10 points, point 3
      // sits at 3, 13 and 23.
      keep->saved[at] = X[p];
      keep->saved[total + at] = Y[p];
      keep->saved[2 * total + at] = Z[p];
    }
  }
  keep->count = n;
  keep->compact_total = total;
  return 1;
}

void CableWrap_keep_apart_free(CableWrapKeepApart* keep) {
  Heap_free(keep->list);
  Heap_free(keep->compact_offset);
  Heap_free(keep->saved);
  Heap_free(keep->movable);
  memset(keep, 0, sizeof(*keep));
}

// Flags each listed point that left its saved place by more than the limit and returns how many
// were flagged. `saved` and `movable` go by compact index, while `pin` and `skip` go by the
// point's index in the curve set.
uint64_t CableWrap_mark_moved(const Curves* c, const CableWrapCurves* view, const uint32_t* list,
                              uint32_t list_count, const uint32_t* compact_offset, uint64_t total, float* saved,
                              uint8_t* movable, const uint8_t* skip, const CableWrapRings* rings) {
  const float* X = c->positions.x.data;
  const float* Y = c->positions.y.data;
  const float* Z = c->positions.z.data;
  const bool test_rings = rings != nullptr && rings->count > 0;
  // Each listed curve writes only its own compact range; positions are only
  // read, so the curves are marked on the pool and their counts summed.
  return Parallel_reduce_ordered<uint64_t>(
      0, list_count, kMarkChunk, 0,
      [&](uint64_t lo, uint64_t hi) {
        uint64_t count = 0;
        for (uint64_t l = lo; l < hi; ++l) {
          const uint32_t curve = list[l];
          const int32_t first = c->offsets.data[curve], end = c->offsets.data[curve + 1];
          for (int32_t j = first; j < end; ++j) {
            const uint64_t k = uint64_t(compact_offset[l]) + uint64_t(j - first);
            const float r = uint64_t(j) < c->radius.count ? c->radius.data[j] : kCableWrapMissingRadius;
            const float dx = X[j] - saved[k], dy = Y[j] - saved[total + k], dz = Z[j] - saved[2 * total + k];
            const float share = kMovedShare * r;
            // Both sides stay squared, so no root is taken. Radius 0.01 gives 0.003 squared, 9e-6,
            // which is above the floor.
            const float limit = share * share > kMovedFloor2 ? share * share : kMovedFloor2;
            bool m = dx * dx + dy * dy + dz * dz > limit;
            // Pins hold only on curves whose `child` entry is zero; a pinned point of another
            // curve can still be marked.
            if (m && view->child[curve] == 0 && view->attrs.pin != nullptr && view->attrs.pin[j] >= kPinned) m = false;
            if (m && skip != nullptr && skip[j] != 0) m = false;
            if (m && test_rings) {
              const float q[3] = {X[j], Y[j], Z[j]};
              if (CableWrapRings_contains(rings, c, q)) m = false;
            }
            // Written for unmoved points too, so no flag of an earlier call survives.
            movable[k] = m ? 1 : 0;
            count += m ? 1 : 0;
            // Saved again whether or not the point was marked, so the next call measures from here
            // and slow drift does not add up across calls.
            saved[k] = X[j];
            saved[total + k] = Y[j];
            saved[2 * total + k] = Z[j];
          }
        }
        return count;
      },
      [](uint64_t a, uint64_t b) { return a + b; });
}

// Marks with neither a skip list nor rings, so the rings act only inside the separation. The
// second marking then takes the separated positions as the new base, so a later call does not
// count this step's own shifts as movement.
int CableWrap_keep_apart_after_hold(CableWrapKeepApart* keep, Curves* c, const CableWrapCurves* view,
                                    const CableScene* scene, const float up[3], uint32_t rounds,
                                    const CableWrapRings* rings) {
  Curves_free_caches(c);
  const uint64_t moved = CableWrap_mark_moved(c, view, keep->list, keep->count, keep->compact_offset,
                                              keep->compact_total, keep->saved, keep->movable, nullptr, nullptr);
  // With nothing marked the separation is not called at all, which also covers an empty list.
  if (moved > 0 && !CableWrap_separate(c, view, keep->list, keep->count, keep->movable, keep->compact_offset,
                                       keep->compact_total, scene, up, rounds, rings, false))
    return 0;
  // The separation may have changed positions, so caches filled during it are dropped.
  Curves_free_caches(c);
  (void)CableWrap_mark_moved(c, view, keep->list, keep->count, keep->compact_offset, keep->compact_total,
                             keep->saved, keep->movable, nullptr, nullptr);
  return 1;
}

// Skipped points and points inside a ring are left unmarked here. The base is saved before the
// separation and not again after it, so a later marking would measure the separation's shifts as
// movement.
int CableWrap_keep_apart_after_clear(CableWrapKeepApart* keep, Curves* c, const CableWrapCurves* view,
                                     const CableScene* scene, const float up[3], uint32_t rounds,
                                     const uint8_t* skip, const CableWrapRings* rings) {
  if (keep->count == 0) return 1;
  const uint64_t moved = CableWrap_mark_moved(c, view, keep->list, keep->count, keep->compact_offset,
                                              keep->compact_total, keep->saved, keep->movable, skip, rings);
  if (moved > 0 && !CableWrap_separate(c, view, keep->list, keep->count, keep->movable, keep->compact_offset,
                                       keep->compact_total, scene, up, rounds, rings, false))
    return 0;
  Curves_free_caches(c);
  return 1;
}

}  // namespace brim

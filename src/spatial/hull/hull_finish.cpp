// The end of a build: the output, the capped fit, and the guarantee that the
// returned hull encloses the points it promises to.
#include <cstring>

#include "runtime/heap/heap.h"
#include "spatial/hull/hull_internal.h"

namespace brim {

namespace {
// The points still waiting in the live faces' outside sets, face by face.
HullPoint* OutsidePoints(HeapScope* scratch, const HullBuilder* b, uint64_t* count) {
  uint64_t n = 0;
  for (uint64_t f = 0; f < b->face_count; ++f) {
    if (b->faces[f].alive) n += b->faces[f].outside_count;
  }
  *count = n;
  HullPoint* list = scratch->alloc_array<HullPoint>(n ? n : 1);
  if (!list) return nullptr;
  uint64_t k = 0;
  for (uint64_t f = 0; f < b->face_count; ++f) {
    const HullFace& face = b->faces[f];
    if (!face.alive || face.outside_count == 0) continue;
    std::memcpy(list + k, b->outside + face.outside_start, face.outside_count * sizeof(HullPoint));
    k += face.outside_count;
  }
  return list;
}

HullPoint* DroppedPoints(HeapScope* scratch, const HullBuilder* b) {
  HullPoint* list = scratch->alloc_array<HullPoint>(b->dropped_count ? b->dropped_count : 1);
  if (!list) return nullptr;
  for (uint64_t i = 0; i < b->dropped_count; ++i) {
    const uint32_t q = b->dropped[i];
    list[i] = HullPoint{b->px[q], b->py[q], b->pz[q], q};
  }
  return list;
}

}  // namespace

// Capped fit, then the enclosure guarantee. The fit measures the points left
// in outside sets (or the support index); points dropped because their
// horizon was not one loop are in no outside set, and a failed fit leaves
// the capped hull as built, so both are checked here and the hull grown
// about its centroid until they are inside, or the build fails.
int Hull_finish(HullBuilder* b, const SupportIndex* support, VectorArray* out_v, IntArray* out_t) {
  if (!Hull_write_output(b, out_v, out_t) || out_t->count / 3 < 4) return 0;
  HeapScope scratch;
  uint64_t outside_count = 0;
  HullPoint* outside = OutsidePoints(&scratch, b, &outside_count);
  HullPoint* dropped = DroppedPoints(&scratch, b);
  if (!outside || !dropped) return 0;
  int ok = 1;
  bool fitted = true;
  if (outside_count > 0 || support) {
    VectorArray saved_v;
    IntArray saved_t;
    VectorArray_init(&saved_v);
    PodArray_init(AsPod(&saved_t));
    ok = VectorArray_copy(out_v, &saved_v) && PodArray_copy(AsPod(out_t), AsPod(&saved_t));
    if (ok) {
      HullFitInput in{outside, outside_count, support, b->eps_outside};
      if (!HullFit_run(&in, out_v, out_t)) {
        fitted = false;
        VectorArray_free(out_v);
        PodArray_free(AsPod(out_t));
        *out_v = saved_v;
        *out_t = saved_t;
        VectorArray_init(&saved_v);
        PodArray_init(AsPod(&saved_t));
      }
    }
    VectorArray_free(&saved_v);
    PodArray_free(AsPod(&saved_t));
  }
  if (ok) {
    HullGrowResult grown = kHullGrowEnclosed;
    const bool inscribed = HullFit_mode() == kHullFitInscribed;
    if (!fitted && !inscribed) {
      // Everything the fit should have enclosed, and the dropped points.
      HullPoint* all = scratch.alloc_array<HullPoint>(outside_count + b->dropped_count + 1);
      grown = all ? kHullGrowEnclosed : kHullGrowNoMemory;
      if (all) {
        std::memcpy(all, outside, outside_count * sizeof(HullPoint));
        std::memcpy(all + outside_count, dropped, b->dropped_count * sizeof(HullPoint));
        grown = Hull_grow_to_enclose(out_v, out_t, all, outside_count + b->dropped_count, support, b->eps_outside, 4);
      }
    } else if (b->dropped_count > 0) {
      grown = Hull_grow_to_enclose(out_v, out_t, dropped, b->dropped_count, nullptr, b->eps_outside, 4);
    }
    if (grown == kHullGrowGaveUp) b->no_hull = 1;
    ok = grown == kHullGrowEnclosed;
  }
  return ok;
}

}  // namespace brim

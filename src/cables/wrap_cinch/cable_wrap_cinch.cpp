// The cinch body (not in place yet: it fails).
#include "cables/wrap_cinch/cable_wrap_cinch.h"

#include <atomic>
#include <cstring>

namespace brim {

void CableWrapCinchMoves_free(CableWrapCinchMoves* moves) {
  Heap_free(moves->point);
  Heap_free(moves->move);
  memset(moves, 0, sizeof(*moves));
}

void CableWrap_cinch_body(void* context, uint32_t, uint64_t, uint64_t) {
  const CableWrapCinchContext* ctx = static_cast<const CableWrapCinchContext*>(context);
  std::atomic_ref<int32_t>(*ctx->failed).store(1, std::memory_order_relaxed);
}

bool CableWrap_cinch_range(const CableWrapRings*, const Curves*, const CableWrapCinch*, uint64_t, uint64_t,
                           const CableWrapCurves*, const CableWrapGrid*, const uint32_t*, CableWrapScratch*, float,
                           CableWrapCinchMoves*) {
  return false;
}

void CableWrap_cinch_depth_map(const CableWrapCinch*, const CableWrapFixedPoints*, float, float, float,
                               uint32_t slices, float, float* map) {
  memset(map, 0, size_t(slices) * kCableWrapCinchBins * sizeof(float));
}

}  // namespace brim

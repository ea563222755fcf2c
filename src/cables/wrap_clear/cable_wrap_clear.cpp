// The clearance body (not in place yet: it fails).
#include "cables/wrap_clear/cable_wrap_clear.h"

#include <atomic>

namespace brim {

bool CableWrap_clear_strands(const CableWrapCurves*, const CableWrapGrid*, const uint32_t*, CableWrapScratch*,
                             const CableWrapNewStrands*, CableWrapHolds*, uint32_t, uint8_t*, CableWrapHolds*) {
  return false;
}

void CableWrap_clear_body(void* context, uint32_t, uint64_t, uint64_t) {
  const CableWrapClearContext* ctx = static_cast<const CableWrapClearContext*>(context);
  std::atomic_ref<int32_t>(*ctx->failed).store(1, std::memory_order_relaxed);
}

}  // namespace brim

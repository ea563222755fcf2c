// First-exception capture of the kernel's parallel loops.
#include "foundation/geometry/boolean/exact/gbx_support.h"

namespace gbx {

// Keeps only the first exception of concurrent callers: an atomic flag picks the winner, a mutex
// guards the stored pointer, and rethrow_if_failed raises it again in its caller.
void LoopFailure::capture() noexcept {
  bool expected = false;
  if (!failed_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;
  std::lock_guard<std::mutex> hold(mutex_);
  first_ = std::current_exception();
}

void LoopFailure::rethrow_if_failed() {
  if (!failed()) return;
  std::exception_ptr e;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    e = first_;
  }
  if (e) std::rethrow_exception(e);
}

}  // namespace gbx

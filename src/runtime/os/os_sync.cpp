// Condition variables and one-time initialisation on top of wait-on-address;
// the same on every system.
#include <exception>

#include "runtime/os/os.h"

namespace brim {

void Os_thread_exception_state_ready() {
  // Reading the count is what brings the record into being.
  static_cast<void>(std::uncaught_exceptions());
}

void OsCondVar_wait(OsCondVar* cv, OsMutex* m) {
  const uint32_t seq = cv->seq.load(std::memory_order_relaxed);
  OsMutex_unlock(m);
  Os_wait_on_address(&cv->seq, seq);
  OsMutex_lock(m);
}

void OsCondVar_notify_one(OsCondVar* cv) {
  cv->seq.fetch_add(1, std::memory_order_release);
  Os_wake_one(&cv->seq);
}

void OsCondVar_notify_all(OsCondVar* cv) {
  cv->seq.fetch_add(1, std::memory_order_release);
  Os_wake_all(&cv->seq);
}

void OsOnce_run(OsOnce* once, void (*fn)(void*), void* arg) {
  if (once->state.load(std::memory_order_acquire) == 2) return;
  uint32_t expected = 0;
  if (once->state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    fn(arg);
    once->state.store(2, std::memory_order_release);
    Os_wake_all(&once->state);
    return;
  }
  while ((expected = once->state.load(std::memory_order_acquire)) != 2) Os_wait_on_address(&once->state, expected);
}

}  // namespace brim

// A cancel callback that never cancels but records how many threads were
// inside it at once, for checking that a pooled pass enters a caller's
// callback one thread at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace brim::test {

struct CallbackOverlap {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  std::atomic<int> calls{0};
};

// user_data: a CallbackOverlap. Stays inside a little while so that a
// second thread entering meanwhile is seen.
inline int NeverCancelRecordingOverlap(void* user_data) {
  CallbackOverlap* f = static_cast<CallbackOverlap*>(user_data);
  const int n = f->now.fetch_add(1) + 1;
  int most = f->most.load();
  while (n > most && !f->most.compare_exchange_weak(most, n)) {
  }
  f->calls.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  f->now.fetch_sub(1);
  return 0;
}

}  // namespace brim::test

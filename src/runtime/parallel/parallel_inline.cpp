// Interim inline implementation: every loop runs on the calling thread.
#include <cstring>

#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
// Runs each loop on the calling thread as worker 0, in one body call over the whole range or one
// call per mapped element. The serial switch is shared by the process and the cancel flag is per
// thread; the loops here read neither, so a body must poll for cancellation itself.
std::atomic<int32_t> g_serial{0};
thread_local const std::atomic<uint32_t>* t_cancel = nullptr;
}  // namespace

void Parallel_for(uint64_t begin, uint64_t end, uint64_t, ParallelBody body, void* ctx) {
  if (begin >= end || !body) return;
  body(ctx, 0, begin, end);
}
void Parallel_tasks(uint64_t n, ParallelBody fn, void* ctx) {
  // One call covers all n tasks, so fn must work through the range [0, n) it receives.
  if (n == 0 || !fn) return;
  fn(ctx, 0, 0, n);
}
void Parallel_memcpy(void* dst, const void* src, size_t size) {
  if (size && dst != src) std::memcpy(dst, src, size);
}
void Parallel_map_u64(uint64_t* out, int32_t n, ParallelMapFn fn, void* ctx) {
  if (!out || !fn || n <= 0) return;
  for (int32_t i = 0; i < n; ++i) fn(ctx, i, &out[i]);
}
uint32_t Parallel_thread_count() { return 1; }
int32_t Parallel_worker_index() { return -1; }
int32_t Parallel_set_serial(int32_t flag) { return g_serial.exchange(flag ? 1 : 0); }
int32_t Parallel_is_serial() { return g_serial.load(); }
int32_t Parallel_is_cancelled() { return t_cancel && t_cancel->load(std::memory_order_relaxed) ? 1 : 0; }
// Returns the previous pointer so a nested scope can restore it; the flag is borrowed and must
// outlive its installation.
const std::atomic<uint32_t>* Parallel_set_cancel_flag(const std::atomic<uint32_t>* flag) {
  auto* prev = t_cancel;
  t_cancel = flag;
  return prev;
}
ThreadPool* Parallel_pool_get() { return nullptr; }
// Converting before multiplying avoids integer overflow on large counter values.
double Clock_now_ms() { return static_cast<double>(Os_perf_counter()) * 1e3 / static_cast<double>(Os_perf_frequency()); }
double Clock_wall_ms() {
  int64_t s, ns;
  Os_wall_time(&s, &ns);
  return static_cast<double>(s) * 1000.0 + static_cast<double>(ns) * 1e-6;
}

}  // namespace brim

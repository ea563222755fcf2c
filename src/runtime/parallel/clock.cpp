// Millisecond clocks for timings and profile output.
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

double Clock_now_ms() {
  const uint64_t ticks = Os_perf_counter();
  const uint64_t freq = Os_perf_frequency();
  // Whole seconds and the remainder apart, so the conversion to
  // nanoseconds cannot overflow.
  const uint64_t ns = ticks / freq * 1000000000ull + ticks % freq * 1000000000ull / freq;
  return static_cast<double>(ns) / 1e6;
}

double Clock_wall_ms() {
  int64_t seconds = 0, nanoseconds = 0;
  Os_wall_time(&seconds, &nanoseconds);
  return static_cast<double>(seconds) * 1000.0 + static_cast<double>(nanoseconds) * 1e-6;
}

double Clock_thread_mcycles() { return static_cast<double>(Os_thread_cycles()) * 1e-6; }

}  // namespace brim

// Scheduler timing of the loop layer: per-category call counts and
// inclusive times, reported on standard error at exit.
#include <cstdio>
#include <cstdlib>

#include "foundation/geometry/boolean/parallel/parallel.h"
#include "runtime/os/os.h"

namespace brim_parallel {

namespace {

// Constant initialisation sets the counters to zero before any dynamic initialiser runs, so a
// timer used during static start-up counts correctly.
constinit std::atomic<uint64_t> g_calls[kSchedCategories]{};
constinit std::atomic<uint64_t> g_nanoseconds[kSchedCategories]{};

// Indexed by SchedCategory value, so the order must follow that enum.
const char* const kCategoryNames[kSchedCategories] = {"for", "invoke", "reduce", "scan", "sort", "task_group"};

constinit brim::OsOnce g_switch_once{};
// Written only by ReadSwitch; sched_profile_enabled passes through g_switch_once before it reads
// the value.
bool g_switch_on = false;
constinit brim::OsOnce g_report_once{};

void ReadSwitch(void*) { g_switch_on = brim::Os_env_is_set("GB_SCHED_PROF") != 0; }
void RegisterReport(void*) { std::atexit(sched_profile_report); }

// Whole seconds and the remainder are converted separately: at a frequency of 10,000,000,
// 25,000,001 ticks give 2,000,000,000 + 500,000,100 ns.
uint64_t NowNanoseconds() {
  static const uint64_t frequency = brim::Os_perf_frequency();
  const uint64_t ticks = brim::Os_perf_counter();
  // Split so that the product cannot overflow for any realistic uptime.
  return ticks / frequency * 1000000000ull + ticks % frequency * 1000000000ull / frequency;
}

}  // namespace

bool sched_profile_enabled() {
  brim::OsOnce_run(&g_switch_once, ReadSwitch, nullptr);
  return g_switch_on;
}

uint64_t sched_profile_calls(SchedCategory category) { return g_calls[category].load(); }
uint64_t sched_profile_nanoseconds(SchedCategory category) { return g_nanoseconds[category].load(); }

SchedTimer::SchedTimer(SchedCategory category) : category_(category), enabled_(sched_profile_enabled()), start_(0) {
  if (!enabled_) return;
  start_ = NowNanoseconds();
  brim::OsOnce_run(&g_report_once, RegisterReport, nullptr);
  g_calls[category_].fetch_add(1);
}

// Clearing enabled_ keeps the destructor from adding the time again after an explicit stop().
void SchedTimer::stop_slow() {
  g_nanoseconds[category_].fetch_add(NowNanoseconds() - start_);
  enabled_ = false;
}

// Nested calls count in each category they pass through: a sort that copies back through for_range
// adds that time to both "sort" and "for", so the totals overlap.
void sched_profile_report() {
  if (!sched_profile_enabled()) return;
  std::fprintf(stderr, "GB_SCHED_PROFILE (inclusive times)\n");
  for (uint32_t c = 0; c < kSchedCategories; ++c) {
    const uint64_t calls = g_calls[c].load(std::memory_order_relaxed);
    const double total = static_cast<double>(g_nanoseconds[c].load(std::memory_order_relaxed));
    // Totals are in nanoseconds: 3,000,000 over 4 calls prints 3.000 ms and an average of 750.000
    // us. Zero calls print 0 instead of dividing by zero.
    std::fprintf(stderr, "  %-10s calls=%llu total=%.3f ms avg=%.3f us\n", kCategoryNames[c],
                 static_cast<unsigned long long>(calls), total * 1e-6,
                 calls ? total * 0.001 / static_cast<double>(calls) : 0.0);
  }
}

}  // namespace brim_parallel

// The dispatcher's test hooks: failing lines, line counts and tail-pass
// counts.
#include <atomic>

#include "cables/dispatch/cable_dispatch.h"

namespace brim {

namespace {

std::atomic<int32_t> g_failing_section{0};
std::atomic<uint64_t> g_line_calls[kCableSectionCount];
std::atomic<uint64_t> g_tail_calls[2];  // 0 hang, 1 collide

}  // namespace

// The exchange returns the earlier choice in the same atomic step, so a test can put it back
// afterwards.
int32_t CableDispatch_fail_section(int32_t section) { return g_failing_section.exchange(section); }

// A section out of range returns 1 uncounted, which keeps the array index valid. The count comes
// before the failure test, so a line made to fail is counted too.
int CableDispatch_enter_line(int32_t section) {
  if (section < 0 || section >= kCableSectionCount) return 1;
  g_line_calls[section].fetch_add(1, std::memory_order_relaxed);
  return g_failing_section.load(std::memory_order_relaxed) == section ? 0 : 1;
}

uint64_t CableDispatch_line_calls(int32_t section) {
  return (section >= 0 && section < kCableSectionCount) ? g_line_calls[section].load() : 0;
}

// Any pass other than 0 or 1 is ignored, as the array has two slots.
void CableDispatch_count_tail_call(int32_t pass) {
  if (pass == 0 || pass == 1) g_tail_calls[pass].fetch_add(1, std::memory_order_relaxed);
}
uint64_t CableDispatch_tail_calls(int32_t pass) { return pass == 0 || pass == 1 ? g_tail_calls[pass].load() : 0; }

}  // namespace brim

// The section records' initialisers and the section generators as they
// stand until each section is built: zeroed records, generators that change
// nothing and succeed unless the test hook names them.
#include <atomic>
#include <cstring>

#include "cables/dispatch/cable_dispatch.h"

namespace brim {

namespace {

std::atomic<int32_t> g_failing_section{0};
std::atomic<uint64_t> g_stub_calls[kCableSectionCount];
std::atomic<uint64_t> g_tail_calls[2];

int stub(int32_t section) {
  g_stub_calls[section].fetch_add(1, std::memory_order_relaxed);
  return g_failing_section.load(std::memory_order_relaxed) == section ? 0 : 1;
}

template <class T>
void zero(T* record) {
  if (record) memset(record, 0, sizeof(T));
}

}  // namespace

int32_t CableDispatch_fail_section(int32_t section) { return g_failing_section.exchange(section); }

uint64_t CableDispatch_stub_calls(int32_t section) {
  return (section >= 0 && section < kCableSectionCount) ? g_stub_calls[section].load() : 0;
}

void ColorSectionSettings_init(ColorSectionSettings* s) { zero(s); }

int CableWrap_hang_tails(Curves* strands, uint32_t, const CableScene*) {
  g_tail_calls[0].fetch_add(1, std::memory_order_relaxed);
  return strands ? 1 : 0;
}
int CableWrap_collide_tails(Curves* strands, uint32_t, const CableScene*) {
  g_tail_calls[1].fetch_add(1, std::memory_order_relaxed);
  return strands ? 1 : 0;
}
uint64_t CableDispatch_tail_calls(int32_t pass) { return pass == 0 || pass == 1 ? g_tail_calls[pass].load() : 0; }
int CableColor_run_section(Curves*, const ColorSectionSettings*) { return stub(7); }

}  // namespace brim

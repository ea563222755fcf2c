// Stage laps, stage timers and the thread's stage tag.
#include <cstdio>

#include "foundation/geometry/boolean/exact/gbx_support.h"

namespace gbx {

namespace {

// A plain integer: no destructor, so thread_local is safe on every target.
constinit thread_local int32_t t_stage_tag = 0;

int64_t now_ns() { return static_cast<int64_t>(brim::Clock_now_ms() * 1e6); }

}  // namespace

void LapList::add(const char* name, double ms) {
  if (profile_enabled()) laps.push_back({name, ms});
}

std::string LapList::format() const {
  std::string out;
  for (const Lap& lap : laps) {
    char buf[96];
    const int n = std::snprintf(buf, sizeof buf, " %s=%.2f", lap.name, lap.ms);
    if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
  }
  return out;
}

StageTimer::StageTimer(LapList* laps) : list(laps), last_ns(now_ns()) {}

void StageTimer::lap(const char* name) {
  if (!profile_enabled()) return;
  const int64_t now = now_ns();
  list->laps.push_back({name, static_cast<double>(now - last_ns) / 1e6});
  last_ns = now;
}

int32_t* stage_tag_slot() { return &t_stage_tag; }

}  // namespace gbx

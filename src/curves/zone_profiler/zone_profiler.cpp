// The registry's state lives here, set up by one std::call_once. It keeps a
// fixed table of zone names; event buffers are left out because recording is
// never switched on.
#include "curves/zone_profiler/zone_profiler.h"

#include <cstring>
#include <mutex>

#include "runtime/os/os.h"

namespace brim {
namespace {

// Keeps a table of zone names and a count of closed zones in one global record, both touched under
// its lock after the one-time setup. The enabled flag is set to 0 there and never changed, so
// begin leaves each scope zeroed and end returns before the counter, while registering still fills
// the table.
constexpr uint32_t kZoneCapacity = 256;
constexpr uint32_t kZoneNameBytes = 64;

struct Registry {
  int32_t enabled;
  OsMutex lock;
  uint32_t zone_count;
  char names[kZoneCapacity][kZoneNameBytes];
  uint64_t events;
};

Registry g_registry;
std::once_flag g_once;

void Setup() {
  std::call_once(g_once, [] {
    g_registry.enabled = 0;
    g_registry.zone_count = 0;
    g_registry.events = 0;
  });
}

}  // namespace

int32_t ZoneProfiler_enabled() {
  Setup();
  return g_registry.enabled;
}

uint64_t ZoneProfiler_register(const char* name, int32_t gpu, int32_t kind) {
  Setup();
  if (!name) return 0;
  OsLockGuard hold(&g_registry.lock);
  // Names compare by their first 63 bytes, so longer ones that agree that far share an id. Ids are
  // index + 1, keeping 0 for failure: the first name gets 1, the 256th gets 256.
  for (uint32_t i = 0; i < g_registry.zone_count; ++i)
    if (std::strncmp(g_registry.names[i], name, kZoneNameBytes - 1) == 0) return i + 1;
  if (g_registry.zone_count == kZoneCapacity) return 0;
  char* slot = g_registry.names[g_registry.zone_count];
  std::strncpy(slot, name, kZoneNameBytes - 1);
  // strncpy writes no terminator when the name has 63 bytes or more.
  slot[kZoneNameBytes - 1] = '\0';
  return ++g_registry.zone_count;
}

void ZoneProfiler_begin(ZoneScope* scope, uint64_t zone) {
  if (!scope) return;
  scope->zone = 0;
  scope->start = 0;
  if (ZoneProfiler_enabled() && zone != 0) {
    scope->zone = zone;
    scope->start = Os_cycle_counter();
  }
}

void ZoneProfiler_end(ZoneScope* scope) {
  if (!scope || scope->zone == 0 || !ZoneProfiler_enabled()) return;
  OsLockGuard hold(&g_registry.lock);
  ++g_registry.events;
}

uint64_t ZoneProfiler_zone_count() {
  Setup();
  OsLockGuard hold(&g_registry.lock);
  return g_registry.zone_count;
}

uint64_t ZoneProfiler_event_count() {
  Setup();
  OsLockGuard hold(&g_registry.lock);
  return g_registry.events;
}

}  // namespace brim

// A process-wide registry of named timing zones that solver stages open
// around their work. Recording starts off and nothing in the engine turns it
// on, so a stage asks ZoneProfiler_enabled, gets 0, and keeps an all-zero
// scope: one run-once check per zone and nothing else.
#pragma once

#include <cstdint>

namespace brim {

// One open zone, kept by its caller (usually on the stack). Zone id 0
// means the scope records nothing.
struct ZoneScope {
  uint64_t zone;
  uint64_t start;
};

// Sets the registry up once (any thread may be first), then answers whether
// it records: always 0 here.
int32_t ZoneProfiler_enabled();
// A zone id for the name (the same id for the same name; 0 when the table is
// full or the name is null). Only for use while ZoneProfiler_enabled says 1.
uint64_t ZoneProfiler_register(const char* name, int32_t gpu, int32_t kind);
// Zeroes the scope; stores the id and the start time only while recording.
void ZoneProfiler_begin(ZoneScope* scope, uint64_t zone);
// Closes the scope; nothing while recording is off or the id is 0.
void ZoneProfiler_end(ZoneScope* scope);
// Zones registered and events recorded so far in this process.
uint64_t ZoneProfiler_zone_count();
uint64_t ZoneProfiler_event_count();

// The stages' calling pattern: a scope for `name` that is open only while
// the registry records; closing it does nothing otherwise.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* name) : scope_{0, 0} {
    if (ZoneProfiler_enabled()) ZoneProfiler_begin(&scope_, ZoneProfiler_register(name, 0, 1));
  }
  ~ZoneGuard() {
    if (scope_.zone != 0) ZoneProfiler_end(&scope_);
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  ZoneScope scope_;
};

}  // namespace brim

// The UV stage profile: one record per thread, switched on by
// BRIM_UV_PROFILE (any value), whose answer is read once per process.
#include <atomic>
#include <cstring>

#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "uv/mesh/uv_mesh.h"

namespace brim {

namespace {

// A thread's record lives behind the per-thread object slot: the library's
// thread-local block sits in the static TLS area (the heap's slot needs
// that), whose room for a library opened at run time is small.
UvProfile& Thread_profile() { return *OsThreadObject<UvProfile>::get(); }
std::atomic<int> g_profile_switch{-1};

int Profile_switch() {
  int s = g_profile_switch.load(std::memory_order_relaxed);
  if (s < 0) {
    s = Os_env_is_set("BRIM_UV_PROFILE") ? 1 : 0;
    g_profile_switch.store(s, std::memory_order_relaxed);
  }
  return s;
}

}  // namespace

UvProfile* UvProfile_current() { return &Thread_profile(); }

void UvProfile_reset() {
  std::memset(&Thread_profile(), 0, sizeof(UvProfile));
  Thread_profile().enabled = static_cast<uint32_t>(Profile_switch());
  if (Thread_profile().enabled) {
    Thread_profile().last_ms = Clock_wall_ms();
    Thread_profile().last_mcycles = Clock_thread_mcycles();
  }
}

void UvProfile_mark(uint32_t slot, const char* name) {
  UvProfile& p = Thread_profile();
  if (!p.enabled || slot >= kUvProfileSlots) return;
  const double ms = Clock_wall_ms(), mc = Clock_thread_mcycles();
  p.ms[slot] += ms - p.last_ms;
  p.mcycles[slot] += mc - p.last_mcycles;
  p.names[slot] = name;
  p.last_ms = ms;
  p.last_mcycles = mc;
}

UvProfileStamp UvProfile_stamp() {
  if (!Thread_profile().enabled) return UvProfileStamp{0, 0};
  return UvProfileStamp{Clock_wall_ms(), Clock_thread_mcycles()};
}

void UvProfile_nested(uint32_t slot, const char* name, UvProfileStamp since) {
  UvProfile& p = Thread_profile();
  if (!p.enabled || slot >= kUvProfileSlots) return;
  p.ms[slot] += Clock_wall_ms() - since.ms;
  p.mcycles[slot] += Clock_thread_mcycles() - since.mcycles;
  p.names[slot] = name;
}

}  // namespace brim

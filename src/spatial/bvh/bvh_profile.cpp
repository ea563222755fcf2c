// The timing record of the latest build, the BVH_PROF switch and the clocks
// used for timing lines.
//
// Builds of different trees may finish on several threads at once, so the
// record is replaced whole under a lock: a reader sees one build's record,
// never a mix of two.
#include <atomic>

#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh_internal.h"

namespace brim {
namespace {

OsMutex g_profile_lock;
BvhBuildProfile g_profile;

// -1 not read yet, else the answer.
std::atomic<int32_t> g_profile_switch{-1};

}  // namespace

void Bvh_profile_publish(const BvhBuildProfile* profile) {
  OsLockGuard hold(&g_profile_lock);
  g_profile = *profile;
}

void Bvh_ray_stats(BvhBuildProfile* out) {
  if (!out) return;
  OsLockGuard hold(&g_profile_lock);
  *out = g_profile;
}

int32_t Bvh_profile_enabled() {
  int32_t state = g_profile_switch.load(std::memory_order_acquire);
  if (state < 0) {
    // A race here only means the environment is read twice, with the same
    // answer.
    state = Os_env_is_set("BVH_PROF") ? 1 : 0;
    g_profile_switch.store(state, std::memory_order_release);
  }
  return state;
}

double Bvh_clock_us() {
  int64_t seconds = 0, nanoseconds = 0;
  Os_wall_time(&seconds, &nanoseconds);
  return static_cast<double>(seconds) * 1000000.0 + static_cast<double>(nanoseconds) * 0.001;
}

double Bvh_now_us() { return Clock_now_ms() * 1000.0; }

}  // namespace brim

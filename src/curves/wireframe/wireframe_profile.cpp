// The profile switch that wireframe extraction and tube meshing share, and
// the stage laps behind their profile lines.
#include <atomic>

#include "curves/wireframe/wireframe.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

int Wireframe_profile_enabled() {
  // 0 not read yet, 1 off, 2 on. Racing first readers store the same answer.
  static std::atomic<int> state{0};
  int s = state.load(std::memory_order_acquire);
  if (s == 0) {
    s = Os_env_is_set("BRIM_WIREFRAME_PROFILE") ? 2 : 1;
    state.store(s, std::memory_order_release);
  }
  return s == 2;
}

void ProfileLaps_start(ProfileLaps* laps) {
  laps->count = 0;
  ProfileLaps_mark(laps);
}

void ProfileLaps_mark(ProfileLaps* laps) {
  if (laps->count >= kProfileMaxLaps) return;
  laps->ms[laps->count] = Clock_wall_ms();
  laps->mcyc[laps->count] = Clock_thread_mcycles();
  ++laps->count;
}

}  // namespace brim

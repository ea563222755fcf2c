// The profile switch that wireframe extraction and tube meshing share, and
// the stage laps behind their profile lines.
#include <atomic>
#include <cstdio>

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

void ProfileLaps_print(const ProfileLaps* laps, const char* head, const char* const* names) {
  // Built whole first, so the line leaves in one write.
  char line[1024];
  int at = std::snprintf(line, sizeof line, "%s | ms", head);
  const int stages = laps->count - 1;
  auto put = [&](const char* name, double value) {
    if (at > 0 && at < static_cast<int>(sizeof line))
      at += std::snprintf(line + at, sizeof line - at, " %s=%.2f", name, value);
  };
  for (int k = 0; k < stages; ++k) put(names[k], laps->ms[k + 1] - laps->ms[k]);
  put("total", laps->ms[stages] - laps->ms[0]);
  if (at > 0 && at < static_cast<int>(sizeof line)) at += std::snprintf(line + at, sizeof line - at, " | caller Mcyc");
  for (int k = 0; k < stages; ++k) put(names[k], laps->mcyc[k + 1] - laps->mcyc[k]);
  std::fprintf(stderr, "%s\n", line);
}

}  // namespace brim

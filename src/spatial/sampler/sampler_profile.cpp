// The process-wide stage profile of the surface sampler: up to 32 timed
// stages and a note, reset by every sampling call and read back as text.
//
// Concurrent sampling calls share the one record; a lock keeps each
// operation whole (a mark never lands half-written in another call's
// report), though the stages of two calls may interleave.
#include <cstdarg>
#include <cstdio>

#include "runtime/os/os.h"
#include "spatial/sampler/sampler_internal.h"

namespace brim {

namespace {

constexpr uint32_t kMaxStages = 32;
constexpr uint32_t kNameBytes = 40;
constexpr uint32_t kNoteBytes = 256;

struct PoissonSamplerProfile {
  uint32_t stage_count;
  char names[kMaxStages][kNameBytes];
  double ms[kMaxStages];
  char note[kNoteBytes];
  double last_mark_ms;
  uint64_t frequency;
};

PoissonSamplerProfile g_profile;
OsMutex g_profile_lock;

// Milliseconds of the high-resolution counter; the frequency is read once.
double NowMs() {
  if (g_profile.frequency == 0) g_profile.frequency = Os_perf_frequency();
  const uint64_t f = g_profile.frequency ? g_profile.frequency : 1;
  return static_cast<double>(Os_perf_counter()) * 1000.0 / static_cast<double>(f);
}

}  // namespace

void PoissonSamplerProfile_reset() {
  OsLockGuard lock(&g_profile_lock);
  g_profile.stage_count = 0;
  g_profile.note[0] = '\0';
  g_profile.last_mark_ms = NowMs();
}

void PoissonSamplerProfile_mark(const char* name) {
  OsLockGuard lock(&g_profile_lock);
  const double now = NowMs();
  if (g_profile.stage_count < kMaxStages) {
    char* slot = g_profile.names[g_profile.stage_count];
    std::snprintf(slot, kNameBytes, "%s", name ? name : "");
    g_profile.ms[g_profile.stage_count] = now - g_profile.last_mark_ms;
    ++g_profile.stage_count;
  }
  g_profile.last_mark_ms = now;
}

void PoissonSamplerProfile_note(const char* format, ...) {
  char text[kNoteBytes];
  text[0] = '\0';
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
  }
  OsLockGuard lock(&g_profile_lock);
  std::memcpy(g_profile.note, text, sizeof(text));
}

uint32_t PoissonSamplerProfile_format(char* out, uint64_t capacity) {
  if (!out || capacity < 2) return 0;
  OsLockGuard lock(&g_profile_lock);
  out[0] = '\0';
  uint64_t used = 0;
  for (uint32_t i = 0; i < g_profile.stage_count; ++i) {
    const uint64_t room = capacity - used;
    const int n = std::snprintf(out + used, room, "  %-26s %9.3f\n", g_profile.names[i], g_profile.ms[i]);
    if (n < 0 || static_cast<uint64_t>(n) >= room) {
      out[used] = '\0';  // a line that does not fit leaves nothing behind
      return static_cast<uint32_t>(used);
    }
    used += static_cast<uint64_t>(n);
  }
  if (g_profile.note[0] != '\0' && capacity - used >= 2) {
    const uint64_t room = capacity - used;
    const int n = std::snprintf(out + used, room, "  %s\n", g_profile.note);
    if (n < 0 || static_cast<uint64_t>(n) >= room) {
      out[used] = '\0';
    } else {
      used += static_cast<uint64_t>(n);
    }
  }
  return static_cast<uint32_t>(used);
}

}  // namespace brim

// The write profile switch, read once per process, and its lines.
#include <atomic>
#include <cstdio>

#include "io/export/output/output.h"
#include "runtime/os/os.h"

namespace brim {

int ObjectsIO_write_profile_enabled() {
  // -1 until first asked; racing first callers store the same answer.
  static std::atomic<int> cached{-1};
  int v = cached.load(std::memory_order_acquire);
  if (v >= 0) return v;
  const char* text = Os_getenv("BRIM_OBJECTS_IO_WRITE_PROFILE");
  v = (text && text[0] && text[0] != '0') ? 1 : 0;
  cached.store(v, std::memory_order_release);
  return v;
}

void ObjectsIO_write_profile_line(const char* stage, double milliseconds, const char* detail) {
  if (!ObjectsIO_write_profile_enabled()) return;
  std::fprintf(stderr, "[write_profile] %-14s %9.2f ms %s\n", stage ? stage : "", milliseconds,
               detail ? detail : "");
}

}  // namespace brim

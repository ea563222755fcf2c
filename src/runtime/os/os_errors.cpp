// Fatal stops and error texts on top of each system's errno text; the same
// on every system.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "runtime/os/os.h"
#include "runtime/os/os_internal.h"

namespace brim {

void Os_fatal(const char* msg) {
  std::fputs(msg, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

int Os_last_error() { return errno; }

const char* Os_error_text(int error, char* buf, size_t size) {
  if (!buf || size == 0) return "";
  if (error == kOsErrorNotRegularFile) {
    std::snprintf(buf, size, "%s", "not a regular file");
    return buf;
  }
  if (error == 0) {
    std::snprintf(buf, size, "%s", "errno unavailable");
    return buf;
  }
  Os_errno_text(error, buf, size);
  return buf;
}

}  // namespace brim

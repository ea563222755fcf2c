// Environment switches on top of Os_getenv; the same on every system.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/os/os.h"

namespace brim {

int Os_env_is_set(const char* name) { return Os_getenv(name) != nullptr; }

int64_t Os_env_int(const char* name, int64_t fallback) {
  const char* s = Os_getenv(name);
  if (!s || !*s) return fallback;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s, &end, 10);
  if (errno == ERANGE || end == s || *end != '\0') return fallback;
  return static_cast<int64_t>(v);
}

int Os_env_equals(const char* name, const char* value) {
  const char* s = Os_getenv(name);
  return s && value && std::strcmp(s, value) == 0;
}

}  // namespace brim

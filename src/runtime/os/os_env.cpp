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

int Os_env_flag(const char* name) {
  const char* s = Os_getenv(name);
  return s && s[0] != '\0' && s[0] != '0';
}

}  // namespace brim

namespace brim {

size_t Os_user_cache_base(char* out, size_t capacity) {
  const char* base = nullptr;
  const char* suffix = "";
  for (const char* name : {"LOCALAPPDATA", "TEMP", "XDG_CACHE_HOME"}) {
    const char* v = Os_getenv(name);
    if (v && *v) {
      base = v;
      break;
    }
  }
  if (!base) {
    const char* home = Os_getenv("HOME");
    if (home && *home) {
      base = home;
      suffix = "/.cache";
    }
  }
  if (!base) {
    const char* tmp = Os_getenv("TMPDIR");
    base = tmp && *tmp ? tmp : "/tmp";
  }
  const size_t a = std::strlen(base), b = std::strlen(suffix);
  if (out && capacity) {
    const size_t na = a < capacity - 1 ? a : capacity - 1;
    std::memcpy(out, base, na);
    const size_t nb = b < capacity - 1 - na ? b : capacity - 1 - na;
    std::memcpy(out + na, suffix, nb);
    out[na + nb] = '\0';
  }
  return a + b;
}

}  // namespace brim

// Environment switches on top of Os_getenv; the same on every system.
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/os/os.h"

namespace brim {

// Turns environment text into yes/no answers, numbers and a cache folder path, with each lookup
// going through Os_getenv and nothing kept between calls. The integer reader is strict and hands
// back the caller's fallback for text it cannot take whole, while the atof and atoi forms accept a
// leading number and ignore what follows. Those two share the blank skipping and take the sign off
// before converting the digits.
int Os_env_is_set(const char* name) { return Os_getenv(name) != nullptr; }

int64_t Os_env_int(const char* name, int64_t fallback) {
  const char* s = Os_getenv(name);
  if (!s || !*s) return fallback;
  char* end = nullptr;
  // strtoll leaves errno alone on success, so a stale ERANGE from an earlier call would otherwise
  // reject a good value.
  errno = 0;
  const long long v = std::strtoll(s, &end, 10);
  // Trailing text rejects the whole value: "12x" stops at 'x' and gives the fallback, not 12.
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

namespace {

const char* SkipBlanks(const char* s) {
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\v' || *s == '\f' || *s == '\r') ++s;
  return s;
}

}  // namespace

double Os_env_atof(const char* name) {
  const char* s = Os_getenv(name);
  if (!s) return 0.0;
  s = SkipBlanks(s);
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  const char* end = s + std::strlen(s);
  double v = 0.0;
  // from_chars reads the C locale's form whatever LC_NUMERIC says.
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    if (std::from_chars(s + 2, end, v, std::chars_format::hex).ec != std::errc()) v = 0.0;
  } else {
    const auto r = std::from_chars(s, end, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow reads as HUGE_VAL, underflow (a negative exponent) as 0.
      v = HUGE_VAL;
      // from_chars reports overflow and underflow with the same code, so the matched text decides:
      // "1e999" stays HUGE_VAL, "1e-999" becomes 0.
      for (const char* p = s; p < r.ptr; ++p) {
        if ((*p == 'e' || *p == 'E') && p[1] == '-') v = 0.0;
      }
    } else if (r.ec != std::errc()) {
      v = 0.0;
    }
  }
  return negative ? -v : v;
}

int32_t Os_env_atoi(const char* name) {
  const char* s = Os_getenv(name);
  if (!s) return 0;
  s = SkipBlanks(s);
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  int64_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    // Clamping at 2^31 after each digit keeps v far from int64 overflow however long the digits
    // run, and still lets "-2147483648" come out as INT_MIN.
    if (v > static_cast<int64_t>(INT_MAX) + 1) v = static_cast<int64_t>(INT_MAX) + 1;
  }
  if (negative) return v > INT_MAX ? INT_MIN : static_cast<int32_t>(-v);
  return v > INT_MAX ? INT_MAX : static_cast<int32_t>(v);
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
    // The suffix gets only the room left after the base. With "/home/u" and capacity 10, 7 + 2
    // characters are written and 14 is returned, so a result >= capacity means the path was cut.
    const size_t nb = b < capacity - 1 - na ? b : capacity - 1 - na;
    std::memcpy(out + na, suffix, nb);
    out[na + nb] = '\0';
  }
  return a + b;
}

}  // namespace brim

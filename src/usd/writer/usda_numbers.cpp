// Number text of the usda serialiser: the shortest digits that read back
// as the same value (std::to_chars), laid out in fixed notation near 1 and
// in scientific notation far from it.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "usd/writer/writer_usda.h"

namespace brim_usdw {

namespace {

// Lays out `n` digits with value digits x 10^e.
char* Layout(char* out, bool negative, const char* digits, int n, int e) {
  if (negative) *out++ = '-';
  const bool fixed = n == 1 ? (e >= -3 && e <= 4) : (e >= -(n + 3) && e <= 5);
  if (fixed) {
    if (e >= 0) {
      std::memcpy(out, digits, static_cast<size_t>(n));
      out += n;
      for (int i = 0; i < e; ++i) *out++ = '0';
      return out;
    }
    const int point = n + e;  // digits before the point
    if (point > 0) {
      std::memcpy(out, digits, static_cast<size_t>(point));
      out += point;
      *out++ = '.';
      std::memcpy(out, digits + point, static_cast<size_t>(n - point));
      return out + (n - point);
    }
    *out++ = '0';
    *out++ = '.';
    for (int i = 0; i < -point; ++i) *out++ = '0';
    std::memcpy(out, digits, static_cast<size_t>(n));
    return out + n;
  }
  *out++ = digits[0];
  if (n > 1) {
    *out++ = '.';
    std::memcpy(out, digits + 1, static_cast<size_t>(n - 1));
    out += n - 1;
  }
  int x = e + n - 1;
  *out++ = 'e';
  *out++ = x < 0 ? '-' : '+';
  if (x < 0) x = -x;
  if (x >= 100) *out++ = static_cast<char>('0' + x / 100);
  *out++ = static_cast<char>('0' + x / 10 % 10);
  *out++ = static_cast<char>('0' + x % 10);
  return out;
}

// The shortest scientific text of a positive finite value, taken apart.
template <class T>
char* Shortest(char* out, T x) {
  const bool negative = std::signbit(x);
  if (negative) x = -x;
  char sci[40];
  const auto r = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
  char digits[20];
  int n = 0;
  const char* p = sci;
  digits[n++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e') digits[n++] = *p++;
  }
  ++p;  // 'e'
  const bool neg_exp = *p++ == '-';
  int exp10 = 0;
  while (p < r.ptr) exp10 = exp10 * 10 + (*p++ - '0');
  if (neg_exp) exp10 = -exp10;
  return Layout(out, negative, digits, n, exp10 - (n - 1));
}

}  // namespace

char* BrimUsdWriter_format_double(char* dest, double x) {
  if (std::isnan(x) || x == 0) {
    *dest = '0';
    return dest + 1;
  }
  if (std::isinf(x)) x = std::copysign(std::numeric_limits<double>::max(), x);
  return Shortest(dest, x);
}

char* BrimUsdWriter_format_float(char* dest, float x) {
  if (std::isnan(x) || x == 0) {
    *dest = '0';
    return dest + 1;
  }
  if (std::isinf(x)) x = std::copysign(std::numeric_limits<float>::max(), x);
  return Shortest(dest, x);
}

char* BrimUsdWriter_format_int(char* dest, int64_t x) { return std::to_chars(dest, dest + 20, x).ptr; }

}  // namespace brim_usdw

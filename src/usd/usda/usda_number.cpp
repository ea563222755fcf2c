// Numbers of the usda reader: doubles in the general format, exact 64-bit
// integers, and the conversions of doubles to element types that must not
// fault whatever the text holds.
#include <cfloat>
#include <charconv>
#include <cmath>

#include <fast_float/fast_float.h>

#include "usd/usda/usda.h"

namespace brim {

namespace {

void skip_spaces_and_tabs(BrimUsdaParser* p) {
  while (p->cursor < p->end && (*p->cursor == ' ' || *p->cursor == '\t')) ++p->cursor;
}

// An integer taken by from_chars must not be the head of a decimal number.
bool ends_integer(const char* c, const char* end) { return c == end || (*c != '.' && *c != 'e' && *c != 'E'); }

// std::from_chars takes a '-' only for signed types, which is the sign rule
// of both forms.
template <typename T>
bool parse_exact(BrimUsdaParser* p, T* out) {
  const char* save = p->cursor;
  skip_spaces_and_tabs(p);
  const auto result = std::from_chars(p->cursor, p->end, *out, 10);
  if (result.ec == std::errc() && ends_integer(result.ptr, p->end)) {
    p->cursor = result.ptr;
    return true;
  }
  p->cursor = save;
  return false;
}

}  // namespace

bool BrimUsda_parse_number(BrimUsdaParser* p, double* out) {
  BrimUsda_skip_space(p);
  if (p->cursor < p->end && *p->cursor == '+') {
    ++p->cursor;
    skip_spaces_and_tabs(p);
  }
  const auto result = fast_float::from_chars(p->cursor, p->end, *out, fast_float::chars_format::general);
  if (result.ec != std::errc() && result.ec != std::errc::result_out_of_range)
    return BrimUsda_error(p, "expected number");
  p->cursor = result.ptr;
  return true;
}

bool BrimUsda_parse_exact_int64(BrimUsdaParser* p, int64_t* out) { return parse_exact(p, out); }

bool BrimUsda_parse_exact_uint64(BrimUsdaParser* p, uint64_t* out) { return parse_exact(p, out); }

int64_t BrimUsda_truncate_int64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return INT64_MAX;
  if (value <= -9223372036854775808.0) return INT64_MIN;
  return int64_t(value);
}

uint64_t BrimUsda_truncate_uint64(double value) {
  // Negative numbers wrap as their 64-bit two's complement does.
  if (value < 0 || std::isnan(value)) return uint64_t(BrimUsda_truncate_int64(value));
  if (value >= 18446744073709551616.0) return UINT64_MAX;
  return uint64_t(value);
}

float BrimUsda_round_float(double value) {
  // Beyond FLT_MAX plus half its spacing the nearest float is infinite; the
  // tie rounds up too, since FLT_MAX has an odd significand.
  constexpr double kHalfUlp = 10141204801825835211973625643008.0;  // 2^103
  if (value >= double(FLT_MAX) + kHalfUlp) return INFINITY;
  if (value <= -(double(FLT_MAX) + kHalfUlp)) return -INFINITY;
  if (value > double(FLT_MAX)) return FLT_MAX;
  if (value < -double(FLT_MAX)) return -FLT_MAX;
  return float(value);
}

}  // namespace brim

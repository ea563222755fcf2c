// Type names, value texts and the FNV-1a step.
#include <charconv>
#include <cmath>
#include <limits>

#include "materialx/stdlib/stdlib.h"

namespace brim {

namespace {

struct TypePair {
  std::string_view from, to;
};

// Matching is exact and case-sensitive, and a name that isn't listed passes through
// Mtlx_normalize_type unchanged.
constexpr TypePair kTypeMap[] = {
    {"color3f", "color3"},   {"color3d", "color3"},   {"color3h", "color3"},    {"color4f", "color4"},
    {"color4d", "color4"},   {"float2", "vector2"},   {"double2", "vector2"},   {"half2", "vector2"},
    {"texCoord2f", "vector2"}, {"texCoord2d", "vector2"}, {"float3", "vector3"}, {"double3", "vector3"},
    {"half3", "vector3"},    {"vector3f", "vector3"}, {"normal3f", "vector3"},  {"point3f", "vector3"},
    {"vector3d", "vector3"}, {"normal3d", "vector3"}, {"point3d", "vector3"},   {"float4", "vector4"},
    {"double4", "vector4"},  {"half4", "vector4"},    {"double", "float"},      {"half", "float"},
    {"int", "integer"},      {"bool", "boolean"},     {"asset", "filename"},    {"token", "string"},
    {"matrix3d", "matrix33"}, {"matrix4d", "matrix44"}, {"terminal", "surfaceshader"},
};

bool Is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '(' || c == ')' || c == ',' || c == '[' || c == ']';
}

bool Word_at(const char* p, std::string_view word) { return std::string_view(p).substr(0, word.size()) == word; }

// One decimal number at p in the locale-free notation; the end of the
// number into *end, or false when none starts there.
bool Read_number(const char* p, const char** end, float* out) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const char* q = p;
  if (*q == '+') ++q;
  // from_chars accepts a leading minus but no plus, so one plus is skipped by hand. This test then
  // refuses "++1" and "+-1", the second of which from_chars would otherwise read as -1.
  if (*q == '+' || (q != p && *q == '-')) return false;
  const char* stop = q + std::char_traits<char>::length(q);
  double d = 0;
  const auto r = std::from_chars(q, stop, d, std::chars_format::general);
  if (r.ptr == q) return false;
  // On a range error from_chars leaves d unchanged but still moves r.ptr past the number, so the
  // value is chosen here and parsing can go on. For example, 1e400 gives infinity, -1e400 minus
  // infinity and 1e-400 zero.
  if (r.ec == std::errc::result_out_of_range) {
    // Too large gives infinity, too small zero, as the C library does.
    bool tiny = false;
    for (const char* e = q; e < r.ptr; ++e) {
      if ((*e == 'e' || *e == 'E') && e[1] == '-') tiny = true;
    }
    d = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    if (*q == '-') d = -d;
  }
  // A double beyond the float range is turned into infinity explicitly, because converting it with
  // a plain cast is undefined.
  const double big = std::numeric_limits<float>::max();
  *out = d > big ? std::numeric_limits<float>::infinity()
                 : d < -big ? -std::numeric_limits<float>::infinity() : static_cast<float>(d);
  *end = r.ptr;
  return true;
}

}  // namespace

std::string Mtlx_normalize_type(std::string_view type) {
  if (type.empty()) return {};
  // The length test leaves a bare "[]" as it is. Arrays are handled before the map, so the element
  // name is kept as written.
  if (type.size() >= 3 && type.substr(type.size() - 2) == "[]") return std::string(type.substr(0, type.size() - 2)) + "array";
  for (const TypePair& p : kTypeMap) {
    if (p.from == type) return std::string(p.to);
  }
  return std::string(type);
}

bool Mtlx_is_shader_type(std::string_view type) {
  // The upper-case spellings are the ones Mtlx_parse_nodedef_name produces; lower-case "bsdf" is
  // not recognised here.
  return type == "BSDF" || type == "EDF" || type == "VDF" || type == "surfaceshader" || type == "volumeshader" ||
         type == "displacementshader" || type == "lightshader" || type == "material";
}

int32_t Mtlx_type_channel_count(std::string_view type) {
  if (type == "float" || type == "integer" || type == "boolean") return 1;
  if (type == "vector2") return 2;
  if (type == "color3" || type == "vector3") return 3;
  if (type == "color4" || type == "vector4") return 4;
  return 0;
}

// With room for four values, "(0.5, true, 2)" stores 0.5, 1 and 2 and sets count to 3. Null text
// reads as empty, giving count 0 and false. Values stored before an unreadable piece of text are
// kept, and the result is still true.
bool Mtlx_parse_floats(const char* text, float* values, size_t capacity, size_t* count) {
  size_t n = 0;
  const char* p = text ? text : "";
  // The capacity is checked before each store, so numbers beyond it are left unread and are not an
  // error.
  while (n < capacity) {
    while (Is_separator(*p)) ++p;
    if (!*p) break;
    if (Word_at(p, "true") || Word_at(p, "True")) {
      values[n++] = 1.0f;
      p += 4;
    } else if (Word_at(p, "false") || Word_at(p, "False")) {
      values[n++] = 0.0f;
      // Read_number writes neither p nor the value slot when it fails, so n still counts only the
      // stored values.
      p += 5;
    } else if (!Read_number(p, &p, &values[n])) {
      break;
    } else {
      ++n;
    }
    if (!*p) break;
  }
  if (count) *count = n;
  return n > 0;
}

std::string Mtlx_to_lower(std::string text) {
  for (char& c : text) {
    // Only ASCII letters change, whatever the locale, so the bytes of multi-byte UTF-8 characters
    // survive.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Passing an earlier result as start continues that hash over further bytes. A length of zero
// returns start unchanged.
uint64_t Mtlx_fnv1a(const void* bytes, size_t length, uint64_t start) {
  const auto* b = static_cast<const unsigned char*>(bytes);
  uint64_t h = start;
  for (size_t i = 0; i < length; ++i) h = (h ^ b[i]) * kMtlxFnvPrime;
  return h;
}

}  // namespace brim

// PLY value types, property names and the reading of one value.
#include <fast_float/fast_float.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "io/ply/ply.h"
#include "io/ply/ply_internal.h"

namespace brim {
namespace {

// Largest finite 32-bit float, held as a double so a parsed text value can be compared before any
// rounding to float.
constexpr double kFloat32Max = 3.4028234663852886e38;

bool Is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool Equals(const char* s, uint64_t n, const char* word) { return std::strlen(word) == n && std::memcmp(s, word, n) == 0; }

// The type code indexes the tables directly, so it must be 1 to 6; slot 0 is only padding. Doubles
// hold every 32-bit integer exactly, so the bounds are exact. With type 2, 255 passes while 256
// and 1.5 fail.
bool Integer_in_range(double v, uint32_t type) {
  static constexpr double kLo[7] = {0, -128, 0, -32768, 0, -2147483648.0, 0};
  static constexpr double kHi[7] = {0, 127, 255, 32767, 65535, 2147483647.0, 4294967295.0};
  return v == std::floor(v) && v >= kLo[type] && v <= kHi[type];
}

}  // namespace

uint32_t ObjectsIO_ply_type_code(const char* s, uint64_t n) {
  struct Row {
    const char* a;
    const char* b;
  };
  // Row order fixes the codes: "float" sits at index 6 and yields 7. The range tables and the
  // checks in ObjectsIO_ply_read_value depend on this order.
  static constexpr Row kNames[8] = {{"char", "int8"},   {"uchar", "uint8"}, {"short", "int16"},  {"ushort", "uint16"},
                                    {"int", "int32"},   {"uint", "uint32"}, {"float", "float32"}, {"double", "float64"}};
  for (uint32_t i = 0; i < 8; ++i) {
    if (Equals(s, n, kNames[i].a) || Equals(s, n, kNames[i].b)) return i + 1;
  }
  return 0;
}

// When both flags are set, vertex wins. The element matters: "s" gives 10 on a vertex but 0 on a
// face.
uint32_t ObjectsIO_ply_geometry_code(bool vertex, bool face, const char* s, uint64_t n) {
  if (!vertex && !face) return 0;
  auto any = [&](std::initializer_list<const char*> words) {
    for (const char* w : words) {
      if (Equals(s, n, w)) return true;
    }
    return false;
  };
  if (vertex) {
    if (any({"x"})) return 1;
    if (any({"y"})) return 2;
    if (any({"z"})) return 3;
    if (any({"u", "s", "texture_u", "texture_s"})) return 10;
    if (any({"v", "t", "texture_v", "texture_t"})) return 11;
  } else {
    if (any({"vertex_indices", "vertex_index"})) return 12;
    if (any({"texcoord", "texcoords"})) return 13;
  }
  // Normals and colours share their codes between vertices and faces.
  if (any({"nx"})) return 4;
  if (any({"ny"})) return 5;
  if (any({"nz"})) return 6;
  if (any({"red", "r", "diffuse_red"})) return 7;
  if (any({"green", "g", "diffuse_green"})) return 8;
  if (any({"blue", "b", "diffuse_blue"})) return 9;
  return 0;
}

// The cursor and the output change only on success, so after a failure the caller still holds the
// position before the value, including any leading white space.
bool ObjectsIO_ply_read_value(const char** cursor, const char* end, uint32_t type, uint32_t encoding, double* out) {
  const char* p = *cursor;
  if (encoding != 0) {
    const uint32_t size = ObjectsIO_ply_type_size(type);
    // The cast needs end at or after p; a negative distance would become a huge unsigned size and
    // pass.
    if (size == 0 || static_cast<uint64_t>(end - p) < size) return false;
    const double v = Ply_decode_binary(p, type, encoding == 2);
    if (!std::isfinite(v)) return false;
    *cursor = p + size;
    *out = v;
    return true;
  }
  while (p < end && Is_white(*p)) ++p;
  const char* token = p;
  while (p < end && !Is_white(*p)) ++p;
  if (token == p) return false;
  // from_chars takes no leading plus in this format, so "+5" is parsed from the "5".
  const char* start = *token == '+' ? token + 1 : token;
  double v;
  const auto r = fast_float::from_chars(start, p, v, fast_float::chars_format::general);
  // The pointer test rejects a partly parsed token such as "12abc"; the finite test rejects "nan"
  // and "inf", which the parser accepts.
  if (r.ec != std::errc() || r.ptr != p || !std::isfinite(v)) return false;
  // The code is bounded before the table lookup. Only the value counts, so "3.0" is a valid
  // integer.
  if (type >= 1 && type <= 6 && !Integer_in_range(v, type)) return false;
  if (type == 7 && std::fabs(v) > kFloat32Max) return false;
  if (type == 0 || type > 8) return false;
  *cursor = p;
  *out = v;
  return true;
}

}  // namespace brim

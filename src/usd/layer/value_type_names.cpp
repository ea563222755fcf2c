/*
 * Turns a usda type name into its value-type id by scanning a constant table, after cutting off a
 * trailing array marker. Several names may share an id, so the mapping cannot be reversed to
 * recover the name.
 */
#include "usd/layer/layer.h"

namespace brim {

namespace {

struct TypeName {
  std::string_view name;
  uint32_t id;
};

// Role names (point, normal, vector, color, texCoord) map onto the plain vector types.
constexpr TypeName kNames[] = {
    {"bool", 1},        {"uchar", 2},       {"int", 3},           {"uint", 4},         {"int64", 5},
    {"uint64", 6},      {"half", 7},        {"float", 8},         {"double", 9},       {"timecode", 56},
    {"string", 10},     {"token", 11},      {"asset", 12},        {"matrix2d", 13},    {"matrix3d", 14},
    {"matrix4d", 15},   {"frame4d", 15},    {"quatd", 16},        {"quatf", 17},       {"quath", 18},
    {"double2", 19},    {"float2", 20},     {"half2", 21},        {"int2", 22},        {"double3", 23},
    {"float3", 24},     {"half3", 25},      {"int3", 26},         {"double4", 27},     {"float4", 28},
    {"half4", 29},      {"int4", 30},       {"point3d", 23},      {"point3f", 24},     {"point3h", 25},
    {"normal3d", 23},   {"normal3f", 24},   {"normal3h", 25},     {"vector3d", 23},    {"vector3f", 24},
    {"vector3h", 25},   {"color3d", 23},    {"color3f", 24},      {"color3h", 25},     {"color4d", 27},
    {"color4f", 28},    {"color4h", 29},    {"texCoord2d", 19},   {"texCoord2f", 20},  {"texCoord2h", 21},
    {"texCoord3d", 23}, {"texCoord3f", 24}, {"texCoord3h", 25},   {"pathExpression", 57}, {"dictionary", 31},
    {"opaque", 0},      {"group", 0},
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == 57);

}  // namespace

uint32_t BrimUsdValueType_from_name(std::string_view name, uint8_t* is_array) {
  // The length test demands a character before the brackets. "float3[]" is cut to "float3" and
  // gives 24 with the array flag 1; "[]" stays whole, matches no row and gives 0 with the flag 0.
  const bool array = name.size() >= 3 && name.substr(name.size() - 2) == "[]";
  if (is_array) *is_array = array ? 1 : 0;
  if (array) name.remove_suffix(2);
  for (const TypeName& t : kNames) {
    if (t.name == name) return t.id;
  }
  // The rows "opaque" and "group" give 0 too, so a caller cannot tell them from an unknown name by
  // the id.
  return 0;
}

}  // namespace brim

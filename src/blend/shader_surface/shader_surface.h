// Shader nodes (BSDFs, Emission, ...) as a set of OpenPBR surface inputs:
// the walk from a socket to the shader node that feeds it, through reroutes
// and node groups, and the simple shader nodes. Nothing fails: what cannot
// be read gives an invalid result and the material keeps its viewport look.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "blend/shader/shader.h"

namespace brim_blend {

struct SurfaceResult {
  // OpenPBR input name -> value, in byte order of the names; a value of
  // type 0 may sit here and is skipped when the surface node is built.
  std::map<std::string, ShaderValue> inputs;
  ShaderValue emission_color;     // type 0 when nothing is emitted
  ShaderValue emission_strength;
  bool valid = false;
  std::string model;
};

struct OpenPbrInputRow {
  const char* name;
  int32_t channels;
  float value[3];
};
inline constexpr size_t kOpenPbrInputCount = 28;
extern const OpenPbrInputRow OpenPbrInputDefaults[kOpenPbrInputCount];

inline constexpr int32_t kSurfaceMaxDepth = 256;  // nested surface steps

// The row's default as a constant of its channel count; type 0 for an
// unlisted name.
ShaderValue openpbr_input_default(const std::string& name);
// A non-none constant whose channels all lie within 1e-7 of x.
bool is_constant_equal(const ShaderValue& value, float x);
void SurfaceResult_set(SurfaceResult& result, const std::string& name, const ShaderValue& value);
// Appends the value as an input of the node; nothing for a none value.
// Constants of the two normal inputs are "vector3".
void add_surface_input(EmittedNode& node, const std::string& name, const ShaderValue& value);
size_t socket_count(const std::vector<BlendSocket>& sockets);

}  // namespace brim_blend

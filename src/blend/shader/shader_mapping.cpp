// Blender's Mapping node applied to two-dimensional texture coordinates:
// location and scale keep X and Y, rotation keeps its Z angle.
#include <cmath>

#include "blend/shader/shader.h"

namespace brim_blend {

namespace {
constexpr float kRadiansToDegrees = 57.29578f;
constexpr float kAngleEpsilon = 1e-6f;
constexpr int32_t kMappingTexture = 1, kMappingVector = 2, kMappingNormal = 3;
}  // namespace

#if defined(__GNUC__)
__attribute__((noinline))
#endif
ShaderValue BlendShaderTranslator::translate_mapping(const TreePath& path, int32_t node) {
  const BlendNode* n = node_at(path, node);
  if (!n) return {};
  ShaderValue v = evaluate_input(path, node, {"Vector"}, 3);
  const int32_t vector_socket = find_socket(n->inputs, {"Vector"}, false);
  // An unlinked Vector means the surface's own texture coordinates, so the value just read from
  // the socket is replaced.
  if (vector_socket >= 0 && find_input_link(path.back().tree, node, vector_socket) < 0)
    v = convert_to(emit_value("texcoord", 2, {}), 3);
  const auto stored = [](const float t[3]) { return make_color3(t[0], t[1], t[2]); };
  ShaderValue location = evaluate_input(path, node, {"Location"}, 3);
  ShaderValue rotation = evaluate_input(path, node, {"Rotation"}, 3);
  ShaderValue scale = evaluate_input(path, node, {"Scale"}, 3);
  // Type 0 means the socket gave no value; the copy stored on the node stands in.
  if (location.type == 0) location = stored(n->mapping_location);
  if (rotation.type == 0) rotation = stored(n->mapping_rotation);
  if (scale.type == 0) scale = stored(n->mapping_scale);
  if (rotation.is_constant && (std::fabs(rotation.value[0]) > kAngleEpsilon || std::fabs(rotation.value[1]) > kAngleEpsilon))
    warn("mapping X/Y rotation ignored (UV mapping)");
  // Rotation stays three channels wide, because its Z is extracted below.
  v = convert_to(v, 2);
  location = convert_to(location, 2);
  scale = convert_to(scale, 2);
  const ShaderValue theta = extract_channel(rotation, 2);
  // rotate2d takes degrees: a constant 1.570796 becomes 90.
  const ShaderValue degrees = theta.is_constant ? make_float(theta.value[0] * kRadiansToDegrees)
                                                : emit_binary("multiply", theta, make_float(kRadiansToDegrees), 1);
  const int32_t kind = n->custom1;
  if (kind == kMappingTexture) {
    v = emit_binary("subtract", v, location, 2);
    v = emit_value("rotate2d", 2, {{"in", v}, {"amount", degrees}});
    v = emit_binary("divide", v, scale, 2);
  } else {
    v = emit_binary("multiply", v, scale, 2);
    // Only a constant angle can be known to be zero; a linked one always gets its rotate2d node.
    if (!(theta.is_constant && std::fabs(theta.value[0]) < kAngleEpsilon)) {
      const ShaderValue negated = degrees.is_constant ? make_float(-degrees.value[0])
                                                      : emit_binary("multiply", degrees, make_float(-1), 1);
      v = emit_value("rotate2d", 2, {{"in", v}, {"amount", negated}});
    }
    if (kind != kMappingVector && kind != kMappingNormal) v = emit_binary("add", v, location, 2);
  }
  return convert_to(v, 3);
}

}  // namespace brim_blend

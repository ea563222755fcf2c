// Blender's Math node as float operations, folded where the inputs allow.
#include <string>

#include "blend/shader/shader.h"

namespace brim_blend {

namespace {
// Reads the float inputs by socket index, lets custom1 pick the operation and clamps the result on
// request. Folding happens inside emit_binary and emit_unary, so operations built from them vanish
// when their inputs are constant. The cases that call emit_value directly (atan2, ifgreater,
// modulo) add a node even for constants.
constexpr float kDegreesToRadians = static_cast<float>(3.14159265358979323846 / 180.0);
constexpr float kRadiansToDegrees = 57.29578f;
}  // namespace

#if defined(__GNUC__)
__attribute__((noinline))
#endif
ShaderValue BlendShaderTranslator::translate_math(const TreePath& path, int32_t node) {
  const BlendNode* n = node_at(path, node);
  if (!n) return {};
  const int32_t inputs = static_cast<int32_t>(n->inputs.size());
  // An index past the node's sockets reads as constant 0.
  const auto input = [&](int32_t i) { return i < inputs ? evaluate_input_socket(path, node, i, 1) : make_float(0); };
  const ShaderValue a = input(0);
  const ShaderValue b = input(1);
  ShaderValue r;
  switch (n->custom1) {
    case 0: r = emit_binary("add", a, b, 1); break;
    case 1: r = emit_binary("subtract", a, b, 1); break;
    case 2: r = emit_binary("multiply", a, b, 1); break;
    case 3: r = emit_binary("divide", a, b, 1); break;
    case 4: r = emit_unary("sin", a); break;
    case 5: r = emit_unary("cos", a); break;
    case 6: r = emit_unary("tan", a); break;
    case 7: r = emit_unary("asin", a); break;
    case 8: r = emit_unary("acos", a); break;
    case 9: r = emit_value("atan2", 1, {{"iny", a}, {"inx", make_float(1)}}); break;
    case 10: r = emit_binary("power", a, b, 1); break;
    // Logarithm of a to base b: 8 and 2 give 2.079 / 0.693 = 3. With constants, b = 1 makes the
    // divisor 0, which folds to 0.
    case 11: r = emit_binary("divide", emit_unary("ln", a), emit_unary("ln", b), 1); break;
    case 12: r = emit_binary("min", a, b, 1); break;
    case 13: r = emit_binary("max", a, b, 1); break;
    case 14: r = emit_unary("round", a); break;
    case 15:
      // ifgreater yields in1 when value1 > value2, so swapping the operands tests a < b; equal
      // inputs give 0.
      r = emit_value("ifgreater", 1, {{"value1", b}, {"value2", a}, {"in1", make_float(1)}, {"in2", make_float(0)}});
      break;
    case 16:
      r = emit_value("ifgreater", 1, {{"value1", a}, {"value2", b}, {"in1", make_float(1)}, {"in2", make_float(0)}});
      break;
    case 17:
    case 40: r = emit_value("modulo", 1, {{"in1", a}, {"in2", b}}); break;
    case 18: r = emit_unary("absval", a); break;
    case 19: r = emit_value("atan2", 1, {{"iny", a}, {"inx", b}}); break;
    case 20: r = emit_unary("floor", a); break;
    case 21: r = emit_unary("ceil", a); break;
    // Floor rounds down, so the fraction of -0.25 is -0.25 - (-1) = 0.75.
    case 22: r = emit_binary("subtract", a, emit_unary("floor", a), 1); break;
    case 23: r = emit_unary("sqrt", a); break;
    case 24: r = emit_binary("divide", make_float(1), emit_unary("sqrt", a), 1); break;
    case 25: r = emit_unary("sign", a); break;
    case 26: r = emit_unary("exp", a); break;
    case 27: r = emit_binary("multiply", a, make_float(kDegreesToRadians), 1); break;
    case 28: r = emit_binary("multiply", a, make_float(kRadiansToDegrees), 1); break;
    // Truncates toward zero: -2.7 gives -1 * floor(2.7) = -2, where floor alone would give -3.
    case 32: r = emit_binary("multiply", emit_unary("sign", a), emit_unary("floor", emit_unary("absval", a)), 1); break;
    // The one case that reads the third socket, so it is evaluated only here.
    case 36: r = emit_binary("add", emit_binary("multiply", a, b, 1), input(2), 1); break;
    case 38:
      warn("smooth min approximated as min");
      r = emit_binary("min", a, b, 1);
      break;
    case 39:
      warn("smooth max approximated as max");
      r = emit_binary("max", a, b, 1);
      break;
    default:
      warn("math operation " + std::to_string(n->custom1) + " unsupported (passes input)");
      ++unsupported_count;
      // The first input passes through, so the rest of the graph still gets a value.
      r = a;
      break;
  }
  // Bit 0 of custom2 asks for the clamp; the other bits are ignored.
  return (n->custom2 & 1) ? clamp01(r) : r;
}

}  // namespace brim_blend

// The blend-mode half of Blender's Mix nodes; the caller fades between A
// and the blended value by the factor.
#include <string>

#include "blend/shader/shader.h"

namespace brim_blend {

// Builds the blended colour for one mode out of emit_binary and emit_unary calls, so constant
// inputs fold to a constant and others become a chain of nodes. The type is the channel count in
// which the arithmetic runs; the modes that return b hand it back unconverted. Unlisted modes warn
// and act like mode 0.
ShaderValue BlendShaderTranslator::translate_mix_blend(int32_t mode, const ShaderValue& a, const ShaderValue& b,
                                                       int32_t type) {
  const ShaderValue one = make_float(1), two = make_float(2);
  switch (mode) {
    case 0: return b;
    case 1: return emit_binary("add", a, b, type);
    case 2: return emit_binary("multiply", a, b, type);
    case 3: return emit_binary("subtract", a, b, type);
    case 4: {
      // One minus the product of the inverses: 0.5 and 0.5 give 1 - 0.25 = 0.75.
      const ShaderValue inv_a = emit_binary("subtract", one, a, type);
      const ShaderValue inv_b = emit_binary("subtract", one, b, type);
      return emit_binary("subtract", one, emit_binary("multiply", inv_a, inv_b, type), type);
    }
    case 5: return emit_binary("divide", a, b, type);
    case 6: return emit_unary("absval", emit_binary("subtract", a, b, type));
    case 7: return emit_binary("min", a, b, type);
    case 8: return emit_binary("max", a, b, type);
    case 9: {
      // Both halves are built before the choice: with b = 0.5, a = 0.25 gives low 0.25 and a =
      // 0.75 gives high 0.75.
      const ShaderValue low = emit_binary("multiply", two, emit_binary("multiply", a, b, type), type);
      const ShaderValue inv_a = emit_binary("subtract", one, a, type);
      const ShaderValue inv_b = emit_binary("subtract", one, b, type);
      const ShaderValue high =
          emit_binary("subtract", one, emit_binary("multiply", two, emit_binary("multiply", inv_a, inv_b, type), type), type);
      if (a.is_constant && type == 1) return a.value[0] < 0.5f ? low : high;
      // The luminance of a picks one half for all channels together. At exactly 0.5 both tests
      // take high, which equals low there.
      return emit_value("ifgreater", type,
                        {{"value1", make_float(0.5f)}, {"value2", luminance(a)}, {"in1", low}, {"in2", high}});
    }
    case 17:
      // a + 2b - 1; a constant b of 0.5 adds 0, so a comes back without an add node.
      return emit_binary("add", a, emit_binary("subtract", emit_binary("multiply", two, b, type), one, type), type);
    case 18:
      return emit_binary("subtract", emit_binary("add", a, b, type),
                         emit_binary("multiply", two, emit_binary("multiply", a, b, type), type), type);
    default:
      warn("mix blend type " + std::to_string(mode) + " approximated as MIX");
      return b;
  }
}

}  // namespace brim_blend

// A translation context over an empty material, its builder and outputs,
// with the texture coordinate emitted, for the translate tests.
#pragma once

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "materialx/translate/translate.h"

namespace brim_test {

// One literal input: name, type, value text.
struct Lit {
  const char* name;
  const char* type;
  const char* value;
};

struct TranslateFixture {
  brim::MtlxMaterial m;
  brim_mtlx::ProgramBuilder b;
  brim_mtlx::MtlxSurfaceOutputs o;
  brim_mtlx::MtlxTranslateContext ctx;
  int32_t uv = -1;
  TranslateFixture() {
    ctx.material = &m;
    ctx.program = &b;
    ctx.outputs = &o;
    brim_mtlx::ProgramInstr in;
    in.op = brim_mtlx::OP_TEXCOORD;
    in.channels = 2;
    uv = brim_mtlx::ProgramBuilder_emit(&b, in);
    ctx.uv = uv;
  }
  void Set(int32_t slot, int32_t value) { o.slots[slot] = {value, value >= 0}; }
  int32_t K(float v) { return brim_mtlx::ProgramBuilder_scalar(&b, v); }
  int32_t K3(float x, float y, float z) {
    const float v[3] = {x, y, z};
    return brim_mtlx::ProgramBuilder_const(&b, v, 3);
  }
  int32_t Varying() { return brim_mtlx::ProgramBuilder_swizzle(&b, uv, "x"); }
  // A literal input on node k.
  void Input(int32_t k, const std::string& name, const std::string& type, const std::string& value) {
    brim::MtlxMaterialInput in;
    in.name = name;
    in.type = type;
    in.value = value;
    m.nodes[k].inputs.push_back(in);
  }
  void Inputs(int32_t k, const std::vector<Lit>& inputs) {
    for (const Lit& l : inputs) Input(k, l.name, l.type, l.value);
  }
  // An input of node k connected to node src's output.
  void Link(int32_t k, const std::string& name, const std::string& type, int32_t src, const std::string& output = "") {
    brim::MtlxMaterialInput in;
    in.name = name;
    in.type = type;
    in.source = src;
    in.source_output = output;
    m.nodes[k].inputs.push_back(in);
  }
  // The value at (u, v); NaNs when it has no point form.
  std::array<float, 4> At(int32_t value, float u, float v) {
    std::array<float, 4> out;
    out.fill(std::numeric_limits<float>::quiet_NaN());
    if (!brim_mtlx::Program_eval_at(&b, value, u, v, out.data())) out.fill(std::numeric_limits<float>::quiet_NaN());
    return out;
  }
  int32_t Node(const std::string& name, const std::string& category, const std::string& type) {
    brim::MtlxMaterialNode n;
    n.name = name;
    n.category = category;
    n.type = type;
    m.nodes.push_back(n);
    return static_cast<int32_t>(m.nodes.size()) - 1;
  }
};

}  // namespace brim_test

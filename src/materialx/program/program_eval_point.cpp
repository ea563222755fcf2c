// One value of a program at one texture coordinate, walking the operands
// recursively and evaluating each instruction on a span of one texel, so
// the answer is the grid runner's answer at that point. Image samples and
// noise have no point form here: they need the bake's decoded images and
// its lane kernels, so a value that depends on them fails.
#include <algorithm>

#include "materialx/program/program.h"

namespace brim_mtlx {

namespace {

bool Has_point_form(uint8_t op) { return op != OP_IMAGE && !(op >= OP_NOISE2D && op <= OP_WORLEY2D); }

}  // namespace

bool Program_eval_point(const ProgramBuilder* b, int32_t value, float u, float v, float out[4],
                        ProgramPointMemo* memo, int32_t depth) {
  if (!b || value < 0 || value >= static_cast<int32_t>(b->instrs.size()) || depth > kProgramPointDepth) return false;
  if (auto it = memo->find(value); it != memo->end()) {
    std::copy(it->second.begin(), it->second.end(), out);
    return true;
  }
  const ProgramInstr& in = b->instrs[value];
  std::array<float, 4> r = {0, 0, 0, 0};
  if (in.op == OP_CONST) {
    for (int32_t k = 0; k < 4; ++k) r[k] = in.params[std::min<int32_t>(k, in.channels - 1)];
  } else if (in.op == OP_TEXCOORD) {
    r = {u, v, 0.0f, 0.0f};
  } else if (!Has_point_form(in.op)) {
    return false;
  } else {
    float src[4][4];
    const float* ptr[4] = {nullptr, nullptr, nullptr, nullptr};
    int32_t ch[4] = {1, 1, 1, 1};
    for (int32_t s = 0; s < 4; ++s) {
      if (in.src[s] < 0) continue;
      if (!Program_eval_point(b, in.src[s], u, v, src[s], memo, depth + 1)) return false;
      ch[s] = b->instrs[in.src[s]].channels;
      ptr[s] = src[s];
    }
    float o[4] = {0, 0, 0, 0};
    Program_eval_instr(in, 1, o, ptr[0], ch[0], ptr[1], ch[1], ptr[2], ch[2], ptr[3], ch[3], 1);
    for (int32_t k = 0; k < 4; ++k) r[k] = k < in.channels ? o[k] : 0.0f;
  }
  memo->emplace(value, r);
  std::copy(r.begin(), r.end(), out);
  return true;
}

bool Program_eval_at(const ProgramBuilder* b, int32_t value, float u, float v, float out[4]) {
  ProgramPointMemo memo;
  return Program_eval_point(b, value, u, v, out, &memo, 0);
}

}  // namespace brim_mtlx

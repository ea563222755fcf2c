// Queries over the instruction graph for the baker: the structural hash of
// an expression and the recognition of scaled and offset image reads.
#include <algorithm>
#include <cstring>

#include "materialx/program/program.h"
#include "materialx/stdlib/stdlib.h"

namespace brim_mtlx {

namespace {

constexpr float kClampSlack = 1e-6f;
constexpr uint8_t kImageKeyMarker = 0x1F;

// An absent operand (negative index) counts as not constant, and *out is left untouched whenever
// the result is false.
bool Const_first(const ProgramBuilder* b, int32_t v, float* out) {
  if (v < 0 || b->instrs[v].op != OP_CONST) return false;
  *out = b->instrs[v].params[0];
  return true;
}

// Accepts an image or a swizzle directly over one; a swizzle over another swizzle does not count.
// v must be a valid index.
bool Is_image_read(const ProgramBuilder* b, int32_t v) {
  const ProgramInstr& in = b->instrs[v];
  if (in.op == OP_IMAGE) return true;
  return in.op == OP_SWIZZLE && in.src[0] >= 0 && b->instrs[in.src[0]].op == OP_IMAGE;
}

}  // namespace

uint64_t Program_node_hash(const ProgramBuilder* b, int32_t value, std::unordered_map<int32_t, uint64_t>* memo) {
  if (value < 0 || value >= static_cast<int32_t>(b->instrs.size())) return kProgramHashMissing;
  if (auto it = memo->find(value); it != memo->end()) return it->second;
  // Operands first without recursion: a long chain must not exhaust the stack.
  std::vector<int32_t> stack{value};
  // An instruction stays on the stack until the hashes of its operands are in memo, then it is
  // hashed and popped. This ends only if the operands form no cycle.
  while (!stack.empty()) {
    const int32_t v = stack.back();
    // An operand shared by several instructions can be pushed more than once; later copies are
    // dropped here.
    if (memo->count(v)) {
      stack.pop_back();
      continue;
    }
    const ProgramInstr& in = b->instrs[v];
    bool ready = true;
    for (int32_t s : in.src)
      if (s >= 0 && !memo->count(s)) {
        stack.push_back(s);
        ready = false;
      }
    if (!ready) continue;
    uint64_t h = kProgramHashStart;
    h = brim::Mtlx_fnv1a(&in.op, 1, h);
    h = brim::Mtlx_fnv1a(&in.channels, 1, h);
    h = brim::Mtlx_fnv1a(in.swizzle, 4, h);
    // The bytes are hashed, not the numbers, so 0.0 and -0.0 give different hashes.
    h = brim::Mtlx_fnv1a(in.params, 36, h);
    if (in.op == OP_IMAGE) {
      // The image's key goes in and its index does not, so two entries with equal keys hash alike.
      // An index out of range leaves just the marker.
      h = brim::Mtlx_fnv1a(&kImageKeyMarker, 1, h);
      if (in.image >= 0 && in.image < static_cast<int32_t>(b->images.size())) {
        const std::string key = MtlxImageInput_key(b->images[in.image]);
        h = brim::Mtlx_fnv1a(key.data(), key.size(), h);
      }
    }
    // Operand hashes stand in for operand indices, so equal expressions built at different places
    // agree. An absent operand still adds its eight bytes, which keeps the operand positions
    // apart.
    for (int32_t s : in.src) {
      const uint64_t sh = s >= 0 ? memo->at(s) : kProgramHashMissing;
      uint8_t bytes[8];
      std::memcpy(bytes, &sh, 8);
      h = brim::Mtlx_fnv1a(bytes, 8, h);
    }
    (*memo)[v] = h;
    stack.pop_back();
  }
  return memo->at(value);
}

// Works from the outermost operation inward: the recursion returns the scale and offset found so
// far, and each level applies its own constant to them. The result reads as scale * image +
// offset.
ProgramAffine Program_affine_image(const ProgramBuilder* b, int32_t value, int32_t depth) {
  ProgramAffine none;
  if (value < 0 || value >= static_cast<int32_t>(b->instrs.size()) || depth > kProgramAffineDepth) return none;
  if (Is_image_read(b, value)) return {true, value, 1.0f, 0.0f};
  const ProgramInstr& in = b->instrs[value];
  float k = 0.0f, f = 0.0f, t = 0.0f;
  switch (in.op) {
    case OP_ADD:
    case OP_MUL: {
      int32_t other;
      if (Const_first(b, in.src[1], &k)) other = in.src[0];
      else if (Const_first(b, in.src[0], &k)) other = in.src[1];
      else return none;
      ProgramAffine r = Program_affine_image(b, other, depth + 1);
      if (!r.found) return none;
      if (in.op == OP_ADD) {
        r.offset += k;
      } else {
        // The constant multiplies both parts: (image + 0.25) * 2 becomes scale 2, offset 0.5.
        r.scale *= k;
        r.offset *= k;
      }
      return r;
    }
    case OP_SUB: {
      if (Const_first(b, in.src[1], &k)) {
        ProgramAffine r = Program_affine_image(b, in.src[0], depth + 1);
        if (r.found) r.offset -= k;
        return r.found ? r : none;
      }
      if (Const_first(b, in.src[0], &k)) {
        ProgramAffine r = Program_affine_image(b, in.src[1], depth + 1);
        if (!r.found) return none;
        // k - (s * image + o) equals -s * image + (k - o), so 1 - image gives scale -1, offset 1.
        r.scale = -r.scale;
        r.offset = k - r.offset;
        return r;
      }
      return none;
    }
    case OP_MIX: {
      // Operands 0 and 1 are the values at amounts 0 and 1, operand 2 is the amount. Constants 0.2
      // and 0.8 over a plain image give scale 0.6, offset 0.2.
      if (!Const_first(b, in.src[0], &f) || !Const_first(b, in.src[1], &t)) return none;
      ProgramAffine r = Program_affine_image(b, in.src[2], depth + 1);
      if (!r.found) return none;
      r.scale = (t - f) * r.scale;
      r.offset = (t - f) * r.offset + f;
      return r;
    }
    case OP_CLAMP: {
      float lo = 0.0f, hi = 0.0f;
      if (!Const_first(b, in.src[1], &lo) || !Const_first(b, in.src[2], &hi)) return none;
      ProgramAffine r = Program_affine_image(b, in.src[0], depth + 1);
      if (!r.found) return none;
      // a and c are the results for image values 0 and 1. The clamp is dropped only if both lie
      // within its bounds, give or take the slack; min and max are needed because a negative scale
      // puts c below a.
      const float a = r.offset, c = r.offset + r.scale;
      if (std::min(a, c) >= lo - kClampSlack && std::max(a, c) <= hi + kClampSlack) return r;
      return none;
    }
    default:
      return none;
  }
}

}  // namespace brim_mtlx

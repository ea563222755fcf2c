// Channel selection and widening: the two builder operations that change a
// value's channel layout, composed through earlier swizzles and combines.
#include <algorithm>
#include <cstring>

#include "materialx/program/program.h"

namespace brim_mtlx {

namespace {

// A letter outside the table reads channel 0.
uint8_t Code_of(char c) {
  switch (c) {
    case 'r': case 'x': return 0;
    case 'g': case 'y': return 1;
    case 'b': case 'z': return 2;
    case 'a': case 'w': return 3;
    case '0': return kSwizzleZero;
    case '1': return kSwizzleOne;
    default: return 0;
  }
}

int32_t Emit_swizzle(ProgramBuilder* b, int32_t a, const uint8_t* codes, int32_t count) {
  ProgramInstr in;
  in.op = OP_SWIZZLE;
  in.channels = static_cast<uint8_t>(count);
  in.src[0] = a;
  // Unused entries get their own index because Program_node_hash covers all four; leftover codes
  // would make equal selections hash differently.
  for (int32_t k = 0; k < 4; ++k) in.swizzle[k] = k < count ? codes[k] : static_cast<uint8_t>(k);
  return ProgramBuilder_emit(b, in);
}

bool Is_identity(const uint8_t* codes, int32_t count, int32_t channels) {
  // A selection of fewer channels is a real narrowing even when its codes run 0, 1, 2.
  if (count != channels) return false;
  for (int32_t k = 0; k < count; ++k)
    if (codes[k] != k) return false;
  return true;
}

}  // namespace

int32_t ProgramBuilder_widen(ProgramBuilder* b, int32_t a, int32_t n) {
  n = std::clamp(n, 1, 4);
  const int32_t c = ProgramBuilder_channels(b, a);
  if (a < 0 || c == n) return a;
  const ProgramInstr& in = b->instrs[a];
  if (c == 1 && in.op == OP_CONST) {
    // The constant is copied out first, since in refers into instrs, which may move when the
    // builder appends.
    const float v[4] = {in.params[0], in.params[0], in.params[0], in.params[0]};
    return ProgramBuilder_const(b, v, n);
  }
  // All zeros repeats a single channel into every output. Wider values keep their channels and
  // fill up with 0, and with 1 in the fourth place: two channels widened to four read x, y, 0, 1.
  uint8_t codes[4] = {0, 0, 0, 0};
  if (c > 1) {
    codes[1] = c >= 2 ? 1 : kSwizzleZero;
    codes[2] = c >= 3 ? 2 : kSwizzleZero;
    codes[3] = c >= 4 ? 3 : kSwizzleOne;
  }
  return Emit_swizzle(b, a, codes, n);
}

int32_t ProgramBuilder_swizzle(ProgramBuilder* b, int32_t a, const char* text) {
  if (a < 0 || !text || !text[0]) return a;
  const int32_t count = static_cast<int32_t>(std::min<size_t>(std::strlen(text), 4));
  const int32_t ch = ProgramBuilder_channels(b, a);
  uint8_t codes[4] = {0, 1, 2, 3};
  for (int32_t k = 0; k < count; ++k) {
    uint8_t code = Code_of(text[k]);
    // A letter past the last channel repeats a scalar; on wider values it reads 1 for the fourth
    // channel and 0 for the others. "rgba" on three channels becomes r, g, b, 1.
    if (code < 4 && code >= ch) code = ch == 1 ? 0 : (code == 3 ? kSwizzleOne : kSwizzleZero);
    codes[k] = code;
  }
  if (Is_identity(codes, count, ch)) return a;
  // A copy, because emitting may move the instruction list.
  const ProgramInstr inner = b->instrs[a];
  if (inner.op == OP_SWIZZLE) {
    // Channel codes are looked up through the inner swizzle, while constant codes stay. "x" over
    // "zyx" becomes code 2 on the inner source.
    for (int32_t k = 0; k < count; ++k)
      if (codes[k] < 4) codes[k] = inner.swizzle[codes[k]];
    const int32_t src = inner.src[0];
    // Two swizzles can cancel out: "zyx" over "zyx" on three channels returns the source itself.
    if (Is_identity(codes, count, ProgramBuilder_channels(b, src))) return src;
    return Emit_swizzle(b, src, codes, count);
  }
  // One channel of a combine is the operand in that place, so no instruction is needed.
  if (inner.op == OP_COMBINE && count == 1 && codes[0] < 4 && inner.src[codes[0]] >= 0) return inner.src[codes[0]];
  return Emit_swizzle(b, a, codes, count);
}

}  // namespace brim_mtlx

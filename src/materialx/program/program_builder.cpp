// The program builder: emission with folding and deduplication, and the
// arithmetic helpers whose identities keep translated graphs small.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "materialx/program/program.h"
#include "runtime/hash/hash.h"

namespace brim_mtlx {

namespace {

// Builds the instruction list behind a program, in which a value is an index into b->instrs and a
// negative index means an absent input. The helpers first apply identities such as x + 0 or x * 1,
// then pass what remains to ProgramBuilder_emit. That function evaluates an instruction at once
// when its operands are constants, and otherwise looks for an equal one through b->index before it
// appends. A folded result comes back as an OP_CONST, which is not folded again, so the recursion
// ends there. Operands have to be emitted before the instruction that uses them.
constexpr uint64_t kInstrHashSeed = 0x6d74786c70726f67ull;

// The fields that identify an instruction, packed without padding so that
// equal instructions compare equal byte for byte.
struct InstrKey {
  // Op and channels take 2 bytes, the four operand indices 16, the image index 4, the swizzle
  // codes 4 and the nine floats 36, which makes 62. A new field that changes an instruction's
  // result has to be added here and in Key_of, or different instructions would be merged.
  uint8_t bytes[2 + 16 + 4 + 4 + 36];
};

// Floats are copied as raw bits, so 0.0 and -0.0 give different keys even though they compare
// equal as numbers.
InstrKey Key_of(const ProgramInstr& in) {
  InstrKey k;
  uint8_t* p = k.bytes;
  *p++ = in.op;
  *p++ = in.channels;
  std::memcpy(p, in.src, 16);
  p += 16;
  std::memcpy(p, &in.image, 4);
  p += 4;
  std::memcpy(p, in.swizzle, 4);
  p += 4;
  std::memcpy(p, in.params, 36);
  return k;
}

// The range test comes first, so an absent or out-of-range index answers false instead of reading
// outside the list.
bool Is_const(const ProgramBuilder* b, int32_t v) {
  return v >= 0 && v < static_cast<int32_t>(b->instrs.size()) && b->instrs[v].op == OP_CONST;
}

// A width of 0, which ProgramBuilder_channels gives for an absent value, becomes 1, and 7 becomes
// 4.
int32_t Clamp_channels(int32_t n) { return std::clamp(n, 1, 4); }

// Result width of a broadcast between two values: one channel with three gives three.
int32_t Larger(const ProgramBuilder* b, int32_t x, int32_t y) {
  return Clamp_channels(std::max(ProgramBuilder_channels(b, x), ProgramBuilder_channels(b, y)));
}

// Gives an absent operand the value 0. Emission deduplicates, so repeated calls share one
// constant.
int32_t Or_zero(ProgramBuilder* b, int32_t v) { return v < 0 ? ProgramBuilder_scalar(b, 0.0f) : v; }

// The array holds four copies because ProgramBuilder_const reads up to four values, depending on
// n.
int32_t Const_fill(ProgramBuilder* b, float v, int32_t n) {
  const float values[4] = {v, v, v, v};
  return ProgramBuilder_const(b, values, n);
}

// Evaluates an instruction whose operands are all constants on one texel.
int32_t Fold(ProgramBuilder* b, const ProgramInstr& in) {
  float src[4][4];
  const float* ptr[4] = {nullptr, nullptr, nullptr, nullptr};
  int32_t ch[4] = {1, 1, 1, 1};
  for (int32_t s = 0; s < 4; ++s) {
    // An absent operand keeps its null pointer and a width of 1, which the evaluator handles
    // itself.
    if (in.src[s] < 0) continue;
    const ProgramInstr& c = b->instrs[in.src[s]];
    ch[s] = c.channels;
    // The last channel is repeated into the unused slots, so a two-channel (a, b) becomes (a, b,
    // b, b), in line with the evaluator's broadcast rule.
    for (int32_t k = 0; k < 4; ++k) src[s][k] = c.params[std::min<int32_t>(k, c.channels - 1)];
    ptr[s] = src[s];
  }
  float out[4] = {0, 0, 0, 0};
  // With one texel and a stride of 1 the planar layout shrinks to consecutive floats, so channel c
  // is simply out[c].
  Program_eval_instr(in, 1, out, ptr[0], ch[0], ptr[1], ch[1], ptr[2], ch[2], ptr[3], ch[3], 1);
  // The result passes through ProgramBuilder_const, so a fold that overflows, such as exp(100), is
  // stored as 0.
  return ProgramBuilder_const(b, out, in.channels);
}

}  // namespace

// Returns 0 for an absent or out-of-range value. Emitted values have 1 to 4 channels, so 0 cannot
// be mistaken for a real width.
int32_t ProgramBuilder_channels(const ProgramBuilder* b, int32_t value) {
  if (value < 0 || value >= static_cast<int32_t>(b->instrs.size())) return 0;
  return b->instrs[value].channels;
}

// Returns the index of a value equal to instr: a folded constant, an existing instruction or a
// newly appended one. A caller therefore can't assume that the list grew or that the result is its
// last entry.
int32_t ProgramBuilder_emit(ProgramBuilder* b, const ProgramInstr& instr) {
  ProgramInstr in = instr;
  in.channels = static_cast<uint8_t>(Clamp_channels(in.channels));
  if (in.op == OP_CONST) {
    // Clears the parameters past the width, since the key covers all nine. Otherwise two equal
    // two-channel constants could differ in params[2] to params[8] and be stored twice.
    for (int32_t k = in.channels; k < 9; ++k) in.params[k] = 0.0f;
  } else if (in.op != OP_TEXCOORD && in.op != OP_IMAGE) {
    // Texture coordinates and images stay out of folding because the evaluator writes nothing for
    // them. The any flag keeps an instruction without operands from counting as constant.
    bool any = false, all = true;
    for (int32_t s = 0; s < 4; ++s) {
      if (in.src[s] < 0) continue;
      any = true;
      all = all && Is_const(b, in.src[s]);
    }
    if (any && all) return Fold(b, in);
  }
  const InstrKey key = Key_of(in);
  const uint64_t h = brim::Hash_bytes(key.bytes, sizeof(key.bytes), kInstrHashSeed);
  auto range = b->index.equal_range(h);
  // Different instructions can share a hash, so a candidate is accepted only when its packed bytes
  // match too.
  for (auto it = range.first; it != range.second; ++it) {
    const InstrKey other = Key_of(b->instrs[it->second]);
    if (std::memcmp(other.bytes, key.bytes, sizeof(key.bytes)) == 0) return it->second;
  }
  // The index is taken before the append. Once the entry is in b->index its key fields have to
  // stay unchanged, because the stored hash was computed from them.
  const int32_t v = static_cast<int32_t>(b->instrs.size());
  b->instrs.push_back(in);
  b->index.emplace(h, v);
  return v;
}

// Reads as many values as the clamped width, so the array must hold at least one even when n is 0.
int32_t ProgramBuilder_const(ProgramBuilder* b, const float* values, int32_t n) {
  ProgramInstr in;
  in.op = OP_CONST;
  in.channels = static_cast<uint8_t>(Clamp_channels(n));
  // Infinity and NaN are replaced by 0, which keeps them from spreading through later folds.
  for (int32_t k = 0; k < in.channels; ++k) in.params[k] = std::isfinite(values[k]) ? values[k] : 0.0f;
  return ProgramBuilder_emit(b, in);
}

int32_t ProgramBuilder_scalar(ProgramBuilder* b, float v) { return ProgramBuilder_const(b, &v, 1); }

bool ProgramBuilder_is_const_value(const ProgramBuilder* b, int32_t value, float v) {
  if (!Is_const(b, value)) return false;
  const ProgramInstr& in = b->instrs[value];
  for (int32_t k = 0; k < in.channels; ++k)
    if (!(in.params[k] == v)) return false;
  return true;
}

int32_t ProgramBuilder_unary(ProgramBuilder* b, ProgramOp op, int32_t a) {
  a = Or_zero(b, a);
  ProgramInstr in;
  in.op = op;
  in.channels = static_cast<uint8_t>(Clamp_channels(ProgramBuilder_channels(b, a)));
  in.src[0] = a;
  return ProgramBuilder_emit(b, in);
}

// Absent operands count as 0 here. ProgramBuilder_add and ProgramBuilder_mul deal with them
// earlier and return the other operand instead.
int32_t ProgramBuilder_binary(ProgramBuilder* b, ProgramOp op, int32_t a, int32_t x) {
  a = Or_zero(b, a);
  x = Or_zero(b, x);
  ProgramInstr in;
  in.op = op;
  in.channels = static_cast<uint8_t>(Larger(b, a, x));
  in.src[0] = a;
  in.src[1] = x;
  return ProgramBuilder_emit(b, in);
}

int32_t ProgramBuilder_add(ProgramBuilder* b, int32_t a, int32_t x) {
  if (a < 0) return x;
  if (x < 0) return a;
  // The width is taken before an operand is dropped, so adding a three-channel zero to a scalar
  // still asks for three channels.
  const int32_t n = Larger(b, a, x);
  if (ProgramBuilder_is_const_value(b, a, 0.0f)) return ProgramBuilder_widen(b, x, n);
  if (ProgramBuilder_is_const_value(b, x, 0.0f)) return ProgramBuilder_widen(b, a, n);
  return ProgramBuilder_binary(b, OP_ADD, a, x);
}

int32_t ProgramBuilder_sub(ProgramBuilder* b, int32_t a, int32_t x) {
  if (x < 0) return a;
  a = Or_zero(b, a);
  const int32_t n = Larger(b, a, x);
  if (ProgramBuilder_is_const_value(b, x, 0.0f)) return ProgramBuilder_widen(b, a, n);
  // Equal indices mean the same value, so the difference is known without evaluation.
  if (a == x) return Const_fill(b, 0.0f, n);
  return ProgramBuilder_binary(b, OP_SUB, a, x);
}

// An absent factor acts as 1. If both are absent the result is negative, and so absent as well.
int32_t ProgramBuilder_mul(ProgramBuilder* b, int32_t a, int32_t x) {
  if (a < 0) return x;
  if (x < 0) return a;
  const int32_t n = Larger(b, a, x);
  // Zero is tested before one, and the zero that comes back has the width of the broadcast
  // product.
  if (ProgramBuilder_is_const_value(b, a, 0.0f) || ProgramBuilder_is_const_value(b, x, 0.0f))
    return Const_fill(b, 0.0f, n);
  if (ProgramBuilder_is_const_value(b, a, 1.0f)) return ProgramBuilder_widen(b, x, n);
  if (ProgramBuilder_is_const_value(b, x, 1.0f)) return ProgramBuilder_widen(b, a, n);
  // Moves a lone constant to the second place so that 2 * x and x * 2 get the same key and share
  // one instruction.
  if (Is_const(b, a) && !Is_const(b, x)) std::swap(a, x);
  return ProgramBuilder_binary(b, OP_MUL, a, x);
}

int32_t ProgramBuilder_div(ProgramBuilder* b, int32_t a, int32_t x) {
  if (x < 0) return a;
  a = Or_zero(b, a);
  const int32_t n = Larger(b, a, x);
  if (ProgramBuilder_is_const_value(b, x, 1.0f)) return ProgramBuilder_widen(b, a, n);
  // This agrees with OP_DIV where x is 0, since the evaluator returns 0 for a zero divisor. Being
  // tested before a == x, it also turns a constant 0 / 0 into 0.
  if (ProgramBuilder_is_const_value(b, a, 0.0f)) return Const_fill(b, 0.0f, n);
  if (a == x) return Const_fill(b, 1.0f, ProgramBuilder_channels(b, a));
  return ProgramBuilder_binary(b, OP_DIV, a, x);
}

int32_t ProgramBuilder_mix(ProgramBuilder* b, int32_t from, int32_t to, int32_t weight) {
  from = Or_zero(b, from);
  to = Or_zero(b, to);
  // The weight does not count towards the width: two scalars mixed by a three-channel weight stay
  // one channel.
  const int32_t n = Larger(b, from, to);
  if (weight < 0 || ProgramBuilder_is_const_value(b, weight, 0.0f)) return ProgramBuilder_widen(b, from, n);
  if (ProgramBuilder_is_const_value(b, weight, 1.0f)) return ProgramBuilder_widen(b, to, n);
  if (from == to) return from;
  ProgramInstr in;
  in.op = OP_MIX;
  in.channels = static_cast<uint8_t>(n);
  in.src[0] = from;
  in.src[1] = to;
  in.src[2] = weight;
  return ProgramBuilder_emit(b, in);
}

// Absent bounds default to 0 and 1. The width follows x alone, so wider bounds add no channels.
int32_t ProgramBuilder_clamp(ProgramBuilder* b, int32_t x, int32_t low, int32_t high) {
  x = Or_zero(b, x);
  low = Or_zero(b, low);
  if (high < 0) high = ProgramBuilder_scalar(b, 1.0f);
  ProgramInstr in;
  in.op = OP_CLAMP;
  in.channels = static_cast<uint8_t>(Clamp_channels(ProgramBuilder_channels(b, x)));
  in.src[0] = x;
  in.src[1] = low;
  in.src[2] = high;
  return ProgramBuilder_emit(b, in);
}

int32_t ProgramBuilder_combine(ProgramBuilder* b, int32_t x, int32_t y, int32_t z, int32_t w) {
  int32_t v[4] = {Or_zero(b, x), Or_zero(b, y), z, w};
  // Each input supplies one channel, so wider ones are cut to their first.
  for (int32_t& s : v)
    if (s >= 0 && ProgramBuilder_channels(b, s) > 1) s = ProgramBuilder_swizzle(b, s, "x");
  ProgramInstr in;
  in.op = OP_COMBINE;
  // The last input present sets the width. With w given and z absent the width is 4, and the
  // evaluator fills the third channel with 0.
  in.channels = w >= 0 ? 4 : (z >= 0 ? 3 : 2);
  std::copy(v, v + 4, in.src);
  return ProgramBuilder_emit(b, in);
}

int32_t ProgramBuilder_dot(ProgramBuilder* b, int32_t a, int32_t x) {
  if (a < 0 || x < 0) return ProgramBuilder_scalar(b, 0.0f);
  ProgramInstr in;
  in.op = OP_DOT;
  in.channels = 1;
  in.src[0] = a;
  in.src[1] = x;
  return ProgramBuilder_emit(b, in);
}

int32_t ProgramBuilder_luminance(ProgramBuilder* b, int32_t a) {
  const int32_t ch = ProgramBuilder_channels(b, a);
  if (a < 0 || ch == 1) return a;
  if (ch == 4) a = ProgramBuilder_swizzle(b, a, "xyz");
  // The weights add up to 1, so white (1, 1, 1) keeps a luminance of 1.
  static const float kRec709[3] = {0.2126f, 0.7152f, 0.0722f};
  return ProgramBuilder_dot(b, a, ProgramBuilder_const(b, kRec709, 3));
}

int32_t ProgramBuilder_matrix3(ProgramBuilder* b, int32_t a, const float m[9]) {
  if (a < 0) return a;
  const int32_t ch = ProgramBuilder_channels(b, a);
  if (ch < 3) a = ProgramBuilder_widen(b, a, 3);
  ProgramInstr in;
  in.op = OP_MATRIX3;
  // A fourth channel is kept and passes through the matrix unchanged. Narrower inputs have been
  // widened to three above.
  in.channels = ch == 4 ? 4 : 3;
  in.src[0] = a;
  std::copy(m, m + 9, in.params);
  return ProgramBuilder_emit(b, in);
}

int32_t ProgramBuilder_max_component(ProgramBuilder* b, int32_t a) {
  if (a < 0 || ProgramBuilder_channels(b, a) == 1) return a;
  const int32_t xy = ProgramBuilder_binary(b, OP_MAX, ProgramBuilder_swizzle(b, a, "x"), ProgramBuilder_swizzle(b, a, "y"));
  return ProgramBuilder_binary(b, OP_MAX, xy, ProgramBuilder_swizzle(b, a, "z"));
}

// Scaling by a positive number does not change a direction, so such factors are peeled off first:
// the normal of (v * 2) * 3 becomes that of v. An input that is already normalized is returned as
// it is.
int32_t ProgramBuilder_normalize(ProgramBuilder* b, int32_t a) {
  if (a < 0) return a;
  for (;;) {
    const ProgramInstr& in = b->instrs[a];
    if (in.op == OP_NORMALIZE || in.op == OP_NORMAL_MAP) return a;
    if (in.op != OP_MUL) break;
    // The factor must be above zero, because a negative one would flip the direction and zero
    // would erase it. It must have one channel, because a wider one could scale the axes
    // differently.
    const auto positive_scalar = [&](int32_t v) {
      return Is_const(b, v) && b->instrs[v].channels == 1 && b->instrs[v].params[0] > 0.0f;
    };
    if (positive_scalar(in.src[1])) a = in.src[0];
    else if (positive_scalar(in.src[0])) a = in.src[1];
    else break;
  }
  return ProgramBuilder_unary(b, OP_NORMALIZE, a);
}

int32_t ProgramBuilder_select(ProgramBuilder* b, ProgramOp op, int32_t value1, int32_t value2, int32_t in1,
                              int32_t in2) {
  value1 = Or_zero(b, value1);
  value2 = Or_zero(b, value2);
  in1 = Or_zero(b, in1);
  in2 = Or_zero(b, in2);
  const int32_t n = Larger(b, in1, in2);
  // With both test values constant the branch is known now, even if in1 and in2 are not constants
  // and emission could not fold the instruction. Only the first channel is compared, as in the
  // evaluator.
  if (Is_const(b, value1) && Is_const(b, value2)) {
    const float x = b->instrs[value1].params[0], y = b->instrs[value2].params[0];
    const bool take = op == OP_IF_GREATER ? x > y : (op == OP_IF_GREATER_EQ ? x >= y : x == y);
    return ProgramBuilder_widen(b, take ? in1 : in2, n);
  }
  // Equal branches make the test irrelevant.
  if (in1 == in2) return in1;
  ProgramInstr in;
  in.op = op;
  in.channels = static_cast<uint8_t>(n);
  in.src[0] = value1;
  in.src[1] = value2;
  in.src[2] = in1;
  in.src[3] = in2;
  return ProgramBuilder_emit(b, in);
}

// The image index is part of the key, so repeated reads of one image at the same uv share a value.
int32_t ProgramBuilder_image(ProgramBuilder* b, int32_t image_index, int32_t uv) {
  ProgramInstr in;
  in.op = OP_IMAGE;
  in.channels = 4;
  in.src[0] = uv;
  in.image = image_index;
  return ProgramBuilder_emit(b, in);
}

std::string MtlxImageInput_key(const MtlxImageInput& input) {
  char tail[160];
  // Fallback values are written with six significant digits, so inputs that differ only beyond
  // them, such as 0.1234567 and 0.1234568, get the same key.
  std::snprintf(tail, sizeof(tail), "|%d%d%d%d%d%d|%.6g,%.6g,%.6g,%.6g", input.tiled ? 1 : 0, input.u_mode,
                input.v_mode, input.closest, input.transfer, input.color_output ? 1 : 0,
                static_cast<double>(input.fallback[0]), static_cast<double>(input.fallback[1]),
                static_cast<double>(input.fallback[2]), static_cast<double>(input.fallback[3]));
  return input.path + tail;
}

}  // namespace brim_mtlx

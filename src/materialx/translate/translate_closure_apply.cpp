// A flattened closure into the output slots: each parameter is the
// weighted mean of its family's contributions, or the one constant every
// contribution shared; weights are clamped to [0, 1].
#include "materialx/translate/translate.h"

namespace brim_mtlx {

namespace {

constexpr float kWeightFloor = 1e-6f;
// Added to both sums of the roughness ratio, which makes an empty pair of sums read as 0.004 /
// 0.004 = 1 and barely moves a real one: 0.5 over 1 gives 0.504 / 1.004, about 0.502.
constexpr float kRoughnessBias = 0.004f;
constexpr float kClosureEmissionLuminance = 1000.0f;

}  // namespace

// Divides sum by weight, or gives -1 when either is missing. A constant weight above the floor is
// divided by directly; any other weight first goes through a max with the floor, as its value is
// either too small or known only at run time.
int32_t Mtlx_weighted_mean(ProgramBuilder* b, int32_t sum, int32_t weight) {
  if (sum < 0 || weight < 0) return -1;
  const ProgramInstr& w = b->instrs[weight];
  if (w.op == OP_CONST && w.params[0] > kWeightFloor) return ProgramBuilder_div(b, sum, weight);
  return ProgramBuilder_div(b, sum, ProgramBuilder_binary(b, OP_MAX, weight, ProgramBuilder_scalar(b, kWeightFloor)));
}

void Mtlx_apply_closure(MtlxTranslateContext* ctx, const MtlxClosure& r) {
  ProgramBuilder* b = ctx->program;
  MtlxSurfaceOutputs& o = *ctx->outputs;
  const int32_t* v = r.values;
  // A negative value leaves the slot as it was, so the calls below may pass a missing result
  // straight in.
  auto set = [&](int32_t slot, int32_t value) {
    if (value >= 0) o.slots[slot] = {value, true};
  };
  auto k = [&](float x) { return ProgramBuilder_scalar(b, x); };
  auto clamp01 = [&](int32_t x) { return x < 0 ? -1 : ProgramBuilder_clamp(b, x, k(0.0f), k(1.0f)); };
  auto mean = [&](int32_t s, int32_t w) { return Mtlx_weighted_mean(b, s, w); };
  // The track's constant when uniform, else the weighted mean.
  auto uniform_or = [&](int32_t track, int32_t channels, int32_t s, int32_t w) {
    if (r.tracks[track].kind == 1) return ProgramBuilder_const(b, r.tracks[track].value, channels);
    return mean(s, w);
  };
  const int32_t w_sum = ProgramBuilder_add(b, v[1], v[4]);
  // With both weights missing the total becomes a constant 0, because the read of b->instrs[w_all]
  // below needs a valid index.
  const int32_t w_all = w_sum >= 0 ? w_sum : k(0.0f);
  const int32_t d = ProgramBuilder_binary(b, OP_MAX, w_all, k(kWeightFloor));
  const bool w_positive = b->instrs[w_all].op == OP_CONST && b->instrs[w_all].params[0] > kWeightFloor;

  const float zero3[3] = {0, 0, 0}, white[3] = {1, 1, 1};
  int32_t colour = ProgramBuilder_add(b, v[2], v[5]);
  if (colour < 0) colour = ProgramBuilder_const(b, zero3, 3);
  const int32_t q = ProgramBuilder_div(b, colour, d);
  // A total known to be above the floor needs no branch. Otherwise the test is left to run time
  // and picks white, since a colour divided by the bare floor has no meaning.
  const int32_t base = w_positive ? q
                                  : ProgramBuilder_select(b, OP_IF_GREATER, w_all, k(kWeightFloor), q,
                                                          ProgramBuilder_const(b, white, 3));
  set(1, ProgramBuilder_widen(b, base, 3));
  set(2, v[4] >= 0 ? clamp01(ProgramBuilder_div(b, v[4], d)) : k(0.0f));
  if (v[3] >= 0) set(3, clamp01(uniform_or(0, 1, v[3], v[1])));
  const int32_t specular = ProgramBuilder_add(b, v[4], v[8]);
  // Without a total, d is only the 1e-6 floor, and dividing 0.5 by it would clamp to 1, so the
  // plain sum is used instead.
  if (specular >= 0) {
    set(4, clamp01(w_sum >= 0 ? ProgramBuilder_div(b, specular, d) : specular));
  } else {
    set(4, k(0.0f));
  }
  auto or_zero = [&](int32_t x) { return x < 0 ? k(0.0f) : x; };
  const int32_t rough_num = ProgramBuilder_add(b, or_zero(ProgramBuilder_add(b, v[7], v[14])), k(kRoughnessBias));
  const int32_t rough_den = ProgramBuilder_add(b, or_zero(ProgramBuilder_add(b, v[6], v[13])), k(kRoughnessBias));
  set(6, clamp01(ProgramBuilder_div(b, rough_num, rough_den)));
  if (v[8] >= 0) {
    set(8, uniform_or(2, 1, v[10], v[8]));
    set(5, uniform_or(3, 3, v[12], v[8]));
  }
  // The base normal wins over the dielectric one; only one of them can fill slot 37.
  if (r.base_normal_set && v[16] >= 0) {
    set(37, ProgramBuilder_normalize(b, v[16]));
  } else if (r.dielectric_normal_set && v[11] >= 0) {
    set(37, ProgramBuilder_normalize(b, v[11]));
  }
  if (v[22] >= 0) {
    set(31, v[22]);
    set(30, k(kClosureEmissionLuminance));
  }
  if (v[17] >= 0) {
    set(21, clamp01(v[17]));
    set(23, uniform_or(4, 1, v[18], v[17]));
    set(25, uniform_or(5, 1, v[19], v[17]));
    set(22, uniform_or(6, 3, v[21], v[17]));
    set(26, k(0.0f));
    if (r.coat_normal_set && v[20] >= 0) set(38, ProgramBuilder_normalize(b, v[20]));
  }
  if (v[23] >= 0) {
    set(27, clamp01(v[23]));
    set(28, uniform_or(7, 3, v[24], v[23]));
    set(29, uniform_or(8, 1, v[25], v[23]));
  }
  if (v[26] >= 0) {
    set(9, clamp01(v[26]));
    set(10, uniform_or(9, 3, v[27], v[26]));
  }
  // Slot 16 is a share of the total weight d, while slot 17 is averaged over its own weight v[28].
  if (v[28] >= 0) {
    set(16, clamp01(mean(v[28], d)));
    set(17, uniform_or(10, 3, v[29], v[28]));
  }
  if (v[30] >= 0) {
    set(32, clamp01(v[30]));
    set(33, uniform_or(11, 1, v[31], v[30]));
    set(34, uniform_or(12, 1, v[32], v[30]));
  }
}

}  // namespace brim_mtlx

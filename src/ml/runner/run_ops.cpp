// Runs an inference program record by record on the kernels.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "ml/conv/conv.h"
#include "ml/elementwise/elementwise.h"
#include "ml/pool/pool.h"
#include "ml/runner/runner.h"
#include "ml/vec/vec.h"

namespace brim {

namespace {

bool Index(int32_t i, int32_t nbufs) { return i >= 0 && i < nbufs; }

// The product of non-negative factors when it stays within int32 elements,
// else -1. A zero factor gives 0 wherever it stands; otherwise each step is
// checked, so no product of huge shapes wraps.
int64_t Elements(std::initializer_list<int64_t> factors) {
  if (std::any_of(factors.begin(), factors.end(), [](int64_t f) { return f < 0; })) return -1;
  if (std::any_of(factors.begin(), factors.end(), [](int64_t f) { return f == 0; })) return 0;
  int64_t n = 1;
  for (int64_t f : factors)
    if (__builtin_mul_overflow(n, f, &n) || n > INT32_MAX) return -1;
  return n;
}

enum class Shape { kRefused, kEmpty, kRuns };

// What the record's shape allows. A negative extent, a malformed
// convolution window or a tensor past int32 elements refuses the record; a
// tensor extent of zero leaves nothing to compute, so the record runs as
// nothing, as the kernels themselves do with such shapes.
Shape RecordShape(const VevuvezMLOp& op) {
  const bool has_cout = op.code == 1 || op.code == 7;
  if (op.N < 0 || op.C < 0 || op.H < 0 || op.W < 0 || (has_cout && op.Cout < 0)) return Shape::kRefused;
  if (op.code == 1 && (op.KH <= 0 || op.KW <= 0 || op.pad < 0)) return Shape::kRefused;
  if (op.N == 0 || op.C == 0 || op.H == 0 || op.W == 0 || (has_cout && op.Cout == 0)) return Shape::kEmpty;
  if (Elements({op.N, op.C, op.H, op.W}) < 0) return Shape::kRefused;
  switch (op.code) {
    case 1: {
      // Output rows and columns from 32-bit fields cannot overflow 64 bits;
      // their product with the batch and channels can.
      const int64_t st = op.stride < 1 ? 1 : op.stride;
      const int64_t ho = (op.H + 2 * static_cast<int64_t>(op.pad) - op.KH) / st + 1;
      const int64_t wo = (op.W + 2 * static_cast<int64_t>(op.pad) - op.KW) / st + 1;
      return ho <= 0 || wo <= 0 || Elements({op.N, op.Cout, ho, wo}) >= 0 ? Shape::kRuns : Shape::kRefused;
    }
    case 6: {
      // The pool's output grows with its padding: the same window rules as
      // the kernel, and a shape the kernel rejects runs as nothing there.
      const int64_t kh = std::max(op.KH, 1), kw = std::max(op.KW, 1), st = std::max(op.stride, 1);
      const int64_t ho = (op.H + 2 * static_cast<int64_t>(op.pad) - kh) / st + 1;
      const int64_t wo = (op.W + 2 * static_cast<int64_t>(op.pad) - kw) / st + 1;
      return ho < 1 || wo < 1 || Elements({op.N, op.C, ho, wo}) >= 0 ? Shape::kRuns : Shape::kRefused;
    }
    case 7:
      return Elements({op.N, static_cast<int64_t>(op.C) + op.Cout, op.H, op.W}) >= 0 ? Shape::kRuns : Shape::kRefused;
    case 9: return Elements({4, op.N, op.C, op.H, op.W}) >= 0 ? Shape::kRuns : Shape::kRefused;
    default: return Shape::kRuns;
  }
}

}  // namespace

int32_t ML_run(const VevuvezMLOp* ops, int32_t nops, float* const* bufs, int32_t nbufs, const float* weights,
               int32_t nweights) {
  if (!ops || !bufs || nops <= 0 || nbufs <= 0) return 1;
  for (int32_t k = 0; k < nops; ++k) {
    const VevuvezMLOp& op = ops[k];
    if (op.code < 1 || op.code > 9) return 1;
    const bool two = op.code == 5 || op.code == 7;
    if (!Index(op.input, nbufs) || !Index(op.output, nbufs) || (two && !Index(op.input2, nbufs))) return 1;
    const float* in = bufs[op.input];
    float* out = bufs[op.output];
    const float* in2 = two ? bufs[op.input2] : nullptr;
    if (!in || !out || (two && !in2)) return 1;
    const Shape shape = RecordShape(op);
    if (shape == Shape::kRefused) return 1;
    const bool has_bias = op.code == 1 && op.bias_offset >= 0;
    if (op.code == 1) {  // weights that do not fit refuse the record even when its tensors are empty
      const int64_t need = Elements({op.C, op.KH, op.Cout, op.KW});  // -1 when no weight array could hold it
      if (!weights || need < 0 || op.weight_offset < 0 || op.weight_offset + need > nweights) return 1;
      if (has_bias && static_cast<int64_t>(op.bias_offset) + op.Cout > nweights) return 1;
    }
    if (shape == Shape::kEmpty) continue;
    const int32_t count = static_cast<int32_t>(static_cast<int64_t>(op.N) * op.C * op.H * op.W);
    switch (op.code) {
      case 1: {
        ML_conv2d(in, weights + op.weight_offset, has_bias ? weights + op.bias_offset : nullptr, op.N, op.C, op.Cout,
                  op.H, op.W, op.KH, op.KW, op.stride, op.pad, out);
        break;
      }
      case 2:
      case 3:
      case 4:
        if (out != in) MLVec_copy(out, in, count);
        if (op.code == 2) ML_silu(out, count);
        else if (op.code == 3) ML_relu(out, count);
        else ML_sigmoid(out, count);
        break;
      case 5: ML_add(in, in2, out, count); break;
      case 6: ML_max_pool2d(in, op.N, op.C, op.H, op.W, op.KH, op.KW, op.stride, op.pad, out); break;
      case 7: ML_concat_chan(in, op.C, in2, op.Cout, op.N, op.H * op.W, out); break;
      case 8: ML_space_to_depth(in, op.N, op.C, op.H, op.W, op.KH, out); break;
      case 9: ML_upsample2x_nearest(in, op.N, op.C, op.H, op.W, out); break;
    }
  }
  return 0;
}

}  // namespace brim

// Forward and backward passes of the convolutions: the 1x1 product path,
// the patch-matrix path and the allocation-free direct loops.
#include <algorithm>
#include <cstring>

#include "ml/conv/conv_shape.h"
#include "ml/elementwise/elementwise.h"
#include "ml/gemm/gemm.h"
#include "ml/vec/vec.h"

namespace brim {

namespace {

// Runs a validated convolution shape forward or backward by one of three routes and records the
// choice per thread. Kernels of size 1 use the input itself as a matrix; other shapes first expand
// one batch item at a time into a patch matrix and multiply that with the filters. When a needed
// buffer cannot be had, nested loops visit the same input and weight pairs without scratch. The
// backward pass zeroes its outputs and then adds each batch item's share, so dw and db end up as
// sums over the batch.
thread_local MLConvPath t_last_path = MLConvPath::kNone;

// Under these conditions input and output positions match one to one, so no patch matrix is
// needed.
bool OneByOne(const MLConvShape& s) {
  return s.KD == 1 && s.KH == 1 && s.KW == 1 && s.stride == 1 && s.pad == 0 && s.padD == 0;
}

// y holds C planes of n values, and each plane gets its own constant. A null bias adds nothing.
void AddChannelBias(float* y, const float* bias, int64_t C, int64_t n) {
  if (!bias) return;
  for (int64_t c = 0; c < C; ++c) {
    const __m256 b = _mm256_set1_ps(bias[c]);
    float* p = y + c * n;
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(p + i, _mm256_add_ps(_mm256_loadu_ps(p + i), b));
    for (; i < n; ++i) p[i] = p[i] + bias[c];
  }
}

// One (batch item, output channel) volume: the bias, then the in-bounds taps
// in weight order, each a separate multiply and add.
void DirectVolume(const MLConvShape& s, const float* x, const float* w, const float* bias, float* y, int64_t n,
                  int64_t o) {
  const float* xn = x + n * s.Cin * s.in_vol();
  const float* wo = w + o * s.taps();
  float* yo = y + (n * s.Cout + o) * s.out_vol();
  for (int64_t od = 0; od < s.Do; ++od)
    for (int64_t oy = 0; oy < s.Ho; ++oy)
      for (int64_t ox = 0; ox < s.Wo; ++ox) {
        float sum = bias ? bias[o] : 0.0f;
        for (int64_t c = 0; c < s.Cin; ++c)
          for (int64_t kd = 0; kd < s.KD; ++kd) {
            // Input index under this tap. With stride 2 and padding 1 along one axis, output 0 and
            // tap 0 give -1, which is skipped and so counts as a zero; output 3 and tap 2 give 7.
            const int64_t iz = od * s.stride - s.padD + kd;
            if (iz < 0 || iz >= s.D) continue;
            for (int64_t ky = 0; ky < s.KH; ++ky) {
              const int64_t iy = oy * s.stride - s.pad + ky;
              if (iy < 0 || iy >= s.H) continue;
              for (int64_t kx = 0; kx < s.KW; ++kx) {
                const int64_t ix = ox * s.stride - s.pad + kx;
                if (ix < 0 || ix >= s.W) continue;
                // The weight index runs in the same [c][kd][ky][kx] order as a patch row.
                sum = sum + wo[((c * s.KD + kd) * s.KH + ky) * s.KW + kx] * xn[((c * s.D + iz) * s.H + iy) * s.W + ix];
              }
            }
          }
        yo[(od * s.Ho + oy) * s.Wo + ox] = sum;
      }
}

// y_n = w * patch^T, every element the dot of a filter row and a patch row
// (the bits of ML_gemm_nt). Early detector layers have few filters and many
// positions: split by filter rows (eight at a time) they would leave most
// threads idle, so there the pool shares out blocks of 64 positions instead.
void ProductOverPositions(const MLConvShape& s, const float* w, const float* patch, float* y) {
  const int64_t P = s.out_vol(), L = s.taps();
  // Compares the blocks of work each split would offer. 16 filters over 25600 positions give 2
  // against 400, so positions are shared out; 256 filters over 400 positions give 32 against 6, so
  // the filter split stays.
  if (s.Cout / 8 >= P / 64) {
    ML_gemm_nt(w, static_cast<int32_t>(s.Cout), static_cast<int32_t>(L), patch, static_cast<int32_t>(P), y);
    return;
  }
  const bool direct = static_cast<uint64_t>(s.Cout) * static_cast<uint64_t>(P) * static_cast<uint64_t>(L) <
                      kMLInlineMacs;
  // Each body fills columns lo to hi of every filter's row in y, so no two bodies write the same
  // element.
  ML_for_rows(static_cast<uint64_t>(P), direct || P < 2, 64, [&](uint32_t, uint64_t lo, uint64_t hi) {
    MLGemm_nt_block(w, 0, s.Cout, L, patch, P, static_cast<int64_t>(lo), static_cast<int64_t>(hi), y);
  });
}

}  // namespace

// Belongs to the calling thread and is kNone until a pass sets it. A call turned away by the entry
// checks leaves the earlier value.
MLConvPath MLConv_last_path() { return t_last_path; }
void MLConv_set_path(MLConvPath p) { t_last_path = p; }

void MLConv_forward(const MLConvShape& s, const float* x, const float* w, const float* bias, float* y) {
  const int64_t in_sz = s.Cin * s.in_vol(), out_sz = s.Cout * s.out_vol();
  if (OneByOne(s)) {
    t_last_path = MLConvPath::kOneByOne;
    const int64_t hw = s.in_vol();
    for (int64_t n = 0; n < s.N; ++n) {
      // Filters (Cout x Cin) times the item's planes (Cin x hw) give the output planes directly.
      ML_gemm(w, static_cast<int32_t>(s.Cout), static_cast<int32_t>(s.Cin), x + n * in_sz, static_cast<int32_t>(hw),
              y + n * out_sz);
      AddChannelBias(y + n * out_sz, bias, s.Cout, hw);
    }
    return;
  }
  const int64_t P = s.out_vol(), L = s.taps();
  // Holds one batch item and is refilled for each, so its size does not depend on N. With 27 taps
  // and 25600 positions it takes 691200 floats.
  MLScratch patch(static_cast<size_t>(P) * static_cast<size_t>(L) * sizeof(float));
  if (patch.p) {
    t_last_path = MLConvPath::kPatch;
    for (int64_t n = 0; n < s.N; ++n) {
      MLConv_im2col(s, x + n * in_sz, patch.f());
      ProductOverPositions(s, w, patch.f(), y + n * out_sz);
      AddChannelBias(y + n * out_sz, bias, s.Cout, P);
    }
    return;
  }
  t_last_path = MLConvPath::kDirect;
  // One index covers item and channel: with Cout = 4, pair 6 is item 1, channel 2.
  const int64_t pairs = s.N * s.Cout;
  // Volumes run one after another; planes of an image share out the pool.
  ML_for_rows(pairs, s.is3d || pairs < 2, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i)
      DirectVolume(s, x, w, bias, y, static_cast<int64_t>(i) / s.Cout, static_cast<int64_t>(i) % s.Cout);
  });
}

void MLConv_backward(const MLConvShape& s, const float* x, const float* w, const float* dy, float* dx, float* dw,
                     float* db) {
  const int64_t in_sz = s.Cin * s.in_vol(), out_sz = s.Cout * s.out_vol();
  const int64_t P = s.out_vol(), L = s.taps();
  // Must come before the empty-output return and before the paths below, which add into these
  // arrays. Any of the three may be null.
  if (dx) std::memset(dx, 0, static_cast<size_t>(s.N * in_sz) * sizeof(float));
  if (dw) std::memset(dw, 0, static_cast<size_t>(s.Cout * L) * sizeof(float));
  if (db) std::memset(db, 0, static_cast<size_t>(s.Cout) * sizeof(float));
  t_last_path = MLConvPath::kNone;
  if (s.Do < 1 || s.Ho < 1 || s.Wo < 1) return;  // no output, no gradient
  const int32_t cout = static_cast<int32_t>(s.Cout), cin = static_cast<int32_t>(s.Cin);
  auto add_bias_grad = [&](const float* dyn) {
    if (!db) return;
    // The bias reaches every position of its channel with weight 1, so its gradient is the sum of
    // dy over that plane.
    for (int64_t o = 0; o < s.Cout; ++o) db[o] = db[o] + MLVec_sum(dyn + o * P, P);
  };
  // dw += scratch in chunks an int32 count can carry.
  auto accumulate = [&](float* dst, const float* src, int64_t n) {
    for (int64_t off = 0; off < n; off += INT32_MAX / 2) {
      const int32_t k = static_cast<int32_t>(std::min<int64_t>(n - off, INT32_MAX / 2));
      ML_add(dst + off, src + off, dst + off, k);
    }
  };

  if (OneByOne(s)) {
    const int64_t hw = s.in_vol();
    MLScratch scratch(dw ? static_cast<size_t>(s.Cout * s.Cin) * sizeof(float) : 0);
    // The buffer matters only when dw is wanted. If it is missing, nothing has been added yet, so
    // control can fall through to the later paths and start from zeros.
    if (!dw || scratch.p) {
      t_last_path = MLConvPath::kOneByOne;
      for (int64_t n = 0; n < s.N; ++n) {
        const float* dyn = dy + n * out_sz;
        if (dw) {
          // One item's filter gradient, dy x^T, goes to scratch first and is then added to the
          // batch total.
          ML_gemm_nt(dyn, cout, static_cast<int32_t>(hw), x + n * in_sz, cin, scratch.f());
          accumulate(dw, scratch.f(), s.Cout * s.Cin);
        }
        if (dx) ML_gemm_tn(w, cin, cout, dyn, static_cast<int32_t>(hw), dx + n * in_sz);
        add_bias_grad(dyn);
      }
      return;
    }
  }
  {
    const size_t pl = static_cast<size_t>(P) * static_cast<size_t>(L) * sizeof(float);
    MLScratch patch(dw ? pl : 0), pgrad(dx ? pl : 0),
        scratch(dw ? static_cast<size_t>(s.Cout * L) * sizeof(float) : 0);
    // Only buffers for requested gradients have to exist. With dx and dw both null the condition
    // holds and the loop just sums the bias gradient.
    if ((!dw || (patch.p && scratch.p)) && (!dx || pgrad.p)) {
      t_last_path = MLConvPath::kPatch;
      for (int64_t n = 0; n < s.N; ++n) {
        const float* dyn = dy + n * out_sz;
        if (dw) {
          MLConv_im2col(s, x + n * in_sz, patch.f());
          // dy (Cout x P) times the patches (P x L) gives a gradient laid out like the filters.
          ML_gemm(dyn, cout, static_cast<int32_t>(P), patch.f(), static_cast<int32_t>(L), scratch.f());
          accumulate(dw, scratch.f(), s.Cout * L);
        }
        if (dx) {
          // dy^T w gives the gradient of each patch entry; col2im then adds the entries that came
          // from the same input value.
          ML_gemm_tn(dyn, static_cast<int32_t>(P), cout, w, static_cast<int32_t>(L), pgrad.f());
          MLConv_col2im(s, pgrad.f(), dx + n * in_sz);
        }
        add_bias_grad(dyn);
      }
      return;
    }
  }
  // No scratch: every product term in a fixed serial order.
  t_last_path = MLConvPath::kDirect;
  for (int64_t n = 0; n < s.N; ++n)
    for (int64_t o = 0; o < s.Cout; ++o)
      for (int64_t od = 0; od < s.Do; ++od)
        for (int64_t oy = 0; oy < s.Ho; ++oy)
          for (int64_t ox = 0; ox < s.Wo; ++ox) {
            // Each output gradient is pushed back to the inputs and weights that formed that
            // output. Padding taps are skipped just as in DirectVolume.
            const float g = dy[(n * s.Cout + o) * P + (od * s.Ho + oy) * s.Wo + ox];
            if (db) db[o] = db[o] + g;
            for (int64_t c = 0; c < s.Cin; ++c)
              for (int64_t kd = 0; kd < s.KD; ++kd) {
                const int64_t iz = od * s.stride - s.padD + kd;
                if (iz < 0 || iz >= s.D) continue;
                for (int64_t ky = 0; ky < s.KH; ++ky) {
                  const int64_t iy = oy * s.stride - s.pad + ky;
                  if (iy < 0 || iy >= s.H) continue;
                  for (int64_t kx = 0; kx < s.KW; ++kx) {
                    const int64_t ix = ox * s.stride - s.pad + kx;
                    if (ix < 0 || ix >= s.W) continue;
                    const int64_t wi = o * L + ((c * s.KD + kd) * s.KH + ky) * s.KW + kx;
                    const int64_t xi = n * in_sz + ((c * s.D + iz) * s.H + iy) * s.W + ix;
                    if (dx) dx[xi] = dx[xi] + g * w[wi];
                    if (dw) dw[wi] = dw[wi] + g * x[xi];
                  }
                }
              }
          }
}

}  // namespace brim

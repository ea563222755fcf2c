// Rotary position embedding: pairs (x[2i], x[2i+1]) of each row turned by
// pos * base^(-i/half); eight pairs at a time through a polynomial sine and
// cosine, the rest and any huge or NaN angle through the C library.
#include <cmath>
#include <cstring>

#include "ml/attention/attention.h"
#include "ml/vec/vec.h"

namespace brim {

namespace {

// Turns each row of a B x T x D array in place by angles that grow with the row's position, and
// applies the opposite turn for the gradient. Both entry points go through RotateAll, which builds
// one frequency table per call; the loop bodies only read it, and RotateRow handles one row at a
// time. The table lives on the stack up to 512 pairs (D up to 1025) and in scratch memory beyond
// that.
constexpr int64_t kStackFreqs = 512;

// A base of zero or less is replaced by 10000. With half = 4 and base 10000 the table is 1, 0.1,
// 0.01, 0.001.
void Freqs(float* freq, int64_t half, float base) {
  const float b = base <= 0.0f ? 10000.0f : base;
  const float h = static_cast<float>(half);
  for (int64_t i = 0; i < half; ++i) freq[i] = std::pow(b, -(static_cast<float>(i) / h));
}

// Sine and cosine of eight angles of magnitude at most 8192.
inline void SinCos8(__m256 a, __m256* sn, __m256* cs) {
  // j counts the quarter turns nearest to a, leaving a remainder r within about pi/4 of zero,
  // where the short polynomials hold. For a = 2, j = 1 and r = 0.4292, so sin 2 = cos r = 0.9093
  // and cos 2 = -sin r = -0.4161.
  const __m256 j = _mm256_round_ps(_mm256_mul_ps(a, _mm256_set1_ps(0.63661975f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256 r = _mm256_fnmadd_ps(j, _mm256_set1_ps(1.5707963f), a);
  // 1.5707963f falls about 7.55e-8 short of pi/2. This second step takes out that rest, which
  // would otherwise grow with j.
  r = _mm256_fnmadd_ps(j, _mm256_set1_ps(7.5497894e-8f), r);
  const __m256 z = _mm256_mul_ps(r, r);
  __m256 ps = _mm256_fmadd_ps(z, _mm256_set1_ps(-0.00019515296f), _mm256_set1_ps(0.008332161f));
  ps = _mm256_fmadd_ps(z, ps, _mm256_set1_ps(-0.16666655f));
  const __m256 s = _mm256_fmadd_ps(_mm256_mul_ps(r, z), ps, r);
  __m256 pc = _mm256_fmadd_ps(z, _mm256_set1_ps(0.000024433157f), _mm256_set1_ps(-0.0013887316f));
  pc = _mm256_fmadd_ps(z, pc, _mm256_set1_ps(0.041666646f));
  pc = _mm256_fmadd_ps(z, pc, _mm256_set1_ps(-0.5f));
  const __m256 c = _mm256_fmadd_ps(z, pc, _mm256_set1_ps(1.0f));
  // Masking with 3 also gives the right quadrant for negative j: -1 becomes 3.
  const __m256i q = _mm256_and_si256(_mm256_cvtps_epi32(j), _mm256_set1_epi32(3));
  const __m256 swap = _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(q, _mm256_set1_epi32(1)),
                                                             _mm256_set1_epi32(1)));
  // q = 1 or 3 swap the pair; the signs follow the quadrant.
  __m256 so = _mm256_blendv_ps(s, c, swap), co = _mm256_blendv_ps(c, s, swap);
  const __m256 neg = _mm256_set1_ps(-0.0f);
  const __m256 sin_neg = _mm256_castsi256_ps(_mm256_cmpgt_epi32(q, _mm256_set1_epi32(1)));  // q = 2, 3
  const __m256 cos_neg = _mm256_castsi256_ps(
      _mm256_or_si256(_mm256_cmpeq_epi32(q, _mm256_set1_epi32(1)), _mm256_cmpeq_epi32(q, _mm256_set1_epi32(2))));
  *sn = _mm256_xor_ps(so, _mm256_and_ps(sin_neg, neg));
  *cs = _mm256_xor_ps(co, _mm256_and_ps(cos_neg, neg));
}

// Rotates one row forward (dir > 0) or back.
void RotateRow(float* row, const float* freq, float pos, int64_t half, bool forward) {
  int64_t i = 0;
  const __m256 vp = _mm256_set1_ps(pos);
  for (; i + 8 <= half; i += 8) {
    const __m256 a = _mm256_mul_ps(vp, _mm256_loadu_ps(freq + i));
    float sn[8], cs[8], ang[8];
    _mm256_storeu_ps(ang, a);
    // The unordered compare is true for NaN as well, and one such lane sends the whole group of
    // eight to the C library.
    const __m256 big = _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), a), _mm256_set1_ps(8192.0f), _CMP_NLE_UQ);
    if (_mm256_movemask_ps(big)) {
      for (int k = 0; k < 8; ++k) {
        sn[k] = std::sin(ang[k]);
        cs[k] = std::cos(ang[k]);
      }
    } else {
      __m256 vs, vc;
      SinCos8(a, &vs, &vc);
      _mm256_storeu_ps(sn, vs);
      _mm256_storeu_ps(cs, vc);
    }
    for (int k = 0; k < 8; ++k) {
      float* p = row + 2 * (i + k);
      const float x = p[0], y = p[1];
      if (forward) {
        p[0] = x * cs[k] - y * sn[k];
        p[1] = x * sn[k] + y * cs[k];
      } else {
        // The transpose of the forward rotation, so it undoes it: at angle 1, (1, 0) goes to
        // (0.5403, 0.8415) and back.
        p[0] = y * sn[k] + x * cs[k];
        p[1] = y * cs[k] - x * sn[k];
      }
    }
  }
  for (; i < half; ++i) {
    const float a = pos * freq[i];
    const float sn = std::sin(a), cs = std::cos(a);
    float* p = row + 2 * i;
    const float x = p[0], y = p[1];
    if (forward) {
      p[0] = x * cs - y * sn;
      p[1] = x * sn + y * cs;
    } else {
      p[0] = y * sn + x * cs;
      p[1] = y * cs - x * sn;
    }
  }
}

void RotateAll(float* x, int32_t B, int32_t T, int32_t D, float base, bool forward) {
  // With an odd D the last value of each row belongs to no pair and is left as it is.
  const int64_t half = D / 2;
  float stack[kStackFreqs];
  float* freq = stack;
  void* heap = nullptr;
  if (half > kStackFreqs) {
    heap = ml_scratch_alloc(static_cast<size_t>(half) * sizeof(float));
    if (!heap) return;
    freq = static_cast<float*>(heap);
  }
  Freqs(freq, half, base);
  const int64_t rows = static_cast<int64_t>(B) * T;
  ML_for_rows(rows, rows < 2, 8, [&](uint32_t, uint64_t lo, uint64_t hi) {
    // The position is r % T, so it starts again at 0 for each batch item. Rows do not overlap, so
    // the bodies write apart.
    for (uint64_t r = lo; r < hi; ++r)
      RotateRow(x + static_cast<int64_t>(r) * D, freq, static_cast<float>(static_cast<int64_t>(r) % T), half,
                forward);
  });
  ml_scratch_free(heap);
}

}  // namespace

void ML_rope(float* x, int32_t B, int32_t T, int32_t D, float base) {
  if (!x || B <= 0 || T <= 0 || D < 2) return;
  RotateAll(x, B, T, D, base, true);
}

void ML_rope_bwd(const float* x, const float* dy, int32_t B, int32_t T, int32_t D, float base, float* dx) {
  if (!x || !dy || !dx || B <= 0 || T <= 0 || D < 2) return;
  // A rotation's gradient is the opposite rotation of dy, so the values of x are not needed.
  // memmove allows dx to be dy.
  std::memmove(dx, dy, static_cast<size_t>(static_cast<int64_t>(B) * T * D) * sizeof(float));
  RotateAll(dx, B, T, D, base, false);
}

}  // namespace brim

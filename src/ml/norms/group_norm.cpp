// Group normalisation over consecutive channel groups of each sample.
#include <cmath>

#include "ml/norms/norms.h"
#include "ml/vec/vec.h"

namespace brim {

namespace {
struct GroupStats {
  float mean, inv;
};
// Mean and inverse deviation of one group block. The variance divides by n, not n - 1, and eps
// sits inside the root, so a positive eps keeps inv finite for a constant block. The forward and
// backward passes share this function, which keeps their statistics identical for the same input.
GroupStats Stats(const float* x, int64_t n, float eps) {
  const float count = static_cast<float>(n);
  const float mean = MLVec_sum(x, n) / count;
  const float var = MLVec_sq_dev_sum(x, mean, n) / count;
  return {mean, 1.0f / std::sqrt(var + eps)};
}
}  // namespace

void ML_group_norm(float* x, int32_t batch, int32_t channels, int32_t spatial, int32_t groups, const float* gamma,
                   const float* beta, float eps) {
  if (!x || batch <= 0 || channels <= 0 || spatial <= 0 || groups <= 0) return;
  // Integer division sets the group width: 10 channels in 4 groups give 2 per group, so channels 8
  // and 9 belong to none.
  const int64_t cpg = channels / groups;
  if (cpg == 0) return;
  // One work item is one group of one sample. Items cover separate blocks of x, so they can be
  // normalised in place in any order.
  const int64_t items = static_cast<int64_t>(batch) * groups;
  const bool direct = items < 2 || static_cast<int64_t>(batch) * channels * spatial < 16384;
  ML_for_rows(items, direct, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t it = lo; it < hi; ++it) {
      // Unpacks the flat item number: with 4 groups, item 6 is group 2 of sample 1.
      const int64_t b = static_cast<int64_t>(it) / groups, g = static_cast<int64_t>(it) % groups;
      float* blk = x + (b * channels + g * cpg) * spatial;
      // The statistics must be taken before the loop below starts to overwrite the block.
      const GroupStats s = Stats(blk, cpg * spatial, eps);
      for (int64_t c = 0; c < cpg; ++c) {
        const int64_t ch = g * cpg + c;
        const float ga = gamma ? gamma[ch] : 1.0f, be = beta ? beta[ch] : 0.0f;
        float* p = blk + c * spatial;
        for (int64_t k = 0; k < spatial; ++k) p[k] = (p[k] - s.mean) * s.inv * ga + be;
      }
    }
  });
}

void ML_group_norm_bwd(const float* x, const float* dy, int32_t batch, int32_t channels, int32_t spatial,
                       int32_t groups, const float* gamma, float eps, float* dx, float* dgamma, float* dbeta) {
  if (!x || !dy || !dx || batch <= 0 || channels <= 0 || spatial <= 0 || groups <= 0) return;
  const int64_t cpg = channels / groups;
  if (cpg == 0) return;
  // The sample loop adds into these arrays, so they have to start from zero.
  for (int32_t c = 0; c < channels; ++c) {
    if (dgamma) dgamma[c] = 0.0f;
    if (dbeta) dbeta[c] = 0.0f;
  }
  const int64_t count = cpg * spatial;
  const float fcount = static_cast<float>(count);
  for (int64_t b = 0; b < batch; ++b) {
    for (int64_t g = 0; g < groups; ++g) {
      const int64_t off = (b * channels + g * cpg) * spatial;
      const GroupStats s = Stats(x + off, count, eps);
      // Sums over the whole group of the gamma-scaled gradient, plain and weighted by the
      // normalised input. They must be complete before any dx of the group can be written, hence
      // the two passes over the channels.
      float g1 = 0.0f, g2 = 0.0f;
      for (int64_t c = 0; c < cpg; ++c) {
        const int64_t ch = g * cpg + c;
        const float* xc = x + off + c * spatial;
        const float* dc = dy + off + c * spatial;
        float sdy = 0.0f, sdyx = 0.0f;
        for (int64_t k = 0; k < spatial; ++k) {
          sdy = sdy + dc[k];
          sdyx = sdyx + dc[k] * ((xc[k] - s.mean) * s.inv);
        }
        if (dgamma) dgamma[ch] = dgamma[ch] + sdyx;
        if (dbeta) dbeta[ch] = dbeta[ch] + sdy;
        const float ga = gamma ? gamma[ch] : 1.0f;
        g1 = g1 + ga * sdy;
        g2 = g2 + ga * sdyx;
      }
      // Each input also moves the group's mean and variance. Subtracting a accounts for the mean,
      // and subtracting xh * bb for the variance.
      const float a = g1 / fcount, bb = g2 / fcount;
      for (int64_t c = 0; c < cpg; ++c) {
        const int64_t ch = g * cpg + c;
        const float ga = gamma ? gamma[ch] : 1.0f;
        const float* xc = x + off + c * spatial;
        const float* dc = dy + off + c * spatial;
        float* oc = dx + off + c * spatial;
        for (int64_t k = 0; k < spatial; ++k) {
          const float xh = (xc[k] - s.mean) * s.inv;
          oc[k] = s.inv * (ga * dc[k] - a - xh * bb);
        }
      }
    }
    // The forward pass passes the remainder channels through, so their
    // gradient is dy itself; dx is overwritten everywhere, never left stale.
    const int64_t tail = (b * channels + groups * cpg) * spatial;
    // When dx and dy are the same buffer the remainder already holds the right values. Otherwise
    // the copy starts after the last full group, and its length is 0 when groups divides channels.
    if (dx != dy) MLVec_copy(dx + tail, dy + tail, (channels - groups * cpg) * spatial);
  }
}

}  // namespace brim

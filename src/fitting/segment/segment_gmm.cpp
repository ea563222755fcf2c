// One-dimensional Gaussian mixture over the normalised shape diameters:
// k-means++ from fixed draws, k-means, then expectation-maximisation.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>
#include <vector>

#include "fitting/segment/segment.h"
#include "runtime/hash/hash.h"

namespace brim {
namespace {

// Turns one value per face into soft class memberships, with classes ordered by increasing mean.
// Values are stretched by a logarithm, seeded and hardened into K groups, and those groups supply
// the starting means, variances and weights for expectation-maximisation. Each refinement pass
// rewrites the K rows of the output, and a last step permutes the rows if the means have changed
// order. Randomness comes only from a hash of the draw index, so equal input gives equal classes.
constexpr uint32_t kMaxClasses = 64;
constexpr int kIterations = 10;
constexpr uint32_t kDrawSeed = 0xEE22BC0Fu;
constexpr uint32_t kDrawStep = 0x9E3779B9u;

}  // namespace

uint32_t Segment_gmm_draw(uint32_t i) { return Hash_fmix32(kDrawSeed + i * kDrawStep); }

int Segment_gmm(const float* values, uint32_t F, uint32_t k_req, float* prob, uint32_t* k_out) {
  if (!values || !prob || !k_out || F == 0 || k_req == 0) return 0;
  std::vector<float> x(F);
  const float ln6 = std::log(6.0f);
  // Maps 0 to 0 and 1 to 1 while spreading the low end: 0.2 becomes ln 2 / ln 6, about 0.39.
  for (uint32_t j = 0; j < F; ++j) x[j] = std::log(5.0f * values[j] + 1.0f) / ln6;
  const float lo = *std::min_element(x.begin(), x.end()), hi = *std::max_element(x.begin(), x.end());
  // Without any spread there is nothing to separate, so one class takes every face. Only the first
  // row of prob is written here. The negated test also sends NaN bounds this way.
  if (!(static_cast<double>(lo) + 1e-12 < static_cast<double>(hi))) {
    for (uint32_t j = 0; j < F; ++j) prob[j] = 1.0f;
    *k_out = 1;
    return 1;
  }
  const uint32_t K = std::clamp<uint32_t>(std::min(F, k_req), 1, kMaxClasses);

  std::vector<float> centre(K), d2(F);
  centre[0] = x[Segment_gmm_draw(0) % F];
  for (uint32_t i = 1; i < K; ++i) {
    double T = 0.0;
    for (uint32_t j = 0; j < F; ++j) {
      float best = FLT_MAX;
      for (uint32_t c = 0; c < i; ++c) {
        const float d = x[j] - centre[c];
        best = std::min(best, d * d);
      }
      d2[j] = best;
      T += best;
    }
    const uint32_t r = Segment_gmm_draw(i);
    if (T > 0.0) {
      // The low 24 bits give a fraction in [0, 1), so a face is picked in proportion to its
      // squared distance. With d2 = {0, 1, 3} and fraction 0.5 the threshold is 2, the running
      // sums are 0, 1, 4, and face 2 wins.
      const double threshold = T * ((r & 0xFFFFFFu) * (1.0 / 16777216.0));
      uint32_t pick = 0;
      double run = 0.0;
      for (uint32_t j = 0; j < F; ++j) {
        run += d2[j];
        if (run >= threshold) {
          pick = j;
          break;
        }
      }
      centre[i] = x[pick];
    } else {
      // Every value already coincides with a centre; the duplicate centre is harmless because ties
      // go to the lower index.
      centre[i] = x[r % F];
    }
  }

  std::vector<uint32_t> assign(F, 0);
  std::vector<double> sum(K);
  std::vector<uint32_t> count(K);
  for (int it = 0; it < kIterations; ++it) {
    bool changed = false;
    for (uint32_t j = 0; j < F; ++j) {
      uint32_t best = 0;
      float bd = FLT_MAX;
      for (uint32_t c = 0; c < K; ++c) {
        const float d = x[j] - centre[c];
        if (d * d < bd) bd = d * d, best = c;
      }
      if (assign[j] != best) changed = true;
      assign[j] = best;
    }
    std::fill(sum.begin(), sum.end(), 0.0);
    std::fill(count.begin(), count.end(), 0u);
    for (uint32_t j = 0; j < F; ++j) sum[assign[j]] += x[j], ++count[assign[j]];
    // An empty class keeps its old centre, which avoids a division by zero.
    for (uint32_t c = 0; c < K; ++c)
      if (count[c]) centre[c] = static_cast<float>(sum[c] / count[c]);
    // Assignments start as all zeros, so an unchanged first pass proves nothing yet.
    if (it > 0 && !changed) break;
  }
  std::vector<uint32_t> order(K), rank(K);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return centre[a] < centre[b]; });
  std::vector<float> sorted(K);
  // order maps rank to old class, rank is its inverse: centres {0.8, 0.2, 0.5} give order {1, 2,
  // 0} and rank {2, 0, 1}.
  for (uint32_t r = 0; r < K; ++r) sorted[r] = centre[order[r]], rank[order[r]] = r;
  centre = sorted;
  for (uint32_t j = 0; j < F; ++j) assign[j] = rank[assign[j]];

  std::vector<float> mu(K), var(K), w(K);
  std::vector<double> sx(K), sxx(K);
  std::fill(count.begin(), count.end(), 0u);
  std::fill(sx.begin(), sx.end(), 0.0);
  for (uint32_t j = 0; j < F; ++j) {
    ++count[assign[j]];
    sx[assign[j]] += x[j];
    sxx[assign[j]] += static_cast<double>(x[j]) * x[j];
  }
  for (uint32_t c = 0; c < K; ++c) {
    mu[c] = centre[c], var[c] = 1e-4f, w[c] = 1.0f / static_cast<float>(K);
    if (count[c]) {
      const float m = static_cast<float>(sx[c] / count[c]);
      mu[c] = m;
      // The floor keeps a class of identical values, or a difference rounded below zero, usable as
      // a divisor and under the square root.
      var[c] = std::max(static_cast<float>(sxx[c] / count[c]) - m * m, 1e-6f);
      w[c] = static_cast<float>(count[c]) / static_cast<float>(F);
    }
    w[c] = std::max(w[c], 1e-6f);
  }

  float previous = FLT_MAX;
  std::vector<float> p(K), sr(K), srx(K), srxx(K);
  for (int it = 0; it < kIterations; ++it) {
    std::fill(sr.begin(), sr.end(), 0.0f);
    std::fill(srx.begin(), srx.end(), 0.0f);
    std::fill(srxx.begin(), srxx.end(), 0.0f);
    double loglik = 0.0;
    for (uint32_t j = 0; j < F; ++j) {
      float R = 0.0f;
      for (uint32_t c = 0; c < K; ++c) {
        const float d = x[j] - mu[c];
        // The constant 1 / sqrt(2 pi) is left out because it cancels in p / R.
        float v = w[c] * std::exp(-0.5f * d * d / var[c]) / std::sqrt(var[c]);
        if (!(v >= 0.0f) || !std::isfinite(v)) v = 0.0f;
        p[c] = v;
        R += v;
      }
      // When every density underflows to zero, the face is shared evenly and adds log 1 = 0 to the
      // likelihood.
      if (!(R > 0.0f)) {
        for (uint32_t c = 0; c < K; ++c) p[c] = 1.0f / static_cast<float>(K);
        R = 1.0f;
      }
      loglik += std::log(static_cast<double>(R));
      for (uint32_t c = 0; c < K; ++c) {
        const float r = p[c] / R;
        prob[uint64_t{c} * F + j] = r;
        sr[c] += r;
        srx[c] += r * x[j];
        srxx[c] += r * x[j] * x[j];
      }
    }
    float wsum = 0.0f;
    for (uint32_t c = 0; c < K; ++c) {
      // A class with almost no membership keeps its mean and variance instead of dividing by
      // nearly zero.
      if (sr[c] > 1e-6f) {
        mu[c] = srx[c] / sr[c];
        var[c] = std::max(srxx[c] / sr[c] - mu[c] * mu[c], 1e-6f);
        w[c] = sr[c] / static_cast<float>(F);
      }
      w[c] = std::max(w[c], 1e-6f);
      wsum += w[c];
    }
    // Flooring can lift the sum above 1, so the weights are rescaled.
    if (wsum > 0.0f)
      for (uint32_t c = 0; c < K; ++c) w[c] /= wsum;
    const bool converged = it > 0 && std::fabs(static_cast<double>(previous) - loglik) < 1e-4 * (1.0 + std::fabs(loglik));
    previous = static_cast<float>(loglik);
    if (converged) break;
  }
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return mu[a] < mu[b]; });
  bool identity = true;
  for (uint32_t c = 0; c < K; ++c) identity = identity && order[c] == c;
  if (!identity) {
    // Rows are permuted from a copy, since moving them in place would overwrite rows still to be
    // read.
    std::vector<float> copy(prob, prob + uint64_t{K} * F);
    for (uint32_t r = 0; r < K; ++r)
      std::copy(copy.begin() + uint64_t{order[r]} * F, copy.begin() + uint64_t{order[r] + 1} * F,
                prob + uint64_t{r} * F);
  }
  *k_out = K;
  return 1;
}

}  // namespace brim

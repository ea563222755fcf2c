// Exhaustive neighbour searches: k nearest, ball queries and farthest-point
// sampling.
#include <algorithm>

#include "ml/points/points.h"
#include "ml/vec/vec.h"

namespace brim {

namespace {

// Squared distance; leaving out the root doesn't change which point is nearer.
inline float Dist2(const float* p, const float* q) {
  const float dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
  return dx * dx + dy * dy + dz * dz;
}

// Result lists up to this length fit in the stack arrays of ML_knn; longer ones use a scratch
// block.
constexpr int64_t kStackK = 32;

}  // namespace

// Compares each query with every point of its sample and keeps a sorted list of the best K. The
// distances written out are squared, and indices count within the sample.
void ML_knn(const float* queries, const float* points, int32_t batch, int32_t m, int32_t n, int32_t k,
            int32_t* indices, float* distances) {
  if (!queries || !points || !indices || batch <= 0 || m <= 0 || n <= 0) return;
  // k is clamped to 1..n, and the output rows are K apart, not k. A caller asking for 8 neighbours
  // among 5 points gets rows of 5.
  const int64_t K = std::min<int64_t>(std::max(k, 1), n);
  for (int64_t t = 0; t < batch; ++t) {
    const float* qb = queries + t * m * 3;
    const float* pb = points + t * n * 3;
    ML_for_rows(m, m < 64, 16, [&](uint32_t, uint64_t lo, uint64_t hi) {
      float sd[kStackK];
      int32_t si[kStackK];
      float* dist = sd;
      int32_t* idx = si;
      // The buffers belong to one call of the lambda, so ranges never share them. The block holds
      // K floats followed by K indices.
      MLScratch heap(K > kStackK ? static_cast<size_t>(K) * (sizeof(float) + sizeof(int32_t)) : 0);
      if (K > kStackK) {
        if (!heap.p) return;
        dist = heap.f();
        idx = reinterpret_cast<int32_t*>(dist + K);
      }
      for (uint64_t q = lo; q < hi; ++q) {
        const float* qp = qb + 3 * static_cast<int64_t>(q);
        for (int64_t s = 0; s < K; ++s) dist[s] = 1e30f, idx[s] = 0;
        for (int64_t j = 0; j < n; ++j) {
          const float d = Dist2(qp, pb + 3 * j);
          // The last entry is the worst one kept, so most far points are rejected with a single
          // comparison.
          if (!(d < dist[K - 1])) continue;
          int64_t s = K - 1;
          // Insertion step: larger entries move down until d fits. With K = 2 and distances 9, 4,
          // 1 the list goes from {9, 1e30} to {4, 9} to {1, 4}. Equal distances keep the lower
          // index first.
          while (s > 0 && dist[s - 1] > d) {
            dist[s] = dist[s - 1];
            idx[s] = idx[s - 1];
            --s;
          }
          dist[s] = d;
          idx[s] = static_cast<int32_t>(j);
        }
        const int64_t row = (t * m + static_cast<int64_t>(q)) * K;
        for (int64_t s = 0; s < K; ++s) {
          indices[row + s] = idx[s];
          if (distances) distances[row + s] = dist[s];
        }
      }
    });
  }
}

// Takes the first S points in index order that lie within the radius, boundary included; they are
// not sorted by distance. Rows are S = min(n, samples) apart.
void ML_ball_query(const float* queries, const float* points, int32_t batch, int32_t m, int32_t n, float radius,
                   int32_t samples, int32_t* indices) {
  if (!queries || !points || !indices || batch <= 0 || m <= 0 || n <= 0 || samples <= 0) return;
  const int64_t S = std::min(n, samples);
  const float r2 = radius * radius;
  for (int64_t t = 0; t < batch; ++t) {
    const float* qb = queries + t * m * 3;
    const float* pb = points + t * n * 3;
    ML_for_rows(m, m < 64, 16, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t q = lo; q < hi; ++q) {
        int32_t* row = indices + (t * m + static_cast<int64_t>(q)) * S;
        int64_t found = 0;
        for (int64_t j = 0; j < n && found < S; ++j)
          if (Dist2(qb + 3 * static_cast<int64_t>(q), pb + 3 * j) <= r2) row[found++] = static_cast<int32_t>(j);
        // Unused slots repeat the first hit, so every slot holds a valid index. A query with no
        // hit gets point 0 throughout, though that point lies outside the radius.
        const int32_t fill = found ? row[0] : 0;
        for (int64_t s = found; s < S; ++s) row[s] = fill;
      }
    });
  }
}

// Starts from point 0 and repeatedly picks the point farthest from all those already chosen. d[j]
// holds the squared distance from j to its nearest chosen point.
void ML_fps(const float* points, int32_t batch, int32_t n, int32_t m, int32_t* indices) {
  if (!points || !indices || batch <= 0 || n <= 0 || m <= 0) return;
  const int64_t mm = std::min(n, m);
  for (int64_t t = 0; t < batch; ++t) {
    MLScratch near(static_cast<size_t>(n) * sizeof(float));
    if (!near.p) continue;
    float* d = near.f();
    const float* pb = points + t * n * 3;
    int32_t* row = indices + t * m;
    row[0] = 0;
    for (int64_t j = 0; j < n; ++j) d[j] = Dist2(pb, pb + 3 * j);
    // -1 marks a chosen point. Real distances are at least 0, so a duplicate of a chosen point can
    // still be picked later but no index comes up twice.
    d[0] = -1.0f;
    for (int64_t s = 1; s < mm; ++s) {
      int64_t best = 0;
      float bd = -2.0f;
      for (int64_t j = 0; j < n; ++j)
        if (d[j] > bd) bd = d[j], best = j;
      row[s] = static_cast<int32_t>(best);
      d[best] = -1.0f;
      const float* p = pb + 3 * best;
      for (int64_t j = 0; j < n; ++j) {
        if (d[j] < 0.0f) continue;
        const float nd = Dist2(p, pb + 3 * j);
        // Only the newest point can lower a distance. For points at 0, 1, 5 and 3 on one axis, d
        // starts as -1, 1, 25, 9; index 2 is taken, d[3] drops to 4, and index 3 comes next.
        if (nd < d[j]) d[j] = nd;
      }
    }
  }
}

}  // namespace brim

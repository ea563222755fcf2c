// Sizes that follow curvature: each vertex's curvature is smoothed, turned
// into a size within bounds through where it falls in the distribution,
// limited to grow by 0.35 per unit of distance, then scaled to fit the face
// budget.
#include <algorithm>
#include <cmath>

#include "remesh/isotropic/remesh_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

using namespace rv;

namespace {

// Area of an equilateral triangle with side 1, so one with side s covers this times s * s.
constexpr double kEquilateralArea = 0.4330127018922193;
constexpr uint32_t kMaxSamples = 16384;
constexpr uint32_t kFewCurved = 7;
constexpr uint32_t kGradeIterations = 3;
constexpr float kGrading = 0.35f;
constexpr uint32_t kEstimateBlock = 8192;

// The body takes (worker, lo, hi). Without m.parallel it runs once, as worker 0 over the whole
// range, so a body must not count on being handed pieces of size grain.
template <class Body>
void Over(const RemeshMesh& m, uint64_t n, uint64_t grain, Body&& body) {
  if (m.parallel)
    Parallel_for(0, n, grain, body);
  else
    body(0, 0, n);
}

// The cross product is left unnormalised: its length is twice the face's area, and it is zero for
// a face with no area. Callers divide by the length or halve it.
inline Vec3 Face_normal(const RemeshMesh& m, uint32_t f) {
  const Vec3 a = m.positions[m.corner_vertex[3 * f]], b = m.positions[m.corner_vertex[3 * f + 1]],
             c = m.positions[m.corner_vertex[3 * f + 2]];
  return Cross(Sub(b, a), Sub(c, a));
}

inline Vec3 Face_centroid(const RemeshMesh& m, uint32_t f) {
  const Vec3 a = m.positions[m.corner_vertex[3 * f]], b = m.positions[m.corner_vertex[3 * f + 1]],
             c = m.positions[m.corner_vertex[3 * f + 2]];
  return Scale(Add(Add(a, b), c), 1.0f / 3.0f);
}

}  // namespace

// Predicts how many faces a mesh would have if its triangles matched the sizing field: each live
// face adds its area divided by that of an equilateral triangle whose side is the mean of its
// three corner sizes. A face of area 0.433 counts as 1 at size 1 and as 4 at size 0.5.
double Remesh_estimate_face_count(const RemeshMesh& m) {
  const uint32_t nf = m.face_count;
  // Rounded up, so 8193 faces make two blocks. The block size is fixed whatever the number of
  // workers, and the block sums are added in index order, so floating-point rounding gives the
  // same total in serial and parallel runs.
  const uint32_t blocks = (nf + kEstimateBlock - 1) / kEstimateBlock;
  if (blocks == 0) return 0.0;
  double* sums = static_cast<double*>(Heap_alloc_array(blocks, sizeof(double)));
  auto block = [&](uint64_t k) {
    double sum = 0.0;
    const uint32_t end = std::min<uint32_t>(nf, static_cast<uint32_t>((k + 1) * kEstimateBlock));
    for (uint32_t f = static_cast<uint32_t>(k * kEstimateBlock); f < end; ++f) {
      if (m.corner_vertex[3 * f] == kRemeshNone) continue;
      const double area = std::sqrt(static_cast<double>(Len2(Face_normal(m, f)))) * 0.5;
      const double s = (static_cast<double>(m.sizing[m.corner_vertex[3 * f]]) + m.sizing[m.corner_vertex[3 * f + 1]] +
                        m.sizing[m.corner_vertex[3 * f + 2]]) /
                       3.0;
      sum += area / (kEquilateralArea * s * s);
    }
    return sum;
  };
  double total = 0.0;
  if (!sums) {
    // Same sums in the same order, one block after another.
    for (uint32_t k = 0; k < blocks; ++k) total += block(k);
    return total;
  }
  Over(m, blocks, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k) sums[k] = block(k);
  });
  for (uint32_t k = 0; k < blocks; ++k) total += sums[k];
  Heap_free(sums);
  return total;
}

// Face count goes with the inverse square of size, hence the square root. With an estimate of 4000
// and a budget of 1000 the factor is 2, which brings the estimate down to 1000 before size_scale
// is applied on top.
void Remesh_rescale_sizing(RemeshMesh& m, double budget) {
  const double est = Remesh_estimate_face_count(m);
  // Written as negated comparisons so that NaN also leaves the sizes as they are.
  if (!(est > 0.0) || !(budget > 0.0)) return;
  const float f = static_cast<float>(std::sqrt(est / budget)) * m.size_scale;
  Over(m, m.vertex_count, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t v = lo; v < hi; ++v) m.sizing[v] *= f;
  });
}

// Returns false only when the two work arrays can't be allocated, before any size is touched. A
// nearly flat mesh returns true with its sizes unchanged and not rescaled.
bool Remesh_adapt_sizing(RemeshMesh& m, double budget) {
  const uint32_t nv = m.vertex_count;
  float* k = static_cast<float*>(Heap_alloc_array(nv ? nv : 1, sizeof(float)));
  float* ks = static_cast<float*>(Heap_alloc_array(nv ? nv : 1, sizeof(float)));
  if (!k || !ks) {
    Heap_free(k);
    Heap_free(ks);
    return false;
  }
  auto dead = [&](uint64_t v) { return (m.vertex_flags[v] & kRemeshVertexDead) != 0; };
  Over(m, nv, 1024, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t v = lo; v < hi; ++v) {
      k[v] = 0.0f;
      if (dead(v)) continue;
      RemeshRing ring;
      if (Remesh_vertex_ring(m, static_cast<uint32_t>(v), ring) <= 0) continue;
      for (uint32_t i = 0; i < ring.halfedge_count; ++i) {
        const uint32_t g = ring.out_halfedge[i];
        const int32_t o = m.opposite[g];
        // Boundary edges and edges on a chain are left out, so a crease does not count as
        // curvature.
        if (o < 0 || m.halfedge_chain[g] != -1) continue;
        const uint32_t f1 = g / 3, f2 = static_cast<uint32_t>(o) / 3;
        const Vec3 n1 = Face_normal(m, f1), n2 = Face_normal(m, f2);
        const float l1 = std::sqrt(Len2(n1)), l2 = std::sqrt(Len2(n2));
        const float z = std::sqrt(Len2(Sub(Face_centroid(m, f1), Face_centroid(m, f2))));
        if (!(l1 > 0.0f) || !(l2 > 0.0f) || !(z > 0.0f)) continue;
        // Raising the cosine to 0 makes folds sharper than 90 degrees count as 90. Two normals 90
        // degrees apart with centroids 0.5 apart give 1.571 / 0.5 = 3.14.
        const float c = std::max(0.0f, std::clamp(Dot(n1, n2) / (l1 * l2), -1.0f, 1.0f));
        k[v] = std::max(k[v], std::acos(c) / z);
      }
    }
  });
  Over(m, nv, 2048, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t v = lo; v < hi; ++v) {
      ks[v] = k[v];
      if (dead(v)) continue;
      RemeshRing ring;
      const int n = Remesh_vertex_ring(m, static_cast<uint32_t>(v), ring);
      if (n < 1) continue;
      float sum = k[v];
      for (uint32_t i = 0; i < ring.ring_count; ++i) sum += k[ring.ring_vertex[i]];
      // Half the vertex's own value, half the mean over itself and its ring. A value of 4 among
      // six flat neighbours becomes (4 / 7 + 4) / 2 = 2.29. Reading k and writing ks keeps the
      // result independent of visiting order.
      ks[v] = (sum / static_cast<float>(n + 1) + k[v]) * 0.5f;
    }
  });
  // Samples of the smoothed curvature.
  float* samples = k;  // k is no longer needed
  uint32_t count = 0;
  // Larger meshes are sampled evenly: 20000 vertices give step 2 and at most 10000 samples.
  const uint32_t step = nv <= 8192 ? 1u : (nv >> 13);
  for (uint32_t v = 0; v < nv && count < kMaxSamples; v += step)
    if (!dead(v)) samples[count++] = ks[v];
  std::sort(samples, samples + count);
  // Samples from p0 on are above zero, so med below is positive and can be divided by.
  const uint32_t p0 = static_cast<uint32_t>(std::upper_bound(samples, samples + count, 0.0f) - samples);
  if (count - p0 <= kFewCurved) {
    Heap_free(k);
    Heap_free(ks);
    return true;
  }
  const float med = samples[p0 + (count - p0) / 2];
  // With 1000 samples this is index 989, leaving the highest ten out. Zeros count here, unlike in
  // the median.
  const float top = samples[count - count / 100 - 1];
  const float a = m.adaptivity;
  // A power law: h0 times ((0.15 * med + kappa) / med) to the power -a / 2. The 0.15 * med term
  // keeps the logarithm finite at zero curvature. With a = 1, flat spots get 2.58 * h0 and the
  // median gets 0.93 * h0; with a = 0 the result is h0 everywhere.
  auto law = [&](float kappa) {
    return m.h0 * std::exp(std::log((0.15f * med + kappa) / med) * (-0.5f * a));
  };
  const float lo = law(top), hi = lo * (7.0f * a + 1.0f);
  Over(m, nv, 4096, [&](uint32_t, uint64_t b, uint64_t e) {
    for (uint64_t v = b; v < e; ++v)
      if (!dead(v)) m.sizing[v] = std::clamp(law(ks[v]), lo, hi);
  });
  float* from = m.sizing;
  float* to = ks;
  // Each pass reads one buffer and writes the other, so worker order has no effect, and a limit
  // travels one ring per pass. ks is free to serve as the second buffer because the law has
  // already used it.
  for (uint32_t it = 0; it < kGradeIterations; ++it) {
    Over(m, nv, 2048, [&](uint32_t, uint64_t b, uint64_t e) {
      for (uint64_t v = b; v < e; ++v) {
        // Dead vertices are carried over too, since this buffer becomes the source of the next
        // pass.
        to[v] = from[v];
        if (dead(v)) continue;
        RemeshRing ring;
        if (Remesh_vertex_ring(m, static_cast<uint32_t>(v), ring) <= 0) continue;
        float s = from[v];
        for (uint32_t i = 0; i < ring.ring_count; ++i) {
          const uint32_t w = ring.ring_vertex[i];
          // A neighbour of size 0.1 at distance 0.2 caps this vertex at 0.1 + 0.07 = 0.17. Sizes
          // can only go down here.
          s = std::min(s, std::sqrt(Len2(Sub(m.positions[v], m.positions[w]))) * kGrading + from[w]);
        }
        to[v] = s;
      }
    });
    std::swap(from, to);
  }
  // After an odd number of passes the latest sizes are in ks, so they must be copied back before
  // ks is freed.
  if (from != m.sizing) std::copy(from, from + nv, m.sizing);
  Heap_free(k);
  Heap_free(ks);
  // Comes last because grading lowers sizes and so raises the estimate. The scaling also
  // multiplies the growth limit by the same factor.
  Remesh_rescale_sizing(m, budget);
  return true;
}

}  // namespace brim

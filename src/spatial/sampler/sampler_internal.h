// Helpers shared by the sampler's files: loops over lambdas, sums in fixed
// chunks, float bit views and the empty box.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/sampler/sampler.h"

namespace brim {

inline constexpr uint64_t kPoissonK1 = kHashK1;
inline constexpr uint64_t kPoissonK2 = kHashK2;
// Most darts one throw may make.
inline constexpr uint64_t kPoissonMaxDarts = 22500000ull;

inline uint32_t Poisson_float_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
inline float Poisson_bits_float(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}
inline uint64_t Poisson_double_bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}
inline bool Poisson_finite(float f) { return (Poisson_float_bits(f) & 0x7f800000u) != 0x7f800000u; }

inline void Poisson_empty_box(float box[6]) {
  for (int k = 0; k < 3; ++k) {
    box[k] = INFINITY;
    box[k + 3] = -INFINITY;
  }
}

// Sum over [0, n) of f(lo, hi) per chunk of `chunk` elements, the chunk
// sums added in chunk order: the same bits whatever the number of workers.
template <class F>
double Poisson_chunked_sum(uint64_t n, uint64_t chunk, F& chunk_sum) {
  if (n == 0) return 0.0;
  const uint64_t chunks = (n + chunk - 1) / chunk;
  double* partial = static_cast<double*>(Heap_alloc(chunks * sizeof(double)));
  double total = 0.0;
  if (!partial) {
    for (uint64_t c = 0; c < chunks; ++c) {
      const uint64_t lo = c * chunk;
      total += chunk_sum(lo, lo + chunk < n ? lo + chunk : n);
    }
    return total;
  }
  auto body = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      const uint64_t a = c * chunk;
      partial[c] = chunk_sum(a, a + chunk < n ? a + chunk : n);
    }
  };
  Parallel_for(0, chunks, 1, body);
  for (uint64_t c = 0; c < chunks; ++c) total += partial[c];
  Heap_free(partial);
  return total;
}

// Grows a u32 buffer to hold n entries (keeps contents). 0 on failure.
int Poisson_reserve_u32(uint32_t** data, uint64_t* capacity, uint64_t n);

// The distinct corner vertices of the marked triangles, ascending.
int PoissonSamplerContext_marked_vertices(const PoissonSamplerContext* ctx, IntArray* out);

}  // namespace brim

// Seeded hash order of points. It is a function of coordinates and seed
// only, so a trimmed set keeps the same points on every run and machine.
#include <utility>

#include "spatial/sampler/sampler_internal.h"

namespace brim {

namespace {

constexpr uint64_t kSortChunk = 8192;
constexpr uint32_t kBuckets = 256;

}  // namespace

uint32_t Poisson_point_hash(float x, float y, float z, uint32_t seed) {
  uint64_t c = static_cast<uint64_t>(Poisson_float_bits(z)) << 10;
  c = (c ^ seed) << 11;
  c = (c ^ Poisson_float_bits(y)) << 21;
  c ^= Poisson_float_bits(x);
  return static_cast<uint32_t>(Hash_fold(c, kHashK2));
}

int PoissonSampler_hash_order(uint32_t* indices, uint64_t n, const float* x, const float* y, const float* z,
                              uint32_t seed, int descending) {
  if (!indices || n < 2 || !x || !y || !z) return 1;
  if (n > 0xFFFFFFFFull) return 0;
  HeapScope scope;
  uint32_t* keys = scope.alloc_array<uint32_t>(n);
  uint32_t* a = scope.alloc_array<uint32_t>(n);
  uint32_t* b = scope.alloc_array<uint32_t>(n);
  if (!keys || !a || !b) return 0;
  Parallel_for(0, n, kSortChunk, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k) {
      const uint32_t p = indices[k];
      keys[k] = Poisson_point_hash(x[p], y[p], z[p], seed);
      a[k] = static_cast<uint32_t>(k);
    }
  });

  // Least-significant byte first, each pass stable.
  for (uint32_t shift = 0; shift < 32; shift += 8) {
    auto digit = [&](uint64_t i) { return (keys[a[i]] >> shift) & 0xFF; };
    const int ok = Parallel_bucket_scan_write(
        n, kSortChunk, kBuckets, nullptr,
        [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
          for (uint64_t i = lo; i < hi; ++i) ++row[digit(i)];
        },
        [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
          for (uint64_t i = lo; i < hi; ++i) b[row[digit(i)]++] = a[i];
        });
    if (!ok) return 0;
    std::swap(a, b);
  }
  for (uint64_t i = 0; i < n; ++i) b[i] = indices[a[descending ? n - 1 - i : i]];
  std::memcpy(indices, b, n * sizeof(uint32_t));
  return 1;
}

}  // namespace brim

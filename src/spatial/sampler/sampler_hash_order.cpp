// Seeded hash order of points. It is a function of coordinates and seed
// only, so a trimmed set keeps the same points on every run and machine.
#include <algorithm>
#include <utility>

#include "spatial/sampler/sampler_internal.h"

namespace brim {

namespace {

constexpr uint64_t kSortChunk = 8192;
constexpr uint64_t kMaxChunks = 128;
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
  // Each entry carries its hash in the high half and its index in the low
  // half, so a pass reads and writes whole entries in order. Looking the
  // hash up through the index instead costs a cache miss per entry per pass
  // once the hashes outgrow the cache.
  HeapScope scope;
  uint64_t* a = scope.alloc_array<uint64_t>(n);
  uint64_t* b = scope.alloc_array<uint64_t>(n);
  if (!a || !b) return 0;
  // A stable sort has one outcome, so the chunk size is free: few enough
  // chunks to keep each pass's cursor table small.
  const uint64_t chunk = std::max<uint64_t>(kSortChunk, (n + kMaxChunks - 1) / kMaxChunks);
  Parallel_for(0, n, chunk, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k) {
      const uint32_t p = indices[k];
      a[k] = static_cast<uint64_t>(Poisson_point_hash(x[p], y[p], z[p], seed)) << 32 | p;
    }
  });

  // Least-significant byte of the hash first, each pass stable.
  for (uint32_t shift = 32; shift < 64; shift += 8) {
    auto digit = [shift](uint64_t e) { return static_cast<uint32_t>(e >> shift) & 0xFF; };
    const int ok = Parallel_bucket_scan_write(
        n, chunk, kBuckets, nullptr,
        [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
          for (uint64_t i = lo; i < hi; ++i) ++row[digit(a[i])];
        },
        [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
          for (uint64_t i = lo; i < hi; ++i) {
            const uint64_t e = a[i];
            b[row[digit(e)]++] = e;
          }
        });
    if (!ok) return 0;
    std::swap(a, b);
  }
  Parallel_for(0, n, chunk, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) indices[i] = static_cast<uint32_t>(a[descending ? n - 1 - i : i]);
  });
  return 1;
}

}  // namespace brim

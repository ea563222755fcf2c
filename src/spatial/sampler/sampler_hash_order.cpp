// Hash order: a pseudo-random order of point indices that depends only on
// the points' coordinates and the seed, so that trimming a sample set to a
// budget keeps the same points every time.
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
  return static_cast<uint32_t>(Hash_fold(c, kPoissonK2));
}

int PoissonSampler_hash_order(uint32_t* indices, uint64_t n, const float* x, const float* y, const float* z,
                              uint32_t seed, int descending) {
  if (!indices || n < 2 || !x || !y || !z) return 1;
  if (n > 0xFFFFFFFFull) return 0;
  const uint64_t chunks = (n + kSortChunk - 1) / kSortChunk;
  uint32_t* keys = static_cast<uint32_t*>(Heap_alloc(n * sizeof(uint32_t)));
  uint32_t* a = static_cast<uint32_t*>(Heap_alloc(n * sizeof(uint32_t)));
  uint32_t* b = static_cast<uint32_t*>(Heap_alloc(n * sizeof(uint32_t)));
  uint64_t* hist = static_cast<uint64_t*>(Heap_alloc(chunks * kBuckets * sizeof(uint64_t)));
  if (!keys || !a || !b || !hist) {
    Heap_free(keys);
    Heap_free(a);
    Heap_free(b);
    Heap_free(hist);
    return 0;
  }
  auto init = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k) {
      const uint32_t p = indices[k];
      keys[k] = Poisson_point_hash(x[p], y[p], z[p], seed);
      a[k] = static_cast<uint32_t>(k);
    }
  };
  Parallel_for(0, n, kSortChunk, init);

  // Least-significant digit first, stable within each pass.
  for (uint32_t shift = 0; shift < 32; shift += 8) {
    auto count = [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t c = lo; c < hi; ++c) {
        uint64_t* h = hist + c * kBuckets;
        std::memset(h, 0, kBuckets * sizeof(uint64_t));
        const uint64_t end = (c + 1) * kSortChunk < n ? (c + 1) * kSortChunk : n;
        for (uint64_t i = c * kSortChunk; i < end; ++i) ++h[(keys[a[i]] >> shift) & 0xFF];
      }
    };
    Parallel_for(0, chunks, 1, count);
    uint64_t offset = 0;
    for (uint32_t bucket = 0; bucket < kBuckets; ++bucket) {
      for (uint64_t c = 0; c < chunks; ++c) {
        const uint64_t t = hist[c * kBuckets + bucket];
        hist[c * kBuckets + bucket] = offset;
        offset += t;
      }
    }
    auto scatter = [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t c = lo; c < hi; ++c) {
        uint64_t* h = hist + c * kBuckets;
        const uint64_t end = (c + 1) * kSortChunk < n ? (c + 1) * kSortChunk : n;
        for (uint64_t i = c * kSortChunk; i < end; ++i) b[h[(keys[a[i]] >> shift) & 0xFF]++] = a[i];
      }
    };
    Parallel_for(0, chunks, 1, scatter);
    uint32_t* t = a;
    a = b;
    b = t;
  }
  for (uint64_t i = 0; i < n; ++i) b[i] = indices[a[descending ? n - 1 - i : i]];
  std::memcpy(indices, b, n * sizeof(uint32_t));
  Heap_free(keys);
  Heap_free(a);
  Heap_free(b);
  Heap_free(hist);
  return 1;
}

}  // namespace brim

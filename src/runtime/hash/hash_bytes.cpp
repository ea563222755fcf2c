// Hashing byte ranges: blocks of 256 KiB hashed in parallel and joined by
// XOR, for one buffer (Hash_bytes) or many at once (Hash_bytes_many).
#include <algorithm>
#include <cstddef>

#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Block k of a buffer is hashed with this seed; block 0's is the seed itself.
inline uint64_t Block_seed(uint64_t k, uint64_t seed) { return Hash_fold(k + 1, seed); }

inline uint64_t Block_hash(const unsigned char* base, uint64_t len, uint64_t k, uint64_t seed) {
  const uint64_t at = k * kHashBlockSize;
  return Hash_block(base + at, std::min(kHashBlockSize, len - at), Block_seed(k, seed));
}

inline uint64_t Finish(uint64_t n, uint64_t seed, uint64_t blocks_xor) {
  return Hash_fold(n ^ kHashK1, seed ^ blocks_xor ^ kHashK2);
}

struct BytesJob {
  const unsigned char* data;
  uint64_t n;
  uint64_t seed;
};

void Bytes_init(void*, uint32_t, void* partial) { *static_cast<uint64_t*>(partial) = 0; }

void Bytes_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi, void* partial) {
  const auto* job = static_cast<const BytesJob*>(ctx);
  uint64_t x = 0;
  for (uint64_t k = lo; k < hi; ++k) x ^= Block_hash(job->data, job->n, k, job->seed);
  *static_cast<uint64_t*>(partial) ^= x;
}

void Bytes_combine(void*, void* result, const void* partial) {
  *static_cast<uint64_t*>(result) ^= *static_cast<const uint64_t*>(partial);
}

struct ManyJob {
  const void* const* ptrs;
  const uint64_t* lens;
  const uint64_t* seeds;
  const uint64_t* offsets;  // n + 1 prefix sums of block counts
  uint64_t n;
  uint64_t* hashes;  // one per block of all buffers
};

void Many_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const auto* job = static_cast<const ManyJob*>(ctx);
  // The buffer holding block lo: the last offset at or below it (buffers
  // without blocks share their offset with the next one and are skipped).
  uint64_t i = static_cast<uint64_t>(std::upper_bound(job->offsets, job->offsets + job->n + 1, lo) -
                                     job->offsets) - 1;
  for (uint64_t b = lo; b < hi; ++b) {
    while (job->offsets[i + 1] <= b) ++i;
    job->hashes[b] = Block_hash(static_cast<const unsigned char*>(job->ptrs[i]), job->lens[i],
                                b - job->offsets[i], job->seeds[i]);
  }
}

inline uint64_t Block_count(const void* p, uint64_t len) {
  return p && len ? (len - 1) / kHashBlockSize + 1 : 0;
}

}  // namespace

uint64_t Hash_bytes(const void* data, uint64_t n, uint64_t seed) {
  if (n == 0 || !data) return seed;
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (n <= kHashBlockSize) return Finish(n, seed, Hash_block(bytes, n, seed));
  const uint64_t blocks = (n - 1) / kHashBlockSize + 1;
  BytesJob job{bytes, n, seed};
  uint64_t x = 0;
  Parallel_reduce(0, blocks, 4, sizeof(uint64_t), Bytes_init, Bytes_body, Bytes_combine, &job, &x);
  return Finish(n, seed, x);
}

void Hash_bytes_many(const void* const* ptrs, const uint64_t* lens, const uint64_t* seeds, uint64_t n,
                     uint64_t* out) {
  if (n == 0 || !out) return;
  constexpr uint64_t kStackBuffers = 32;
  constexpr uint64_t kStackBlocks = 64;
  uint64_t offsets_local[kStackBuffers + 1];
  uint64_t hashes_local[kStackBlocks];

  uint64_t* offsets = offsets_local;
  if (n > kStackBuffers) {
    offsets = n < (SIZE_MAX / sizeof(uint64_t)) ? static_cast<uint64_t*>(Heap_alloc((n + 1) * sizeof(uint64_t)))
                                                : nullptr;
  }
  uint64_t total = 0;
  if (offsets) {
    for (uint64_t i = 0; i < n; ++i) {
      offsets[i] = total;
      total += Block_count(ptrs[i], lens[i]);
    }
    offsets[n] = total;
  }
  uint64_t* hashes = hashes_local;
  if (offsets && total > kStackBlocks) {
    hashes = total <= SIZE_MAX / sizeof(uint64_t) ? static_cast<uint64_t*>(Heap_alloc(total * sizeof(uint64_t)))
                                                  : nullptr;
  }
  if (!offsets || !hashes) {
    for (uint64_t i = 0; i < n; ++i) out[i] = Hash_bytes(ptrs[i], lens[i], seeds[i]);
    if (offsets != offsets_local) Heap_free(offsets);
    return;
  }

  ManyJob job{ptrs, lens, seeds, offsets, n, hashes};
  if (total > 3 && !Parallel_is_serial()) {
    Parallel_for(0, total, 2, Many_body, &job);
  } else if (total > 0) {
    Many_body(&job, 0, 0, total);
  }
  for (uint64_t i = 0; i < n; ++i) {
    if (offsets[i] == offsets[i + 1]) {
      out[i] = seeds[i];
      continue;
    }
    uint64_t x = 0;
    for (uint64_t b = offsets[i]; b < offsets[i + 1]; ++b) x ^= hashes[b];
    out[i] = Finish(lens[i], seeds[i], x);
  }
  if (hashes != hashes_local) Heap_free(hashes);
  if (offsets != offsets_local) Heap_free(offsets);
}

}  // namespace brim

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
inline uint64_t BlockSeed(uint64_t k, uint64_t seed) { return Hash_fold(k + 1, seed); }

inline uint64_t BlockHash(const unsigned char* base, uint64_t len, uint64_t k, uint64_t seed) {
  const uint64_t at = k * kHashBlockSize;
  return Hash_block(base + at, std::min(kHashBlockSize, len - at), BlockSeed(k, seed));
}

inline uint64_t Finish(uint64_t n, uint64_t seed, uint64_t blocks_xor) {
  return Hash_fold(n ^ kHashK1, seed ^ blocks_xor ^ kHashK2);
}

inline uint64_t BlockCount(const void* p, uint64_t len) {
  return p && len ? (len - 1) / kHashBlockSize + 1 : 0;
}

}  // namespace

uint64_t Hash_bytes(const void* data, uint64_t n, uint64_t seed) {
  if (n == 0 || !data) return seed;
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (n <= kHashBlockSize) return Finish(n, seed, Hash_block(bytes, n, seed));
  const uint64_t blocks = (n - 1) / kHashBlockSize + 1;
  const uint64_t x = Parallel_reduce(
      0, blocks, 4, uint64_t{0},
      [&](uint32_t, uint64_t lo, uint64_t hi, uint64_t& acc) {
        for (uint64_t k = lo; k < hi; ++k) acc ^= BlockHash(bytes, n, k, seed);
      },
      [](uint64_t& into, const uint64_t& from) { into ^= from; });
  return Finish(n, seed, x);
}

void Hash_bytes_many(const void* const* ptrs, const uint64_t* lens, const uint64_t* seeds, uint64_t n,
                     uint64_t* out) {
  if (n == 0 || !out) return;
  constexpr uint64_t kStackBuffers = 32;
  constexpr uint64_t kStackBlocks = 64;
  uint64_t offsets_local[kStackBuffers + 1];
  uint64_t hashes_local[kStackBlocks];
  HeapScope scope;

  // offsets[i] is the first block of buffer i among the blocks of all
  // buffers; offsets[n] is the total.
  uint64_t* offsets = offsets_local;
  if (n > kStackBuffers) offsets = n < UINT64_MAX ? scope.alloc_array<uint64_t>(n + 1) : nullptr;
  uint64_t total = 0;
  if (offsets) {
    for (uint64_t i = 0; i < n; ++i) {
      offsets[i] = total;
      total += BlockCount(ptrs[i], lens[i]);
    }
    offsets[n] = total;
  }
  uint64_t* hashes = hashes_local;
  if (offsets && total > kStackBlocks) hashes = scope.alloc_array<uint64_t>(total);
  if (!offsets || !hashes) {
    for (uint64_t i = 0; i < n; ++i) out[i] = Hash_bytes(ptrs[i], lens[i], seeds[i]);
    return;
  }

  Parallel_for_from(4, 0, total, 2, [&](uint32_t, uint64_t lo, uint64_t hi) {
    // The buffer holding block lo: the last offset at or below it (buffers
    // without blocks share their offset with the next one and are skipped).
    uint64_t i = static_cast<uint64_t>(std::upper_bound(offsets, offsets + n + 1, lo) - offsets) - 1;
    for (uint64_t b = lo; b < hi; ++b) {
      while (offsets[i + 1] <= b) ++i;
      hashes[b] = BlockHash(static_cast<const unsigned char*>(ptrs[i]), lens[i], b - offsets[i], seeds[i]);
    }
  });
  for (uint64_t i = 0; i < n; ++i) {
    if (offsets[i] == offsets[i + 1]) {
      out[i] = seeds[i];
      continue;
    }
    uint64_t x = 0;
    for (uint64_t b = offsets[i]; b < offsets[i + 1]; ++b) x ^= hashes[b];
    out[i] = Finish(lens[i], seeds[i], x);
  }
}

}  // namespace brim

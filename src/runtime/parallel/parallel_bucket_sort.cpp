// The stable counting sort by bucket of the hashed grids: entries go to up
// to 256 groups of buckets chunk by chunk (positions from per-chunk counts,
// group first, chunk second), then each group sorts its own buckets.
#include <cstring>

#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kMaxGroups = 256;
constexpr uint64_t kMaxChunks = 64;
constexpr uint64_t kChunkEntries = 8192;

template <class Body>
void run(int parallel, uint64_t n, Body&& body) {
  if (parallel)
    Parallel_for(0, n, 1, body);
  else
    body(0, 0, n);
}

}  // namespace

int Parallel_sort_by_bucket(const uint32_t* buckets, uint64_t count, uint64_t table, int parallel, uint32_t* starts,
                            uint32_t* order) {
  if (count == 0 || table == 0) {
    if (table) std::memset(starts, 0, table * sizeof(uint32_t));
    starts[table] = 0;
    return 1;
  }
  uint32_t shift = 0;
  while ((table >> shift) > kMaxGroups) ++shift;
  const uint64_t groups = ((table - 1) >> shift) + 1;
  const uint64_t chunks = std::min<uint64_t>(kMaxChunks, count / kChunkEntries + 1);
  HeapScope heap;
  uint32_t* at = heap.calloc_array<uint32_t>(chunks * groups);
  uint32_t* group_start = heap.alloc_array<uint32_t>(groups + 1);
  uint32_t* coarse = heap.alloc_array<uint32_t>(count);
  if (!at || !group_start || !coarse) return 0;
  auto chunk_lo = [&](uint64_t c) { return count * c / chunks; };
  run(parallel, chunks, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c)
      for (uint64_t e = chunk_lo(c); e < chunk_lo(c + 1); ++e) ++at[c * groups + (buckets[e] >> shift)];
  });
  uint32_t total = 0;
  for (uint64_t g = 0; g < groups; ++g) {
    group_start[g] = total;
    for (uint64_t c = 0; c < chunks; ++c) {
      const uint32_t n = at[c * groups + g];
      at[c * groups + g] = total;
      total += n;
    }
  }
  group_start[groups] = total;
  run(parallel, chunks, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c)
      for (uint64_t e = chunk_lo(c); e < chunk_lo(c + 1); ++e) coarse[at[c * groups + (buckets[e] >> shift)]++] = uint32_t(e);
  });
  // Each group counts into its own buckets' starts, which then serve as
  // cursors and are shifted back by one bucket at the end.
  run(parallel, groups, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t g = lo; g < hi; ++g) {
      const uint64_t b0 = g << shift, b1 = std::min<uint64_t>((g + 1) << shift, table);
      const uint32_t e0 = group_start[g], e1 = group_start[g + 1];
      std::memset(starts + b0, 0, (b1 - b0) * sizeof(uint32_t));
      for (uint32_t i = e0; i < e1; ++i) ++starts[buckets[coarse[i]]];
      uint32_t next = e0;
      for (uint64_t b = b0; b < b1; ++b) {
        const uint32_t n = starts[b];
        starts[b] = next;
        next += n;
      }
      for (uint32_t i = e0; i < e1; ++i) order[starts[buckets[coarse[i]]]++] = coarse[i];
      for (uint64_t b = b1 - 1; b > b0; --b) starts[b] = starts[b - 1];
      starts[b0] = e0;
    }
  });
  starts[table] = uint32_t(count);
  return 1;
}

}  // namespace brim

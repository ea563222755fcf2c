// Uniform integer fills on the element-addressed SplitMix64 stream.
#include "runtime/arrays/arrays.h"
#include "runtime/hash/hash.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
constexpr uint64_t kParallelMin = 16384;
constexpr uint64_t kGrain = 8192;
}  // namespace

int IntArray_random(IntArray* out, uint64_t count, int32_t lo, int32_t hi, uint64_t seed) {
  if (!PodArray_resize(AsPod(out), count)) return 0;
  if (count == 0) return 1;
  int32_t* dst = out->data;
  const uint32_t base = static_cast<uint32_t>(lo);
  // The range runs upward from lo to hi modulo 2^32, so hi < lo (unsigned)
  // is the interval that wraps past 0xFFFFFFFF, e.g. [-3, 2]; hi = lo - 1
  // allows every value.
  const uint64_t d = static_cast<uint64_t>(static_cast<uint32_t>(hi) - base) + 1;
  if (d == (uint64_t{1} << 32)) {
    Parallel_for_from(kParallelMin, 0, count, kGrain, [&](uint32_t, uint64_t first, uint64_t end) {
      for (uint64_t i = first; i < end; ++i) dst[i] = static_cast<int32_t>(SplitMix64_at(seed, i + 1) >> 32);
    });
    return 1;
  }
  // Multiply-shift onto [0, d), rejecting the products whose low half falls
  // below (2^64 - d) mod d so that every value is equally likely.
  const uint64_t threshold = (0 - d) % d;
  // Fixed chunks: element i normally takes output i + 1; a rejection shifts
  // the rest of its chunk one output further, and the next chunk starts
  // afresh. The chunks depend on the count alone, so a rejection lands the
  // same way on any number of workers.
  Parallel_for_chunks(0, count, kGrain, [&](uint64_t, uint64_t first, uint64_t end) {
    uint64_t k = first + 1;
    for (uint64_t i = first; i < end; ++i) {
      unsigned __int128 m = static_cast<unsigned __int128>(d) * SplitMix64_at(seed, k++);
      while (static_cast<uint64_t>(m) < threshold) m = static_cast<unsigned __int128>(d) * SplitMix64_at(seed, k++);
      dst[i] = static_cast<int32_t>(base + static_cast<uint32_t>(static_cast<uint64_t>(m >> 64)));
    }
  });
  return 1;
}

}  // namespace brim

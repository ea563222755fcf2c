// Uniform integer fills on the element-addressed SplitMix64 stream.
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ull;
constexpr uint64_t kParallelMin = 16384;
constexpr uint64_t kGrain = 8192;

// Output number k of the stream seeded with seed.
inline uint64_t StreamOutput(uint64_t seed, uint64_t k) {
  uint64_t z = seed + k * kGolden;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

struct RandomFill {
  int32_t* dst;
  uint64_t seed;
  uint32_t lo;
  uint64_t range;      // values below it are drawn; 0 = every 32-bit value
  uint64_t threshold;  // (2^64 - range) mod range: products below it are rejected
};

// Element i normally takes output i + 1; a rejection shifts the rest of the
// range one output further, so a chunk restarts at its own first index.
void FillRange(const RandomFill& f, uint64_t lo, uint64_t hi) {
  if (f.range == 0) {
    for (uint64_t i = lo; i < hi; ++i) f.dst[i] = static_cast<int32_t>(StreamOutput(f.seed, i + 1) >> 32);
    return;
  }
  uint64_t k = lo + 1;
  for (uint64_t i = lo; i < hi; ++i) {
    unsigned __int128 m = static_cast<unsigned __int128>(f.range) * StreamOutput(f.seed, k++);
    while (static_cast<uint64_t>(m) < f.threshold)
      m = static_cast<unsigned __int128>(f.range) * StreamOutput(f.seed, k++);
    f.dst[i] = static_cast<int32_t>(f.lo + static_cast<uint32_t>(static_cast<uint64_t>(m >> 64)));
  }
}

void FillBody(void* ctx, uint32_t, uint64_t lo, uint64_t hi) { FillRange(*static_cast<const RandomFill*>(ctx), lo, hi); }
}  // namespace

int IntArray_random(IntArray* out, uint64_t count, int32_t lo, int32_t hi, uint64_t seed) {
  if (!PodArray_resize(AsPod(out), count)) return 0;
  if (count == 0) return 1;
  RandomFill f{out->data, seed, static_cast<uint32_t>(lo), 0, 0};
  // The range runs upward from lo to hi modulo 2^32, so hi < lo (unsigned)
  // is the interval that wraps past 0xFFFFFFFF, e.g. [-3, 2]; hi = lo - 1
  // allows every value.
  const uint64_t d = static_cast<uint64_t>(static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo)) + 1;
  f.range = d == (1ull << 32) ? 0 : d;
  if (f.range != 0) f.threshold = (0 - f.range) % f.range;
  if (count < kParallelMin) {
    FillRange(f, 0, count);
  } else {
    Parallel_for(0, count, kGrain, FillBody, &f);
  }
  return 1;
}

}  // namespace brim

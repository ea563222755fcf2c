// What the filter files share.
#pragma once

#include <cstdint>

#include "runtime/heap/heap.h"
#include "spatial/sampler/sampler_internal.h"
#include "spatial/sampler/sampler_pass.h"

namespace brim {

// One block filter call's grid: cubes of edge `cell` starting at `min`,
// eight by eight by eight of them to a block.
struct PoissonBlockGrid {
  float min[3];
  float cell;
  float inv_cell;
  uint32_t cells[3];
  uint32_t blocks[3];
  int32_t rings;  // cells around a cell that can hold a conflicting sample
  uint64_t dart_count;
  uint64_t block_count;
  const uint32_t* order;  // darts in block order
  uint32_t* spare;        // the other sort buffer, free for per-block sorts
};

inline uint64_t PoissonBlock_key(uint64_t x, uint64_t y, uint64_t z) { return x | y << 21 | z << 42; }
inline uint32_t PoissonBlock_cell_index(uint64_t cell_key) {
  return static_cast<uint32_t>((cell_key & 7) | ((cell_key >> 21) & 7) << 3 | ((cell_key >> 42) & 7) << 6);
}
inline uint64_t PoissonBlock_of_cell(uint64_t cell_key) {
  const uint64_t m = (uint64_t{1} << 21) - 1;
  return PoissonBlock_key((cell_key & m) >> 3, ((cell_key >> 21) & m) >> 3, ((cell_key >> 42) & m) >> 3);
}

// The block number of a block key, or -1 when no dart lies in that block.
int64_t PoissonBlock_find(const PoissonFilterWork* w, uint64_t key);
// Indices of the 27 blocks around and including (bx, by, bz), x fastest,
// z slowest; -1 off the grid or where no dart is.
void PoissonBlock_neighbours(const PoissonFilterWork* w, const PoissonBlockGrid& g, uint32_t bx, uint32_t by,
                             uint32_t bz, int64_t out[27]);
// Writes the indices i < n with keep[i] != 0 to `out`, ascending; returns
// their number.
inline uint64_t Poisson_kept_indices(const uint8_t* keep, uint64_t n, uint32_t* out) {
  constexpr uint64_t kChunk = 16384;
  return Parallel_count_scan_write(
      n, kChunk,
      [&](uint64_t, uint64_t lo, uint64_t hi) {
        uint64_t k = 0;
        for (uint64_t i = lo; i < hi; ++i) k += keep[i] ? 1 : 0;
        return k;
      },
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t at) {
        for (uint64_t i = lo; i < hi; ++i)
          if (keep[i]) out[at++] = static_cast<uint32_t>(i);
      });
}
// Population count: the processor's instruction when it reports one.
uint32_t PoissonBlock_popcount(uint64_t v);

// The resolve strategy over a binned grid: fills the selection with the kept
// darts, block after block. Returns the kept count, or -1 on allocation
// failure.
[[nodiscard]] int64_t PoissonBlock_resolve(PoissonFilterWork* w, const PoissonBlockGrid& g, float r, int32_t trials,
                                           const float* x, const float* y, const float* z);
// The priority strategy: the selection receives every dart that no
// higher-priority dart within r beats, in dart order. -1 on allocation
// failure.
[[nodiscard]] int64_t PoissonBlock_priority(PoissonSamplerContext* ctx, PoissonFilterWork* w, const PoissonBlockGrid& g,
                                            float r, uint32_t seed, const float* x, const float* y, const float* z);

}  // namespace brim

// Ranked filtering, used under a clip: a dart stays unless a higher-ranked
// dart lies within r, and retained ids carry the top rank bit. The verdict
// for a dart reads nothing that other verdicts write, so moving an outline
// only changes samples near darts that are new.
#include <algorithm>

#include "spatial/sampler/sampler_pass_internal.h"

namespace brim {

namespace {

constexpr uint64_t kBlockGrain = 64;

// e beats d: higher priority, ties to the smaller x, then y, then z.
inline bool Beats(uint32_t pe, uint32_t pd, float xe, float ye, float ze, float xd, float yd, float zd) {
  // A strict order: two darts never beat each other, so a pair cannot remove itself whole. With
  // equal priorities, x = 1 beats x = 2.
  if (pe != pd) return pe > pd;
  if (xe != xd) return xe < xd;
  if (ye != yd) return ye < yd;
  return ze < zd;
}

}  // namespace

// Fills w->selection and returns the number kept, or -1 when a reservation fails. A beaten dart
// still beats others: in a row with ranks 9, 5, 3 where neighbours lie within r, 5 falls to 9 and
// 3 falls to 5.
int64_t PoissonBlock_priority(PoissonSamplerContext* ctx, PoissonFilterWork* w, const PoissonBlockGrid& g, float r,
                              uint32_t seed, const float* x, const float* y, const float* z) {
  const uint64_t n = g.dart_count;
  const uint64_t blocks = g.block_count;
  if (!Heap_reserve_doubling(&w->priorities, &w->priorities_capacity, n) ||
      !Heap_reserve_doubling(&w->keep, &w->keep_capacity, n) ||
      !Heap_reserve_doubling(&w->cell_starts, &w->cell_starts_capacity, blocks * 512) ||
      !Heap_reserve_doubling(&w->cell_counts, &w->cell_counts_capacity, blocks * 512) ||
      !Heap_reserve_doubling(&w->selection, &w->selection_capacity, n + 1)) {
    return -1;
  }
  uint32_t* prio = w->priorities;
  const uint32_t* ids = ctx->dart_ids;
  const uint64_t id_count = ctx->dart_count;
  auto priorities = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k) {
      if (ids) {
        prio[k] =
            k < id_count ? PoissonSamplerContext_dart_priority(ctx, ids[k], seed) : static_cast<uint32_t>(k) ^ seed;
      } else {
        prio[k] = Poisson_point_hash(x[k], y[k], z[k], seed);
      }
    }
  };
  // Finished before any verdict, since a dart reads its neighbours' priorities.
  Parallel_for(0, n, 8192, priorities);

  // The darts of every cell, through a stable counting sort per block.
  uint32_t* starts = w->cell_starts;
  uint32_t* counts = w->cell_counts;
  uint32_t* sorted = g.spare;
  auto bin = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t b = lo; b < hi; ++b) {
      uint32_t* cs = starts + b * 512;
      uint32_t* cc = counts + b * 512;
      std::memset(cc, 0, 512 * sizeof(uint32_t));
      const uint32_t first = w->block_first[b], end = first + w->block_counts[b];
      for (uint32_t i = first; i < end; ++i) ++cc[w->dart_cells[i]];
      // Starts count from the block's first sorted position, so they index g.spare directly.
      // Blocks own disjoint ranges there and can be binned in parallel.
      uint32_t run = first;
      for (uint32_t c = 0; c < 512; ++c) {
        cs[c] = run;
        run += cc[c];
      }
      for (uint32_t i = first; i < end; ++i) sorted[cs[w->dart_cells[i]]++] = g.order[i];
      // The scatter moved the starts to their cells' ends; subtracting the counts brings them
      // back. With first = 10 and counts 2, 0, 3 the starts go from 10, 12, 12 to 12, 12, 15 and
      // back.
      for (uint32_t c = 0; c < 512; ++c) cs[c] -= cc[c];
    }
  };
  Parallel_for(0, blocks, kBlockGrain, bin);

  const float r2 = r * r;
  const int32_t u = g.rings;
  const uint64_t threads = std::max<uint32_t>(1, Parallel_thread_count());
  // About eight chunks per thread, within 64 to 1024 darts: 100,000 darts on 8 threads would give
  // 1562 and are cut to 1024.
  const uint64_t grain = std::clamp<uint64_t>(n / (8 * threads), 64, 1024);
  const uint64_t m21 = (uint64_t{1} << 21) - 1;
  auto decide = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t d = lo; d < hi; ++d) {
      // Indexed by dart, unlike dart_cells, which goes by sorted position.
      const uint64_t key = w->cell_keys[d];
      const uint32_t gc[3] = {static_cast<uint32_t>(key & m21), static_cast<uint32_t>((key >> 21) & m21),
                              static_cast<uint32_t>((key >> 42) & m21)};
      uint32_t lo3[3], hi3[3];
      for (int k = 0; k < 3; ++k) {
        // Compared before subtracting, as the unsigned coordinate would wrap below 0.
        lo3[k] = gc[k] >= static_cast<uint32_t>(u) ? gc[k] - u : 0;
        hi3[k] = std::min(gc[k] + u, g.cells[k] - 1);
      }
      const float xd = x[d], yd = y[d], zd = z[d];
      const uint32_t pd = prio[d];
      bool kept = true;
      // Walks the blocks the cell window touches, then the part of the window inside each: cells 7
      // to 9 touch blocks 0 and 1. The kept test in the loop heads leaves all six loops at the
      // first defeat.
      for (uint32_t bz = lo3[2] >> 3; kept && bz <= hi3[2] >> 3; ++bz) {
        for (uint32_t by = lo3[1] >> 3; kept && by <= hi3[1] >> 3; ++by) {
          for (uint32_t bx = lo3[0] >> 3; kept && bx <= hi3[0] >> 3; ++bx) {
            const int64_t blk = PoissonBlock_find(w, PoissonBlock_key(bx, by, bz));
            if (blk < 0) continue;
            const uint32_t* cs = starts + blk * 512;
            const uint32_t* cc = counts + blk * 512;
            for (uint32_t cz = std::max(lo3[2], bz * 8); kept && cz <= std::min(hi3[2], bz * 8 + 7); ++cz) {
              for (uint32_t cy = std::max(lo3[1], by * 8); kept && cy <= std::min(hi3[1], by * 8 + 7); ++cy) {
                for (uint32_t cx = std::max(lo3[0], bx * 8); kept && cx <= std::min(hi3[0], bx * 8 + 7); ++cx) {
                  // Cell number within the block, x lowest, which has to match the numbering in
                  // dart_cells: cell (9, 2, 0) gives 1 + 2 * 8 = 17.
                  const uint32_t c = (cx & 7) | (cy & 7) << 3 | (cz & 7) << 6;
                  const uint32_t begin = cs[c], end = begin + cc[c];
                  for (uint32_t i = begin; i < end; ++i) {
                    const uint32_t e = sorted[i];
                    if (e == d) continue;
                    const float dx = x[e] - xd, dy = y[e] - yd, dz = z[e] - zd;
                    // Strictly less, so darts exactly r apart both stay.
                    if (dy * dy + dx * dx + dz * dz < r2 && Beats(prio[e], pd, x[e], y[e], z[e], xd, yd, zd)) {
                      kept = false;
                      break;
                    }
                  }
                }
              }
            }
          }
        }
      }
      w->keep[d] = kept ? 1 : 0;
    }
  };
  Parallel_for(0, n, grain, decide);

  return static_cast<int64_t>(Poisson_kept_indices(w->keep, n, w->selection));
}

}  // namespace brim

// Mps_run: grid and block level, binning, the rounds, then where each
// block's samples start in the output.
//
// A block reads and writes nothing beyond its 26 neighbours, and two blocks
// with the same coordinate parities are never neighbours. A phase of one
// parity class can thus go to the pool as it is, without locks, and no
// assignment of blocks to workers can change what gets accepted.
#include <atomic>
#include <cmath>
#include <cstring>

#include "runtime/parallel/parallel.h"
#include "spatial/sampler/mps/mps_internal.h"

namespace brim {

namespace {

constexpr uint64_t kBlockGrain = 8;

// Blocks [lo, hi) of the phase order in one round, on the worker's own
// workspace. Stops early once any block of the phase failed.
void Mps_block_body(MpsState* s, uint32_t round, std::atomic<int>& failed, uint32_t worker, uint64_t lo,
                    uint64_t hi) {
  if (worker >= s->workspaces->count()) {
    failed.store(1, std::memory_order_relaxed);
    return;
  }
  MpsWorkspace* ws = &(*s->workspaces)[worker];
  for (uint64_t i = lo; i < hi; ++i) {
    if (failed.load(std::memory_order_relaxed)) return;
    if (!Mps_block(s, ws, s->phase_order[i], round)) failed.store(1, std::memory_order_relaxed);
  }
}

// Largest block level (2^level cells a side) that still leaves
// kMpsBlocksPerThread blocks per nominal thread on this area.
uint32_t ChooseLevel(double area, float cell) {
  const double c2 = static_cast<double>(cell) * cell;
  uint32_t level = kMpsMaxLevel;
  while (level > kMpsMinLevel &&
         area / (c2 * static_cast<double>(uint64_t{1} << (2 * level))) < kMpsBlocksPerThread * kMpsLevelThreads)
    --level;
  return level;
}

int Fail(MpsState* s, uint64_t* count) {
  s->total = 0;
  s->block_count = 0;
  if (count) *count = 0;
  return 0;
}

}  // namespace

int Mps_run(MpsState* s, const MpsInput* in, uint64_t* count) {
  if (count) *count = 0;
  if (!s || !in) return 0;
  std::memset(&s->stats, 0, sizeof(s->stats));
  s->total = 0;
  s->block_count = 0;
  s->pair_count = 0;
  if (!count || !in->x || !in->y || !in->z || !in->indices || in->triangle_count == 0) return 0;
  const float r = in->radius;
  if (!(r > 0.0f) || !std::isfinite(r)) return 0;

  // Grid.
  s->radius = r;
  s->radius2 = r * r;
  s->cell = r * kMpsCellFactor;
  s->inv_cell = 1.0f / s->cell;
  s->rounds = in->rounds <= 0 ? 1 : (in->rounds >= 2 ? 2 : 1);
  s->seed = in->seed;
  s->seed_key = Hash_fold(in->seed, 0x5354524154554d31ull);
  s->level = ChooseLevel(in->area, s->cell);
  s->block_side = 1u << s->level;
  s->side = s->block_side + 4;
  const double c = s->cell, cb = c * s->block_side;
  for (int a = 0; a < 3; ++a) {
    const float mn = in->bounds_min[a], mx = in->bounds_max[a];
    if (!std::isfinite(mn) || !std::isfinite(mx) || mn > mx) return 0;
    s->origin[a] = mn - 2.0f * s->cell;
    const double blocks = std::floor((static_cast<double>(mx) + 2.0 * c - s->origin[a]) / cb) + 2.0;
    if (blocks > kMpsMaxBlocksPerAxis || blocks * s->block_side > kMpsMaxCellsPerAxis) return 0;
    s->blocks_per_axis[a] = static_cast<uint32_t>(blocks);
  }
  s->x = in->x;
  s->y = in->y;
  s->z = in->z;
  s->vertex_count = in->vertex_count;
  s->indices = in->indices;
  s->triangle_count = in->triangle_count;

  if (!Mps_prepare_workspaces(s, Parallel_thread_count())) return Fail(s, count);

  const double bin_start = Mps_now_ms();
  if (!Mps_bin(s)) return Fail(s, count);
  s->stats.bin_ms = Mps_now_ms() - bin_start;
  s->stats.rounds = static_cast<int32_t>(s->rounds);
  if (s->block_count == 0) return 1;

  for (uint32_t j = 0; j < s->rounds; ++j) {
    const double start = Mps_now_ms();
    for (int p = 0; p < 8; ++p) {
      std::atomic<int> failed{0};
      Parallel_for(s->phase_offsets[p], s->phase_offsets[p + 1], kBlockGrain,
                   [&](uint32_t worker, uint64_t lo, uint64_t hi) { Mps_block_body(s, j, failed, worker, lo, hi); });
      if (failed.load()) return Fail(s, count);
    }
    s->stats.round_ms[j] = Mps_now_ms() - start;
  }

  // Output offsets, block by block.
  if (!Mps_grow(reinterpret_cast<void**>(&s->sample_offsets), &s->sample_offsets_capacity, s->block_count + 1,
                sizeof(uint64_t)))
    return Fail(s, count);
  uint64_t total = 0;
  for (uint64_t b = 0; b < s->block_count; ++b) {
    s->sample_offsets[b] = total;
    for (uint32_t j = 0; j < s->rounds; ++j) total += s->blocks[b].round[j].count;
    if (total > 0xffffffffull) return Fail(s, count);
  }
  s->sample_offsets[s->block_count] = total;

  for (const MpsWorkspace& w : *s->workspaces) {
    const MpsWorkspace* ws = &w;
    for (uint32_t j = 0; j < kMpsRounds; ++j) {
      s->stats.strata[j] += ws->strata[j];
      s->stats.darts[j] += ws->darts[j];
      s->stats.accepted[j] += ws->accepted_total[j];
    }
    s->stats.halo_cycles += ws->cycles[kMpsCyclesHalo];
    s->stats.dart_cycles += ws->cycles[kMpsCyclesDarts];
    s->stats.accept_cycles += ws->cycles[kMpsCyclesAccept];
    s->stats.shuffle_cycles += ws->cycles[kMpsCyclesShuffle];
  }
  Mps_hilbert_table(s);
  s->total = total;
  *count = total;
  return 1;
}

}  // namespace brim

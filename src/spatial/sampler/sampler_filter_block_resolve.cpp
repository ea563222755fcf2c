// Greedy filtering: cells are small enough for one sample each, and a cell
// takes the first of its first trials_per_cell darts with nothing accepted
// within r. A search looks two cells out; same-parity blocks are eight
// apart. So one parity class runs in parallel and the outcome is that of
// running the classes in turn on a single thread.
#include <algorithm>

#include "spatial/sampler/sampler_pass_internal.h"

namespace brim {

namespace {

// Counted in darts, while kExtractGrain counts blocks.
constexpr uint64_t kClassGrain = 1024;
constexpr uint64_t kExtractGrain = 64;
// Per thread: 512 cell counts, 512 cell starts, 8 occupancy words.
constexpr uint64_t kScratchWords = 512 + 512 + 16;

// Shared by the workers and not changed by them. Block writes the mask, kept count, accepted slots
// and g->spare range of its own block; Conflicts reads masks and samples of that block and the
// ones around it.
struct Resolver {
  PoissonFilterWork* w;
  const PoissonBlockGrid* g;
  const float* x;
  const float* y;
  const float* z;
  float r2;
  int32_t trials;

  // 1 when an accepted sample within the rings of cell (gx, gy, gz) lies
  // closer than r to p. nb holds the block numbers around (bx, by, bz).
  bool Conflicts(float px, float py, float pz, const uint32_t gc[3], const uint32_t bc[3], const int64_t nb[27]) const {
    const int32_t u = g->rings;
    uint32_t lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
      lo[k] = gc[k] >= static_cast<uint32_t>(u) ? gc[k] - u : 0;
      hi[k] = std::min(gc[k] + u, g->cells[k] - 1);
    }
    const uint64_t* masks = w->block_masks;
    const float* acc = w->accepted;
    for (uint32_t bz = lo[2] >> 3; bz <= hi[2] >> 3; ++bz) {
      const uint32_t z0 = std::max(lo[2], bz * 8) - bz * 8, z1 = std::min(hi[2], bz * 8 + 7) - bz * 8;
      for (uint32_t by = lo[1] >> 3; by <= hi[1] >> 3; ++by) {
        const uint32_t y0 = std::max(lo[1], by * 8) - by * 8, y1 = std::min(hi[1], by * 8 + 7) - by * 8;
        for (uint32_t bx = lo[0] >> 3; bx <= hi[0] >> 3; ++bx) {
          // Two rings of cells cannot reach past the adjoining block, so bx + 1 - bc[0] is 0, 1 or
          // 2 and matches the layout of PoissonBlock_neighbours.
          const int64_t blk = nb[(bz + 1 - bc[2]) * 9 + (by + 1 - bc[1]) * 3 + (bx + 1 - bc[0])];
          if (blk < 0) continue;
          const uint32_t x0 = std::max(lo[0], bx * 8) - bx * 8, x1 = std::min(hi[0], bx * 8 + 7) - bx * 8;
          // A mask word is one z layer, eight bits per y row. For x0 = 6 and x1 = 7 the row is
          // 0xC0, and window repeats it for rows y0 to y1.
          const uint64_t row = ((uint64_t{1} << (x1 - x0 + 1)) - 1) << x0;
          uint64_t window = 0;
          for (uint32_t yy = y0; yy <= y1; ++yy) window |= row << (8 * yy);
          const uint64_t* m = masks + blk * 8;
          // Samples lie in accepted in rising cell order, so a sample's slot is the block's first
          // slot plus the number of mask bits set before its cell. Lower layers are added here,
          // lower bits of the same layer further down.
          uint32_t base = w->block_slots[blk];
          for (uint32_t k = 0; k < z0; ++k) base += PoissonBlock_popcount(m[k]);
          for (uint32_t zz = z0; zz <= z1; ++zz) {
            const uint64_t word = m[zz];
            uint64_t hits = word & window;
            while (hits) {
              const uint32_t bit = static_cast<uint32_t>(__builtin_ctzll(hits));
              // With word = 1011 in binary and bit = 3, two lower bits are set, so the slot is
              // base + 2.
              const uint32_t slot = base + PoissonBlock_popcount(word & ((uint64_t{1} << bit) - 1));
              const float* s = acc + uint64_t{slot} * 4;
              const float dx = s[0] - px, dy = s[1] - py, dz = s[2] - pz;
              if (dy * dy + dx * dx + dz * dz < r2) return true;
              hits &= hits - 1;
            }
            // The whole layer counts, not just the cells inside the window.
            base += PoissonBlock_popcount(word);
          }
        }
      }
    }
    return false;
  }

  void Block(uint64_t b, uint32_t* scratch) const {
    uint32_t* counts = scratch;
    uint32_t* ends = scratch + 512;
    // The last 16 scratch words serve as eight 64-bit words, one per z layer.
    uint64_t* occupied = reinterpret_cast<uint64_t*>(scratch + 1024);
    std::memset(counts, 0, 512 * sizeof(uint32_t));
    std::memset(occupied, 0, 8 * sizeof(uint64_t));
    const uint32_t first = w->block_first[b], n = w->block_counts[b];
    const uint16_t* cells = w->dart_cells;
    for (uint32_t i = first; i < first + n; ++i) ++counts[cells[i]];
    uint32_t run = first;
    for (uint32_t c = 0; c < 512; ++c) {
      ends[c] = run;
      run += counts[c];
      if (counts[c]) occupied[c >> 6] |= uint64_t{1} << (c & 63);
    }
    uint32_t* sorted = g->spare;
    // Stable, so a cell's darts keep the order of g->order and the trials take them from the
    // front. Afterwards ends[c] is one past the cell's last dart.
    for (uint32_t i = first; i < first + n; ++i) sorted[ends[cells[i]]++] = g->order[i];

    const uint64_t key = w->block_keys[b];
    const uint64_t m21 = (uint64_t{1} << 21) - 1;
    const uint32_t bc[3] = {static_cast<uint32_t>(key & m21), static_cast<uint32_t>((key >> 21) & m21),
                            static_cast<uint32_t>((key >> 42) & m21)};
    int64_t nb[27];
    // Looked up once per block, as its cells share the 27 entries.
    PoissonBlock_neighbours(w, *g, bc[0], bc[1], bc[2], nb);

    uint64_t* mask = w->block_masks + b * 8;
    const uint32_t slot0 = w->block_slots[b];
    uint32_t kept = 0;
    // Lowest bit first, so cells are settled in rising number. The slot arithmetic in Conflicts
    // depends on it: the n-th set mask bit must belong to the n-th record.
    for (uint32_t word = 0; word < 8; ++word) {
      uint64_t bits = occupied[word];
      while (bits) {
        const uint32_t c = word * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
        bits &= bits - 1;
        const uint32_t gc[3] = {bc[0] * 8 + (c & 7), bc[1] * 8 + ((c >> 3) & 7), bc[2] * 8 + (c >> 6)};
        const uint32_t begin = ends[c] - counts[c];
        const uint32_t tries = std::min<uint32_t>(counts[c], static_cast<uint32_t>(trials));
        for (uint32_t t = 0; t < tries; ++t) {
          const uint32_t d = sorted[begin + t];
          if (Conflicts(x[d], y[d], z[d], gc, bc, nb)) continue;
          float* s = w->accepted + uint64_t{slot0 + kept} * 4;
          s[0] = x[d];
          s[1] = y[d];
          s[2] = z[d];
          // The dart index travels as raw bits in a float and is turned back by Poisson_float_bits
          // when the samples are extracted.
          s[3] = Poisson_bits_float(d);
          // Set together with the record, so that later cells of the same block test against this
          // sample.
          mask[c >> 6] |= uint64_t{1} << (c & 63);
          ++kept;
          break;
        }
      }
    }
    w->block_kept[b] = kept;
  }
};

}  // namespace

int64_t PoissonBlock_resolve(PoissonFilterWork* w, const PoissonBlockGrid& g, float r, int32_t trials, const float* x,
                             const float* y, const float* z) {
  const uint64_t blocks = g.block_count;
  if (!Heap_reserve_doubling(&w->block_slots, &w->block_slots_capacity, blocks + 1, 4096) ||
      !Heap_reserve_doubling(&w->block_kept, &w->block_kept_capacity, blocks, 4096) ||
      !Heap_reserve_doubling(&w->block_out, &w->block_out_capacity, blocks + 1, 4096) ||
      !Heap_reserve_doubling(&w->block_masks, &w->block_masks_capacity, blocks * 8, 4096 * 8)) {
    return -1;
  }
  uint64_t slots = 0;
  for (uint64_t b = 0; b < blocks; ++b) {
    w->block_slots[b] = static_cast<uint32_t>(slots);
    // A cell keeps at most one sample and a block has 512 cells, which bounds its slots: blocks of
    // 700 and 3 darts start at 0 and 512, with 515 slots in total.
    slots += std::min<uint32_t>(w->block_counts[b], 512);
  }
  w->block_slots[blocks] = static_cast<uint32_t>(slots);
  if (!Heap_reserve_doubling(&w->accepted, &w->accepted_capacity, slots * 4 + 4)) return -1;
  // Cleared masks make blocks of later classes read as empty until their turn.
  std::memset(w->block_masks, 0, blocks * 8 * sizeof(uint64_t));
  std::memset(w->block_kept, 0, blocks * sizeof(uint32_t));

  uint64_t class_count[8] = {};
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = w->block_keys[b];
    // Class from the lowest bit of each block coordinate: block (3, 4, 1) gives 1 + 0 + 4 = 5.
    ++class_count[(k & 1) | ((k >> 21) & 1) << 1 | ((k >> 42) & 1) << 2];
  }
  for (int c = 0; c < 8; ++c) {
    if (!Heap_reserve_doubling(&w->class_blocks[c], &w->class_blocks_capacity[c], class_count[c], 64) ||
        !Heap_reserve_doubling(&w->class_prefix[c], &w->class_prefix_capacity[c], class_count[c] + 1, 64)) {
      return -1;
    }
    // Starts again as the fill cursor and ends at the same count below.
    class_count[c] = 0;
    w->class_prefix[c][0] = 0;
  }
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = w->block_keys[b];
    const int c = static_cast<int>((k & 1) | ((k >> 21) & 1) << 1 | ((k >> 42) & 1) << 2);
    const uint64_t i = class_count[c]++;
    w->class_blocks[c][i] = static_cast<uint32_t>(b);
    w->class_prefix[c][i + 1] = w->class_prefix[c][i] + w->block_counts[b];
  }
  const uint64_t threads = std::max<uint32_t>(1, Parallel_thread_count());
  if (!Heap_reserve_doubling(&w->scratch, &w->scratch_capacity, threads * kScratchWords)) return -1;
  PoissonSamplerProfile_mark("blocks: setup");

  Resolver rs{w, &g, x, y, z, r * r, trials};
  // One class must finish before the next begins, since later blocks read the masks and samples of
  // finished neighbours. Blocks of one class are at least two apart along some axis, so neither
  // reads what the other writes.
  for (int c = 0; c < 8; ++c) {
    const uint64_t nblocks = class_count[c];
    if (!nblocks) continue;
    const uint32_t* prefix = w->class_prefix[c];
    const uint32_t* list = w->class_blocks[c];
    const uint64_t total = prefix[nblocks];
    // A chunk of dart positions resolves every block whose first dart falls
    // inside it, so chunks carry about equal numbers of darts.
    auto body = [&](uint32_t worker, uint64_t lo, uint64_t hi) {
      uint32_t* scratch = w->scratch + uint64_t{worker} * kScratchWords;
      // First block whose darts start at lo or later. With starts 0, 700, 1500 the range 0 to 1024
      // takes the first two and 1024 to 2048 the third, so no block is taken twice or missed.
      uint64_t j = static_cast<uint64_t>(std::lower_bound(prefix, prefix + nblocks, lo) - prefix);
      for (; j < nblocks && prefix[j] < hi; ++j) rs.Block(list[j], scratch);
    };
    Parallel_for(0, total, kClassGrain, body);
  }
  PoissonSamplerProfile_mark("blocks: resolve");

  uint64_t kept = 0;
  // Running total of kept samples, so blocks can write their part of the selection in parallel and
  // still end up in block order.
  for (uint64_t b = 0; b < blocks; ++b) {
    w->block_out[b] = static_cast<uint32_t>(kept);
    kept += w->block_kept[b];
  }
  if (!Heap_reserve_doubling(&w->selection, &w->selection_capacity, kept + 1)) return -1;
  auto extract = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t b = lo; b < hi; ++b) {
      const float* s = w->accepted + uint64_t{w->block_slots[b]} * 4;
      uint32_t* out = w->selection + w->block_out[b];
      for (uint32_t i = 0; i < w->block_kept[b]; ++i) out[i] = Poisson_float_bits(s[i * 4 + 3]);
    }
  };
  Parallel_for(0, blocks, kExtractGrain, extract);
  return static_cast<int64_t>(kept);
}

}  // namespace brim

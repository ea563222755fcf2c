// Block filter setup and finish: grid and cell keys, darts sorted by block,
// the block list and its hash map; then one of the two strategies, the
// budget trim and the write-out.
#include <algorithm>
#include <cmath>

#include "spatial/sampler/sampler_pass_internal.h"

namespace brim {

namespace {

constexpr uint64_t kCellGrain = 8192;
constexpr uint64_t kSortChunk = 16384;
// Below 2^21 = 2,097,152, so a cell coordinate fits its 21-bit key field; at eight cells per block
// an axis has at most 250,000 blocks, under 2^18.
constexpr float kMaxCells = 2000000.0f;

// Smallest number of bits that can number the blocks 0 to blocks - 1: 1 gives 0, 5 gives 3, 8
// gives 3, 9 gives 4.
uint32_t BitsFor(uint32_t blocks) {
  uint32_t bits = 0;
  while (bits < 32 && (uint64_t{1} << bits) < blocks) ++bits;
  return bits;
}

// Bounds of the first n darts, combined from fixed chunks.
void DartBounds(uint64_t n, const float* x, const float* y, const float* z, float out[6]) {
  const Bounds box = Parallel_reduce_ordered(
      0, n, kSortChunk, Bounds_empty(),
      [&](uint64_t lo, uint64_t hi) {
        Bounds b = Bounds_empty();
        // Dart positions are finite (the mesh passed validation).
        for (uint64_t i = lo; i < hi; ++i) {
          b.min.x = x[i] < b.min.x ? x[i] : b.min.x;
          b.min.y = y[i] < b.min.y ? y[i] : b.min.y;
          b.min.z = z[i] < b.min.z ? z[i] : b.min.z;
          b.max.x = x[i] > b.max.x ? x[i] : b.max.x;
          b.max.y = y[i] > b.max.y ? y[i] : b.max.y;
          b.max.z = z[i] > b.max.z ? z[i] : b.max.z;
        }
        return b;
      },
      Poisson_box_merge);
  Bounds_to_floats(box, out);
}

// Cell index along one axis, clamped to 0..n-1. The negated test sends NaN to 0 along with
// negative values, before the cast to unsigned. With min 0, inv 2 and n 4, p = 1.2 lands in cell 2
// and p = 2.5, at v = 5, in cell 3.
inline uint32_t CellCoord(float p, float min, float inv, uint32_t n) {
  const float v = (p - min) * inv;
  if (!(v > 0.0f)) return 0;
  if (v >= static_cast<float>(n)) return n - 1;
  const uint32_t k = static_cast<uint32_t>(v);
  return k < n ? k : n - 1;
}

// Blocks from the sorted darts: a block begins wherever the sort key
// changes. Counting starts per fixed chunk and scanning them yields each
// chunk's first block index, the same on any worker count.
int BuildBlockList(PoissonFilterWork* w, PoissonBlockGrid& g, const uint64_t* sort_keys) {
  const uint64_t n = g.dart_count;
  const uint64_t chunks = Parallel_chunk_count(n, kSortChunk);
  if (!Heap_reserve_doubling(&w->chunk_counts, &w->chunk_counts_capacity, chunks)) return 0;
  const uint32_t* order = g.order;
  uint32_t* counts = w->chunk_counts;
  // Looks back one sorted position, even over a chunk border, so a block that spans two chunks is
  // counted in the first of them alone.
  auto starts_block = [&](uint64_t i) { return i == 0 || sort_keys[order[i]] != sort_keys[order[i - 1]]; };
  Parallel_for_chunks(0, n, kSortChunk, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    uint32_t k = 0;
    for (uint64_t i = lo; i < hi; ++i) k += starts_block(i) ? 1 : 0;
    counts[c] = k;
  });
  // At most n <= 0xFFFFFFFF blocks: the 32-bit running count cannot wrap.
  const uint64_t blocks = Parallel_exclusive_scan(counts, chunks, 0);
  g.block_count = blocks;
  if (!Heap_reserve_doubling(&w->block_keys, &w->block_keys_capacity, blocks, 4096) ||
      !Heap_reserve_doubling(&w->block_first, &w->block_first_capacity, blocks, 4096) ||
      !Heap_reserve_doubling(&w->block_counts, &w->block_counts_capacity, blocks, 4096) ||
      !Heap_reserve_doubling(&w->dart_cells, &w->dart_cells_capacity, n)) {
    return 0;
  }
  const uint64_t* cell_keys = w->cell_keys;
  Parallel_for_chunks(0, n, kSortChunk, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    // After the scan counts[c] is the number of blocks begun before chunk c: start counts 3, 0, 2
    // become 0, 3, 3 with five blocks in all. Chunks therefore write disjoint entries without
    // locking.
    uint64_t b = counts[c];
    for (uint64_t i = lo; i < hi; ++i) {
      const uint64_t key = cell_keys[order[i]];
      if (starts_block(i)) {
        w->block_keys[b] = PoissonBlock_of_cell(key);
        w->block_first[b] = static_cast<uint32_t>(i);
        ++b;
      }
      // Indexed by sorted position, not by dart: entry i belongs to dart order[i]. A block has 512
      // cells, so 16 bits are enough.
      w->dart_cells[i] = static_cast<uint16_t>(PoissonBlock_cell_index(key));
    }
  });
  // A separate pass, because a block's size needs the start of the next one, which another chunk
  // may write. Starts 0, 4, 9 with n = 12 give sizes 4, 5, 3.
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t next = b + 1 < blocks ? w->block_first[b + 1] : n;
    w->block_counts[b] = static_cast<uint32_t>(next - w->block_first[b]);
  }
  return 1;
}

inline uint64_t BlockHash(uint64_t key) { return Hash_fold(key ^ kHashK2, key ^ kHashK1); }

// Open addressing with linear probing. The slot count is a power of two, so a mask replaces the
// modulo, and at least twice the block count, so a probe for an absent key reaches an empty slot:
// 600 blocks get 2048 slots.
int BuildBlockTable(PoissonFilterWork* w, uint64_t blocks) {
  uint64_t slots = 1024;
  while (slots < 2 * blocks) slots *= 2;
  if (w->hash_capacity < slots) {
    void* k = Heap_realloc(w->hash_keys, slots * sizeof(uint64_t));
    if (!k) return 0;
    w->hash_keys = static_cast<uint64_t*>(k);
    void* v = Heap_realloc(w->hash_values, slots * sizeof(uint32_t));
    if (!v) return 0;
    w->hash_values = static_cast<uint32_t*>(v);
    w->hash_capacity = slots;
  }
  w->hash_slots = slots;
  // All ones marks an empty slot. Block coordinates stay below 250,000 in 21-bit fields, so no
  // real key looks like that.
  std::memset(w->hash_keys, 0xFF, slots * sizeof(uint64_t));
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t key = w->block_keys[b];
    // No test for an equal key is needed: the darts are sorted by block, so a key occurs once in
    // block_keys.
    uint64_t s = BlockHash(key) & (slots - 1);
    while (w->hash_keys[s] != ~0ull) s = (s + 1) & (slots - 1);
    w->hash_keys[s] = key;
    w->hash_values[s] = static_cast<uint32_t>(b);
  }
  return 1;
}

}  // namespace

uint32_t PoissonBlock_popcount(uint64_t v) {
  static const bool hardware = __builtin_cpu_supports("popcnt");
  if (hardware) return static_cast<uint32_t>(__builtin_popcountll(v));
  // Adds neighbouring bit counts in fields of 2, 4 and 8 bits; the multiplication then sums the
  // eight bytes into the top one. For v = 0xFF the steps give 0xAA, 0x44, 0x08 and the result 8.
  v = v - ((v >> 1) & 0x5555555555555555ull);
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<uint32_t>((v * 0x0101010101010101ull) >> 56);
}

// Block number for a key, or -1 when no dart lies in that block. BuildBlockTable must have run:
// the loop ends at a match or at an empty slot.
int64_t PoissonBlock_find(const PoissonFilterWork* w, uint64_t key) {
  const uint64_t mask = w->hash_slots - 1;
  uint64_t s = BlockHash(key) & mask;
  for (;;) {
    const uint64_t k = w->hash_keys[s];
    if (k == key) return w->hash_values[s];
    if (k == ~0ull) return -1;
    s = (s + 1) & mask;
  }
}

// Fills out with x running fastest: the entry for (dx, dy, dz) is (dz + 1) * 9 + (dy + 1) * 3 + dx
// + 1, so the block itself is at 13. Resolver::Conflicts uses the same formula. Blocks past the
// grid and blocks without darts both read -1.
void PoissonBlock_neighbours(const PoissonFilterWork* w, const PoissonBlockGrid& g, uint32_t bx, uint32_t by,
                             uint32_t bz, int64_t out[27]) {
  int k = 0;
  for (int dz = -1; dz <= 1; ++dz) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx, ++k) {
        // Signed, so that 0 - 1 gives -1 and is caught below instead of spilling over the
        // neighbouring fields of the key.
        const int64_t x = int64_t{bx} + dx, y = int64_t{by} + dy, z = int64_t{bz} + dz;
        if (x < 0 || y < 0 || z < 0 || x >= g.blocks[0] || y >= g.blocks[1] || z >= g.blocks[2]) {
          out[k] = -1;
          continue;
        }
        out[k] = PoissonBlock_find(w, PoissonBlock_key(x, y, z));
      }
    }
  }
}

// Radix sort of dart indices by block, lowest digit first. The keys stay in place while the
// indices move between order_a and order_b; *out names whichever holds the result and is not set
// on failure. Needs cell_keys filled for n darts.
int PoissonSampler_sort_darts_by_block(PoissonSamplerContext* ctx, uint64_t n, uint32_t blocks_x, uint32_t blocks_y,
                                       uint32_t blocks_z, uint32_t** out) {
  if (!ctx || !out || n > 0xFFFFFFFFull || blocks_x == 0 || blocks_y == 0 || blocks_z == 0) return 0;
  PoissonFilterWork* w = PoissonSamplerContext_filter_work(ctx);
  if (!w || !w->cell_keys) return 0;
  if (!Heap_reserve_doubling(&w->order_a, &w->order_a_capacity, n) ||
      !Heap_reserve_doubling(&w->order_b, &w->order_b_capacity, n) ||
      !Heap_reserve_doubling(&w->sort_keys, &w->sort_keys_capacity, n)) {
    return 0;
  }
  // Three axes of up to 18 block bits each need 64-bit sort keys.
  uint64_t* keys = w->sort_keys;
  const uint32_t bits_x = BitsFor(blocks_x), bits_y = BitsFor(blocks_y), bits_z = BitsFor(blocks_z);
  const uint32_t total_bits = bits_x + bits_y + bits_z;
  const uint64_t m = (uint64_t{1} << 21) - 1;
  const uint64_t* cell_keys = w->cell_keys;
  uint32_t* a = w->order_a;
  uint32_t* b = w->order_b;
  auto init = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const uint64_t c = cell_keys[i];
      // Dropping three bits turns a cell coordinate into a block coordinate. The axes are packed
      // without gaps to save passes: with 5 x 3 x 1 blocks the fields take 3, 2 and 0 bits, and
      // block (4, 2, 0) gets 4 + 2 * 8 = 20.
      keys[i] = ((c & m) >> 3) | (((c >> 21) & m) >> 3) << bits_x | (((c >> 42) & m) >> 3) << (bits_x + bits_y);
      a[i] = static_cast<uint32_t>(i);
    }
  };
  Parallel_for(0, n, kCellGrain, init);
  if (total_bits == 0 || n < 2) {
    *out = a;
    return 1;
  }
  // Digits of at most 11 bits, spread evenly over the fewest passes: 23 bits take three passes of
  // 8, 8 and 7.
  const uint32_t passes = (total_bits + 10) / 11;
  const uint32_t width = (total_bits + passes - 1) / passes;
  for (uint32_t pass = 0, shift = 0; pass < passes; ++pass, shift += width) {
    const uint32_t digit_bits = std::min(width, total_bits - shift);
    const uint64_t digit_mask = (uint64_t{1} << digit_bits) - 1;
    // Captured by value, so the scatter loop keeps them in registers.
    const uint32_t* src = a;
    uint32_t* dst = b;
    const uint64_t* k = keys;
    auto digit = [k, src, shift, digit_mask](uint64_t i) { return (k[src[i]] >> shift) & digit_mask; };
    const int ok = Parallel_bucket_scan_write(
        n, kSortChunk, uint32_t{1} << digit_bits, nullptr,
        [digit](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
          for (uint64_t i = lo; i < hi; ++i) ++row[digit(i)];
        },
        [digit, src, dst](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
          // Items of a chunk go out in the order they were counted, which keeps the sort stable.
          // Later digits rely on that, and darts of one block stay in index order.
          for (uint64_t i = lo; i < hi; ++i) dst[row[digit(i)]++] = src[i];
        });
    if (!ok) return 0;
    std::swap(a, b);
  }
  *out = a;
  return 1;
}

void PoissonSampler_block_filter(PoissonSamplerContext* ctx, float r, int32_t trials_per_cell, uint64_t n,
                                 const VectorArray* positions, const VectorArray* records, const float* radius_scales,
                                 float scale, PoissonSamples* result, int write_radii, uint32_t max_points,
                                 uint32_t seed, int normal_mode) {
  if (!ctx || !result) return;
  if (!(r > 0.0f) || !Poisson_finite(r) || n > 0xFFFFFFFFull) return;
  if (n > 0 && (!positions || positions->x.count < n || positions->y.count < n || positions->z.count < n ||
                !positions->x.data || !positions->y.data || !positions->z.data)) {
    return;
  }
  const bool clip = ctx->clip_active != 0;
  // An unclipped cell has side r / sqrt(3), so its diagonal is r and one sample per cell is
  // enough. Clipped runs compare darts directly and start from cells of side r.
  const float c0 = clip ? r : r * 0.57735026f;
  const float* x = n ? positions->x.data : nullptr;
  const float* y = n ? positions->y.data : nullptr;
  const float* z = n ? positions->z.data : nullptr;
  // Under a clip the grid follows the darts themselves, and ctx->bounds is overwritten with their
  // box.
  if (clip && n > 0) DartBounds(n, x, y, z, ctx->bounds);

  PoissonBlockGrid g{};
  float extent[3];
  const bool empty =
      ctx->bounds[0] > ctx->bounds[3] || ctx->bounds[1] > ctx->bounds[4] || ctx->bounds[2] > ctx->bounds[5];
  for (int k = 0; k < 3; ++k) {
    extent[k] = empty ? 0.0f : ctx->bounds[k + 3] - ctx->bounds[k];
    g.min[k] = empty ? 0.0f : ctx->bounds[k];
  }
  float c = c0;
  // Coarsens the cell where an axis would exceed kMaxCells: an extent of 4,000,000 with r = 1
  // gives cells of side 2.
  for (float e : extent) c = std::fmax(c, e / kMaxCells);
  g.cell = c;
  g.inv_cell = 1.0f / c;
  bool several = false;
  for (int k = 0; k < 3; ++k) {
    float cells = std::ceil(extent[k] / c);
    // A flat or empty axis still gets one cell, and so does a NaN, which fails cells == cells.
    cells = cells < 1.0f || !(cells == cells) ? 1.0f : std::fmin(cells, kMaxCells);
    g.cells[k] = static_cast<uint32_t>(cells);
    g.blocks[k] = (g.cells[k] + 7) / 8;
    several = several || g.cells[k] > 1;
  }
  // How many cells away a dart within r can lie: r / c is about 1.73 with unclipped cells, so 2,
  // and 1 with cells of side r.
  g.rings = several ? static_cast<int32_t>(std::clamp(std::ceil(r / c), 1.0f, 2.0f)) : 1;
  // Reported before the early exit, so a run without darts or trials still describes its grid.
  result->grid_cells_x = g.cells[0];
  result->grid_cells_y = g.cells[1];
  result->grid_cells_z = g.cells[2];
  if (trials_per_cell <= 0 || n == 0) return;

  PoissonFilterWork* w = PoissonSamplerContext_filter_work(ctx);
  if (!w || !Heap_reserve_doubling(&w->cell_keys, &w->cell_keys_capacity, n)) return;
  g.dart_count = n;
  uint64_t* cell_keys = w->cell_keys;
  auto cellid = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      cell_keys[i] = PoissonBlock_key(CellCoord(x[i], g.min[0], g.inv_cell, g.cells[0]),
                                      CellCoord(y[i], g.min[1], g.inv_cell, g.cells[1]),
                                      CellCoord(z[i], g.min[2], g.inv_cell, g.cells[2]));
    }
  };
  Parallel_for(0, n, kCellGrain, cellid);
  PoissonSamplerProfile_mark("blocks: cellid");

  uint32_t* order = nullptr;
  if (!PoissonSampler_sort_darts_by_block(ctx, n, g.blocks[0], g.blocks[1], g.blocks[2], &order)) return;
  g.order = order;
  // The order buffer the sort did not end in; both strategies write their cell-sorted darts there
  // while reading g.order.
  g.spare = order == w->order_a ? w->order_b : w->order_a;
  if (!BuildBlockList(w, g, w->sort_keys) || !BuildBlockTable(w, g.block_count)) {
    return;
  }
  PoissonSamplerProfile_mark("blocks: binning");

  const int64_t kept = clip ? PoissonBlock_priority(ctx, w, g, r, seed, x, y, z)
                            : PoissonBlock_resolve(w, g, r, trials_per_cell, x, y, z);
  if (kept < 0) return;
  uint64_t count = static_cast<uint64_t>(kept);
  // A budget of 0 means no limit. The cut takes the first max_points entries of the selection as
  // PoissonSampler_hash_order leaves it.
  if (max_points != 0 && count > max_points) {
    PoissonSampler_hash_order(w->selection, count, x, y, z, seed, 1);
    count = max_points;
  }
  if (!clip) PoissonSamplerProfile_mark("blocks: extract");
  PoissonSampler_write_output(ctx, w->selection, count, x, y, z, records, radius_scales, scale, r, result, write_radii,
                              normal_mode, nullptr);
  PoissonSamplerProfile_mark(clip ? "blocks: priority" : "blocks: write_output");
}

}  // namespace brim

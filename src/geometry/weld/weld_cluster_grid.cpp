// Grid clustering of the weld: the considered points are keyed by their
// cell, sorted by key, and joined by pair tests inside each cell and
// between neighbouring cells; the union-find then gives every point its
// cluster's smallest point.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "geometry/weld/weld.h"
#include "geometry/weld/weld_grid.h"
#include "geometry/weld/weld_internal.h"
#include "geometry/weld/weld_radix.h"

namespace brim {

namespace {

using weld::CellSet;
using weld::For_blocks;
using weld::WeldGrid;

// Weld_cluster_grid narrows the input to the masked points, bounds the finite ones, lets
// Grid_choose size the cells and has Key_sort_gather lay the points out in cell order. From then
// on the work is done on entries, positions in that order, and the point array leads back to point
// numbers. The two union passes link entries through the shared parent array, and the last loop
// turns roots into the caller's remap. Large arrays live in per-thread scratch slots, so a second
// keying overwrites the first and the order in which slots are reused matters.
struct Bounds3 {
  float lo[3];
  float hi[3];
  bool any;
};

// Counts the shifts until v is empty, so 0 gives 0 and 5 (binary 101) gives 3.
uint32_t Bit_length(uint64_t v) {
  uint32_t b = 0;
  while (v) {
    ++b;
    v >>= 1;
  }
  return b;
}

// What one keying of the points produced, in cell order.
struct Keyed {
  uint64_t* keys;    // sorted; the cell key in the high half with 32-bit keys
  uint32_t* point;   // entry -> point
  float* xyz;        // entry coordinates
  uint32_t* parent;  // entry -> entry, all roots
  uint64_t* cell_keys;
  // Holds cells + 1 values: cell c owns entries cell_starts[c] up to, but not including,
  // cell_starts[c + 1].
  uint32_t* cell_starts;
  uint64_t cells;
};

// Keys, sort and cells for one grid: steps shared by the first keying and
// a regrid. 0 when scratch fails.
int Key_sort_gather(const Geometry* g, const uint32_t* selected, uint64_t m, const WeldGrid& grid, const double lo[3],
                    WeldProfile* profile, Keyed* out) {
  using namespace weld;
  const float* px = g->positions.x.data;
  const float* py = g->positions.y.data;
  const float* pz = g->positions.z.data;
  RadixKeys k{Scratch_array<uint64_t>(kSlotKeys, m), Scratch_array<uint64_t>(kSlotKeysTmp, m), nullptr, nullptr, m};
  if (!k.keys || !k.spare_keys) return 0;
  // Narrow keys carry the point in their low half, so only wide keys need index arrays to travel
  // through the sort.
  if (!grid.keys32) {
    k.index = Scratch_array<uint32_t>(kSlotIndex, m);
    k.spare_index = Scratch_array<uint32_t>(kSlotIndexTmp, m);
    if (!k.index || !k.spare_index) return 0;
  }
  const double inv = 1.0 / grid.cell_size;
  const uint64_t r = uint64_t(grid.reach);
  // One past the largest cell key, so points with non-finite coordinates sort last, into a single
  // cell of their own.
  const uint64_t none = grid.cell_count;
  // The coordinates side by side, so the gather in cell order below reads
  // one line per point instead of one per axis. The averaging sums' slot
  // is free until then.
  float* packed = Scratch_array<float>(kSlotSums, 3 * uint64_t(Geometry_point_count(g)));
  if (!packed) return 0;
  For_blocks(m, [&](uint64_t, uint64_t b0, uint64_t b1) {
    for (uint64_t i = b0; i < b1; ++i) {
      const uint32_t p = selected ? selected[i] : static_cast<uint32_t>(i);
      const float c[3] = {px[p], py[p], pz[p]};
      // Indexed by point rather than by entry, which is why the slot is sized for all points even
      // when only a few are selected.
      packed[3 * uint64_t{p}] = c[0];
      packed[3 * uint64_t{p} + 1] = c[1];
      packed[3 * uint64_t{p} + 2] = c[2];
      uint64_t key = none;
      if (Finite3(c[0], c[1], c[2])) {
        uint64_t v[3];
        for (int a = 0; a < 3; ++a) {
          const double u = (double(c[a]) - lo[a]) * inv;
          const uint64_t cell = u > 0.0 ? static_cast<uint64_t>(std::trunc(u)) : 0;
          // Shifts past the r empty layers and keeps rounding from pushing the farthest point into
          // the outer ones. With extent 10, cell size 2 and r = 1 an axis has 8 layers; the
          // farthest point gets min(1 + 5, 6) = 6. Thanks to the empty layers, a neighbour offset
          // never wraps into another row.
          v[a] = std::min(r + cell, grid.dims[a] - r - 1);
        }
        // x varies fastest: with 8 cells per axis, cell (6, 1, 1) gets (1 * 8 + 1) * 8 + 6 = 78.
        key = (v[2] * grid.dims[1] + v[1]) * grid.dims[0] + v[0];
      }
      if (grid.keys32) {
        k.keys[i] = (key << 32) | p;
      } else {
        k.keys[i] = key;
        k.index[i] = p;
      }
    }
  });
  Weld_profile_stage(profile, grid.keys32 ? "keys32" : "keys64");
  // Measured on the non-finite key, as it must be sorted too: 512 cells need 10 bits, although the
  // largest cell key, 511, fits in 9.
  const uint32_t bits = Bit_length(none);
  if (!Radix_sort(&k, grid.keys32 ? 32 : 0, bits)) return 0;
  Weld_profile_stage(profile, "sort");

  // Taken from k only after the sort, which may have swapped the arrays with their spares.
  out->keys = k.keys;
  out->point = grid.keys32 ? Scratch_array<uint32_t>(kSlotIndex, m) : k.index;
  out->xyz = Scratch_array<float>(kSlotXyz, 3 * m);
  out->parent = Scratch_array<uint32_t>(kSlotParent, m);
  uint64_t* counts = Scratch_array<uint64_t>(kSlotBlockCounts, Block_count(m) + 1);
  if (!out->point || !out->xyz || !out->parent || !counts) return 0;
  const int shift = grid.keys32 ? 32 : 0;
  const uint64_t* keys = k.keys;
  constexpr uint64_t kAhead = 32;
  For_blocks(m, [&](uint64_t b, uint64_t b0, uint64_t b1) {
    uint64_t distinct = 0;
    for (uint64_t i = b0; i < b1; ++i) {
      // Cell order scatters the reads over the coordinate arrays: ask for
      // the coordinates of a later entry while this one is copied.
      if (i + kAhead < b1) {
        const uint32_t q = grid.keys32 ? static_cast<uint32_t>(keys[i + kAhead]) : out->point[i + kAhead];
        __builtin_prefetch(packed + 3 * uint64_t{q});
      }
      const uint32_t p = grid.keys32 ? static_cast<uint32_t>(keys[i]) : out->point[i];
      out->point[i] = p;
      out->xyz[3 * i] = packed[3 * uint64_t{p}];
      out->xyz[3 * i + 1] = packed[3 * uint64_t{p} + 1];
      out->xyz[3 * i + 2] = packed[3 * uint64_t{p} + 2];
      out->parent[i] = static_cast<uint32_t>(i);
      // Compares with the previous entry even across a block border, so a cell that spans two
      // blocks is counted only where it starts. Keys 5 5 | 5 7 give one cell to each block.
      distinct += i == 0 || (keys[i] >> shift) != (keys[i - 1] >> shift);
    }
    counts[b] = distinct;
  });
  const uint64_t blocks = Block_count(m);
  uint64_t cells = 0;
  // Turns the counts into each block's first output position: 3, 0, 2 becomes 0, 3, 3 with 5 cells
  // in total.
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t c = counts[b];
    counts[b] = cells;
    cells += c;
  }
  out->cell_keys = Scratch_array<uint64_t>(kSlotCellKeys, cells);
  out->cell_starts = Scratch_array<uint32_t>(kSlotCellStarts, cells + 1);
  if (!out->cell_keys || !out->cell_starts) return 0;
  For_blocks(m, [&](uint64_t b, uint64_t b0, uint64_t b1) {
    uint64_t at = counts[b];
    for (uint64_t i = b0; i < b1; ++i) {
      // Must be the same test as in the counting pass, or blocks would write outside their
      // reserved ranges.
      if (i == 0 || (keys[i] >> shift) != (keys[i - 1] >> shift)) {
        out->cell_keys[at] = keys[i] >> shift;
        out->cell_starts[at] = static_cast<uint32_t>(i);
        ++at;
      }
    }
  });
  out->cell_starts[cells] = static_cast<uint32_t>(m);
  out->cells = cells;
  Weld_profile_stage(profile, "gather_cells");
  return 1;
}

}  // namespace

// Returns -1 when scratch fails, 0 when nothing joined and 1 when remap holds clusters. Only
// considered points are written to remap, so the caller must fill it with the identity first.
int Weld_cluster_grid(const Geometry* g, float distance, const uint8_t* mask, uint64_t n, uint32_t* remap,
                      WeldMeans* means, WeldProfile* profile) {
  using namespace weld;
  *means = WeldMeans{};
  // Considered points: all, or the selected ones in ascending order.
  const uint32_t* selected = nullptr;
  uint64_t m = n;
  if (mask) {
    uint64_t* counts = Scratch_array<uint64_t>(kSlotBlockCounts, Block_count(n));
    if (!counts) return -1;
    For_blocks(n, [&](uint64_t b, uint64_t lo, uint64_t hi) {
      uint64_t c = 0;
      for (uint64_t i = lo; i < hi; ++i) c += mask[i] != 0;
      counts[b] = c;
    });
    m = 0;
    for (uint64_t b = 0; b < Block_count(n); ++b) {
      const uint64_t c = counts[b];
      counts[b] = m;
      m += c;
    }
    uint32_t* list = Scratch_array<uint32_t>(kSlotSelected, m);
    // An empty selection still gets a buffer, because Scratch rounds 0 bytes up to 1, and so ends
    // in the 0 return below rather than as a failure.
    if (!list) return -1;
    For_blocks(n, [&](uint64_t b, uint64_t lo, uint64_t hi) {
      uint64_t at = counts[b];
      for (uint64_t i = lo; i < hi; ++i) {
        if (mask[i]) list[at++] = static_cast<uint32_t>(i);
      }
    });
    selected = list;
  }
  if (m < 2) return 0;

  const float* px = g->positions.x.data;
  const float* py = g->positions.y.data;
  const float* pz = g->positions.z.data;
  // Inverted infinities let the first finite point set both ends through plain min and max.
  const Bounds3 empty{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}, false};
  const Bounds3 box = Parallel_reduce_ordered(
      0, m, kBlock, empty,
      [&](uint64_t lo, uint64_t hi) {
        Bounds3 b = empty;
        for (uint64_t i = lo; i < hi; ++i) {
          const uint32_t p = selected ? selected[i] : static_cast<uint32_t>(i);
          const float c[3] = {px[p], py[p], pz[p]};
          // One infinite coordinate would make the extent infinite, and Grid_choose could then
          // never find dimensions that fit.
          if (!Finite3(c[0], c[1], c[2])) continue;
          for (int a = 0; a < 3; ++a) {
            b.lo[a] = std::min(b.lo[a], c[a]);
            b.hi[a] = std::max(b.hi[a], c[a]);
          }
          b.any = true;
        }
        return b;
      },
      [](Bounds3 a, const Bounds3& b) {
        if (!b.any) return a;
        for (int k = 0; k < 3; ++k) {
          a.lo[k] = std::min(a.lo[k], b.lo[k]);
          a.hi[k] = std::max(a.hi[k], b.hi[k]);
        }
        a.any = true;
        return a;
      });
  // Stays zero when no point is finite; with reach 1 the grid is then 3 * 3 * 3 = 27 cells, and
  // every point gets key 27.
  double lo[3] = {0, 0, 0};
  double extent[3] = {0, 0, 0};
  if (box.any) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = box.lo[a];
      extent[a] = double(box.hi[a]) - double(box.lo[a]);
    }
  }
  Weld_profile_stage(profile, "select_bounds");

  WeldGrid grid, fine;
  bool coarse = false;
  Grid_choose(extent, double(distance), m, &grid, &fine, &coarse);
  Keyed keyed{};
  if (!Key_sort_gather(g, selected, m, grid, lo, profile, &keyed)) return -1;
  if (coarse) {
    // The coarse grid was a guess from the surface density; if its cells
    // turn out crowded, the fine grid's extra key width is cheaper.
    double pairs = 0.0;
    for (uint64_t c = 0; c < keyed.cells; ++c) {
      // The non-finite points share no real cell, so their number says nothing about the cell
      // size.
      if (keyed.cell_keys[c] == grid.cell_count) continue;
      const double k = double(keyed.cell_starts[c + 1] - keyed.cell_starts[c]);
      pairs += k * (k - 1.0) / 2.0;
    }
    // Eight tests per point is what evenly filled cells of 17 points cost: 17 * 16 / 2 = 136
    // pairs, or 8 each.
    if (pairs > 8.0 * double(m)) {
      if (profile->enabled) std::fprintf(stderr, "[merge] coarse grid crowded (%.0f pair tests), regrid\n", pairs);
      // Restarts the stage clock so the crowding count is not charged to the next keying.
      profile->last_ms = Clock_wall_ms();
      grid = fine;
      // Refills the same scratch slots, so nothing from the first keying may be used after this;
      // the selected list has its own slot and survives.
      if (!Key_sort_gather(g, selected, m, grid, lo, profile, &keyed)) return -1;
    }
  }

  CellSet s{};
  s.keys = keyed.cell_keys;
  s.starts = keyed.cell_starts;
  s.cells = keyed.cells;
  s.none_key = grid.cell_count;
  s.xyz = keyed.xyz;
  s.point = keyed.point;
  s.parent = keyed.parent;
  s.grid = grid;
  for (int a = 0; a < 3; ++a) s.lo[a] = lo[a];
  s.inv = 1.0 / grid.cell_size;
  // Squared in single precision to match the arithmetic of Within.
  s.d2 = distance * distance;
  s.rho = double(distance) / grid.cell_size;
  s.pruned = grid.reach == 1 && s.rho < 0.75;
  // The slack keeps rounding from cutting off a neighbour right at the distance: 0.5 becomes
  // 0.500000501.
  s.w = s.rho * 1.000001 + 1e-9;
  // Needs the final grid's row lengths, hence after any regrid. With reach 1 and 8 by 8 rows, the
  // 13 offsets run from 1 to 1 + 8 * (8 + 1) = 73.
  s.offset_count = Grid_forward_offsets(grid.reach, grid.dims[0], grid.dims[1], s.linear, s.comp);

  if (profile->enabled) {
    uint64_t largest = 0, dense_cells = 0, dense_points = 0;
    for (uint64_t c = 0; c < s.cells; ++c) {
      const uint64_t k = s.starts[c + 1] - s.starts[c];
      largest = std::max(largest, k);
      if (k > 512) {
        ++dense_cells;
        dense_points += k;
      }
    }
    std::fprintf(stderr,
                 "[merge] grid cells=%zu points=%zu cell=%g reach=%g radius=%d narrow=%d max_cell=%zu dense_cells=%zu "
                 "dense_points=%zu\n",
                 size_t(s.cells), size_t(m), grid.cell_size, s.rho, grid.reach, grid.keys32, size_t(largest),
                 size_t(dense_cells), size_t(dense_points));
    profile->last_ms = Clock_wall_ms();
  }

  bool joined = Union_inside_cells(s);
  Weld_profile_stage(profile, "union_cells");
  // The |= does not short-circuit, so this pass runs whether or not the first one joined anything.
  joined |= Union_between_cells(s);
  Weld_profile_stage(profile, "union_neighbors");
  if (!joined) return 0;

  // Resolve: every entry points at its root, and every considered point at
  // its representative.
  uint32_t moved = 0;
  For_blocks(m, [&](uint64_t, uint64_t b0, uint64_t b1) {
    bool differs = false;
    for (uint64_t e = b0; e < b1; ++e) {
      // Both union passes are over, so the root found here is final.
      const uint32_t root = Find(keyed.parent, static_cast<uint32_t>(e));
      __atomic_store_n(keyed.parent + e, root, __ATOMIC_RELAXED);
      // Translates entries back to points: if entry 7 is point 40 and its root, entry 2, is point
      // 12, then remap[40] becomes 12.
      remap[keyed.point[e]] = keyed.point[root];
      const float* a = keyed.xyz + 3 * e;
      const float* b = keyed.xyz + 3 * uint64_t{root};
      // Written as negated equality so that a NaN would count as a difference.
      differs |= !(a[0] == b[0]) || !(a[1] == b[1]) || !(a[2] == b[2]);
    }
    // Blocks only ever store 1, so relaxed order is enough; the value is read after the loop has
    // finished.
    if (differs) __atomic_store_n(&moved, 1u, __ATOMIC_RELAXED);
  });
  Weld_profile_stage(profile, "resolve");
  // When all members coincide with their roots the mean is the root's own position, so means stays
  // empty.
  if (!moved) return 1;
  // On failure remap is already filled, but the caller applies it only for a positive result.
  if (!Average(keyed.xyz, keyed.parent, keyed.point, m, means)) return -1;
  Weld_profile_stage(profile, "average");
  return 1;
}

}  // namespace brim

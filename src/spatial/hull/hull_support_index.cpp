// The extreme-point index. Input that already comes in spatially coherent
// runs is boxed as it stands, a fixed number of points per leaf; scattered
// input is first sorted into the cells of a grid, and each occupied cell
// becomes a leaf.
#include <cmath>
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/hull/hull.h"

namespace brim {

namespace {
// A full group covers 32 * 256 = 8192 points while leaves follow the input order; after GridSort a
// leaf holds whatever its cell holds.
constexpr uint64_t kLeafSize = 256;
constexpr uint64_t kGroupLeaves = 32;
// Means that no point has been found yet, so it must never be a real point index.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Leaf boxes on the pool (16 leaves per item), then the group boxes.
int BuildBoxes(SupportIndex* s) {
  // GridSort calls this again with a different leaf count, so the earlier boxes are released and
  // allocated afresh.
  Heap_free(s->leaf_box);
  Heap_free(s->group_box);
  s->group_count = (s->leaf_count + kGroupLeaves - 1) / kGroupLeaves;
  s->leaf_box = static_cast<float*>(Heap_alloc(s->leaf_count * 6 * sizeof(float)));
  s->group_box = static_cast<float*>(Heap_alloc(s->group_count * 6 * sizeof(float)));
  if (!s->leaf_box || !s->group_box) return 0;
  Parallel_for(0, s->leaf_count, 16, [s](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t l = lo; l < hi; ++l) {
      float mn[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF};
      float mx[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
      for (uint64_t i = s->leaf_first[l]; i < s->leaf_first[l + 1]; ++i) {
        const float v[3] = {s->x[i], s->y[i], s->z[i]};
        for (int a = 0; a < 3; ++a) {
          // A NaN coordinate fails both comparisons and leaves the bounds unchanged.
          mn[a] = v[a] < mn[a] ? v[a] : mn[a];
          mx[a] = v[a] > mx[a] ? v[a] : mx[a];
        }
      }
      float* box = s->leaf_box + 6 * l;
      for (int a = 0; a < 3; ++a) {
        box[a] = mn[a];
        box[3 + a] = mx[a];
      }
    }
  });
  // Merges finished leaf boxes, so it has to follow the parallel loop.
  for (uint64_t g = 0; g < s->group_count; ++g) {
    float* gb = s->group_box + 6 * g;
    for (int a = 0; a < 3; ++a) {
      gb[a] = HUGE_VALF;
      gb[3 + a] = -HUGE_VALF;
    }
    // The last group may be short: with 40 leaves, group 1 covers leaves 32 to 39.
    const uint64_t end = (g + 1) * kGroupLeaves < s->leaf_count ? (g + 1) * kGroupLeaves : s->leaf_count;
    for (uint64_t l = g * kGroupLeaves; l < end; ++l) {
      const float* lb = s->leaf_box + 6 * l;
      for (int a = 0; a < 3; ++a) {
        gb[a] = lb[a] < gb[a] ? lb[a] : gb[a];
        gb[3 + a] = lb[3 + a] > gb[3 + a] ? lb[3 + a] : gb[3 + a];
      }
    }
  }
  return 1;
}

inline double Diagonal(const float* box) {
  double s = 0;
  for (int a = 0; a < 3; ++a) {
    // Widening before subtracting keeps the difference of two large floats from overflowing.
    const double e = static_cast<double>(box[3 + a]) - static_cast<double>(box[a]);
    s += e * e;
  }
  return std::sqrt(s);
}

// The grid the points are re-sorted into.
struct Grid {
  // `lo` is the lower corner and `cell` the edge of a cubic cell. Each axis has 1 to 512 cells, so
  // cell_count is at most 2^27 and cell numbers fit in 32 bits.
  double lo[3];
  double cell;
  uint32_t cells[3];
  uint64_t cell_count;
};

inline uint32_t CellOf(const Grid& g, float x, float y, float z) {
  const float v[3] = {x, y, z};
  uint64_t c[3];
  for (int a = 0; a < 3; ++a) {
    const double t = std::floor((static_cast<double>(v[a]) - g.lo[a]) / g.cell);
    const double top = static_cast<double>(g.cells[a] - 1);
    // Clamped before the cast, since converting a negative or NaN double to unsigned is undefined.
    // A point on the upper face can reach t = 4 on an axis of 4 cells and goes into cell 3; NaN
    // goes into cell 0.
    c[a] = static_cast<uint64_t>(t < 0 || t != t ? 0 : t > top ? top : t);
  }
  // x varies fastest: with 4, 3 and 2 cells, cell (1, 2, 1) is (1 * 3 + 2) * 4 + 1 = 21.
  return static_cast<uint32_t>((c[2] * g.cells[1] + c[1]) * g.cells[0] + c[0]);
}

// Re-sorts the points into grid cells, each cell keeping the input order;
// every non-empty cell is a leaf.
int GridSort(SupportIndex* s, const float* whole) {
  const uint64_t n = s->count;
  Grid g;
  double ext[3], largest = 0;
  for (int a = 0; a < 3; ++a) {
    g.lo[a] = whole[a];
    ext[a] = static_cast<double>(whole[3 + a]) - static_cast<double>(whole[a]);
    largest = ext[a] > largest ? ext[a] : largest;
  }
  // Flat input would make the volume zero. Extents 10, 10, 0 are treated as 10, 10, 0.01, which
  // keeps the cell size positive.
  for (int a = 0; a < 3; ++a) ext[a] = ext[a] < 0.001 * largest ? 0.001 * largest : ext[a];
  // Aims for about 16 points per cell of the box: 1,600,000 points ask for 100,000 cells.
  const double per_cell = static_cast<double>(n / 16 > 1 ? n / 16 : 1);
  g.cell = std::cbrt(ext[0] * ext[1] * ext[2] / per_cell);
  // The negated comparison rejects NaN as well as zero.
  if (!(g.cell > 0) || !std::isfinite(g.cell)) return 0;
  g.cell_count = 1;
  for (int a = 0; a < 3; ++a) {
    double c = std::ceil(ext[a] / g.cell);
    c = c < 1 ? 1 : c > 512 ? 512 : c;
    g.cells[a] = static_cast<uint32_t>(c);
    g.cell_count *= g.cells[a];
  }
  // The count table holds a row of cells per chunk: few, long chunks.
  const uint64_t stripes = n < 524288 ? n / 32768 + 1 : 16;
  // Rounded up so there are never more chunks than stripes: 100,000 points give 4 stripes of
  // 25,000.
  const uint64_t chunk = (n + stripes - 1) / stripes;

  // Until `keep` is called the buffers belong to this scope, so an early return releases them and
  // leaves the index's arrays as they were.
  HeapScope scratch;
  auto* start = scratch.alloc_array<uint64_t>(g.cell_count + 1);
  auto* out = scratch.alloc_array<float>(3 * n);
  auto* out_index = scratch.alloc_array<uint32_t>(n);
  if (!start || !out || !out_index) return 0;
  const float* x = s->x;
  const float* y = s->y;
  const float* z = s->z;
  // The first callback counts a chunk's points per cell; the second uses its row as the next write
  // positions. Both must map a point to the same cell, or writes would land in another cell's
  // slots.
  const int ok = Parallel_bucket_scan_write(
      n, chunk, static_cast<uint32_t>(g.cell_count), start,
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
        for (uint64_t i = lo; i < hi; ++i) ++row[CellOf(g, x[i], y[i], z[i])];
      },
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
        for (uint64_t i = lo; i < hi; ++i) {
          const uint64_t at = row[CellOf(g, x[i], y[i], z[i])]++;
          out[at] = x[i];
          out[n + at] = y[i];
          out[2 * n + at] = z[i];
          out_index[at] = static_cast<uint32_t>(i);
        }
      });
  if (!ok) return 0;
  // Empty cells get no leaf: starts 0, 3, 3, 7 give two leaves, with `first` holding 0, 3, 7.
  uint64_t leaves = 0;
  for (uint64_t c = 0; c < g.cell_count; ++c) leaves += start[c + 1] > start[c];
  auto* first = scratch.alloc_array<uint32_t>(leaves + 1);
  if (!first) return 0;
  uint64_t l = 0;
  for (uint64_t c = 0; c < g.cell_count; ++c) {
    if (start[c + 1] > start[c]) first[l++] = static_cast<uint32_t>(start[c]);
  }
  first[leaves] = static_cast<uint32_t>(n);
  // From here the index owns the sorted copy, and x, y and z point into it instead of the caller's
  // arrays. input_index maps sorted positions back to input order.
  Heap_free(s->leaf_first);
  s->leaf_first = scratch.keep(first);
  s->leaf_count = leaves;
  s->owned = scratch.keep(out);
  s->input_index = scratch.keep(out_index);
  s->x = out;
  s->y = out + n;
  s->z = out + 2 * n;
  return BuildBoxes(s);
}

// Upper bound of d . p over the box, taking the better end on each axis: for d = -2 and a range of
// 1 to 3, the larger of -2 and -6 is -2.
inline double BoxScore(const float* box, const double d[3]) {
  double s = 0;
  for (int a = 0; a < 3; ++a) {
    const double lo = d[a] * static_cast<double>(box[a]);
    const double hi = d[a] * static_cast<double>(box[3 + a]);
    s += lo > hi ? lo : hi;
  }
  return s;
}
}  // namespace

// Unless the points are re-sorted, the index only borrows x, y and z, so they must outlive it.
int SupportIndex_build(SupportIndex* s, const float* x, const float* y, const float* z, uint64_t n) {
  // Zeroing first lets each failure below go through SupportIndex_free.
  std::memset(static_cast<void*>(s), 0, sizeof(SupportIndex));
  if (n == 0 || n >= kNone || !x || !y || !z) return 0;
  s->x = x;
  s->y = y;
  s->z = z;
  s->count = n;
  s->leaf_count = (n + kLeafSize - 1) / kLeafSize;
  s->leaf_first = static_cast<uint32_t*>(Heap_alloc((s->leaf_count + 1) * sizeof(uint32_t)));
  if (!s->leaf_first) {
    SupportIndex_free(s);
    return 0;
  }
  // 600 points give starts 0, 256, 512 and the end mark 600.
  for (uint64_t l = 0; l < s->leaf_count; ++l) s->leaf_first[l] = static_cast<uint32_t>(l * kLeafSize);
  s->leaf_first[s->leaf_count] = static_cast<uint32_t>(n);
  if (!BuildBoxes(s)) {
    SupportIndex_free(s);
    return 0;
  }
  float whole[6] = {HUGE_VALF, HUGE_VALF, HUGE_VALF, -HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
  double diagonal_sum = 0;
  for (uint64_t l = 0; l < s->leaf_count; ++l) {
    const float* lb = s->leaf_box + 6 * l;
    for (int a = 0; a < 3; ++a) {
      whole[a] = lb[a] < whole[a] ? lb[a] : whole[a];
      whole[3 + a] = lb[3 + a] > whole[3 + a] ? lb[3 + a] : whole[3 + a];
    }
    diagonal_sum += Diagonal(lb);
  }
  // Coherent input has leaves that are small beside the whole: with a whole diagonal of 10, an
  // average of 0.8 stays in place and 3 is sorted. A single leaf is as large as the whole, so it
  // is sorted unless its box has no extent.
  if (diagonal_sum / static_cast<double>(s->leaf_count) <= 0.1 * Diagonal(whole)) return 1;
  if (!GridSort(s, whole)) {
    SupportIndex_free(s);
    return 0;
  }
  return 1;
}

void SupportIndex_free(SupportIndex* s) {
  if (!s) return;
  // Releases only the index's own copy, never the caller's arrays.
  Heap_free(s->owned);
  Heap_free(s->input_index);
  Heap_free(s->leaf_first);
  Heap_free(s->leaf_box);
  Heap_free(s->group_box);
  std::memset(static_cast<void*>(s), 0, sizeof(SupportIndex));
}

namespace {
inline void ScanGroup(const SupportIndex* s, uint64_t g, const double d[3], double* best, uint32_t* best_index,
                      uint64_t* best_at) {
  const uint64_t end = (g + 1) * kGroupLeaves < s->leaf_count ? (g + 1) * kGroupLeaves : s->leaf_count;
  for (uint64_t l = g * kGroupLeaves; l < end; ++l) {
    // A box that only equals the best is still scanned, as it may hold a tie with a lower index.
    if (*best_index != kNone && BoxScore(s->leaf_box + 6 * l, d) < *best) continue;
    for (uint64_t i = s->leaf_first[l]; i < s->leaf_first[l + 1]; ++i) {
      const double p = d[0] * static_cast<double>(s->x[i]) + d[1] * static_cast<double>(s->y[i]) +
                       d[2] * static_cast<double>(s->z[i]);
      if (!(p >= *best) && *best_index != kNone) continue;
      const uint32_t idx = s->input_index ? s->input_index[i] : static_cast<uint32_t>(i);
      // The first hit may be any projection but NaN. Later a larger one wins, and a tie goes to
      // the lower input index, so the answer doesn't depend on scan order: equal projections at 9
      // and 4 yield 4.
      if (*best_index == kNone ? p == p : (p > *best || idx < *best_index)) {
        *best = p;
        *best_index = idx;
        *best_at = i;
      }
    }
  }
}
}  // namespace

int SupportIndex_query(const SupportIndex* s, const double dir[3], double* projection, uint32_t* index, float* point) {
  if (!s || s->count == 0 || s->group_count == 0) return 0;
  // Starting with the group of the highest bound tends to raise `best` early, so more of the other
  // groups can be skipped.
  uint64_t first = 0;
  double first_score = -HUGE_VAL;
  for (uint64_t g = 0; g < s->group_count; ++g) {
    const double sc = BoxScore(s->group_box + 6 * g, dir);
    if (sc > first_score) {
      first_score = sc;
      first = g;
    }
  }
  double best = -HUGE_VAL;
  uint32_t best_index = kNone;
  uint64_t at = 0;
  ScanGroup(s, first, dir, &best, &best_index, &at);
  for (uint64_t g = 0; g < s->group_count; ++g) {
    if (g == first) continue;
    if (best_index != kNone && BoxScore(s->group_box + 6 * g, dir) < best) continue;
    ScanGroup(s, g, dir, &best, &best_index, &at);
  }
  // Reached without a point when every projection was NaN.
  if (best_index == kNone) return 0;
  *projection = best;
  *index = best_index;
  // `at` is a position in the index's own order, which differs from the input index after sorting,
  // so it must be used with s->x and not the caller's array.
  if (point) {
    point[0] = s->x[at];
    point[1] = s->y[at];
    point[2] = s->z[at];
  }
  return 1;
}

}  // namespace brim

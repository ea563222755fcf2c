// Building, refitting and rebuilding the wrap grid.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cables/wrap_grid/cable_wrap_grid.h"
#include "runtime/hash/hash.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Views with more points build their items in parallel; sorts with more
// entries run in parallel.
constexpr uint64_t kParallelPoints = 32767;
constexpr uint64_t kParallelEntries = 65535;
// Points compared per chunk when the update looks for the largest move.
constexpr uint64_t kCompareChunk = 65536;
// Cell numbers stay far inside int64 and well past any key period.
constexpr double kCellLimit = 1099511627776.0;  // 2^40

float radius_at(const Curves* c, uint64_t p) {
  return p < c->radius.count ? c->radius.data[p] : kCableWrapMissingRadius;
}

// Bit s of the mask admits selection value s. The test below 32 comes first because shifting a
// 32-bit value by 32 or more is undefined.
bool included(const CableWrapCurves* v, uint64_t curve, uint32_t mask) {
  const uint8_t s = v->selection[curve];
  return s != 0 && s < 32 && (mask >> s & 1u);
}

// Box of points p..q of the curve grown by their largest radius (at least
// the first point's).
void box_of_points(const Curves* c, uint64_t p, uint64_t q, float* box) {
  const float* x = c->positions.x.data;
  const float* y = c->positions.y.data;
  const float* z = c->positions.z.data;
  float lo[3] = {x[p], y[p], z[p]}, hi[3] = {x[p], y[p], z[p]};
  // One radius, the largest in the run, grows the whole box. That may be looser than needed but
  // never cuts off a thick point.
  float r = radius_at(c, p);
  for (uint64_t k = p + 1; k <= q; ++k) {
    const float v[3] = {x[k], y[k], z[k]};
    for (int a = 0; a < 3; ++a) lo[a] = v[a] < lo[a] ? v[a] : lo[a], hi[a] = v[a] > hi[a] ? v[a] : hi[a];
    const float rk = radius_at(c, k);
    if (rk > r) r = rk;
  }
  for (int a = 0; a < 3; ++a) box[a] = lo[a] - r, box[a + 3] = hi[a] + r;
}

// Box of the fractions [t0, t1] of segment p..p+1.
void box_of_piece(const Curves* c, uint64_t p, float t0, float t1, float* box) {
  const float* axes[3] = {c->positions.x.data, c->positions.y.data, c->positions.z.data};
  const float ra = radius_at(c, p), rb = radius_at(c, p + 1);
  const float r = ra > rb ? ra : rb;
  for (int a = 0; a < 3; ++a) {
    const float s = axes[a][p], d = axes[a][p + 1] - s;
    const float u = s + d * t0, w = s + d * t1;
    // The two ends are ordered per axis since the segment may run backwards: start 2, d = -4 and
    // fractions 0.25 to 0.5 give 1 and 0.
    box[a] = (u < w ? u : w) - r;
    box[a + 3] = (u < w ? w : u) + r;
  }
}

// Recomputes only the box from the current positions. The item keeps its points, its fractions and
// its cells, which is what makes a refit cheap.
void refit_item(CableWrapGrid* g, const Curves* c, uint32_t i) {
  const uint32_t f = g->item_first[i], l = g->item_last[i];
  const float lo = g->item_range[2 * i], hi = g->item_range[2 * i + 1];
  float* box = g->item_box + 6 * uint64_t(i);
  // Only a part of a split segment has fractions other than 0 and 1; other items are boxed from
  // whole points.
  if (l == f + 1 && !(lo == 0.0f && hi == 1.0f))
    box_of_piece(c, f, lo, hi, box);
  else
    box_of_points(c, f, l, box);
}

// Entry count of an item's box grown by the pad, in double so that no
// product overflows.
double item_cells(const CableWrapGrid* g, uint32_t i, int64_t* cmin, int64_t* cmax) {
  const float* box = g->item_box + 6 * uint64_t(i);
  double n = 1.0;
  for (int a = 0; a < 3; ++a) {
    // The pad is added for the cells but not stored in the box. A refitted box therefore still
    // lies within the cells entered at build time as long as no point moved farther than the pad.
    cmin[a] = CableWrapGrid_cell(box[a] - g->pad, g->inv_cell);
    cmax[a] = CableWrapGrid_cell(box[a + 3] + g->pad, g->inv_cell);
    // A box over 2 by 3 by 1 cells counts 6 entries.
    n *= cmax[a] >= cmin[a] ? double(cmax[a] - cmin[a] + 1) : 0.0;
  }
  return n;
}

// Small jobs call the body once on this thread as worker 0, with the same range arguments, so one
// body serves both ways.
template <class Body>
void run_loop(bool parallel, uint64_t n, uint64_t grain, Body&& body) {
  if (!n) return;
  if (parallel)
    Parallel_for(0, n, grain, body);
  else
    body(0u, 0, n);
}

}  // namespace

// The offset makes small negative cells positive before masking: x = -1 becomes 1048575. Unsigned
// arithmetic wraps, so no input overflows.
uint64_t CableWrapGrid_cell_key(int64_t x, int64_t y, int64_t z) {
  const uint64_t m = (1ull << 21) - 1, o = 1ull << 20;
  return ((uint64_t(x) + o) & m) | (((uint64_t(y) + o) & m) << 21) | (((uint64_t(z) + o) & m) << 42);
}

// Floor rather than truncation, so that -0.6 falls in cell -1 and the cells beside zero are as
// wide as the others.
int64_t CableWrapGrid_cell(float v, float inv) {
  // The product is rounded to float first, as the cells are defined.
  double c = std::floor(double(v * inv));
  // The negated test catches NaN as well as values that are too low; converting either to an
  // integer unclamped would be undefined.
  if (!(c >= -kCellLimit)) c = c != c ? 0.0 : -kCellLimit;
  if (c > kCellLimit) c = kCellLimit;
  return int64_t(c);
}

// The build runs this twice, first to count and then to write. Both runs must cut the curve alike,
// since the counts fix where each curve's items go, so `write` guards only the stores. Without it
// the item arrays are not touched and need not exist yet.
uint32_t CableWrap_grid_curve_items(CableWrapGrid* g, const CableWrapCurves* v, uint64_t curve, float half,
                                    uint32_t first_item, int write) {
  const Curves* c = v->curves;
  const uint64_t begin = uint64_t(c->offsets.data[curve]), end = uint64_t(c->offsets.data[curve + 1]);
  const float* arc = v->arc_length;
  uint32_t n = 0;
  uint64_t i = begin;
  // A curve of fewer than two points has no segment and yields no item.
  while (i + 1 < end) {
    const float delta = arc[i + 1] - arc[i];
    if (delta > half) {
      // Clamped while still a float: a huge quotient converts safely.
      float pieces = std::ceil(delta / half);
      // Half cell 0.5 and a segment of 1.2 give ceil(2.4) = 3 pieces; the cap bounds what one very
      // long segment can add.
      if (!(pieces >= 1.0f)) pieces = 1.0f;
      if (pieces > float(kCableWrapGridMaxSplit)) pieces = float(kCableWrapGridMaxSplit);
      const uint32_t d = uint32_t(pieces);
      if (write)
        for (uint32_t k = 0; k < d; ++k) {
          const uint32_t it = first_item + n + k;
          g->item_first[it] = uint32_t(i);
          g->item_last[it] = uint32_t(i + 1);
          // Both bounds come from whole numbers, so one piece's end equals the next one's start
          // exactly and no gap opens between them.
          const float t0 = float(k) / float(d), t1 = float(k + 1) / float(d);
          g->item_range[2 * it] = t0;
          g->item_range[2 * it + 1] = t1;
          box_of_piece(c, i, t0, t1, g->item_box + 6 * uint64_t(it));
        }
      n += d;
      i += 1;
      continue;
    }
    // The first segment already fits within the half cell; more are merged while the arc from
    // point i still does.
    uint64_t j = i + 1;
    while (j + 1 < end && arc[j + 1] - arc[i] <= half && j + 1 - i <= kCableWrapGridMergeSegments) ++j;
    if (write) {
      const uint32_t it = first_item + n;
      g->item_first[it] = uint32_t(i);
      g->item_last[it] = uint32_t(j);
      g->item_range[2 * it] = 0.0f;
      g->item_range[2 * it + 1] = 1.0f;
      box_of_points(c, i, j, g->item_box + 6 * uint64_t(it));
    }
    n += 1;
    // The next item starts at this one's last point, so no segment is left out between them.
    i = j;
  }
  return n;
}

int CableWrap_grid_sort(const uint32_t* buckets, uint64_t count, uint32_t table, uint32_t* starts, uint32_t* order) {
  return Parallel_sort_by_bucket(buckets, count, table, count > kParallelEntries, starts, order);
}

void CableWrap_grid_free(CableWrapGrid* g) {
  if (!g) return;
  Heap_free(g->keys);
  Heap_free(g->entry_items);
  Heap_free(g->bucket_starts);
  Heap_free(g->item_first);
  Heap_free(g->item_last);
  Heap_free(g->item_range);
  Heap_free(g->item_box);
  // A zero item count also makes the next update rebuild instead of refit.
  memset(g, 0, sizeof(*g));
}

void CableWrap_grid_saved_free(CableWrapGridSaved* s) {
  if (!s) return;
  Heap_free(s->xyz);
  s->xyz = nullptr;
  s->count = 0;
}

// Counts items, writes them, counts their cell entries, writes those and sorts them by bucket. The
// opening memset drops whatever pointers the struct held, so an earlier grid has to be freed
// first, as the update does.
int CableWrap_grid_build(CableWrapGrid* g, const CableWrapCurves* v, float cell, float pad, uint32_t mask) {
  if (!g) return 0;
  memset(g, 0, sizeof(*g));
  if (!v || !v->curves) return 0;
  g->inv_cell = 1.0f / cell;
  g->pad = pad;
  const uint64_t curves = v->curve_count;
  const bool parallel = v->point_count > kParallelPoints;
  // Items are cut to about half a cell along the curve, which limits how many cells each one
  // covers.
  const float half = cell * 0.5f;

  uint32_t* first = static_cast<uint32_t*>(Heap_alloc((curves + 1) * sizeof(uint32_t)));
  if (!first) return 0;
  run_loop(parallel, curves, 64, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k)
      first[k] = included(v, k, mask) ? CableWrap_grid_curve_items(g, v, k, half, 0, 0) : 0;
  });
  uint64_t items = 0;
  float largest = 0.0f;
  for (uint64_t k = 0; k < curves; ++k) {
    const uint32_t n = first[k];
    // Counts turn into starting items: 3, 0, 2 become 0, 3, 3 with five items in all.
    first[k] = uint32_t(items);
    items += n;
    if (included(v, k, mask) && v->largest_radius[k] > largest) largest = v->largest_radius[k];
  }
  g->largest_radius = largest;
  // Items are numbered in 32 bits, so a larger total is refused before the arrays are sized.
  if (items >= 0xffffffffull) {
    Heap_free(first);
    return 0;
  }
  const uint64_t cap = items ? items : 1;
  g->item_capacity = uint32_t(cap);
  g->item_first = static_cast<uint32_t*>(Heap_alloc(cap * sizeof(uint32_t)));
  g->item_last = static_cast<uint32_t*>(Heap_alloc(cap * sizeof(uint32_t)));
  g->item_range = static_cast<float*>(Heap_alloc(cap * 2 * sizeof(float)));
  g->item_box = static_cast<float*>(Heap_alloc(cap * 6 * sizeof(float)));
  uint64_t* entry_first = static_cast<uint64_t*>(Heap_alloc((cap + 1) * sizeof(uint64_t)));
  if (!g->item_first || !g->item_last || !g->item_range || !g->item_box || !entry_first) {
    // Only the local blocks are freed here; what the grid already holds is left for the caller's
    // free.
    Heap_free(first), Heap_free(entry_first);
    return 0;
  }
  // Each curve writes from its own start, so the workers never share an item.
  run_loop(parallel, curves, 64, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k)
      if (included(v, k, mask)) CableWrap_grid_curve_items(g, v, k, half, first[k], 1);
  });
  Heap_free(first);
  g->item_count = uint32_t(items);

  // Entries per item on the pool (an item past 32 bits is kept at 2^32, as
  // much as fails the build), then their starts; the starts are 32-bit, so
  // the total must fit.
  run_loop(parallel, items, 4096, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      int64_t cmin[3], cmax[3];
      const double n = item_cells(g, uint32_t(i), cmin, cmax);
      // The cap also avoids converting a double too large for the integer type, which would be
      // undefined.
      entry_first[i] = n < 4294967296.0 ? uint64_t(n) : 4294967296ull;
    }
  });
  uint64_t total = 0;
  for (uint64_t i = 0; i < items; ++i) {
    const uint64_t n = entry_first[i];
    entry_first[i] = total;
    total += n;
    // Tested at every step: one item adds at most 2^32, so the 64-bit sum stops long before it
    // could wrap.
    if (total >= 4294967295ull) {
      Heap_free(entry_first);
      return 0;
    }
  }
  const uint64_t entries = total;
  entry_first[items] = entries;
  // At least two buckets per entry, rounded up to a power of two so that a mask picks the bucket:
  // 3000 entries get 8192 buckets.
  uint64_t table = kCableWrapGridMinTable;
  while (table < 2 * entries) table <<= 1;
  g->mask = uint32_t(table - 1);
  const uint64_t ecap = entries ? entries : 1;
  uint64_t* keys = static_cast<uint64_t*>(Heap_alloc(ecap * sizeof(uint64_t)));
  uint32_t* owners = static_cast<uint32_t*>(Heap_alloc(ecap * sizeof(uint32_t)));
  uint32_t* buckets = static_cast<uint32_t*>(Heap_alloc(ecap * sizeof(uint32_t)));
  uint32_t* order = static_cast<uint32_t*>(Heap_alloc(ecap * sizeof(uint32_t)));
  g->keys = static_cast<uint64_t*>(Heap_alloc(ecap * sizeof(uint64_t)));
  g->entry_items = static_cast<uint32_t*>(Heap_alloc(ecap * sizeof(uint32_t)));
  g->bucket_starts = static_cast<uint32_t*>(Heap_alloc((table + 1) * sizeof(uint32_t)));
  // Scratch needed only during the build, freed on success and failure alike.
  auto drop = [&] { Heap_free(keys), Heap_free(owners), Heap_free(buckets), Heap_free(order), Heap_free(entry_first); };
  if (!keys || !owners || !buckets || !order || !g->keys || !g->entry_items || !g->bucket_starts) {
    drop();
    return 0;
  }
  const uint64_t bucket_mask = g->mask;
  run_loop(parallel, items, 1024, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      int64_t cmin[3], cmax[3];
      // Boxes and pad are the same as in the counting pass, so the loops below fill exactly the
      // entries reserved for this item and workers never overlap.
      item_cells(g, uint32_t(i), cmin, cmax);
      uint64_t e = entry_first[i];
      for (int64_t x = cmin[0]; x <= cmax[0]; ++x)
        for (int64_t y = cmin[1]; y <= cmax[1]; ++y)
          for (int64_t z = cmin[2]; z <= cmax[2]; ++z, ++e) {
            const uint64_t key = CableWrapGrid_cell_key(x, y, z);
            keys[e] = key;
            owners[e] = uint32_t(i);
            // Different cells can land in one bucket, so the key is kept beside each entry to tell
            // them apart. A lookup has to mix the key in the same way.
            buckets[e] = uint32_t(SplitMix64_mix(key + kHashK2) & bucket_mask);
          }
    }
  });
  if (!CableWrap_grid_sort(buckets, entries, uint32_t(table), g->bucket_starts, order)) {
    drop();
    return 0;
  }
  run_loop(entries > kParallelEntries, entries, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    // Gathers keys and items in sorted order, so a bucket's entries lie side by side.
    for (uint64_t e = lo; e < hi; ++e) g->keys[e] = keys[order[e]], g->entry_items[e] = owners[order[e]];
  });
  g->entry_count = entries;
  drop();
  return 1;
}

// Keeps the cells and refits the boxes while the points stay near where the grid was built;
// otherwise it builds anew and saves the positions it built from.
int CableWrap_grid_update(CableWrapGrid* g, const CableWrapCurves* v, float cell, float pad, CableWrapGridSaved* saved,
                          int* rebuilt) {
  if (!g || !v || !v->curves || !saved) return 0;
  const Curves* c = v->curves;
  const uint64_t n = v->point_count;
  // Saved positions of another point count no longer say where points were.
  const bool comparable = saved->xyz && saved->count == n && g->item_count > 0;
  // Largest squared distance, worked out in double; it stays zero when there is nothing to compare
  // with.
  double m = 0.0;
  if (comparable) {
    const float* sx = saved->xyz;
    const float* sy = sx + n;
    const float* sz = sy + n;
    // The largest of exact values: the same whatever the chunks.
    m = Parallel_reduce_ordered<double>(
        0, n, kCompareChunk, 0.0,
        [&](uint64_t lo, uint64_t hi) {
          double big = 0.0;
          for (uint64_t p = lo; p < hi; ++p) {
            const double dx = double(c->positions.x.data[p]) - sx[p];
            const double dy = double(c->positions.y.data[p]) - sy[p];
            const double dz = double(c->positions.z.data[p]) - sz[p];
            const double d = dx * dx + dy * dy + dz * dz;
            if (d > big) big = d;
          }
          return big;
        },
        [](double a, double b) { return b > a ? b : a; });
  }
  // The pad the grid was built with decides, not the argument. A refit does not save positions
  // again, so moves add up from the last build: with pad 0.1, two steps of 0.06 the same way cause
  // a rebuild.
  const bool refit = comparable && m <= double(g->pad) * double(g->pad);
  if (Os_env_is_set("BRIM_CABLE_STATS"))
    fprintf(stderr, "CABLE_WRAP_GRID moved at most %.3f m (pad %.3f): %s\n", std::sqrt(m), double(g->pad),
            refit ? "refit" : "rebuilt");
  if (refit) {
    Parallel_for(0, g->item_count, 1024, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) refit_item(g, c, uint32_t(i));
    });
    if (rebuilt) *rebuilt = 0;
    return 1;
  }
  // Freed first because the build clears the struct without releasing its arrays.
  CableWrap_grid_free(g);
  if (!CableWrap_grid_build(g, v, cell, pad, 255)) return 0;
  // The buffer is reused when the point count is unchanged.
  if (saved->count != n || !saved->xyz) {
    CableWrap_grid_saved_free(saved);
    saved->xyz = static_cast<float*>(Heap_alloc((n ? n : 1) * 3 * sizeof(float)));
    // The saved count is zero after the free above, so a later call with points cannot take the
    // refit path.
    if (!saved->xyz) return 0;
    saved->count = n;
  }
  if (n) {
    // Saved only after a successful build, so the base matches the cells the grid now holds.
    Parallel_memcpy(saved->xyz, c->positions.x.data, n * sizeof(float));
    Parallel_memcpy(saved->xyz + n, c->positions.y.data, n * sizeof(float));
    Parallel_memcpy(saved->xyz + 2 * n, c->positions.z.data, n * sizeof(float));
  }
  if (rebuilt) *rebuilt = 1;
  return 1;
}

}  // namespace brim

// Building and querying the ends grid.
#include "cables/ends_grid/cable_ends_grid.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// A curve's count past this is treated as too many (no sum of such counts
// wraps 64 bits).
constexpr double kCountCap = 4611686018427387904.0;  // 2^62

struct SortedCurve {
  double radius;
  uint32_t curve;
};

// The mask is per point: one marked end is enough to include the segment, and no mask includes
// all.
bool segment_included(const uint8_t* mask, uint64_t j) { return !mask || mask[j] || mask[j + 1]; }

// Borrowed pointers, only read, so the parallel workers can share one record.
struct BuildInput {
  const CableWrapCurves* view;
  const uint8_t* mask;
  const float *x, *y, *z;
  float inv;
};

// Entries of one curve in counting mode (keys null), or written from
// `first` on. Counting saturates at 2^62.
uint64_t fill_curve(const BuildInput& in, uint64_t curve, uint64_t first, uint64_t* keys, uint32_t* segments) {
  const Curves* c = in.view->curves;
  const uint64_t begin = uint64_t(c->offsets.data[curve]), end = uint64_t(c->offsets.data[curve + 1]);
  uint64_t n = 0;
  for (uint64_t j = begin; j + 1 < end; ++j) {
    if (!segment_included(in.mask, j)) continue;
    int64_t lo[3], hi[3];
    // The count and the cell ranges come from the same call in both passes. The write pass must
    // visit exactly what was counted, as each curve's start offset is the sum of the counts before
    // it; one entry more would overwrite the next curve's.
    const double cells = CableEndsGrid_segment_cells(c, in.x, in.y, in.z, j, in.inv, lo, hi);
    if (!keys) {
      // Tested in double before the conversion, so a huge segment saturates instead of overflowing
      // the integer.
      if (cells >= kCountCap || double(n) + cells >= kCountCap) return uint64_t(kCountCap);
      n += uint64_t(cells);
      continue;
    }
    for (int64_t cx = lo[0]; cx <= hi[0]; ++cx)
      for (int64_t cy = lo[1]; cy <= hi[1]; ++cy)
        for (int64_t cz = lo[2]; cz <= hi[2]; ++cz) {
          keys[first + n] = CableEndsGrid_cell_key(cx, cy, cz);
          segments[first + n] = uint32_t(j);
          ++n;
        }
  }
  return n;
}

}  // namespace

// Counts the cells of the box around segment j, grown on all sides by the larger of its two end
// radii. Ranges 2 to 4, 0 to 0 and 1 to 2 give 3 * 1 * 2 = 6. The product is a double, so it
// cannot wrap.
double CableEndsGrid_segment_cells(const Curves* c, const float* x, const float* y, const float* z, uint64_t j,
                                   float inv, int64_t lo[3], int64_t hi[3]) {
  const float ra = CableEndsGrid_radius(c, j), rb = CableEndsGrid_radius(c, j + 1);
  const float m = ra > rb ? ra : rb;
  const float* axes[3] = {x, y, z};
  double n = 1.0;
  for (int a = 0; a < 3; ++a) {
    const float u = axes[a][j], w = axes[a][j + 1];
    lo[a] = CableEndsGrid_cell((u < w ? u : w) - m, inv);
    hi[a] = CableEndsGrid_cell((u < w ? w : u) + m, inv);
    // A reversed range counts as 0, matching the write loops, which then do not run.
    n *= hi[a] >= lo[a] ? double(hi[a] - lo[a]) + 1.0 : 0.0;
  }
  return n;
}

// Frees the three owned arrays only; x, y and z belong to the caller. Zeroing afterwards makes the
// record read as an empty grid.
void CableEndsGrid_free(CableEndsGrid* g) {
  if (!g) return;
  Heap_free(g->starts);
  Heap_free(g->keys);
  Heap_free(g->segments);
  memset(g, 0, sizeof(*g));
}

namespace {

// Counts the entries per curve in parallel, turns the counts into offsets, writes the entries in
// parallel, then groups them by hash bucket with a counting sort. The record is zeroed first
// without freeing, so a grid that still owns arrays must go through CableEndsGrid_free before it
// is built again.
bool build(CableEndsGrid* g, const CableWrapCurves* view, float cell, const uint8_t* mask, const float* x,
           const float* y, const float* z) {
  memset(g, 0, sizeof(*g));
  if (!view || !view->curves || !x || !y || !z) return false;
  g->inv_cell = 1.0f / cell;
  // The positions are kept by pointer and read again by the overlap query, so they must outlive
  // the grid.
  g->x = x, g->y = y, g->z = z;
  const Curves* c = view->curves;
  const BuildInput in{view, mask, x, y, z, g->inv_cell};

  HeapScope scratch;
  const uint64_t curve_count = view->curve_count;
  SortedCurve* sorted = scratch.alloc_array<SortedCurve>(curve_count ? curve_count : 1);
  if (!sorted) return false;
  uint64_t listed = 0;
  for (uint64_t k = 0; k < curve_count; ++k) {
    if (!view->selection[k]) continue;
    // A curve with fewer than two points has no segment.
    if (uint64_t(c->offsets.data[k + 1]) - uint64_t(c->offsets.data[k]) < 2) continue;
    double r = double(view->largest_radius[k]);
    if (r != r) r = HUGE_VAL;  // a total order for the sort
    sorted[listed++] = {r, uint32_t(k)};
  }
  // The curve index breaks ties between equal radii, so the order is unique although std::sort is
  // not stable.
  std::sort(sorted, sorted + listed, [](const SortedCurve& a, const SortedCurve& b) {
    return a.radius != b.radius ? a.radius < b.radius : a.curve < b.curve;
  });

  uint64_t* first = scratch.alloc_array<uint64_t>(listed + 1);
  if (!first) return false;
  const uint64_t grain = listed / 64 ? listed / 64 : 1;
  if (listed)
    Parallel_for(0, listed, grain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t s = lo; s < hi; ++s) first[s] = fill_curve(in, sorted[s].curve, 0, nullptr, nullptr);
    });
  // Counted in 64 bits; past the 32-bit starts the build fails here, before
  // the entries are asked for.
  uint64_t total = 0;
  // Turns counts into start offsets in place: 3, 0, 5 become 0, 3, 3 with a total of 8. The limit
  // is checked at each step, so the sum stays far from wrapping even when a count is saturated.
  for (uint64_t s = 0; s < listed; ++s) {
    const uint64_t n = first[s];
    first[s] = total;
    total += n;
    if (n > kCableEndsGridMaxEntries || total > kCableEndsGridMaxEntries) return false;
  }
  first[listed] = total;

  uint64_t* keys = scratch.alloc_array<uint64_t>(total ? total : 1);
  uint32_t* segs = scratch.alloc_array<uint32_t>(total ? total : 1);
  if (!keys || !segs) return false;
  if (listed)
    Parallel_for(0, listed, grain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      // Each curve writes only its own range from first[s] on, so the workers need no lock and the
      // result does not depend on scheduling.
      for (uint64_t s = lo; s < hi; ++s) fill_curve(in, sorted[s].curve, first[s], keys, segs);
    });

  // Doubled until there is at least one bucket per entry. The mask below works only for a power of
  // two, so the minimum must be one as well.
  uint64_t table = kCableEndsGridMinTable;
  while (table < total) table <<= 1;
  const uint64_t mask_bits = table - 1;
  uint32_t* starts = static_cast<uint32_t*>(Heap_calloc_array(table + 2, sizeof(uint32_t)));
  uint64_t* out_keys = static_cast<uint64_t*>(Heap_alloc_array(total ? total : 1, sizeof(uint64_t)));
  uint32_t* out_segs = static_cast<uint32_t*>(Heap_alloc_array(total ? total : 1, sizeof(uint32_t)));
  uint32_t* cursor = scratch.alloc_array<uint32_t>(table + 1);
  // Any of the three may have been allocated before another failed, so all are released here; the
  // scratch scope handles the rest.
  if (!starts || !out_keys || !out_segs || !cursor) {
    Heap_free(starts), Heap_free(out_keys), Heap_free(out_segs);
    memset(g, 0, sizeof(*g));
    return false;
  }
  // Counting one slot ahead lets the running sum give each bucket's start: counts 2, 0, 3 become
  // 0, 2, 2, 5. Bucket b then spans starts[b] to starts[b + 1].
  for (uint64_t e = 0; e < total; ++e) starts[CableEndsGrid_bucket(keys[e], mask_bits) + 1] += 1;
  for (uint64_t j = 0; j < table; ++j) starts[j + 1] += starts[j];
  starts[table + 1] = starts[table];
  // The scatter advances these copies, so starts itself stays intact for queries. Entries are
  // placed in order, so within a bucket they keep the curve order of the sort.
  memcpy(cursor, starts, (table + 1) * sizeof(uint32_t));
  for (uint64_t e = 0; e < total; ++e) {
    const uint32_t at = cursor[CableEndsGrid_bucket(keys[e], mask_bits)]++;
    out_keys[at] = keys[e];
    out_segs[at] = segs[e];
  }
  g->mask = mask_bits;
  g->starts = starts;
  g->keys = out_keys;
  g->segments = out_segs;
  g->entry_count = total;
  if (Os_env_is_set("BRIM_CABLE_STATS"))
    fprintf(stderr, "CABLE_ENDS %s %zu entries, cells %.3f m\n", mask ? "tails" : "pieces", size_t(total),
            double(cell));
  return true;
}

}  // namespace

bool CableEndsGrid_build(CableEndsGrid* g, const CableWrapCurves* view, float cell, const uint8_t* mask,
                         const float* x, const float* y, const float* z) {
  if (!g) return false;
  if (build(g, view, cell, mask, x, y, z)) return true;
  // Every failure leaves a zeroed record; the owned arrays are only set on
  // success.
  memset(g, 0, sizeof(*g));
  return false;
}

// Gives the deepest overlap of a ball of radius r at p with the tapered segments near it, or 0 if
// it touches none. The maximum is taken, not a sum, so meeting a segment twice would change
// nothing.
float CableEndsGrid_overlap_depth(const CableEndsGrid* g, const Curves* c, const uint32_t* map, uint64_t i, float r,
                                  const float p[3]) {
  if (!g || !g->starts || !c || !map) return 0.0f;
  float depth = 0.0f;
  const int64_t si = int64_t(i);
  CableEndsGrid_visit(g, p, r, [&](uint32_t s) {
    const int64_t ss = int64_t(s);
    // Segments beside the point on its own cable always overlap it and are skipped: point 10
    // ignores those starting at 8 to 12. The indices are signed so that i - 2 can go below zero
    // near the start.
    if (map[s] == map[i] && ss >= si - 2 && ss <= si + 2) return;
    const float ax = g->x[s], ay = g->y[s], az = g->z[s];
    const float dx = g->x[s + 1] - ax, dy = g->y[s + 1] - ay, dz = g->z[s + 1] - az;
    const float len2 = dx * dx + dy * dy + dz * dz;
    float t = 0.0f;
    // A segment of almost no length is treated as its first point, which avoids dividing by zero.
    if (len2 > 1e-20f) {
      t = ((p[0] - ax) * dx + (p[1] - ay) * dy + (p[2] - az) * dz) / len2;
      t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    }
    const float qx = p[0] - (ax + t * dx), qy = p[1] - (ay + t * dy), qz = p[2] - (az + t * dz);
    const float dist = std::sqrt(qx * qx + qy * qy + qz * qz);
    const float rs = CableEndsGrid_radius(c, s);
    // The radius is interpolated at the closest point. End radii 0.1 and 0.2 at t = 0.5 with r =
    // 0.05 reach 0.2, so a distance of 0.15 is 0.05 deep.
    const float reach = rs + t * (CableEndsGrid_radius(c, uint64_t(s) + 1) - rs) + r;
    if (reach > dist && reach - dist > depth) depth = reach - dist;
  });
  return depth;
}

}  // namespace brim

// Queries of the proximity field: the cell box around a point, the walk of
// its runs (dense rows or occupied brick row segments), and the 8-wide run
// kernel that tests the sorted points.
#include <bit>
#include <cmath>
#include <limits>

#include "instancing/proximity_field/proximity_field.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// The cell box is taken this much (relative to r) wider than c +- r: the
// single-precision distance test may accept a point a few ulps beyond r,
// and such a point must still lie in a visited cell. Extra cells only cost
// time; the kernel's d^2 <= r^2 decides.
constexpr double kRangeSlack = 1e-6;
constexpr uint64_t kNearestGrain = 256;
// The kernel reads whole blocks of this many points, so xs, ys and zs must stay readable for 7
// entries past the last point.
constexpr uint32_t kLanes = 8;

}  // namespace

// Turns c +- r into the inclusive cell range lo..hi on one axis. Returns 0, leaving lo and hi
// unset, when the interval misses the grid or is not finite. With origin 0, cell size 1, dim 10, c
// = 2.5 and r = 1 the floors give cells 1..3. The sums are done in double, where the tiny slack is
// not rounded away.
int ProximityField_axis_range(const ProximityField* f, int axis, float c, float r, uint32_t* lo, uint32_t* hi) {
  const float a = c - r, b = c + r;
  if (!std::isfinite(c) || !std::isfinite(a) || !std::isfinite(b) || a > b) return 0;
  const uint32_t dims[3] = {f->nx, f->ny, f->nz};
  const double dim = dims[axis];
  const double wide = static_cast<double>(r) * (1.0 + kRangeSlack);
  const double origin = f->origin[axis], inv = f->inverse_cell_size;
  const double h = std::floor((static_cast<double>(c) + wide - origin) * inv);
  const double l = std::floor((static_cast<double>(c) - wide - origin) * inv);
  // Rejecting and clamping happen while the values are still doubles, because converting a
  // negative or too large double to uint32_t is undefined. For dim 10, l = -2 and h = 3 become
  // 0..3.
  if (h < 0.0 || l > dim - 1.0) return 0;
  const double l2 = l < 0.0 ? 0.0 : l;
  const double h2 = h > dim - 1.0 ? dim - 1.0 : h;
  if (h2 < l2) return 0;
  *lo = static_cast<uint32_t>(l2);
  *hi = static_cast<uint32_t>(h2);
  return 1;
}

// Tests the sorted points begin..end-1. The result is a continue flag: 0 tells the callers to stop
// the walk, which happens once an any-query has a hit; a nearest query runs through every block
// and returns 1.
int ProximityField_run(const ProximityField* f, uint64_t begin, uint64_t end, ProximityQuery* q) {
  const float cx = q->point[0], cy = q->point[1], cz = q->point[2], r2 = q->radius2;
  const float* xs = f->xs;
  const float* ys = f->ys;
  const float* zs = f->zs;
  for (uint64_t s = begin; s < end; s += kLanes) {
    // Reads past the run land in the next cell's points or in the sentinel
    // slots; the lane mask drops them.
    float d2[kLanes];
    for (uint32_t k = 0; k < kLanes; ++k) {
      const float dz = zs[s + k] - cz, dy = ys[s + k] - cy, dx = xs[s + k] - cx;
      d2[k] = dz * dz + dy * dy + dx * dx;
    }
    uint32_t hits = 0;
    // Bit k of hits stands for lane k. A NaN distance compares false and so never becomes a hit.
    for (uint32_t k = 0; k < kLanes; ++k) hits |= static_cast<uint32_t>(d2[k] <= r2) << k;
    const uint64_t left = end - s;
    // A last block with 3 points left keeps bits 0..2 (mask 0b111).
    if (left < kLanes) hits &= (1u << left) - 1;
    if (!hits) continue;
    if (q->kind == kProximityQueryAny) {
      q->found = 1;
      return 0;
    }
    // Clearing the lowest set bit each time visits just the hit lanes: 0b10100 gives lanes 2 and
    // 4.
    for (; hits; hits &= hits - 1) {
      const uint32_t k = static_cast<uint32_t>(std::countr_zero(hits));
      const uint32_t idx = f->index[s + k];
      // Equal distances go to the smaller index, so the answer does not depend on the order in
      // which runs are visited. The index test is also what admits a point lying exactly at the
      // starting best_d2.
      if (d2[k] < q->best_d2 || (d2[k] == q->best_d2 && idx < q->best_index)) {
        q->best_d2 = d2[k];
        q->best_index = idx;
      }
    }
  }
  return 1;
}

// Walks the bricks of 8 x 8 x 8 cells that the box touches. Cell >> 3 is the brick and cell & 7
// the place inside it; just the first and last brick of an axis are cut. Cells 5..18 become brick
// 0 with 5..7, brick 1 with 0..7 and brick 2 with 0..2.
int ProximityField_visit_sparse(const ProximityField* f, const uint32_t lo[3], const uint32_t hi[3],
                                ProximityQuery* q) {
  const uint32_t* off = f->brick_offsets;
  for (uint32_t bz = lo[2] >> 3; bz <= hi[2] >> 3; ++bz) {
    const uint32_t z0 = bz == lo[2] >> 3 ? lo[2] & 7 : 0, z1 = bz == hi[2] >> 3 ? hi[2] & 7 : 7;
    for (uint32_t by = lo[1] >> 3; by <= hi[1] >> 3; ++by) {
      const uint32_t y0 = by == lo[1] >> 3 ? lo[1] & 7 : 0, y1 = by == hi[1] >> 3 ? hi[1] & 7 : 7;
      for (uint32_t bx = lo[0] >> 3; bx <= hi[0] >> 3; ++bx) {
        const ProximityBrick* b = ProximityField_find_brick(f, bx, by, bz);
        if (!b) continue;
        const uint32_t x0 = bx == lo[0] >> 3 ? lo[0] & 7 : 0, x1 = bx == hi[0] >> 3 ? hi[0] & 7 : 7;
        // Bits x0..x1 of one row: x0 = 2 and x1 = 5 give 0x3F & 0x3FC = 0x3C. The right-hand shift
        // of the first part also cuts off what the left shift pushes above bit 7.
        const uint64_t xmask = (0xFFull >> (7 - x1)) & (0xFFull << x0);
        for (uint32_t lz = z0; lz <= z1; ++lz) {
          const uint64_t word = b->occupancy[lz];
          if (!word) continue;
          for (uint32_t ly = y0; ly <= y1; ++ly) {
            const uint64_t row = word & (xmask << (ly * 8));
            if (!row) continue;
            const uint32_t low = static_cast<uint32_t>(std::countr_zero(row));
            const uint32_t high = 63u - static_cast<uint32_t>(std::countl_zero(row));
            // One run spans the lowest to the highest occupied cell of the row, and empty cells
            // between them add no points. This relies on occupied cells keeping their offsets
            // consecutively in rank order. low already contains ly * 8, so only the layer is
            // added.
            const uint32_t first = b->base + ProximityField_brick_rank(b, lz * 64 + low);
            const uint32_t last = b->base + ProximityField_brick_rank(b, lz * 64 + high);
            if (!ProximityField_run(f, off[first], off[last + 1], q)) return 0;
          }
        }
      }
    }
  }
  return 1;
}

int ProximityField_visit(const ProximityField* f, const uint32_t lo[3], const uint32_t hi[3], ProximityQuery* q) {
  if (f->layout == kProximityLayoutBricks) return ProximityField_visit_sparse(f, lo, hi, q);
  const uint32_t* off = f->dense_offsets;
  const uint64_t nx = f->nx, ny = f->ny;
  for (uint64_t z = lo[2]; z <= hi[2]; ++z)
    for (uint64_t y = lo[1]; y <= hi[1]; ++y) {
      // Cells along x are adjacent in the offsets, so each row of the box is a single run. With nx
      // = 10, ny = 4, z = 1 and y = 2 the row starts at 60, and x cells 3..5 span off[63] to
      // off[66]. The arithmetic is 64-bit so that the product does not wrap.
      const uint64_t row = (z * ny + y) * nx;
      const uint32_t begin = off[row + lo[0]], end = off[row + hi[0] + 1];
      if (begin < end && !ProximityField_run(f, begin, end, q)) return 0;
    }
  return 1;
}

// Fills only point and radius2, so the caller must set kind, found and the best fields beforehand.
// A result of 1 covers a finished walk as well as an empty field or unusable radius; hits are read
// from q.
int ProximityField_query(const ProximityField* f, const float c[3], float r, ProximityQuery* q) {
  if (!f || !q || f->layout == kProximityLayoutNone || f->point_count == 0) return 1;
  if (!(r >= 0.0f) || !std::isfinite(r)) return 1;
  uint32_t lo[3], hi[3];
  for (int k = 0; k < 3; ++k)
    if (!ProximityField_axis_range(f, k, c[k], r, &lo[k], &hi[k])) return 1;
  q->point[0] = c[0];
  q->point[1] = c[1];
  q->point[2] = c[2];
  q->radius2 = r * r;
  return ProximityField_visit(f, lo, hi, q);
}

int ProximityField_any_within(const ProximityField* f, const float point[3], float distance) {
  ProximityQuery q{};
  q.kind = kProximityQueryAny;
  ProximityField_query(f, point, distance, &q);
  // found starts at 0, so a query that returns early reads as no point within the distance.
  return q.found ? 1 : 0;
}

int ProximityField_nearest_each(const ProximityField* f, const VectorArray* queries, const FloatArray* max_distances,
                                IntArray* out_indices, FloatArray* out_distances) {
  if (!f || !queries || !max_distances || !out_indices || !out_distances) return 0;
  const uint64_t n = queries->x.count;
  if (queries->y.count != n || queries->z.count != n) return 0;
  if (max_distances->count != 1 && max_distances->count != n) return 0;
  if (!max_distances->data) return 0;
  if (!IntArray_fill(out_indices, n, -1) ||
      !FloatArray_fill(out_distances, n, std::numeric_limits<float>::infinity()))
    return 0;
  if (n == 0) return 1;
  const float* qx = queries->x.data;
  const float* qy = queries->y.data;
  const float* qz = queries->z.data;
  const float* md = max_distances->data;
  const bool shared = max_distances->count == 1;
  int32_t* idx = out_indices->data;
  float* dist = out_distances->data;
  Parallel_for(0, n, kNearestGrain, [&](uint32_t, uint64_t first, uint64_t end) {
    for (uint64_t i = first; i < end; ++i) {
      const float r = md[shared ? 0 : i];
      ProximityQuery q{};
      q.kind = kProximityQueryNearest;
      q.best_index = kProximityNoIndex;
      // The search starts at the limit itself, so only points within r can win. A negative r never
      // gets that far, since ProximityField_query turns it away before any run is tested.
      q.best_d2 = r < 0.0f ? std::numeric_limits<float>::infinity() : r * r;
      const float p[3] = {qx[i], qy[i], qz[i]};
      ProximityField_query(f, p, r, &q);
      idx[i] = static_cast<int32_t>(q.best_index);
      // Without a hit the distance keeps the infinity filled in above. Each task writes just its
      // own queries' slots, so no locking is needed.
      if (q.best_index != kProximityNoIndex) dist[i] = std::sqrt(q.best_d2);
    }
  });
  return 1;
}

}  // namespace brim

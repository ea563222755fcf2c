// The weld grid's planar and 3-D searches.
#include "cut/weld_grid/weld_grid.h"

#include <cmath>

#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Merges points that lie within a tolerance of each other by filing each welded point in a hashed
// cell and testing the exact 3-D distance along the chains of nearby cells. Both searches scan
// first and push only when nothing matched, so ids grow in weld order and the lowest matching id
// wins. The grid holds cell heads and chain links while the point record holds the coordinates
// they index, so the two must stay paired. The searches use different keys and cell sizes, so one
// grid serves only one of them between resets.
constexpr double kCellLimit = 4611686018427387904.0;  // 2^62
constexpr float kDefaultTolerance = 1e-5f;
constexpr uint64_t kWeldMinCapacity = 128;

// Two cells that hash alike share a chain, which costs extra distance tests but cannot cause a
// false match. The unsigned casts let negative cell numbers wrap instead of overflowing.
uint64_t CellKey2(int64_t cu, int64_t cv) {
  return static_cast<uint64_t>(cu) * kHashK2 ^ static_cast<uint64_t>(cv) * kHashK1;
}

uint64_t CellKey3(int64_t cx, int64_t cy, int64_t cz) {
  const uint64_t k = static_cast<uint64_t>(cx) * kHashK2 ^ static_cast<uint64_t>(cy) * kHashK1;
  return Hash_fold(k, static_cast<uint64_t>(cz));
}

float Dist2(const float* q, Vec3 p) {
  const float dx = q[0] - p.x, dy = q[1] - p.y, dz = q[2] - p.z;
  return dx * dx + dy * dy + dz * dz;
}

// Appends p to the welded list and makes it the head of its cell.
int Weld_push(WeldGrid* g, WeldPoints* w, Vec3 p, uint64_t key) {
  if (w->count >= kGeometryIndexMax) return 0;
  if (!Heap_reserve_doubling(&w->xyz, &w->capacity, 3 * (w->count + 1), 3 * kWeldMinCapacity)) return 0;
  if (!Heap_reserve_doubling(&g->next, &g->next_capacity, w->count + 1, kWeldMinCapacity)) return 0;
  int32_t head = -1;
  const int32_t id = static_cast<int32_t>(w->count);
  // Both arrays are grown before the map changes, so a failed growth cannot leave a cell pointing
  // at a point that was never stored.
  if (!EdgeKeyMap_exchange(&g->cells, key, id, &head)) return 0;
  g->next[w->count] = head;
  w->xyz[3 * w->count] = p.x;
  w->xyz[3 * w->count + 1] = p.y;
  w->xyz[3 * w->count + 2] = p.z;
  ++w->count;
  return 1;
}

// Smallest welded index within the tolerance along one cell's chain.
void Weld_scan(const WeldGrid* g, const WeldPoints* w, uint64_t key, Vec3 p, int32_t* best) {
  int32_t at = -1;
  if (!EdgeKeyMap_find(&g->cells, key, &at)) return;
  for (; at >= 0; at = g->next[at]) {
    // best carries over from cell to cell, so the result does not depend on the order in which
    // cells are scanned.
    if ((*best < 0 || at < *best) && Dist2(w->xyz + 3 * static_cast<uint64_t>(at), p) <= g->squared_tolerance) {
      *best = at;
    }
  }
}

}  // namespace

void WeldPoints_init(WeldPoints* w) { *w = WeldPoints{}; }
void WeldPoints_free(WeldPoints* w) {
  Heap_free(w->xyz);
  *w = WeldPoints{};
}

void WeldGrid_zero(WeldGrid* g) {
  *g = WeldGrid{};
  EdgeKeyMap_init(&g->cells);
}

void WeldGrid_init(WeldGrid* g, float tolerance) {
  EdgeKeyMap_clear(&g->cells);
  // Written as a greater-than test so that a NaN tolerance also takes the default.
  const float tol = tolerance > 0.0f ? tolerance : kDefaultTolerance;
  g->inverse_tolerance = 1.0f / tol;
  g->squared_tolerance = tol * tol;
}

void WeldGrid_free(WeldGrid* g) {
  EdgeKeyMap_free(&g->cells);
  Heap_free(g->next);
  WeldGrid_zero(g);
}

int64_t WeldGrid_cell(double scaled) {
  if (std::isnan(scaled)) return 0;
  // Floor, not truncation: -0.5 belongs to cell -1, otherwise cell 0 would be twice as wide.
  const double f = std::floor(scaled);
  if (f >= kCellLimit) return static_cast<int64_t>(kCellLimit);
  if (f <= -kCellLimit) return -static_cast<int64_t>(kCellLimit);
  return static_cast<int64_t>(f);
}

int WeldGrid_find_or_add_planar(Geometry* out, Vec3 p, WeldGrid* g, WeldPoints* welded, IntArray* welded_to_output,
                                int32_t* index, int* is_new, Vec3 n) {
  const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  double u, v;
  if (ax >= ay && ax >= az) {
    u = p.y, v = p.z;
  } else if (ay >= az) {
    u = p.x, v = p.z;
  } else {
    u = p.x, v = p.y;
  }
  const double tol = std::sqrt(static_cast<double>(g->squared_tolerance));
  // Cells are two tolerances wide, so the window around p touches at most about two per axis. With
  // tol 0.01, s is 50; u = 0.013 gives scaled ends 0.15 and 1.15, so cells 0 and 1 are scanned,
  // while p itself is filed under cell 0.
  const double s = 0.5 / tol;
  const int64_t u0 = WeldGrid_cell((u - tol) * s), u1 = WeldGrid_cell((u + tol) * s);
  const int64_t v0 = WeldGrid_cell((v - tol) * s), v1 = WeldGrid_cell((v + tol) * s);
  int32_t best = -1;
  for (int64_t cu = u0; cu <= u1; ++cu) {
    for (int64_t cv = v0; cv <= v1; ++cv) Weld_scan(g, welded, CellKey2(cu, cv), p, &best);
  }
  if (best >= 0) {
    *index = welded_to_output->data[best];
    *is_new = 0;
    return 1;
  }
  const uint64_t point = Geometry_point_count(out);
  // Tested before the weld, so a full output leaves the grid unchanged.
  if (point >= kGeometryIndexMax) return 0;
  if (!Weld_push(g, welded, p, CellKey2(WeldGrid_cell(u * s), WeldGrid_cell(v * s)))) return 0;
  if (!VectorArray_push(&out->positions, p) || !IntArray_push(welded_to_output, static_cast<int32_t>(point))) {
    return 0;
  }
  *index = static_cast<int32_t>(point);
  *is_new = 1;
  return 1;
}

int WeldGrid_find_or_add(WeldGrid* g, WeldPoints* welded, Vec3 p, int32_t* index) {
  const double s = g->inverse_tolerance;
  const int64_t cx = WeldGrid_cell(p.x * s), cy = WeldGrid_cell(p.y * s), cz = WeldGrid_cell(p.z * s);
  int32_t best = -1;
  for (int64_t dx = -1; dx <= 1; ++dx) {
    for (int64_t dy = -1; dy <= 1; ++dy) {
      for (int64_t dz = -1; dz <= 1; ++dz) {
        Weld_scan(g, welded, CellKey3(cx + dx, cy + dy, cz + dz), p, &best);
      }
    }
  }
  if (best >= 0) {
    *index = best;
    return 1;
  }
  *index = static_cast<int32_t>(welded->count);
  // The index above is taken before this push raises the count; it is valid only when the push
  // succeeds.
  return Weld_push(g, welded, p, CellKey3(cx, cy, cz));
}

}  // namespace brim

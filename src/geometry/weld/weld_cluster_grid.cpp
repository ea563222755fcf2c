// Grid clustering of the weld: any two considered points within the
// distance join, found through a uniform grid of cells at least the distance
// wide, so only a cell and its 26 neighbours need pair tests.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "geometry/weld/weld.h"
#include "geometry/weld/weld_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

struct CellItem {
  uint64_t cx, cy, cz;
  uint32_t point;
};

bool Cell_less(const CellItem& a, const CellItem& b) {
  if (a.cz != b.cz) return a.cz < b.cz;
  if (a.cy != b.cy) return a.cy < b.cy;
  if (a.cx != b.cx) return a.cx < b.cx;
  return a.point < b.point;
}

bool Same_cell(const CellItem& a, uint64_t cx, uint64_t cy, uint64_t cz) {
  return a.cx == cx && a.cy == cy && a.cz == cz;
}

// First item of the cell (cx, cy, cz) among the cell starts, or `cells`.
uint64_t Find_cell(const CellItem* items, const uint64_t* starts, uint64_t cells, uint64_t cx, uint64_t cy,
                   uint64_t cz) {
  const CellItem probe = {cx, cy, cz, 0};
  uint64_t lo = 0;
  uint64_t hi = cells;
  while (lo < hi) {
    const uint64_t mid = (lo + hi) / 2;
    if (Cell_less(items[starts[mid]], probe)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < cells && Same_cell(items[starts[lo]], cx, cy, cz) ? lo : cells;
}

bool Is_finite(const Geometry* g, uint64_t i) {
  return std::isfinite(g->positions.x.data[i]) && std::isfinite(g->positions.y.data[i]) &&
         std::isfinite(g->positions.z.data[i]);
}

// Cell coordinate of a value; the cell is padded past the distance so a
// rounding step never puts two points within the distance two cells apart.
uint64_t Cell_of(float v, double lo, double inv) {
  const double u = std::floor((double(v) - lo) * inv);
  return u > 0.0 ? static_cast<uint64_t>(u) : 0;
}

}  // namespace

int Weld_cluster_grid(Geometry* g, float distance, const uint8_t* mask, uint64_t n, uint32_t* remap) {
  uint64_t m = 0;
  for (uint64_t i = 0; i < n; ++i) m += (!mask || mask[i]) && Is_finite(g, i);
  if (m < 2) return 0;
  auto* items = static_cast<CellItem*>(Heap_alloc(m * sizeof(CellItem)));
  auto* starts = static_cast<uint64_t*>(Heap_alloc((m + 1) * sizeof(uint64_t)));
  if (!items || !starts) {
    Heap_free(items);
    Heap_free(starts);
    return -1;
  }

  double lo[3] = {INFINITY, INFINITY, INFINITY};
  double hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  const float* c[3] = {g->positions.x.data, g->positions.y.data, g->positions.z.data};
  for (uint64_t i = 0; i < n; ++i) {
    if ((mask && !mask[i]) || !Is_finite(g, i)) continue;
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], double(c[k][i]));
      hi[k] = std::max(hi[k], double(c[k][i]));
    }
  }
  // Cells stay at least the distance wide and, for huge extents, few enough
  // that cell coordinates keep their precision.
  double cell = double(distance) * 1.0001;
  for (int k = 0; k < 3; ++k) cell = std::max(cell, (hi[k] - lo[k]) * 0x1p-40);
  const double inv = 1.0 / cell;

  uint64_t w = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if ((mask && !mask[i]) || !Is_finite(g, i)) continue;
    items[w++] = {Cell_of(c[0][i], lo[0], inv), Cell_of(c[1][i], lo[1], inv), Cell_of(c[2][i], lo[2], inv),
                  static_cast<uint32_t>(i)};
  }
  std::sort(items, items + m, Cell_less);
  uint64_t cells = 0;
  for (uint64_t i = 0; i < m; ++i) {
    if (i == 0 || !Same_cell(items[i], items[i - 1].cx, items[i - 1].cy, items[i - 1].cz)) starts[cells++] = i;
  }
  starts[cells] = m;

  const float d2 = distance * distance;
  bool joined = false;
  for (uint64_t a = 0; a < cells; ++a) {
    const CellItem& first = items[starts[a]];
    // The cell itself, then the 13 neighbours ahead of it in cell order: each
    // neighbouring pair of cells is visited once.
    for (int dz = 0; dz <= 1; ++dz) {
      for (int dy = dz ? -1 : 0; dy <= 1; ++dy) {
        for (int dx = (dz || dy) ? -1 : 0; dx <= 1; ++dx) {
          if ((dx < 0 && first.cx == 0) || (dy < 0 && first.cy == 0)) continue;
          const bool self = dx == 0 && dy == 0 && dz == 0;
          const uint64_t b = self ? a : Find_cell(items, starts, cells, first.cx + dx, first.cy + dy, first.cz + dz);
          if (b == cells) continue;
          for (uint64_t i = starts[a]; i < starts[a + 1]; ++i) {
            for (uint64_t j = self ? i + 1 : starts[b]; j < starts[b + 1]; ++j) {
              if (weld::Within(g, items[i].point, items[j].point, d2)) {
                joined |= weld::Union(remap, items[i].point, items[j].point);
              }
            }
          }
        }
      }
    }
  }
  Heap_free(items);
  Heap_free(starts);
  if (!joined) return 0;
  return weld::Resolve_and_average(g, remap, n) ? 1 : -1;
}

}  // namespace brim

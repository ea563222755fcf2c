// Unions among the points of one cell: a shortcut when the whole cell sits
// within the distance of its first point, a small local union-find for
// cells up to 512 points, and a finer sub-grid for crowded cells.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "geometry/weld/weld_grid.h"
#include "geometry/weld/weld_internal.h"
#include "runtime/heap/heap.h"

namespace brim::weld {

namespace {

// Joins the points inside each grid cell and reports whether a link was made. Union_inside_cells
// works through blocks of cells and picks one route per cell: every point linked to the first, a
// union-find on the stack, or a sorted sub-grid. The first two store into s.parent without reading
// it, so links made earlier among those entries would be lost; unions that cross cells have to
// come after this pass.
constexpr uint64_t kLocalLimit = 512;

struct SubItem {
  uint64_t key;
  uint32_t entry;
};

int Sub_less(const void* a, const void* b) {
  const SubItem& x = *static_cast<const SubItem*>(a);
  const SubItem& y = *static_cast<const SubItem*>(b);
  if (x.key != y.key) return x.key < y.key ? -1 : 1;
  return x.entry < y.entry ? -1 : (x.entry > y.entry ? 1 : 0);
}

// A true result proves the cell is one group, since every point links to the first. A false one
// does not prove it is split, as points may still connect through others.
bool All_near_first(const CellSet& s, uint64_t a, uint64_t b) {
  const float* first = s.xyz + 3 * a;
  for (uint64_t i = a + 1; i < b; ++i) {
    if (!Within(first, s.xyz + 3 * i, s.d2)) return false;
  }
  return true;
}

// Up to 512 points: a union-find over 16-bit local indices; the cell's
// entries are in ascending point order, so the smaller local root is the
// smaller point.
bool Union_local(const CellSet& s, uint64_t a, uint64_t b) {
  uint16_t up[kLocalLimit];
  const uint32_t k = static_cast<uint32_t>(b - a);
  for (uint32_t i = 0; i < k; ++i) up[i] = static_cast<uint16_t>(i);
  auto find = [&](uint16_t i) {
    while (up[i] != i) {
      up[i] = up[up[i]];
      i = up[i];
    }
    return i;
  };
  bool joined = false;
  for (uint32_t i = 0; i < k; ++i) {
    const float* p = s.xyz + 3 * (a + i);
    for (uint32_t j = i + 1; j < k; ++j) {
      if (!Within(p, s.xyz + 3 * (a + j), s.d2)) continue;
      const uint16_t ri = find(static_cast<uint16_t>(i));
      const uint16_t rj = find(static_cast<uint16_t>(j));
      if (ri == rj) continue;
      // The larger root goes under the smaller, so a root is the lowest index of its group. With
      // near pairs (0,2) and (1,2), up[2] becomes 0, then root 1 meets root 0 and up[1] becomes 0.
      up[std::max(ri, rj)] = std::min(ri, rj);
      joined = true;
    }
  }
  if (!joined) return false;
  for (uint32_t i = 0; i < k; ++i) s.parent[a + i] = static_cast<uint32_t>(a + find(static_cast<uint16_t>(i)));
  return true;
}

// The cell's unpadded integer coordinates, from its key.
void Cell_coords(const CellSet& s, uint64_t key, double out[3]) {
  // Keys are x + dx * (y + dy * z), with reach added on each axis. With dx = dy = 10 and reach 1,
  // key 345 splits into 5, 4, 3 and gives 4, 3, 2.
  const uint64_t dx = s.grid.dims[0], dy = s.grid.dims[1];
  out[0] = double(key % dx) - s.grid.reach;
  out[1] = double((key / dx) % dy) - s.grid.reach;
  out[2] = double(key / (dx * dy)) - s.grid.reach;
}

// A crowded cell: sub-cells small enough that only nearby sub-cells need
// pair tests. Falls back to all pairs where the sub-grid would not help.
bool Union_large_cell(const CellSet& s, uint64_t cell, uint64_t a, uint64_t b) {
  // A rho of 0.5 gives ceil(3.46) = 4 sub-cells per axis and f = 2. At 1.7 there are 2 per axis
  // but f = ceil(3.4) = 4, so all pairs are tested instead.
  const double sub = s.rho > 0.0 ? std::min(1048576.0, std::ceil(1.73222400508 / s.rho)) : 1.0;
  if (sub <= 1.0) return Union_all_pairs(s, a, b, a, b);
  const int32_t f = std::max<int32_t>(1, static_cast<int32_t>(std::ceil(s.rho * sub - 1e-9)));
  if (f > 3) return Union_all_pairs(s, a, b, a, b);
  auto* items = static_cast<SubItem*>(Heap_alloc_array(b - a, sizeof(SubItem)));
  if (!items) return Union_all_pairs(s, a, b, a, b);
  double base[3];
  Cell_coords(s, s.keys[cell], base);
  const uint64_t side = static_cast<uint64_t>(sub);
  // Padding of f sub-cells at both ends of each axis keeps a step of up to f from wrapping into
  // another row. With side at most 1048576, e cubed stays near 2^60 and fits the key.
  const uint64_t e = side + 2 * uint64_t(f);
  for (uint64_t i = a; i < b; ++i) {
    uint64_t c[3];
    for (int k = 0; k < 3; ++k) {
      const double u = ((double(s.xyz[3 * i + k]) - s.lo[k]) * s.inv - base[k]) * sub;
      const double t = std::trunc(u);
      // A point that rounding puts just outside the cell is clamped to the nearest sub-cell: with
      // side 4, a u of 4.0 becomes 3.
      const uint64_t v = t > 0.0 ? std::min<uint64_t>(static_cast<uint64_t>(t), side - 1) : 0;
      c[k] = v + uint64_t(f);
    }
    items[i - a] = SubItem{c[0] + e * (c[1] + e * c[2]), static_cast<uint32_t>(i)};
  }
  const uint64_t k = b - a;
  // Sorting makes each sub-cell one run and gives lower_bound the key order it needs; ties go by
  // entry, so a run starts with its smallest.
  std::qsort(items, k, sizeof(SubItem), Sub_less);
  uint64_t linear[kMaxOffsets];
  int8_t comp[kMaxOffsets][3];
  const uint32_t offsets = Grid_forward_offsets(f, e, e, linear, comp);
  bool joined = false;
  auto pair_runs = [&](uint64_t r0, uint64_t r1, uint64_t q0, uint64_t q1) {
    const bool same = r0 == q0;
    for (uint64_t i = r0; i < r1; ++i) {
      const float* p = s.xyz + 3 * items[i].entry;
      for (uint64_t j = same ? i + 1 : q0; j < q1; ++j) {
        if (Within(p, s.xyz + 3 * items[j].entry, s.d2))
          joined |= Union(s.parent, s.point, items[i].entry, items[j].entry);
      }
    }
  };
  for (uint64_t r0 = 0; r0 < k;) {
    uint64_t r1 = r0 + 1;
    while (r1 < k && items[r1].key == items[r0].key) ++r1;
    bool near_first = true;
    for (uint64_t i = r0 + 1; i < r1 && near_first; ++i) {
      near_first = Within(s.xyz + 3 * items[r0].entry, s.xyz + 3 * items[i].entry, s.d2);
    }
    if (near_first) {
      for (uint64_t i = r0 + 1; i < r1; ++i) joined |= Union(s.parent, s.point, items[r0].entry, items[i].entry);
    } else {
      pair_runs(r0, r1, r0, r1);
    }
    for (uint32_t o = 0; o < offsets; ++o) {
      // The search starts at r1, so it relies on offsets being positive; a pair of sub-cells is
      // then met from the run with the lower key.
      const uint64_t target = items[r0].key + linear[o];
      const SubItem* first =
          std::lower_bound(items + r1, items + k, target, [](const SubItem& it, uint64_t key) { return it.key < key; });
      uint64_t q0 = uint64_t(first - items);
      uint64_t q1 = q0;
      while (q1 < k && items[q1].key == target) ++q1;
      if (q1 > q0) pair_runs(r0, r1, q0, q1);
    }
    r0 = r1;
  }
  Heap_free(items);
  return joined;
}

}  // namespace

bool Union_all_pairs(const CellSet& s, uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1) {
  const bool same = a0 == b0 && a1 == b1;
  bool joined = false;
  for (uint64_t i = a0; i < a1; ++i) {
    const float* p = s.xyz + 3 * i;
    for (uint64_t j = same ? i + 1 : b0; j < b1; ++j) {
      // The |= does not short-circuit, so Union still runs once joined is true.
      if (Within(p, s.xyz + 3 * j, s.d2)) joined |= Union(s.parent, s.point, uint32_t(i), uint32_t(j));
    }
  }
  return joined;
}

bool Union_inside_cells(const CellSet& s) {
  uint32_t joined = 0;
  For_blocks(s.cells, [&](uint64_t, uint64_t lo, uint64_t hi) {
    bool any = false;
    for (uint64_t c = lo; c < hi; ++c) {
      if (s.keys[c] == s.none_key) continue;
      const uint64_t a = s.starts[c], b = s.starts[c + 1];
      if (b - a < 2) continue;
      if (All_near_first(s, a, b)) {
        for (uint64_t i = a + 1; i < b; ++i) s.parent[i] = static_cast<uint32_t>(a);
        any = true;
      } else if (b - a <= kLocalLimit) {
        any |= Union_local(s, a, b);
      } else {
        any |= Union_large_cell(s, c, a, b);
      }
    }
    // The flag only goes from 0 to 1, so blocks that store at the same time need no ordering among
    // themselves.
    if (any) __atomic_store_n(&joined, 1u, __ATOMIC_RELAXED);
  });
  return joined != 0;
}

}  // namespace brim::weld

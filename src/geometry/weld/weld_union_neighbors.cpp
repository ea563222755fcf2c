// Unions between neighbouring cells. Each cell looks at the forward half of
// its neighbourhood; a cursor per offset walks the sorted cell keys, so a
// block of cells finds its neighbours with short gallops. Cells wider than
// the distance only test the points near the shared face, sweeping along a
// free axis when there are many.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "geometry/weld/weld_grid.h"
#include "geometry/weld/weld_internal.h"
#include "runtime/heap/heap.h"

namespace brim::weld {

namespace {

constexpr uint64_t kFixedCandidates = 128;
constexpr uint64_t kSweepAbove = 1024;

struct Candidate {
  uint32_t order;  // the sweep coordinate as an order-preserving integer
  uint32_t entry;
};

int Candidate_less(const void* a, const void* b) {
  const Candidate& x = *static_cast<const Candidate*>(a);
  const Candidate& y = *static_cast<const Candidate*>(b);
  if (x.order != y.order) return x.order < y.order ? -1 : 1;
  return x.entry < y.entry ? -1 : (x.entry > y.entry ? 1 : 0);
}

uint32_t Float_order(float v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

float Float_from_order(uint32_t o) {
  const uint32_t u = (o & 0x80000000u) ? (o & 0x7FFFFFFFu) : ~o;
  float v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

// The cell's unpadded integer coordinates, worked out from its first point
// the way its key was (truncated, capped below the padding), which spares
// dividing the key.
void Cell_base(const CellSet& s, uint64_t first_entry, double out[3]) {
  for (int axis = 0; axis < 3; ++axis) {
    const double u = (double(s.xyz[3 * first_entry + axis]) - s.lo[axis]) * s.inv;
    const double top = double(s.grid.dims[axis] - 2 * uint64_t(s.grid.reach) - 1);
    out[axis] = u > 0.0 ? std::min(std::trunc(u), top) : 0.0;
  }
}

// Where an entry lies inside its cell, 0 to 1 per axis.
double Fraction(const CellSet& s, uint64_t entry, int axis, const double base[3]) {
  return (double(s.xyz[3 * entry + axis]) - s.lo[axis]) * s.inv - base[axis];
}

// Entries of [a, b) close enough to the side of their cell that faces the
// offset `dir` (per axis -1, 0 or +1).
uint64_t Gather_candidates(const CellSet& s, uint64_t a, uint64_t b, const int8_t dir[3], const double base[3],
                           int sweep_axis, Candidate* out) {
  uint64_t k = 0;
  for (uint64_t e = a; e < b; ++e) {
    bool near = true;
    for (int axis = 0; axis < 3 && near; ++axis) {
      if (dir[axis] == 0) continue;
      const double f = Fraction(s, e, axis, base);
      near = dir[axis] < 0 ? f <= s.w : f >= 1.0 - s.w;
    }
    if (near) out[k++] = Candidate{Float_order(s.xyz[3 * e + sweep_axis]), static_cast<uint32_t>(e)};
  }
  return k;
}

bool Union_cell_pair_pruned(const CellSet& s, uint64_t cell, uint64_t other, const int8_t comp[3]) {
  const uint64_t a0 = s.starts[cell], a1 = s.starts[cell + 1];
  const uint64_t b0 = s.starts[other], b1 = s.starts[other + 1];
  const int sweep_axis = comp[0] == 0 ? 0 : (comp[1] == 0 ? 1 : (comp[2] == 0 ? 2 : 0));
  Candidate fixed_a[kFixedCandidates], fixed_b[kFixedCandidates];
  Candidate* ca =
      a1 - a0 <= kFixedCandidates ? fixed_a : static_cast<Candidate*>(Heap_alloc_array(a1 - a0, sizeof(Candidate)));
  Candidate* cb =
      b1 - b0 <= kFixedCandidates ? fixed_b : static_cast<Candidate*>(Heap_alloc_array(b1 - b0, sizeof(Candidate)));
  auto release = [&] {
    if (ca != fixed_a) Heap_free(ca);
    if (cb != fixed_b) Heap_free(cb);
  };
  if (!ca || !cb) {
    release();
    return Union_all_pairs(s, a0, a1, b0, b1);
  }
  double base_a[3], base_b[3];
  Cell_base(s, a0, base_a);
  Cell_base(s, b0, base_b);
  const int8_t back[3] = {static_cast<int8_t>(-comp[0]), static_cast<int8_t>(-comp[1]), static_cast<int8_t>(-comp[2])};
  const uint64_t na = Gather_candidates(s, a0, a1, comp, base_a, sweep_axis, ca);
  const uint64_t nb = Gather_candidates(s, b0, b1, back, base_b, sweep_axis, cb);
  bool joined = false;
  if (na * nb > kSweepAbove) {
    std::qsort(ca, na, sizeof(Candidate), Candidate_less);
    std::qsort(cb, nb, sizeof(Candidate), Candidate_less);
    const float reach = std::sqrt(s.d2) * 1.00001f;
    uint64_t start = 0;
    for (uint64_t i = 0; i < na; ++i) {
      const float v = Float_from_order(ca[i].order);
      const float w = std::fabs(v) * 1e-6f + reach;
      while (start < nb && Float_from_order(cb[start].order) < v - w) ++start;
      const float* p = s.xyz + 3 * ca[i].entry;
      for (uint64_t j = start; j < nb && Float_from_order(cb[j].order) <= v + w; ++j) {
        if (Within(p, s.xyz + 3 * cb[j].entry, s.d2)) joined |= Union(s.parent, s.point, ca[i].entry, cb[j].entry);
      }
    }
  } else {
    for (uint64_t i = 0; i < na; ++i) {
      const float* p = s.xyz + 3 * ca[i].entry;
      for (uint64_t j = 0; j < nb; ++j) {
        if (Within(p, s.xyz + 3 * cb[j].entry, s.d2)) joined |= Union(s.parent, s.point, ca[i].entry, cb[j].entry);
      }
    }
  }
  release();
  return joined;
}

// First cell at or after `from` whose key is not below target: gallop,
// then bisect.
uint64_t Seek(const uint64_t* keys, uint64_t from, uint64_t end, uint64_t target) {
  if (from >= end || keys[from] >= target) return from;
  uint64_t lo = from;  // keys[lo] < target
  uint64_t step = 1;
  uint64_t hi = from + 1;
  while (hi < end && keys[hi] < target) {
    lo = hi;
    step *= 2;
    hi = lo + step;
  }
  if (hi > end) hi = end;
  ++lo;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (keys[mid] < target) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace

bool Union_between_cells(const CellSet& s) {
  // Cells past the real ones: the non-finite cell is last, if present.
  uint64_t real = s.cells;
  if (real > 0 && s.keys[real - 1] == s.none_key) --real;
  // Pruned mode: a cell allows a subset of the six face directions (bit
  // 2 axis for -1, 2 axis + 1 for +1); for each of the 64 subsets, the
  // offsets whose every non-zero component is allowed.
  uint8_t lists[64][kMaxOffsets];
  uint8_t list_size[64] = {};
  uint8_t all[kMaxOffsets];
  for (uint32_t o = 0; o < s.offset_count; ++o) all[o] = static_cast<uint8_t>(o);
  if (s.pruned) {
    for (uint32_t allowed = 0; allowed < 64; ++allowed) {
      for (uint32_t o = 0; o < s.offset_count; ++o) {
        bool ok = true;
        for (int axis = 0; axis < 3; ++axis) {
          const int8_t c = s.comp[o][axis];
          if (c < 0 && !(allowed & (1u << (2 * axis)))) ok = false;
          if (c > 0 && !(allowed & (2u << (2 * axis)))) ok = false;
        }
        if (ok) lists[allowed][list_size[allowed]++] = static_cast<uint8_t>(o);
      }
    }
  }
  uint32_t joined = 0;
  For_blocks(real, [&](uint64_t, uint64_t lo, uint64_t hi) {
    uint64_t cursor[kMaxOffsets];
    for (uint32_t o = 0; o < s.offset_count; ++o) cursor[o] = lo;
    bool any = false;
    for (uint64_t c = lo; c < hi; ++c) {
      const uint64_t a0 = s.starts[c], a1 = s.starts[c + 1];
      const uint8_t* examine = all;
      uint32_t examine_count = s.offset_count;
      if (s.pruned) {
        double base[3];
        Cell_base(s, a0, base);
        double fmin[3] = {2, 2, 2}, fmax[3] = {-1, -1, -1};
        for (uint64_t e = a0; e < a1; ++e) {
          for (int axis = 0; axis < 3; ++axis) {
            const double f = Fraction(s, e, axis, base);
            fmin[axis] = std::min(fmin[axis], f);
            fmax[axis] = std::max(fmax[axis], f);
          }
        }
        uint32_t allowed = 0;
        for (int axis = 0; axis < 3; ++axis) {
          allowed |= uint32_t(!(fmin[axis] > s.w)) << (2 * axis);
          allowed |= uint32_t(!(fmax[axis] < 1.0 - s.w)) << (2 * axis + 1);
        }
        examine = lists[allowed];
        examine_count = list_size[allowed];
      }
      for (uint32_t i = 0; i < examine_count; ++i) {
        const uint32_t o = examine[i];
        const uint64_t target = s.keys[c] + s.linear[o];
        const uint64_t at = Seek(s.keys, std::max(cursor[o], c + 1), real, target);
        cursor[o] = at;
        if (at >= real || s.keys[at] != target) continue;
        const uint64_t b0 = s.starts[at], b1 = s.starts[at + 1];
        if (s.pruned && (a1 - a0) * (b1 - b0) > 32) {
          any |= Union_cell_pair_pruned(s, c, at, s.comp[o]);
        } else {
          any |= Union_all_pairs(s, a0, a1, b0, b1);
        }
      }
    }
    if (any) __atomic_store_n(&joined, 1u, __ATOMIC_RELAXED);
  });
  return joined != 0;
}

}  // namespace brim::weld

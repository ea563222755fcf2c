// The ends grid: a hashed grid over the segments of chosen curves, each
// entered once for every cell its radius-grown box touches, and the depth
// to which a sphere sinks into the segments around it.
#pragma once

#include <cmath>
#include <cstdint>

#include "cables/wrap/cable_wrap.h"
#include "runtime/hash/hash.h"

namespace brim {

// Tables hold at least this many buckets.
inline constexpr uint64_t kCableEndsGridMinTable = 64;
// Most entries a build makes: the bucket starts are 32-bit and the table
// holds one more bucket than a power of two at or above the entry count.
inline constexpr uint64_t kCableEndsGridMaxEntries = 4294967294ull;  // 2^32 - 2
// Cell numbers are clamped to +-2^40 before they become integers.
inline constexpr float kCableEndsGridCellLimit = 1099511627776.0f;

// All fields zero before the build. The grid owns starts, keys and
// segments; x, y and z are borrowed and read live by the queries.
struct CableEndsGrid {
  float inv_cell;
  uint64_t mask;           // table size - 1
  uint32_t* starts;        // table size + 2
  uint64_t* keys;          // per entry, its cell key
  uint32_t* segments;      // per entry, the first point of its segment
  uint64_t entry_count;
  const float* x;
  const float* y;
  const float* z;
};

// floor(c * inv) clamped in float to +-2^40 so that any value converts
// (NaN gives 0).
inline int64_t CableEndsGrid_cell(float c, float inv) {
  float f = std::floor(c * inv);
  if (!(f >= -kCableEndsGridCellLimit)) f = f != f ? 0.0f : -kCableEndsGridCellLimit;
  if (f > kCableEndsGridCellLimit) f = kCableEndsGridCellLimit;
  return int64_t(f);
}
// (i + 2^20) mod 2^21 per axis, x in bits 0-20, y 21-41, z 42-62.
inline uint64_t CableEndsGrid_cell_key(int64_t x, int64_t y, int64_t z) {
  const uint64_t m = (1ull << 21) - 1, o = 1ull << 20;
  return ((uint64_t(x) + o) & m) | (((uint64_t(y) + o) & m) << 21) | (((uint64_t(z) + o) & m) << 42);
}
inline uint64_t CableEndsGrid_bucket(uint64_t key, uint64_t mask) { return SplitMix64_mix(key + kHashK2) & mask; }

// A point's radius: 0.01 beyond the radius array.
inline float CableEndsGrid_radius(const Curves* c, uint64_t p) {
  return p < c->radius.count ? c->radius.data[p] : kCableWrapMissingRadius;
}

// Cell box of segment (j, j + 1) over x, y, z grown by its larger radius:
// lo and hi cells per axis. Returns the number of cells it spans, in double
// so that no product overflows.
double CableEndsGrid_segment_cells(const Curves* curves, const float* x, const float* y, const float* z, uint64_t j,
                                   float inv, int64_t lo[3], int64_t hi[3]);

// Builds over the curves of at least two points whose view selection is
// non-zero, segments included when no mask is given or when mask holds
// either end. False, with the record zeroed, on allocation failure or when
// the entries would pass kCableEndsGridMaxEntries (found before any entry
// storage is asked for).
bool CableEndsGrid_build(CableEndsGrid* grid, const CableWrapCurves* view, float cell, const uint8_t* mask,
                         const float* x, const float* y, const float* z);
// Frees the owned arrays and zeroes the record.
void CableEndsGrid_free(CableEndsGrid* grid);

// Hands every entry segment of the cells around p (half size d) to
// fn(segment), cells x outermost, z innermost; a segment comes once per
// visited cell it occupies. With `entries`, adds the size of every bucket
// examined to it, whatever the keys in it.
template <class Fn>
void CableEndsGrid_visit_counting(const CableEndsGrid* g, const float p[3], float d, uint64_t* entries, Fn&& fn) {
  if (!g || !g->starts) return;
  int64_t lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = CableEndsGrid_cell(p[a] - d, g->inv_cell), hi[a] = CableEndsGrid_cell(p[a] + d, g->inv_cell);
    // Keys repeat every 2^21 cells: a wider visit would only see them again.
    if (hi[a] - lo[a] >= (int64_t(1) << 21)) hi[a] = lo[a] + (int64_t(1) << 21) - 1;
  }
  for (int64_t cx = lo[0]; cx <= hi[0]; ++cx)
    for (int64_t cy = lo[1]; cy <= hi[1]; ++cy)
      for (int64_t cz = lo[2]; cz <= hi[2]; ++cz) {
        const uint64_t key = CableEndsGrid_cell_key(cx, cy, cz);
        const uint64_t b = CableEndsGrid_bucket(key, g->mask);
        if (entries) *entries += g->starts[b + 1] - g->starts[b];
        for (uint32_t e = g->starts[b], end = g->starts[b + 1]; e < end; ++e)
          if (g->keys[e] == key) fn(g->segments[e]);
      }
}
template <class Fn>
void CableEndsGrid_visit(const CableEndsGrid* g, const float p[3], float d, Fn&& fn) {
  CableEndsGrid_visit_counting(g, p, d, nullptr, static_cast<Fn&&>(fn));
}

// How deep a sphere of radius r at p (the position of point i) sinks into
// the grid's segments, skipping those of i's own curve within two points
// of it (map gives each point's curve); 0 when nothing overlaps.
float CableEndsGrid_overlap_depth(const CableEndsGrid* grid, const Curves* curves, const uint32_t* map, uint64_t i,
                                  float r, const float p[3]);

}  // namespace brim

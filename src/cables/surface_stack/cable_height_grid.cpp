// The height grid: open addressing with linear probes over SplitMix64 of
// the packed cell key, doubling at 70 % load.
#include <cmath>
#include <cstring>

#include "cables/surface_stack/cable_surface_stack.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Keeps the greatest recorded height for square cells of the plane across an up axis, so that
// later points can ask how high things already lie beneath a disk. Init derives two axes from up;
// raise and top project a point on them, turn the disk into cell ranges and visit the cells
// through CableHeightGrid_cell. Raise creates missing cells while top only looks. Cells are not
// removed one by one, which is why a probe may stop at the first empty slot. Init has to run
// before the other calls and free after them.
constexpr uint64_t kMinTable = 1024;
constexpr uint64_t kMaxInitTable = uint64_t(1) << 26;
constexpr float kMinCell = 1e-6f;
// Far below ordinary heights, so the first raise of a new cell replaces it through the plain
// comparison.
constexpr float kCreatedHeight = -3e38f;
// A disk reads at most this many cells per axis, round its middle one.
constexpr int64_t kMaxSpan = 9;
// The lowest index is one above INT32_MIN, so that no key packs to 0.
constexpr double kLowIndex = -2147483647.0;
constexpr double kHighIndex = 2147483647.0;

// The mask works as a modulo only because table sizes are powers of two.
uint64_t slot_of(uint64_t key, uint64_t mask) { return SplitMix64_mix(key + kHashK2) & mask; }

// The cell index of a coordinate, clamped in double before the conversion
// (NaN takes the low bound).
int32_t index_of(double v) {
  const double f = std::floor(v);
  if (!(f >= kLowIndex)) return int32_t(kLowIndex);
  if (f > kHighIndex) return int32_t(kHighIndex);
  return int32_t(f);
}

struct CellRange {
  int32_t first, last;
};

CellRange range_of(float centre, float radius, float inv_cell) {
  CellRange r{index_of(double(centre - radius) * inv_cell), index_of(double(centre + radius) * inv_cell)};
  // The width is taken in 64 bits because clamped indices can lie almost 2^32 apart. For cells 0
  // to 20 the width is 21, mid is 10 and the range shrinks to 6 to 14.
  if (int64_t(r.last) - int64_t(r.first) + 1 > kMaxSpan) {
    const int64_t mid = (int64_t(r.first) + int64_t(r.last)) / 2;
    r.first = int32_t(mid - kMaxSpan / 2);
    r.last = int32_t(mid + kMaxSpan / 2);
  }
  return r;
}

float dot(const float* p, const float* q) { return p[0] * q[0] + p[1] * q[1] + p[2] * q[2]; }

// Does not look for an equal key, so the caller must pass keys that are not in the table yet, as
// when moving them from an old one.
bool insert_raw(uint64_t* keys, float* heights, uint64_t mask, uint64_t key, float h) {
  for (uint64_t s = slot_of(key, mask), n = 0; n <= mask; s = (s + 1) & mask, ++n) {
    if (keys[s] == 0) {
      keys[s] = key;
      heights[s] = h;
      return true;
    }
  }
  return false;
}

bool grow(CableHeightGrid* g) {
  const uint64_t size = (g->mask + 1) * 2;
  uint64_t* keys = static_cast<uint64_t*>(Heap_calloc_array(size, sizeof(uint64_t)));
  float* heights = static_cast<float*>(Heap_alloc_array(size, sizeof(float)));
  // Both new tables must exist before the old ones are touched, so a failure leaves the grid
  // usable at its old size.
  if (!keys || !heights) {
    Heap_free(keys);
    Heap_free(heights);
    return false;
  }
  for (uint64_t s = 0; s <= g->mask; ++s)
    if (g->keys[s]) insert_raw(keys, heights, size - 1, g->keys[s], g->heights[s]);
  Heap_free(g->keys);
  Heap_free(g->heights);
  g->keys = keys;
  g->heights = heights;
  g->mask = size - 1;
  return true;
}

}  // namespace

uint64_t CableHeightGrid_table_size(uint64_t expected) {
  // For 3000 expected cells the size goes 1024, 2048, 4096, 8192 and stops, as half of 8192 covers
  // them. Halving size instead of doubling expected avoids overflow.
  uint64_t size = kMinTable;
  while (size < kMaxInitTable && size / 2 < expected) size *= 2;
  return size;
}

int32_t CableHeightGrid_init(CableHeightGrid* g, float cell, const float up_in[3], uint64_t expected) {
  if (!g) return 0;
  // Zeroed first so that the failure path frees only null or owned tables. A grid that still owns
  // tables must be freed before this, as its pointers are overwritten.
  memset(g, 0, sizeof(*g));
  const uint64_t size = CableHeightGrid_table_size(expected);
  g->keys = static_cast<uint64_t*>(Heap_calloc_array(size, sizeof(uint64_t)));
  g->heights = static_cast<float*>(Heap_alloc_array(size, sizeof(float)));
  if (!g->keys || !g->heights) {
    CableHeightGrid_free(g);
    return 0;
  }
  g->mask = size - 1;
  g->cell = cell >= kMinCell ? cell : kMinCell;  // NaN too
  g->inv_cell = 1.0f / g->cell;
  const float up[3] = {up_in ? up_in[0] : 0.0f, up_in ? up_in[1] : 1.0f, up_in ? up_in[2] : 0.0f};
  // The reference is x unless up leans strongly towards x, then y, which keeps the cross product
  // away from zero. Up (0, 1, 0) gives a = (0, 0, -1) and b = (1, 0, 0).
  const float ref[3] = {std::fabs(up[0]) < 0.7f ? 1.0f : 0.0f, std::fabs(up[0]) < 0.7f ? 0.0f : 1.0f, 0.0f};
  float a[3] = {up[1] * ref[2] - up[2] * ref[1], up[2] * ref[0] - up[0] * ref[2], up[0] * ref[1] - up[1] * ref[0]};
  const float len = std::sqrt(dot(a, a));
  for (float& v : a) v = len > 0.0f ? v / len : 0.0f;
  memcpy(g->a, a, sizeof(a));
  // Not normalized: b has unit length only when up has.
  g->b[0] = a[1] * up[2] - a[2] * up[1];
  g->b[1] = a[2] * up[0] - a[0] * up[2];
  g->b[2] = a[0] * up[1] - a[1] * up[0];
  return 1;
}

void CableHeightGrid_free(CableHeightGrid* g) {
  if (!g) return;
  Heap_free(g->keys);
  Heap_free(g->heights);
  memset(g, 0, sizeof(*g));
}

uint64_t CableHeightGrid_key(int32_t i, int32_t j) {
  // The offset keeps signed order: cell (-1, 2) packs to 0x7FFFFFFF80000002.
  return (uint64_t(uint32_t(i) + 0x80000000u) << 32) | uint64_t(uint32_t(j) + 0x80000000u);
}

// The returned pointer lasts only until a later creation grows the table, since growing frees the
// old heights.
float* CableHeightGrid_cell(CableHeightGrid* g, uint64_t key, int32_t create) {
  if (!g || !g->keys || key == 0) return nullptr;
  for (uint64_t s = slot_of(key, g->mask), n = 0; n <= g->mask; s = (s + 1) & g->mask, ++n) {
    if (g->keys[s] == key) return &g->heights[s];
    if (g->keys[s] == 0) break;
  }
  if (!create) return nullptr;
  // Tested in integers and only after the lookup failed, so finding a cell never grows the table.
  // With 1024 slots it first holds at 717 cells.
  if (g->count * 10 >= (g->mask + 1) * 7 && !grow(g)) return nullptr;
  // The slot is computed again because growing changes the mask. The loop needs no bound, as the
  // load limit leaves empty slots.
  for (uint64_t s = slot_of(key, g->mask);; s = (s + 1) & g->mask) {
    if (g->keys[s] == 0) {
      g->keys[s] = key;
      g->heights[s] = kCreatedHeight;
      ++g->count;
      return &g->heights[s];
    }
  }
}

void CableHeightGrid_raise(CableHeightGrid* g, const float p[3], float radius, float height) {
  if (!g || !g->keys) return;
  const CellRange ri = range_of(dot(p, g->a), radius, g->inv_cell);
  const CellRange rj = range_of(dot(p, g->b), radius, g->inv_cell);
  // 64-bit counters, because a range may end at the highest 32-bit index and stepping past it
  // would overflow.
  for (int64_t i = ri.first; i <= ri.last; ++i)
    for (int64_t j = rj.first; j <= rj.last; ++j) {
      float* h = CableHeightGrid_cell(g, CableHeightGrid_key(int32_t(i), int32_t(j)), 1);
      if (h && height > *h) *h = height;
    }
}

int32_t CableHeightGrid_top(const CableHeightGrid* g, const float p[3], float radius, float* out) {
  if (!g || !g->keys) return 0;
  CableHeightGrid* grid = const_cast<CableHeightGrid*>(g);  // lookups only: create is 0
  const CellRange ri = range_of(dot(p, g->a), radius, g->inv_cell);
  const CellRange rj = range_of(dot(p, g->b), radius, g->inv_cell);
  int32_t found = 0;
  float best = 0.0f;
  for (int64_t i = ri.first; i <= ri.last; ++i)
    for (int64_t j = rj.first; j <= rj.last; ++j) {
      const float* h = CableHeightGrid_cell(grid, CableHeightGrid_key(int32_t(i), int32_t(j)), 0);
      // The flag, not the starting value of best, decides the first hit, so a lone height of -5 is
      // returned as -5.
      if (h && (!found || *h > best)) {
        best = *h;
        found = 1;
      }
    }
  if (found) *out = best;
  return found;
}

}  // namespace brim

// The hashed segment grid of the sway rests and the rest passes through one
// layer group: a reach pass writes next-pass copies, a copy pass publishes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cables/sway/cable_sway.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Builds a hashed grid that lists segments by the cells their padded boxes touch, and spreads rest
// state between points in passes. The build runs grid_body twice over one list, first to count
// cells, then, once the counts have become first slots, to write bucket keys and segment numbers,
// which a sort groups by bucket. Both runs must find the same cell ranges, so positions and radii
// may not change between them. In a rest pass CableSway_reach_body writes only the next-pass
// arrays and tags, and CableSway_copy_state must publish them before the next pass reads.
struct GridJob {
  CableSwayGrid* grid;
  const Curves* curves;
  const uint32_t* seg_start;
  const uint32_t* list;
  float c0, contact;
  uint8_t* level;
  uint32_t* cells;  // count, then first slot
  uint32_t* keys;
  uint32_t* unsorted;  // segment numbers in fill order
  int fill;
};

// Points past the end of the radius array count as 0.01 thick.
float radius_at(const Curves* c, uint64_t i) { return i < c->radius.count ? c->radius.data[i] : 0.01f; }

int32_t clamp_cell(float v) {
  // The negated test sends NaN to the low bound. The limits leave room in 32 bits for the lo + 1
  // taken later.
  if (!(v >= -1e9f)) return -1000000000;
  if (v > 1e9f) return 1000000000;
  return int32_t(v);
}

void grid_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  GridJob* j = static_cast<GridJob*>(ctx);
  const Curves* c = j->curves;
  for (uint64_t i = lo; i < hi; ++i) {
    const uint64_t s = j->seg_start[j->list[i]];
    const float a[3] = {c->positions.x.data[s], c->positions.y.data[s], c->positions.z.data[s]};
    const float b[3] = {c->positions.x.data[s + 1], c->positions.y.data[s + 1], c->positions.z.data[s + 1]};
    int32_t l3[3], h3[3];
    const uint32_t level = CableSway_seg_cells(j->c0, j->contact, a, b, radius_at(c, s), radius_at(c, s + 1), l3, h3);
    if (!j->fill) {
      j->level[i] = uint8_t(level);
      // Each axis spans one or two cells, so the count is between 1 and 8.
      j->cells[i] = uint32_t((h3[0] - l3[0] + 1) * (h3[1] - l3[1] + 1) * (h3[2] - l3[2] + 1));
      continue;
    }
    // In the fill run this is the item's first slot. The slot ranges of different items do not
    // overlap, so workers write without locks.
    uint32_t slot = j->cells[i];
    for (int32_t z = l3[2]; z <= h3[2]; ++z)
      for (int32_t y = l3[1]; y <= h3[1]; ++y)
        for (int32_t x = l3[0]; x <= h3[0]; ++x) {
          j->keys[slot] = CableSway_cell_bucket(x, y, z, level, j->grid->table_mask);
          j->unsorted[slot] = j->list[i];
          ++slot;
        }
  }
}

}  // namespace

uint32_t CableSway_cell_bucket(int32_t x, int32_t y, int32_t z, uint32_t level, uint32_t mask) {
  // The level enters the hash so that equal coordinates on different levels tend to part.
  // Different cells can still share a bucket, so a bucket holds candidates, and a lookup needs the
  // mask of the build.
  const uint64_t k = uint64_t(uint32_t(x)) * 0x9E3779B97F4A7C15ull ^ uint64_t(level) * 0xD6E8FEB86659FD93ull ^
                     uint64_t(uint32_t(y)) * 0xC2B2AE3D27D4EB4Full ^ uint64_t(uint32_t(z)) * 0x165667B19E3779F9ull;
  // High bits are folded down because the mask keeps only low ones.
  return uint32_t(((k >> 29) ^ k) & mask);
}

uint32_t CableSway_seg_cells(float c0, float contact, const float a[3], const float b[3], float ra, float rb,
                             int32_t lo[3], int32_t hi[3]) {
  const float pad = std::max(ra, rb) * contact;
  float mn[3], mx[3], extent = 0.0f;
  for (int k = 0; k < 3; ++k) {
    mn[k] = std::clamp(std::min(a[k], b[k]) - pad, -1e9f, 1e9f);
    mx[k] = std::clamp(std::max(a[k], b[k]) + pad, -1e9f, 1e9f);
    // NaN passes through the clamp unchanged and is replaced here, before it can reach the extent.
    if (!(mn[k] == mn[k])) mn[k] = -1e9f;
    if (!(mx[k] == mx[k])) mx[k] = -1e9f;
    extent = std::max(extent, mx[k] - mn[k]);
  }
  // Takes the finest level whose cell is at least as wide as the box, or the coarsest when none
  // is. With c0 0.5 and extent 3 the cells 0.5, 1 and 2 are too small, so level 3 with cell 4 is
  // used.
  uint32_t level = 23;
  for (uint32_t l = 0; l < kCableSwayLevels; ++l)
    if (c0 * float(1u << l) >= extent) {
      level = l;
      break;
    }
  const float cell = c0 * float(1u << level);
  for (int k = 0; k < 3; ++k) {
    lo[k] = clamp_cell(std::floor(mn[k] / cell));
    // A box no wider than its cell touches at most two per axis. The cap keeps that bound for
    // boxes wider than the coarsest cell, which are then covered only in part.
    hi[k] = std::min(clamp_cell(std::floor(mx[k] / cell)), lo[k] + 1);
    if (hi[k] < lo[k]) hi[k] = lo[k];
  }
  return level;
}

// Capacities are zeroed with the pointers, so a later build allocates afresh.
void CableSway_grid_free(CableSwayGrid* g) {
  Heap_free(g->buckets);
  Heap_free(g->entries);
  *g = CableSwayGrid{};
}

int CableSway_build_grid(CableSwayGrid* g, const Curves* curves, const uint32_t* seg_start, const uint32_t* list,
                         uint64_t count, float c0, float contact) {
  g->c0 = c0;
  // Cleared first and set only at the end, so a build that fails shows no level in use.
  g->level_mask = 0;
  HeapScope heap;
  GridJob j{g, curves, seg_start, list, c0, contact, nullptr, nullptr, nullptr, nullptr, 0};
  j.level = heap.alloc_array<uint8_t>(count + 1);
  j.cells = heap.alloc_array<uint32_t>(count + 1);
  if (!j.level || !j.cells) return 0;
  Parallel_for(0, count, 512, grid_body, &j);
  uint32_t mask = 0;
  uint64_t total = 0;
  for (uint64_t i = 0; i < count; ++i) {
    mask |= 1u << j.level[i];
    const uint32_t n = j.cells[i];
    // Turns counts into first slots: counts 2, 4, 1 become 0, 2, 6 with a total of 7.
    j.cells[i] = uint32_t(total);
    total += n;
  }
  uint64_t size = 1024;
  while (size < total && size < (uint64_t{1} << 30)) size <<= 1;
  g->table_mask = uint32_t(size - 1);
  // Tables are kept between builds and replaced only when too small. Nothing is copied over since
  // the contents are rebuilt, and a failed allocation leaves the old table in place.
  if (g->bucket_capacity < size + 2) {
    uint32_t* b = static_cast<uint32_t*>(Heap_alloc_array(size + 2, 4));
    if (!b) return 0;
    Heap_free(g->buckets);
    g->buckets = b;
    g->bucket_capacity = size + 2;
  }
  if (g->entry_capacity < total + 1) {
    uint32_t* e = static_cast<uint32_t*>(Heap_alloc_array(total + 1, 4));
    if (!e) return 0;
    Heap_free(g->entries);
    g->entries = e;
    g->entry_capacity = total + 1;
  }
  j.keys = heap.alloc_array<uint32_t>(total + 1);
  j.unsorted = heap.alloc_array<uint32_t>(total + 1);
  uint32_t* order = heap.alloc_array<uint32_t>(total + 1);
  if (!j.keys || !j.unsorted || !order) return 0;
  // The fill run needs table_mask and the first slots, so it cannot start earlier.
  j.fill = 1;
  Parallel_for(0, count, 512, grid_body, &j);
  if (!Parallel_sort_by_bucket(j.keys, total, size, 1, g->buckets, order)) return 0;
  g->buckets[size + 1] = uint32_t(total);
  Parallel_for(0, total, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    // A segment appears once for each cell it touches, so a search over several cells can meet it
    // more than once.
    for (uint64_t i = lo; i < hi; ++i) g->entries[i] = j.unsorted[order[i]];
  });
  g->level_mask = total ? mask : 0;
  return 1;
}

void CableSway_reach_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  CableSwayContext* x = static_cast<CableSwayContext*>(ctx);
  for (uint64_t k = lo; k < hi; ++k) {
    const uint32_t b = x->work[k];
    // The current state is copied first, so that publishing can cover the whole work list without
    // asking which points changed.
    x->next_rest[b] = x->rest[b];
    x->next_w[b] = x->rest_w[b];
    x->next_p[b] = x->rest_p[b];
    x->next_v[b] = x->rest_v[b];
    x->tag[b] = 0;
    // Points resting on the ground keep their state. After pass 0 so do points already at rest,
    // while pass 0 may still give those a new support.
    if (x->ground_rest[b] || (x->pass > 0 && x->rest[b])) continue;
    const CableSwaySupport s = CableSway_grid_nearest(x, x->cable[b], b);
    if (!s.found) continue;
    // Compared exactly, so a point whose support brings the same values stays untagged.
    if (!x->rest[b] || x->rest_w[b] != s.weight || x->rest_p[b] != s.phase || x->rest_v[b] != s.value) {
      x->next_rest[b] = 1;
      x->next_w[b] = s.weight;
      x->next_p[b] = s.phase;
      x->next_v[b] = s.value;
      // Pass 0 writes tag 1, since 0 stands for no change.
      x->tag[b] = uint8_t(x->pass + 1);
    }
  }
}

// Must cover the same work list as the reach pass and start after it has finished, as it
// overwrites the state that pass reads.
void CableSway_copy_state(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  CableSwayContext* x = static_cast<CableSwayContext*>(ctx);
  for (uint64_t k = lo; k < hi; ++k) {
    const uint32_t b = x->work[k];
    x->rest[b] = x->next_rest[b];
    x->rest_w[b] = x->next_w[b];
    x->rest_p[b] = x->next_p[b];
    x->rest_v[b] = x->next_v[b];
  }
}

}  // namespace brim

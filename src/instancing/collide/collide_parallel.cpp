// The parallel collision search: a grid sized by the typical instance,
// binned by a parallel counting sort, bounded lists of overlapping
// predecessors built per chunk on the pool, the few large instances in a
// grid of their own, and one ordered pass that settles the greedy rule.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "instancing/collide/instancing_collide.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Fixed chunking of the set-wide statistics, so that the double sum is the
// same on any worker count.
constexpr uint64_t kStatsChunk = 65536;
// Most samples the typical size looks at, and its percentile.
constexpr uint64_t kTypicalSamples = 4096;
constexpr uint64_t kTypicalMinCount = 64;
constexpr float kLargeFactor = 3.0f;

struct ScaleStats {
  double sum;     // of the mean scales
  float largest;  // mean scale
  float axis[3];  // largest absolute scale per axis
};

struct SmallStats {
  float axis[3];  // largest absolute scale per axis among the small instances
  uint64_t large;
};

// Both grids' storage goes back however the search ends.
struct GridPair {
  InstanceGrid g1{}, g2{};
  ~GridPair() {
    Instancing_grid_free(&g1);
    Instancing_grid_free(&g2);
  }
};

// The chunk buffers handed out by the workers.
struct ChunkBuffers {
  uint32_t** buffers = nullptr;
  uint64_t count = 0;
  ~ChunkBuffers() {
    for (uint64_t c = 0; buffers && c < count; ++c) Heap_free(buffers[c]);
  }
};

float Abs(float v) { return std::fabs(v); }

// One binned instance as the hit search reads it: position, then the mean
// scale (spheres) or the absolute scales (boxes).
struct Binned {
  float x, y, z;
  float size[3];
  uint32_t index;
};

}  // namespace

int Float_compare_ascending(const void* a, const void* b) {
  const float x = *static_cast<const float*>(a), y = *static_cast<const float*>(b);
  return (x > y) - (x < y);
}

float Instancing_typical_size(const float* sx, const float* sy, const float* sz, uint64_t n, float largest,
                              float average) {
  if (n < kTypicalMinCount || !(static_cast<double>(largest) > 3.0 * static_cast<double>(average))) return largest;
  const uint64_t s = n < kTypicalSamples ? n : kTypicalSamples;
  float samples[kTypicalSamples];
  const CollisionShape shape{sx, sy, sz, 0, {0, 0, 0}, 0};
  for (uint64_t k = 0; k < s; ++k) samples[k] = Collision_mean_scale(shape, k * n / s);
  std::qsort(samples, s, sizeof(float), Float_compare_ascending);
  const float p = samples[(s - 1) * 99 / 100];
  return (p > 0 && largest > kLargeFactor * p) ? p : largest;
}

int Instancing_collision_broad_phase(const Instancing* inst, const InstanceGrid* grid, const uint8_t* large,
                                     uint32_t** cell_starts, uint32_t** list) {
  *cell_starts = nullptr;
  *list = nullptr;
  const uint64_t n = inst->points.count;
  const uint64_t cells = grid->cell_total;
  const VectorArray* pos = &inst->points.positions;
  HeapScope scope;
  uint32_t* cell_of = scope.alloc_array<uint32_t>(n);
  // Counts sit one entry up, so that after the scan and the claiming
  // below every entry has moved down to its cell's start.
  uint32_t* table = scope.calloc_array<uint32_t>(cells + 3);
  uint32_t* out = scope.alloc_array<uint32_t>(n);
  if (!cell_of || !table || !out) return 0;
  Parallel_for(0, n, kCollisionBinGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const uint32_t c = large[i] ? 0u
                                  : static_cast<uint32_t>(Instancing_grid_cell_of(grid, pos->x.data[i], pos->y.data[i],
                                                                                  pos->z.data[i]));
      cell_of[i] = c;
      std::atomic_ref<uint32_t>(table[c + 2]).fetch_add(1, std::memory_order_relaxed);
    }
  });
  // table[2 + c] becomes the start of cell c, table[2 + cells] = n.
  Parallel_exclusive_scan(table + 2, cells + 1, kCollisionScanBlock);
  Parallel_for(0, n, kCollisionBinGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const uint32_t slot = std::atomic_ref<uint32_t>(table[cell_of[i] + 2]).fetch_add(1, std::memory_order_relaxed);
      out[slot] = static_cast<uint32_t>(i);
    }
  });
  // Every claimed entry now holds the start of the next cell: one step down
  // gives start[c] at table[c] (table[1] stayed 0).
  std::memmove(table, table + 1, (cells + 1) * sizeof(uint32_t));
  table[cells] = static_cast<uint32_t>(n);
  *cell_starts = scope.keep(table);
  *list = scope.keep(out);
  return 1;
}

int Instancing_find_collisions_parallel(const Instancing* inst, const CollisionShape& shape, BitArray* colliding) {
  if (!inst || !colliding) return 0;
  const uint64_t n = inst->points.count;
  if (n > kInstanceGridMaxPoints) return 0;
  if (n == 0) return 1;
  const VectorArray* pos = &inst->points.positions;
  const float* sc[3] = {shape.sx, shape.sy, shape.sz};
  const float d = shape.diameter;

  ScaleStats zero{0.0, 0.0f, {0, 0, 0}};
  const ScaleStats st = Parallel_reduce_ordered(
      0, n, kStatsChunk, zero,
      [&](uint64_t lo, uint64_t hi) {
        ScaleStats s{0.0, 0.0f, {0, 0, 0}};
        for (uint64_t i = lo; i < hi; ++i) {
          const float m = Collision_mean_scale(shape, i);
          s.sum += m;
          s.largest = m > s.largest ? m : s.largest;
          for (int k = 0; k < 3; ++k) s.axis[k] = Abs(sc[k][i]) > s.axis[k] ? Abs(sc[k][i]) : s.axis[k];
        }
        return s;
      },
      [](ScaleStats a, const ScaleStats& b) {
        a.sum += b.sum;
        a.largest = b.largest > a.largest ? b.largest : a.largest;
        for (int k = 0; k < 3; ++k) a.axis[k] = b.axis[k] > a.axis[k] ? b.axis[k] : a.axis[k];
        return a;
      });
  const float F = st.largest;
  const float Q = Instancing_typical_size(shape.sx, shape.sy, shape.sz, n, F, static_cast<float>(st.sum / n));

  HeapScope scope;
  uint8_t* large = scope.calloc_array<uint8_t>(n);
  if (!large) return 0;
  SmallStats small{{st.axis[0], st.axis[1], st.axis[2]}, 0};
  if (F > Q) {
    small = Parallel_reduce_ordered(
        0, n, kStatsChunk, SmallStats{{0, 0, 0}, 0},
        [&](uint64_t lo, uint64_t hi) {
          SmallStats s{{0, 0, 0}, 0};
          for (uint64_t i = lo; i < hi; ++i) {
            if (Collision_mean_scale(shape, i) > Q) {
              large[i] = 1;
              ++s.large;
              continue;
            }
            for (int k = 0; k < 3; ++k) s.axis[k] = Abs(sc[k][i]) > s.axis[k] ? Abs(sc[k][i]) : s.axis[k];
          }
          return s;
        },
        [](SmallStats a, const SmallStats& b) {
          for (int k = 0; k < 3; ++k) a.axis[k] = b.axis[k] > a.axis[k] ? b.axis[k] : a.axis[k];
          a.large += b.large;
          return a;
        });
  }
  const bool any_large = small.large > 0;
  const float* L = small.axis;

  GridPair grids;
  float cell1[3], span1[3];
  for (int k = 0; k < 3; ++k) {
    const float e = std::fabs(shape.extents[k]);
    cell1[k] = shape.box ? e * (L[k] > 0 ? L[k] : 1.0f) : (Q > 0 ? Q : 1.0f) * d;
    span1[k] = shape.box ? e * L[k] : Q * d;
  }
  InstanceGrid& g1 = grids.g1;
  if (!Instancing_grid_init(&g1, pos, cell1, 0)) return 0;
  int32_t reach1[3];
  for (int k = 0; k < 3; ++k) reach1[k] = Instancing_cell_reach(span1[k], g1.inverse_cell[k], g1.cells[k]);

  const uint64_t chunks = Parallel_chunk_count(n, kCollisionChunk);
  uint32_t* hit_count = scope.calloc_array<uint32_t>(n);
  uint8_t* kept = scope.calloc_array<uint8_t>(n);
  ChunkBuffers bufs;
  bufs.buffers = scope.calloc_array<uint32_t*>(chunks);
  bufs.count = bufs.buffers ? chunks : 0;
  if (!hit_count || !kept || !bufs.buffers) return 0;
  uint32_t* starts = nullptr;
  uint32_t* list = nullptr;
  if (!Instancing_collision_broad_phase(inst, &g1, large, &starts, &list)) return 0;
  struct BinnedLists {
    uint32_t* a;
    uint32_t* b;
    ~BinnedLists() {
      Heap_free(a);
      Heap_free(b);
    }
  } binned{starts, list};

  // The binned instances' positions and sizes copied out in list order, so
  // that a search walks memory in step instead of jumping through the set.
  Binned* packed = scope.alloc_array<Binned>(n);
  if (!packed) return 0;
  Parallel_for(0, n, kCollisionBinGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t s = lo; s < hi; ++s) {
      const uint32_t j = list[s];
      Binned& b = packed[s];
      b.x = pos->x.data[j];
      b.y = pos->y.data[j];
      b.z = pos->z.data[j];
      b.index = j;
      if (shape.box) {
        for (int k = 0; k < 3; ++k) b.size[k] = Abs(sc[k][j]);
      } else {
        b.size[0] = Collision_mean_scale(shape, j);
        b.size[1] = b.size[2] = 0;
      }
    }
  });

  // Several workers may report a failed buffer at once.
  std::atomic<uint32_t> failed{0};
  Parallel_for(0, chunks, 1, [&](uint32_t, uint64_t clo, uint64_t chi) {
    for (uint64_t c = clo; c < chi; ++c) {
      const uint64_t lo = c * kCollisionChunk, hi = n - lo < kCollisionChunk ? n : lo + kCollisionChunk;
      uint32_t* buf = static_cast<uint32_t*>(Heap_alloc_array((hi - lo + 1) * kCollisionMaxHits, sizeof(uint32_t)));
      if (!buf) {
        failed.store(1, std::memory_order_relaxed);
        return;
      }
      bufs.buffers[c] = buf;
      for (uint64_t i = lo; i < hi; ++i) {
        if (large[i]) continue;
        uint32_t* mine = buf + (i - lo) * kCollisionMaxHits;
        uint32_t found = 0;
        bool overflow = false;
        int32_t a[3], b[3];
        const float p[3] = {pos->x.data[i], pos->y.data[i], pos->z.data[i]};
        float own[3];
        if (shape.box) {
          for (int k = 0; k < 3; ++k) own[k] = Abs(sc[k][i]);
        } else {
          own[0] = Collision_mean_scale(shape, i);
        }
        for (int k = 0; k < 3; ++k) Instancing_grid_span(&g1, k, Instancing_grid_coord(&g1, k, p[k]), reach1[k], &a[k], &b[k]);
        for (int32_t z = a[2]; z <= b[2] && !overflow; ++z)
          for (int32_t y = a[1]; y <= b[1] && !overflow; ++y) {
            // Cell 0, where the large instances are binned, is never in a
            // search box.
            const uint64_t row = Instancing_grid_cell_index(&g1, 0, y, z);
            const uint32_t end = starts[row + static_cast<uint64_t>(b[0]) + 1];
            for (uint32_t s = starts[row + static_cast<uint64_t>(a[0])]; s < end; ++s) {
              const Binned& o = packed[s];
              if (o.index >= i) continue;
              // The same expressions as Collision_overlap, so both paths
              // round alike.
              const float dx = p[0] - o.x, dy = p[1] - o.y, dz = p[2] - o.z;
              bool hit;
              if (shape.box) {
                const float dk[3] = {dx, dy, dz};
                hit = true;
                for (int k = 0; k < 3 && hit; ++k) {
                  const float w = (own[k] + o.size[k]) * 0.5f * shape.extents[k];
                  hit = -w <= dk[k] && dk[k] <= w;
                }
              } else {
                const float r = (own[0] + o.size[0]) * 0.5f * d;
                hit = r * r >= dx * dx + dy * dy + dz * dz;
              }
              if (!hit) continue;
              if (found == kCollisionMaxHits) {
                overflow = true;
                break;
              }
              mine[found++] = o.index;
            }
          }
        hit_count[i] = found | (overflow ? kCollisionOverflow : 0u);
      }
    }
  });
  if (failed.load(std::memory_order_relaxed)) return 0;

  bool any_overflow = false;
  for (uint64_t i = 0; i < n && !any_overflow; ++i) any_overflow = (hit_count[i] & kCollisionOverflow) != 0;
  const bool file_small = any_overflow || any_large;
  if (file_small && !Instancing_grid_allocate(&g1)) return 0;
  InstanceGrid& g2 = grids.g2;
  int32_t reach2[3] = {0, 0, 0};
  if (any_large) {
    float cell2[3], span2[3];
    for (int k = 0; k < 3; ++k) {
      const float e = std::fabs(shape.extents[k]);
      const float G = st.axis[k];
      cell2[k] = shape.box ? e * (G > 0 ? G : 1.0f) : F * d;
      span2[k] = shape.box ? e * G : F * d;
    }
    if (!Instancing_grid_init(&g2, pos, cell2, 1)) return 0;
    for (int k = 0; k < 3; ++k) reach2[k] = Instancing_cell_reach(span2[k], g2.inverse_cell[k], g2.cells[k]);
  }

  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t c = i / kCollisionChunk;
    const uint32_t* mine = bufs.buffers[c] + (i - c * kCollisionChunk) * kCollisionMaxHits;
    const uint32_t count = hit_count[i] & ~kCollisionOverflow;
    bool hit = false;
    for (uint32_t h = 0; h < count && !hit; ++h) hit = kept[mine[h]] != 0;
    const bool overflowed = (hit_count[i] & kCollisionOverflow) != 0;
    if (!hit && (large[i] || overflowed)) {
      int32_t r[3] = {reach1[0], reach1[1], reach1[2]};
      if (large[i]) {
        const float m = Collision_mean_scale(shape, i);
        for (int k = 0; k < 3; ++k) {
          const float span = shape.box ? std::fabs(shape.extents[k]) * (Abs(sc[k][i]) + L[k]) * 0.5f : (m + Q) * 0.5f * d;
          r[k] = Instancing_cell_reach(span, g1.inverse_cell[k], g1.cells[k]);
        }
      }
      hit = Instancing_collides_in_grid(&g1, pos, shape, i, r) != 0;
    }
    if (!hit && any_large) hit = Instancing_collides_in_grid(&g2, pos, shape, i, reach2) != 0;
    if (hit) {
      BitArray_set(colliding, i, 1);
      continue;
    }
    kept[i] = 1;
    if (large[i])
      Instancing_grid_insert(&g2, Instancing_grid_cell_of(&g2, pos->x.data[i], pos->y.data[i], pos->z.data[i]),
                             static_cast<uint32_t>(i));
    else if (file_small)
      Instancing_grid_insert(&g1, Instancing_grid_cell_of(&g1, pos->x.data[i], pos->y.data[i], pos->z.data[i]),
                             static_cast<uint32_t>(i));
  }
  return 1;
}

}  // namespace brim

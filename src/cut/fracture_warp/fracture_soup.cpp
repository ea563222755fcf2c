// Shell soup helpers: edge numbering with the watertight and orientation
// test, signed volume, warped points and the point-id map.
#include <cstring>

#include "cut/fracture_warp/fracture_warp.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
constexpr uint32_t kSerialWarpPoints = 2048;
constexpr uint64_t kWarpGrain = 512;
constexpr uint64_t kMinMapCapacity = 64;
// Marks a free slot, so a key with all 64 bits set cannot be stored in the map.
constexpr uint64_t kEmptyKey = ~uint64_t{0};
constexpr uint32_t kNoValue = 0xFFFFFFFFu;
}  // namespace

// Half-edge h runs from corner h to the next corner of its triangle. Half-edges are
// counting-sorted by lower end, then insertion-sorted by higher end within each bucket, so those
// of one edge end up adjacent and each run becomes one numbered edge. A soup without triangles
// gives zero edges and sets both flags.
int FractureShell_build_edges(FractureShell* s, int32_t* watertight, int32_t* oriented) {
  *watertight = 0;
  *oriented = 0;
  const uint64_t half = 3ull * s->triangle_count;
  const uint32_t np = s->point_count;
  HeapScope scope;
  uint32_t* start = static_cast<uint32_t*>(scope.alloc(sizeof(uint32_t) * (uint64_t{np} + 1)));
  uint32_t* bucket = static_cast<uint32_t*>(scope.alloc(sizeof(uint32_t) * (half ? half : 1)));
  uint32_t* fill = static_cast<uint32_t*>(scope.alloc(sizeof(uint32_t) * (uint64_t{np} + 1)));
  // These two arrays pass to the shell on success, so they come from the plain heap and not from
  // the scope. On failure they are released here and the shell keeps its old edges.
  uint32_t* ends = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * 2 * (half ? half : 1)));
  uint32_t* corner_edges = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * (half ? half : 1)));
  if (!start || !bucket || !fill || !ends || !corner_edges) {
    Heap_free(ends);
    Heap_free(corner_edges);
    return 0;
  }
  const uint32_t* c = s->corners;
  auto lower = [&](uint64_t h) {
    // The next corner wraps inside the triangle: for h = 5 this is 5 - 2 + 0 = 3, the first corner
    // of triangle 1.
    const uint32_t a = c[h], b = c[h - h % 3 + (h % 3 + 1) % 3];
    return a < b ? a : b;
  };
  auto higher = [&](uint64_t h) {
    const uint32_t a = c[h], b = c[h - h % 3 + (h % 3 + 1) % 3];
    return a < b ? b : a;
  };
  std::memset(start, 0, sizeof(uint32_t) * (uint64_t{np} + 1));
  // Counts go one slot up, so that the running sum turns start[p] into the first bucket position
  // of point p and start[p + 1] into its end.
  for (uint64_t h = 0; h < half; ++h) ++start[lower(h) + 1];
  for (uint32_t p = 0; p < np; ++p) start[p + 1] += start[p];
  // The fill loop advances this copy, because start is needed unchanged for the sort below.
  std::memcpy(fill, start, sizeof(uint32_t) * (uint64_t{np} + 1));
  for (uint64_t h = 0; h < half; ++h) bucket[fill[lower(h)]++] = static_cast<uint32_t>(h);
  for (uint32_t p = 0; p < np; ++p) {
    uint32_t* b = bucket + start[p];
    const uint32_t n = start[p + 1] - start[p];
    for (uint32_t i = 1; i < n; ++i)
      for (uint32_t j = i; j > 0; --j) {
        const uint32_t hj = higher(b[j]), hk = higher(b[j - 1]);
        // Equal higher ends fall back to the half-edge index, which makes the order, and so the
        // edge numbering, depend on nothing but the corners.
        if (hk < hj || (hk == hj && b[j - 1] < b[j])) break;
        std::swap(b[j - 1], b[j]);
      }
  }
  bool all_two = true, all_cancel = true;
  uint32_t edges = 0;
  for (uint64_t i = 0; i < half;) {
    const uint32_t h0 = bucket[i];
    const uint32_t lo = lower(h0), hi = higher(h0);
    uint64_t j = i;
    int balance = 0;
    while (j < half && lower(bucket[j]) == lo && higher(bucket[j]) == hi) {
      const uint32_t h = bucket[j];
      // Counts +1 for a half-edge running from the lower to the higher point and -1 for the
      // reverse. Two triangles using edge 4-9 as 4 to 9 and 9 to 4 sum to 0; two running the same
      // way give 2 or -2.
      balance += c[h] == lo ? 1 : -1;
      corner_edges[h] = edges;
      ++j;
    }
    ends[2 * edges] = lo;
    ends[2 * edges + 1] = hi;
    if (j - i != 2) all_two = false;
    // Tested apart from the count: four half-edges, two each way, clear watertight but leave
    // oriented set.
    if (balance != 0) all_cancel = false;
    ++edges;
    i = j;
  }
  // The old arrays are released once the new ones are complete.
  Heap_free(s->edge_ends);
  Heap_free(s->corner_edges);
  s->edge_ends = ends;
  s->corner_edges = corner_edges;
  s->edge_count = edges;
  s->edges_stale = 0;
  *watertight = all_two;
  *oriented = all_cancel;
  return 1;
}

// Sums the signed tetrahedra between the origin and each triangle, p0 . (p1 x p2) / 6. The result
// is positive when a closed soup winds counter-clockwise seen from outside; for an open soup it
// depends on where the origin lies.
double FractureShell_signed_volume(const FractureShell* s) {
  double v = 0;
  for (uint64_t t = 0; t < s->triangle_count; ++t) {
    const float* p0 = s->points + 3 * uint64_t{s->corners[3 * t]};
    const float* p1 = s->points + 3 * uint64_t{s->corners[3 * t + 1]};
    const float* p2 = s->points + 3 * uint64_t{s->corners[3 * t + 2]};
    const double cx = double{p1[1]} * p2[2] - double{p1[2]} * p2[1];
    const double cy = double{p1[2]} * p2[0] - double{p1[0]} * p2[2];
    const double cz = double{p1[0]} * p2[1] - double{p1[1]} * p2[0];
    v += p0[0] * cx + p0[1] * cy + p0[2] * cz;
  }
  return v / 6.0;
}

// Reads points and writes the same indices of warped, so disjoint ranges can run at the same time.
// The displacement is added before the metric is applied, and FractureNoiseWarp_unwarp undoes them
// in the opposite order.
void FractureShell_warp_points_range(FractureShell* s, uint64_t lo, uint64_t hi) {
  const FractureNoiseWarp* w = &s->warp;
  for (uint64_t i = lo; i < hi; ++i) {
    double p[3] = {s->points[3 * i], s->points[3 * i + 1], s->points[3 * i + 2]};
    if (w->active) {
      double d[3];
      FractureNoiseWarp_eval(d, w, p[0], p[1], p[2], nullptr);
      for (int k = 0; k < 3; ++k) p[k] += d[k];
    }
    double* o = s->warped + 3 * i;
    if (w->metric_identity) {
      o[0] = p[0], o[1] = p[1], o[2] = p[2];
    } else {
      const double* m = w->metric;
      o[0] = m[0] * p[0] + m[1] * p[1] + m[2] * p[2];
      o[1] = m[3] * p[0] + m[4] * p[1] + m[5] * p[2];
      o[2] = m[6] * p[0] + m[7] * p[1] + m[8] * p[2];
    }
  }
}

int FractureShell_warp_points(FractureShell* s, uint32_t first) {
  double* grown = static_cast<double*>(Heap_realloc(s->warped, sizeof(double) * 3 * (uint64_t{s->point_count} + 1)));
  if (!grown) return 0;
  // Stored before anything else, since the old block may have moved. Positions below first survive
  // the reallocation and are not recomputed.
  s->warped = grown;
  if (first >= s->point_count) return 1;
  if (s->point_count - first < kSerialWarpPoints) {
    FractureShell_warp_points_range(s, first, s->point_count);
    return 1;
  }
  Parallel_for(first, s->point_count, kWarpGrain,
               [s](uint32_t, uint64_t lo, uint64_t hi) { FractureShell_warp_points_range(s, lo, hi); });
  return 1;
}

// Picks a power of two of at least 2n slots, so that a mask can replace the modulo: n = 100 gives
// 256.
int PointIdMap_init(PointIdMap* m, uint64_t n) {
  uint64_t cap = kMinMapCapacity;
  while (cap < 2 * n) cap *= 2;
  m->keys = static_cast<uint64_t*>(Heap_alloc_array(cap, sizeof(uint64_t)));
  m->values = static_cast<uint32_t*>(Heap_alloc_array(cap, sizeof(uint32_t)));
  if (!m->keys || !m->values) {
    PointIdMap_free(m);
    return 0;
  }
  for (uint64_t i = 0; i < cap; ++i) m->keys[i] = kEmptyKey;
  m->capacity = cap;
  m->count = 0;
  return 1;
}

void PointIdMap_free(PointIdMap* m) {
  Heap_free(m->keys);
  Heap_free(m->values);
  std::memset(m, 0, sizeof *m);
}

uint32_t* PointIdMap_find_or_insert(PointIdMap* m, uint64_t key, int32_t* inserted) {
  // Keeps the table at most half full. With 64 slots, the call made at 32 entries grows it to 128.
  // The test precedes the lookup, so even finding a present key can grow the map and invalidate
  // value pointers handed out earlier.
  if (m->capacity < 2 * m->count + 2) {
    PointIdMap grown;
    if (!PointIdMap_init(&grown, m->capacity)) return nullptr;
    for (uint64_t i = 0; i < m->capacity; ++i) {
      if (m->keys[i] == kEmptyKey) continue;
      // The mask has changed, so every key is placed afresh. Stored keys are distinct and need no
      // equality test here.
      uint64_t slot = Hash_fmix64(m->keys[i]) & (grown.capacity - 1);
      while (grown.keys[slot] != kEmptyKey) slot = (slot + 1) & (grown.capacity - 1);
      grown.keys[slot] = m->keys[i];
      grown.values[slot] = m->values[i];
      ++grown.count;
    }
    PointIdMap_free(m);
    *m = grown;
  }
  uint64_t slot = Hash_fmix64(key) & (m->capacity - 1);
  // Linear probing ends because the load limit above guarantees free slots.
  while (m->keys[slot] != kEmptyKey) {
    if (m->keys[slot] == key) {
      *inserted = 0;
      return &m->values[slot];
    }
    slot = (slot + 1) & (m->capacity - 1);
  }
  m->keys[slot] = key;
  m->values[slot] = kNoValue;
  ++m->count;
  *inserted = 1;
  return &m->values[slot];
}

}  // namespace brim

// Rings straight from the faces: every corner of a point offers the points
// before and after it in its face, keyed by a corner id so the ring comes out
// in a fixed order whatever the schedule.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "geometry/topology/edge_topology.h"
#include "meshops/vertex_rings/vertex_rings.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Builds the rings by running one kernel, RingOf, in two passes over the points. The first pass
// stores ring sizes in the offsets array, a scan turns them into start positions, and the second
// writes the neighbours there. The second pass relies on the sizes the first one counted, so mesh
// and mask must not change in between. Workers share the job and the point-to-corner lists
// read-only, while candidates are private to each chunk. The caller's outputs stay null until both
// passes have succeeded.
constexpr uint64_t kPointGrain = 2048;
constexpr uint64_t kFaceGrain = 4096;
constexpr uint32_t kStackCandidates = 64;
constexpr uint32_t kLinearDedupCorners = 16;
constexpr uint32_t kInsertionSortMax = 32;

struct Candidate {
  uint64_t key;
  uint32_t point;
};

int CompareKey(const void* a, const void* b) {
  const uint64_t x = static_cast<const Candidate*>(a)->key, y = static_cast<const Candidate*>(b)->key;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Where each corner's face starts and how many corners it has.
struct FaceShape {
  uint32_t fixed;  // 3 or 4 for packed faces, else 0
  const uint32_t* offsets;
  const uint32_t* corner_face;  // general faces only
};

struct RingJob {
  const VertexCorners* vc;
  const uint32_t* corner_points;
  const uint8_t* mask;
  FaceShape shape;
  bool hashed;  // large meshes: edge hash in the upper half of the keys
  uint32_t capacity;
};

// The ring of v in key order into `out` (room for job.capacity); returns
// its length, a self-neighbour counted twice.
uint32_t RingOf(const RingJob& job, uint32_t v, Candidate* cand) {
  const uint32_t first = job.vc->offsets[v], last = job.vc->offsets[v + 1];
  const uint32_t corners = last - first;
  uint32_t n = 0;
  auto offer = [&](uint32_t point, uint64_t key) {
    // With few corners, a linear search keeps each point once as it arrives. Beyond the limit
    // repeats pile up and the sort below removes them. Both ways keep the smallest key.
    if (corners <= kLinearDedupCorners) {
      for (uint32_t i = 0; i < n; ++i) {
        if (cand[i].point == point) {
          if (key < cand[i].key) cand[i].key = key;
          return;
        }
      }
    }
    cand[n++] = Candidate{key, point};
  };
  for (uint32_t i = first; i < last; ++i) {
    const uint32_t k = job.vc->corners[i];
    uint32_t s, m;
    if (job.shape.fixed) {
      m = job.shape.fixed;
      // Packed faces need no lookup table: with m = 4, corner 10 gives 10 - 2 = 8, the first
      // corner of its face.
      s = k - k % m;
    } else {
      const uint32_t f = job.shape.corner_face[k];
      s = job.shape.offsets[f];
      m = job.shape.offsets[f + 1] - s;
    }
    if (m <= 1) continue;
    const uint32_t next = s + (k - s + 1) % m;
    // At the face's first corner k - s - 1 wraps around, and adding m brings it back: with m = 3
    // the offset becomes 2, the last corner.
    const uint32_t prev = s + (k - s - 1 + m) % m;
    // The key is the corner an edge leaves from. In a triangle with corners 6, 7 and 8, corner 6
    // offers corner 7's point under key 6 and corner 8's point under key 8, so both ends of an
    // edge give it the same key.
    offer(job.corner_points[next], k);
    offer(job.corner_points[prev], prev);
  }
  if (corners > kLinearDedupCorners && n >= 2) {
    // Sorting by point and then key puts the smallest key first in each run of equal points, and
    // that is the entry the loop keeps.
    std::sort(cand, cand + n, [](const Candidate& a, const Candidate& b) {
      return a.point != b.point ? a.point < b.point : a.key < b.key;
    });
    uint32_t kept = 1;
    for (uint32_t i = 1; i < n; ++i) {
      if (cand[i].point != cand[kept - 1].point) cand[kept++] = cand[i];
    }
    n = kept;
  }
  if (job.hashed) {
    for (uint32_t i = 0; i < n; ++i) {
      // The shift leaves 10 hash bits, so buckets run from 0 to 1023, and the corner id in the
      // lower half decides the order within a bucket.
      const uint64_t high = EdgeTopology_fmix64(EdgeTopology_key(v, cand[i].point)) >> 54;
      cand[i].key = (high << 32) | (cand[i].key & 0xFFFFFFFFull);
    }
  }
  // No two keys are equal by now, as a corner names one edge and v has one point across it. An
  // unstable qsort therefore still gives a fixed order.
  if (n > kInsertionSortMax) {
    std::qsort(cand, n, sizeof(Candidate), CompareKey);
  } else {
    for (uint32_t i = 1; i < n; ++i) {
      const Candidate c = cand[i];
      uint32_t j = i;
      for (; j > 0 && cand[j - 1].key > c.key; --j) cand[j] = cand[j - 1];
      cand[j] = c;
    }
  }
  return n;
}

}  // namespace

int MeshOps_vertex_rings_direct(const Geometry* g, const uint8_t* mask, uint32_t** offsets_out, uint32_t** items_out,
                                VertexCorners** adjacency) {
  if (offsets_out) *offsets_out = nullptr;
  if (items_out) *items_out = nullptr;
  if (adjacency) *adjacency = nullptr;
  if (!g || !offsets_out || !items_out) return 0;
  const uint64_t points = Geometry_point_count(g);
  const uint64_t faces = Geometry_face_count(g);
  const uint64_t corners = Geometry_corner_count(g);
  if (points == 0 || faces == 0 || points >= 0xFFFFFFFFull) return 0;

  HeapScope scope;
  auto* vc = scope.calloc_array<VertexCorners>(1);
  if (!vc) return 0;
  if (!MeshOps_vertex_corners_build(g, vc)) return 0;
  // Declared after the scope, so it is destroyed first and clears the lists while the struct
  // holding them is still allocated.
  struct VcGuard {
    VertexCorners* vc;
    ~VcGuard() { MeshOps_vertex_corners_clear(vc); }
  } guard{vc};
  if (vc->error) return 0;

  RingJob job{};
  job.vc = vc;
  job.corner_points = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  job.mask = mask;
  job.hashed = corners >= 65536 && corners <= 0x7FFFFFFFull;
  job.shape.fixed = MeshOps_implicit_face_size(g);
  if (!job.shape.fixed) {
    const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
    if (off[0] != 0 || off[faces] != corners) return 0;
    auto* corner_face = scope.alloc_array<uint32_t>(corners);
    if (!corner_face) return 0;
    std::atomic<uint32_t> broken{0};
    Parallel_for_from(kMeshOpsSerialBelow, 0, faces, kFaceGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t f = lo; f < hi; ++f) {
        const uint32_t a = off[f], b = off[f + 1];
        // A broken range is skipped before it can index past corner_face. If none is broken, the
        // ranges run from 0 to corners without gaps, so every entry gets written.
        if (b < a || b > corners) {
          broken.store(1, std::memory_order_relaxed);
          continue;
        }
        for (uint32_t c = a; c < b; ++c) corner_face[c] = static_cast<uint32_t>(f);
      }
    });
    if (broken.load()) return 0;
    job.shape.offsets = off;
    job.shape.corner_face = corner_face;
  }

  uint32_t most = 0;
  for (uint64_t v = 0; v < points; ++v) most = std::max(most, vc->offsets[v + 1] - vc->offsets[v]);
  // Each corner offers at most two points.
  job.capacity = 2 * most;

  auto* offsets = scope.alloc_array<uint32_t>(points + 1);
  if (!offsets) return 0;
  std::atomic<uint32_t> failed{0};
  // Both passes run the same per-point kernel; the second also writes.
  auto pass = [&](uint32_t* items) {
    Parallel_for(0, points, kPointGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      Candidate stack[kStackCandidates];
      Candidate* cand = stack;
      // The point with the most corners decides for every chunk: 32 corners need 64 candidates and
      // fit the stack, 33 need 66 and go to the heap.
      if (job.capacity > kStackCandidates) {
        cand = static_cast<Candidate*>(Heap_alloc_array(job.capacity, sizeof(Candidate)));
        if (!cand) {
          failed.store(1, std::memory_order_relaxed);
          return;
        }
      }
      for (uint64_t v = lo; v < hi; ++v) {
        if (mask && !mask[v]) {
          if (!items) offsets[v] = 0;
          continue;
        }
        const uint32_t n = RingOf(job, static_cast<uint32_t>(v), cand);
        uint32_t size = n;
        // RingOf holds v at most once in its own ring; the second slot is added here and filled in
        // the writing pass, and the two must agree.
        for (uint32_t i = 0; i < n; ++i) size += cand[i].point == v;
        if (!items) {
          offsets[v] = size;
          continue;
        }
        uint32_t* out = items + offsets[v];
        for (uint32_t i = 0; i < n; ++i) {
          *out++ = cand[i].point;
          if (cand[i].point == v) *out++ = cand[i].point;
        }
      }
      if (cand != stack) Heap_free(cand);
    });
  };
  pass(nullptr);
  if (failed.load()) return 0;
  // Summed in 64 bits before the scan, whose 32-bit offsets could not show an overflow.
  const uint64_t total = Parallel_reduce_ordered(
      0, points, 0, uint64_t{0},
      [&](uint64_t lo, uint64_t hi) {
        uint64_t s = 0;
        for (uint64_t v = lo; v < hi; ++v) s += offsets[v];
        return s;
      },
      [](uint64_t a, uint64_t b) { return a + b; });
  if (total > 0xFFFFFFFFull) return 0;
  // The extra zero lets the scan leave the total in the last entry: sizes 3, 2, 4, 0 become 0, 3,
  // 5, 9.
  offsets[points] = 0;
  Parallel_exclusive_scan(offsets, points + 1, 0);
  auto* items = scope.alloc_array<uint32_t>(total ? total : 1);
  if (!items) return 0;
  pass(items);
  if (failed.load()) return 0;

  *offsets_out = scope.keep(offsets);
  *items_out = scope.keep(items);
  if (adjacency) {
    // The guard must let go of the lists, or it would clear them on return although the caller now
    // owns them.
    guard.vc = nullptr;
    *adjacency = scope.keep(vc);
  }
  return 1;
}

}  // namespace brim

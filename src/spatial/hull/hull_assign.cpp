// Which face each point lies outside of. A pass appends a new outside set
// for every listed face to the shared buffer, leaving the old sets as
// garbage until a compaction; the sets keep the order of the point list.
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/hull/hull_internal.h"

namespace brim {

namespace {
constexpr uint64_t kChunk = 4096;
constexpr uint64_t kParallelFrom = 16384;

struct FacePlane {
  double n[3];
  double offset;
};

// The planes of the listed faces (room for one at least); null when they
// cannot be had.
FacePlane* PlanesOf(HeapScope* scratch, const HullBuilder* b, const uint32_t* faces, uint32_t face_count) {
  FacePlane* planes = scratch->alloc_array<FacePlane>(face_count ? face_count : 1);
  if (!planes) return nullptr;
  for (uint32_t f = 0; f < face_count; ++f) {
    const HullFace& face = b->faces[faces[f]];
    planes[f] = FacePlane{{face.normal[0], face.normal[1], face.normal[2]}, face.offset};
  }
  return planes;
}

// Point i of the list, or input point i without one.
inline HullPoint PointAt(const HullBuilder* b, const HullPoint* list, uint64_t i) {
  return list ? list[i] : HullPoint{b->px[i], b->py[i], b->pz[i], static_cast<uint32_t>(i)};
}

// Slot of the face with the largest distance beyond eps (first on ties), or
// kHullNone; ball culling first.
inline uint32_t Classify(const HullBuilder* b, const FacePlane* planes, uint32_t face_count, const HullPoint& p,
                         double* distance) {
  const double x = static_cast<double>(p.x) - b->centre[0];
  const double y = static_cast<double>(p.y) - b->centre[1];
  const double z = static_cast<double>(p.z) - b->centre[2];
  if (b->ball_radius_sq > 0) {
    const double dx = x - b->ball_centre[0], dy = y - b->ball_centre[1], dz = z - b->ball_centre[2];
    if (dx * dx + dy * dy + dz * dz < b->ball_radius_sq) return kHullNone;
  }
  uint32_t best = kHullNone;
  double best_d = b->eps_outside;
  for (uint32_t f = 0; f < face_count; ++f) {
    const FacePlane& pl = planes[f];
    const double d = pl.n[0] * x + pl.n[1] * y + pl.n[2] * z + pl.offset;
    if (d > best_d) {
      best_d = d;
      best = f;
    }
  }
  *distance = best_d;
  return best;
}

// Moves the live outside sets down to be contiguous, in buffer order. The
// faces holding points are exactly those with a current entry in the queue,
// which is far shorter than the face list late in a build.
int Compact(HullBuilder* b) {
  const uint64_t slots = b->heap_count ? b->heap_count : 1;
  HeapScope scratch;
  uint64_t* keys = scratch.alloc_array<uint64_t>(slots * 2);
  uint32_t* ids = scratch.alloc_array<uint32_t>(slots * 2);
  if (!keys || !ids) return 0;
  uint64_t live = 0, max_key = 0;
  for (uint64_t e = 0; e < b->heap_count; ++e) {
    const HullHeapEntry& entry = b->heap[e];
    const HullFace& face = b->faces[entry.face];
    if (!face.alive || face.stamp != entry.stamp || face.outside_count == 0) continue;
    keys[live] = face.outside_start;
    ids[live] = entry.face;
    max_key = face.outside_start > max_key ? face.outside_start : max_key;
    ++live;
  }
  uint64_t* key_tmp = keys + slots;
  uint32_t* id_tmp = ids + slots;
  // Least-significant digit first, 11 bits a pass.
  uint32_t hist[2048];
  for (int shift = 0; shift < 64 && (max_key >> shift) != 0; shift += 11) {
    std::memset(hist, 0, sizeof(hist));
    for (uint64_t i = 0; i < live; ++i) ++hist[(keys[i] >> shift) & 2047];
    uint32_t sum = 0;
    for (int d = 0; d < 2048; ++d) {
      const uint32_t h = hist[d];
      hist[d] = sum;
      sum += h;
    }
    for (uint64_t i = 0; i < live; ++i) {
      const uint32_t slot = hist[(keys[i] >> shift) & 2047]++;
      key_tmp[slot] = keys[i];
      id_tmp[slot] = ids[i];
    }
    std::memcpy(keys, key_tmp, live * sizeof(uint64_t));
    std::memcpy(ids, id_tmp, live * sizeof(uint32_t));
  }
  uint64_t used = 0;
  for (uint64_t i = 0; i < live; ++i) {
    HullFace& face = b->faces[ids[i]];
    if (face.outside_start != used) {
      std::memmove(b->outside + used, b->outside + face.outside_start, face.outside_count * sizeof(HullPoint));
      face.outside_start = used;
    }
    used += face.outside_count;
  }
  b->outside_used = used;
  return 1;
}
}  // namespace

int Hull_assign(HullBuilder* b, const HullPoint* list, uint64_t count, const uint32_t* faces, uint32_t face_count) {
  if (count == 0 || face_count == 0) return 1;
  HeapScope scratch;
  const FacePlane* planes = PlanesOf(&scratch, b, faces, face_count);
  // A large pass runs in fixed chunks on the pool, a small one as a single
  // chunk. Every chunk has its own row of per-face counts, farthest points
  // and write positions, so no two chunks touch the same entry.
  const uint64_t chunk = count >= kParallelFrom ? kChunk : count;
  const uint64_t chunks = Parallel_chunk_count(count, chunk);
  const uint64_t cells = chunks * face_count;
  auto* counts = scratch.alloc_array<uint32_t>(cells);
  auto* far_index = scratch.alloc_array<uint32_t>(cells);
  auto* far_distance = scratch.alloc_array<double>(cells);
  auto* offsets = scratch.alloc_array<uint64_t>(cells);
  if (!planes || !counts || !far_index || !far_distance || !offsets) return 0;

  Parallel_for_chunks(0, count, chunk, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    uint32_t* row_count = counts + c * face_count;
    uint32_t* row_far = far_index + c * face_count;
    double* row_distance = far_distance + c * face_count;
    for (uint32_t f = 0; f < face_count; ++f) {
      row_count[f] = 0;
      row_far[f] = kHullNone;
      row_distance[f] = 0;
    }
    for (uint64_t i = lo; i < hi; ++i) {
      const HullPoint p = PointAt(b, list, i);
      double d = 0;
      const uint32_t slot = Classify(b, planes, face_count, p, &d);
      b->assigned_face[p.index] = slot;
      if (slot == kHullNone) continue;
      ++row_count[slot];
      if (row_far[slot] == kHullNone || d > row_distance[slot] ||
          (d == row_distance[slot] && p.index < row_far[slot])) {
        row_far[slot] = p.index;
        row_distance[slot] = d;
      }
    }
  });
  uint64_t total = 0;
  for (uint64_t i = 0; i < cells; ++i) total += counts[i];
  if (b->outside_used >= 2 * b->assigned_total + 4096 && !Compact(b)) return 0;
  if (total == 0) return 1;
  // Grow to the exact total (not the list size): most points of a large
  // pass fall inside the hull, and this buffer is the build's biggest.
  if (!Heap_reserve_doubling(&b->outside, &b->outside_capacity, b->outside_used + total)) return 0;

  // Face by face, chunk by chunk: each set keeps the list order.
  uint64_t at = b->outside_used;
  for (uint32_t f = 0; f < face_count; ++f) {
    HullFace& face = b->faces[faces[f]];
    b->assigned_total -= face.outside_count;
    face.outside_start = at;
    uint32_t n = 0;
    uint32_t far = kHullNone;
    double far_d = 0;
    for (uint64_t c = 0; c < chunks; ++c) {
      const uint64_t cell = c * face_count + f;
      offsets[cell] = at;
      at += counts[cell];
      n += counts[cell];
      const uint32_t ci = far_index[cell];
      if (ci != kHullNone &&
          (far == kHullNone || far_distance[cell] > far_d || (far_distance[cell] == far_d && ci < far))) {
        far = ci;
        far_d = far_distance[cell];
      }
    }
    face.outside_count = n;
    face.farthest = far;
    face.farthest_distance = far == kHullNone ? 0 : far_d;
  }
  Parallel_for_chunks(0, count, chunk, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    uint64_t* row = offsets + c * face_count;
    for (uint64_t i = lo; i < hi; ++i) {
      const HullPoint p = PointAt(b, list, i);
      const uint32_t slot = b->assigned_face[p.index];
      if (slot != kHullNone) b->outside[row[slot]++] = p;
    }
  });
  b->outside_used = at;
  b->assigned_total += total;
  for (uint32_t f = 0; f < face_count; ++f) {
    if (b->faces[faces[f]].outside_count > 0 && !HullHeap_push(b, faces[f])) return 0;
  }
  return 1;
}

int Hull_classify_all(HullBuilder* b, const uint32_t* faces, uint32_t face_count, uint64_t* assigned) {
  HeapScope scratch;
  const FacePlane* planes = PlanesOf(&scratch, b, faces, face_count);
  if (!planes) return 0;
  const uint64_t n = b->n;
  *assigned = Parallel_reduce_ordered(
      0, n, n >= kParallelFrom ? kChunk : n, uint64_t{0},
      [&](uint64_t lo, uint64_t hi) {
        uint64_t k = 0;
        for (uint64_t i = lo; i < hi; ++i) {
          double d = 0;
          const uint32_t slot = Classify(b, planes, face_count, PointAt(b, nullptr, i), &d);
          b->assigned_face[i] = slot;
          k += slot != kHullNone;
        }
        return k;
      },
      [](uint64_t a, uint64_t k) { return a + k; });
  return 1;
}

}  // namespace brim

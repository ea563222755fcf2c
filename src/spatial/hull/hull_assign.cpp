// Assignment of points to the faces they lie outside of. Every pass gives
// each listed face a fresh outside set laid out at the end of the shared
// outside-point buffer; large passes classify and scatter on the pool in
// chunks of 4096 points, each chunk writing only its own counts and slots.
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

struct AssignJob {
  HullBuilder* b;
  const HullPoint* list;  // null: every input point
  uint64_t count;
  const FacePlane* planes;
  uint32_t face_count;
  uint64_t chunk;
  uint32_t* counts;     // chunk-major, face_count per chunk
  uint32_t* far_index;  // farthest point per chunk and face
  double* far_distance;
  uint64_t* offsets;  // buffer slot of each chunk's first point per face
};

inline void PointAt(const AssignJob* j, uint64_t i, HullPoint* p) {
  if (j->list) {
    *p = j->list[i];
  } else {
    const HullBuilder* b = j->b;
    *p = HullPoint{b->px[i], b->py[i], b->pz[i], static_cast<uint32_t>(i)};
  }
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

void ClassifyChunk(AssignJob* j, uint64_t c) {
  HullBuilder* b = j->b;
  const uint64_t lo = c * j->chunk;
  const uint64_t hi = lo + j->chunk < j->count ? lo + j->chunk : j->count;
  const uint32_t F = j->face_count;
  uint32_t* counts = j->counts + c * F;
  uint32_t* far_index = j->far_index + c * F;
  double* far_distance = j->far_distance + c * F;
  for (uint32_t f = 0; f < F; ++f) {
    counts[f] = 0;
    far_index[f] = kHullNone;
    far_distance[f] = 0;
  }
  for (uint64_t i = lo; i < hi; ++i) {
    HullPoint p;
    PointAt(j, i, &p);
    double d = 0;
    const uint32_t slot = Classify(b, j->planes, F, p, &d);
    b->assigned_face[p.index] = slot;
    if (slot == kHullNone) continue;
    ++counts[slot];
    if (far_index[slot] == kHullNone || d > far_distance[slot] ||
        (d == far_distance[slot] && p.index < far_index[slot])) {
      far_index[slot] = p.index;
      far_distance[slot] = d;
    }
  }
}

void ScatterChunk(AssignJob* j, uint64_t c) {
  HullBuilder* b = j->b;
  const uint64_t lo = c * j->chunk;
  const uint64_t hi = lo + j->chunk < j->count ? lo + j->chunk : j->count;
  uint64_t* offsets = j->offsets + c * j->face_count;
  for (uint64_t i = lo; i < hi; ++i) {
    HullPoint p;
    PointAt(j, i, &p);
    const uint32_t slot = b->assigned_face[p.index];
    if (slot == kHullNone) continue;
    b->outside[offsets[slot]++] = p;
  }
}

void ClassifyBody(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  for (uint64_t c = lo; c < hi; ++c) ClassifyChunk(static_cast<AssignJob*>(ctx), c);
}
void ScatterBody(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  for (uint64_t c = lo; c < hi; ++c) ScatterChunk(static_cast<AssignJob*>(ctx), c);
}

// Moves the live outside sets down to be contiguous, in buffer order. The
// faces holding points are exactly those with a current entry in the queue,
// which is far shorter than the face list late in a build.
int Compact(HullBuilder* b) {
  const uint64_t slots = b->heap_count ? b->heap_count : 1;
  uint64_t* keys = static_cast<uint64_t*>(Heap_alloc(slots * 2 * sizeof(uint64_t)));
  uint32_t* ids = static_cast<uint32_t*>(Heap_alloc(slots * 2 * sizeof(uint32_t)));
  if (!keys || !ids) {
    Heap_free(keys);
    Heap_free(ids);
    return 0;
  }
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
  Heap_free(keys);
  Heap_free(ids);
  return 1;
}
}  // namespace

int Hull_assign(HullBuilder* b, const HullPoint* list, uint64_t count, const uint32_t* faces, uint32_t face_count) {
  if (count == 0 || face_count == 0) return 1;
  FacePlane* planes = static_cast<FacePlane*>(Heap_alloc(face_count * sizeof(FacePlane)));
  if (!planes) return 0;
  for (uint32_t f = 0; f < face_count; ++f) {
    const HullFace& face = b->faces[faces[f]];
    planes[f] = FacePlane{{face.normal[0], face.normal[1], face.normal[2]}, face.offset};
  }
  AssignJob j;
  j.b = b;
  j.list = list;
  j.count = count;
  j.planes = planes;
  j.face_count = face_count;
  const bool parallel = count >= kParallelFrom;
  j.chunk = parallel ? kChunk : count;
  const uint64_t chunks = (count + j.chunk - 1) / j.chunk;
  const uint64_t cells = chunks * face_count;
  j.counts = static_cast<uint32_t*>(Heap_alloc(cells * sizeof(uint32_t)));
  j.far_index = static_cast<uint32_t*>(Heap_alloc(cells * sizeof(uint32_t)));
  j.far_distance = static_cast<double*>(Heap_alloc(cells * sizeof(double)));
  j.offsets = static_cast<uint64_t*>(Heap_alloc(cells * sizeof(uint64_t)));
  int ok = j.counts && j.far_index && j.far_distance && j.offsets;
  if (ok) {
    if (parallel) {
      Parallel_for(0, chunks, 1, ClassifyBody, &j);
    } else {
      ClassifyChunk(&j, 0);
    }
    uint64_t total = 0;
    for (uint64_t i = 0; i < cells; ++i) total += j.counts[i];
    if (b->outside_used >= 2 * b->assigned_total + 4096) ok = Compact(b);
    if (ok && total > 0) {
      ok = Heap_reserve_doubling(&b->outside, &b->outside_capacity, b->outside_used + total);
    }
    if (ok && total > 0) {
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
          j.offsets[cell] = at;
          at += j.counts[cell];
          n += j.counts[cell];
          const uint32_t ci = j.far_index[cell];
          if (ci != kHullNone &&
              (far == kHullNone || j.far_distance[cell] > far_d || (j.far_distance[cell] == far_d && ci < far))) {
            far = ci;
            far_d = j.far_distance[cell];
          }
        }
        face.outside_count = n;
        face.farthest = far;
        face.farthest_distance = far == kHullNone ? 0 : far_d;
      }
      if (parallel) {
        Parallel_for(0, chunks, 1, ScatterBody, &j);
      } else {
        ScatterChunk(&j, 0);
      }
      b->outside_used = at;
      b->assigned_total += total;
      for (uint32_t f = 0; f < face_count && ok; ++f) {
        if (b->faces[faces[f]].outside_count > 0) ok = HullHeap_push(b, faces[f]);
      }
    }
  }
  Heap_free(planes);
  Heap_free(j.counts);
  Heap_free(j.far_index);
  Heap_free(j.far_distance);
  Heap_free(j.offsets);
  return ok;
}

namespace {
struct ClassifyAllJob {
  HullBuilder* b;
  const FacePlane* planes;
  uint32_t face_count;
  uint64_t* assigned;  // per chunk
};

void ClassifyAllBody(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  ClassifyAllJob* j = static_cast<ClassifyAllJob*>(ctx);
  HullBuilder* b = j->b;
  for (uint64_t c = lo; c < hi; ++c) {
    const uint64_t first = c * kChunk;
    const uint64_t last = first + kChunk < b->n ? first + kChunk : b->n;
    uint64_t n = 0;
    for (uint64_t i = first; i < last; ++i) {
      const HullPoint p{b->px[i], b->py[i], b->pz[i], static_cast<uint32_t>(i)};
      double d = 0;
      const uint32_t slot = Classify(b, j->planes, j->face_count, p, &d);
      b->assigned_face[i] = slot;
      n += slot != kHullNone;
    }
    j->assigned[c] = n;
  }
}
}  // namespace

int Hull_classify_all(HullBuilder* b, const uint32_t* faces, uint32_t face_count, uint64_t* assigned) {
  FacePlane* planes = static_cast<FacePlane*>(Heap_alloc((face_count ? face_count : 1) * sizeof(FacePlane)));
  const uint64_t chunks = (b->n + kChunk - 1) / kChunk;
  uint64_t* per_chunk = static_cast<uint64_t*>(Heap_alloc(chunks * sizeof(uint64_t)));
  if (!planes || !per_chunk) {
    Heap_free(planes);
    Heap_free(per_chunk);
    return 0;
  }
  for (uint32_t f = 0; f < face_count; ++f) {
    const HullFace& face = b->faces[faces[f]];
    planes[f] = FacePlane{{face.normal[0], face.normal[1], face.normal[2]}, face.offset};
  }
  ClassifyAllJob j{b, planes, face_count, per_chunk};
  if (b->n >= kParallelFrom) {
    Parallel_for(0, chunks, 1, ClassifyAllBody, &j);
  } else {
    ClassifyAllBody(&j, 0, 0, chunks);
  }
  uint64_t total = 0;
  for (uint64_t c = 0; c < chunks; ++c) total += per_chunk[c];
  *assigned = total;
  Heap_free(planes);
  Heap_free(per_chunk);
  return 1;
}

}  // namespace brim

// The builder's state: faces with their planes, the free-face stack, the
// priority queue of faces by farthest outside point, and the first
// tetrahedron.
#include <cmath>
#include <cstring>

#include "runtime/heap/heap.h"
#include "spatial/hull/hull_internal.h"

namespace brim {

namespace {

// Heap order: larger distance first; on equal distances the older stamp.
inline bool Before(const HullHeapEntry& a, const HullHeapEntry& b) {
  // Exact comparison is intended here. Equal distances fall through to the stamp, so the pop order
  // is fully determined by the build and does not depend on where entries sit in the heap.
  if (a.distance != b.distance) return a.distance > b.distance;
  return a.stamp < b.stamp;
}
}  // namespace

// Borrows the coordinate arrays, so the input must outlive the builder and stay unmoved. The count
// is narrowed to 32 bits, which relies on the range check in ConvexHull_build. On failure,
// whatever was allocated stays in the builder for HullBuilder_free to release.
int HullBuilder_init(HullBuilder* b, const VectorArray* points) {
  std::memset(static_cast<void*>(b), 0, sizeof(HullBuilder));
  const uint64_t n = points->x.count;
  b->px = points->x.data;
  b->py = points->y.data;
  b->pz = points->z.data;
  b->n = static_cast<uint32_t>(n);
  b->vertex_mark = static_cast<uint32_t*>(Heap_alloc(n * sizeof(uint32_t)));
  b->assigned_face = static_cast<uint32_t*>(Heap_alloc(n * sizeof(uint32_t)));
  if (!b->vertex_mark || !b->assigned_face) return 0;
  // All bytes 0xFF make every mark equal to kHullNone, the unmarked state that OrderHorizon
  // expects on entry and restores before it returns.
  std::memset(b->vertex_mark, 0xFF, n * sizeof(uint32_t));
  return 1;
}

void HullBuilder_free(HullBuilder* b) {
  Heap_free(b->vertex_mark);
  Heap_free(b->assigned_face);
  Heap_free(b->outside);
  Heap_free(b->faces);
  Heap_free(b->free_faces);
  Heap_free(b->heap);
  Heap_free(b->visible);
  Heap_free(b->horizon);
  Heap_free(b->loop);
  Heap_free(b->new_faces);
  Heap_free(b->reassign);
  Heap_free(b->dropped);
  std::memset(static_cast<void*>(b), 0, sizeof(HullBuilder));
}

// Empties the builder for a fresh start but keeps the buffers and their capacities. The stamp and
// visit counters run on, so a stamp is not handed out again after a reset.
void HullBuilder_reset_faces(HullBuilder* b) {
  b->face_count = 0;
  b->free_count = 0;
  b->live_faces = 0;
  b->heap_count = 0;
  b->outside_used = 0;
  b->assigned_total = 0;
  b->ball_radius_sq = 0;
  b->dropped_count = 0;
}

// Takes a slot from the free stack or appends one, and returns kHullNone when it can do neither.
// The face array may move here, so a HullFace reference held across this call can dangle. The
// corner order fixes which way the normal points, and the caller must link the neighbours.
uint32_t HullBuilder_new_face(HullBuilder* b, uint32_t v0, uint32_t v1, uint32_t v2) {
  uint32_t f;
  if (b->free_count > 0) {
    f = b->free_faces[--b->free_count];
  } else {
    // Keeps every index below kHullNone, which stands for "no face".
    if (b->face_count >= kHullNone - 1) return kHullNone;
    // The free stack holds at most every face ever made.
    if (!Heap_reserve_doubling(&b->faces, &b->face_capacity, b->face_count + 1)) return kHullNone;
    if (!Heap_reserve_doubling(&b->free_faces, &b->free_capacity, b->face_count + 1)) return kHullNone;
    f = static_cast<uint32_t>(b->face_count++);
  }
  HullFace& face = b->faces[f];
  face.v[0] = v0;
  face.v[1] = v1;
  face.v[2] = v2;
  face.neighbour[0] = face.neighbour[1] = face.neighbour[2] = kHullNone;
  double p0[3], p1[3], p2[3];
  HullBuilder_point(b, v0, &p0[0], &p0[1], &p0[2]);
  HullBuilder_point(b, v1, &p1[0], &p1[1], &p1[2]);
  HullBuilder_point(b, v2, &p2[0], &p2[1], &p2[2]);
  const double e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const double e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
  double n[3];
  Hull_unit_normal(e1, e2, n);
  face.normal[0] = n[0];
  face.normal[1] = n[1];
  face.normal[2] = n[2];
  face.offset = -(n[0] * p0[0] + n[1] * p0[1] + n[2] * p0[2]);
  face.outside_start = 0;
  face.outside_count = 0;
  face.farthest = kHullNone;
  face.farthest_distance = 0;
  // A reused slot gets a new stamp, so heap entries made for its former face no longer match and
  // Hull_expand_queue skips them.
  face.stamp = ++b->stamp_counter;
  // Hull_expand never uses 0 as its visit number, so a new face always counts as unvisited.
  face.visit = 0;
  face.alive = 1;
  face.visible = 0;
  ++b->live_faces;
  return f;
}

// Heap entries of the face stay behind and are filtered out when popped. Call this once per live
// face: a second call would put the slot on the free stack twice and give it to two faces.
void HullBuilder_kill_face(HullBuilder* b, uint32_t f) {
  HullFace& face = b->faces[f];
  face.alive = 0;
  b->assigned_total -= face.outside_count;
  face.outside_count = 0;
  --b->live_faces;
  b->free_faces[b->free_count++] = f;  // reserved by HullBuilder_new_face
}

// Rescans the whole outside set and leaves kHullNone with distance 0 when it is empty. Equal
// distances go to the lower point index, so the order of the set does not matter.
void HullBuilder_update_farthest(HullBuilder* b, uint32_t f) {
  HullFace& face = b->faces[f];
  uint32_t best = kHullNone;
  double best_d = 0;
  const HullPoint* set = b->outside + face.outside_start;
  for (uint32_t k = 0; k < face.outside_count; ++k) {
    const HullPoint& p = set[k];
    // The stored points are in input coordinates while the planes are relative to the centre,
    // hence the subtraction, done in double.
    const double d =
        HullFace_distance(face, static_cast<double>(p.x) - b->centre[0], static_cast<double>(p.y) - b->centre[1],
                          static_cast<double>(p.z) - b->centre[2]);
    if (best == kHullNone || d > best_d || (d == best_d && p.index < best)) {
      best = p.index;
      best_d = d;
    }
  }
  face.farthest = best;
  face.farthest_distance = best == kHullNone ? 0 : best_d;
}

int HullHeap_push(HullBuilder* b, uint32_t face) {
  if (!Heap_reserve_doubling(&b->heap, &b->heap_capacity, b->heap_count + 1)) return 0;
  const HullFace& f = b->faces[face];
  // The entry is a snapshot. A face whose farthest point changes needs a new stamp and another
  // push, as in Hull_drop_point.
  HullHeapEntry e{f.farthest_distance, face, f.stamp};
  uint64_t i = b->heap_count++;
  while (i > 0) {
    const uint64_t parent = (i - 1) / 2;
    if (!Before(e, b->heap[parent])) break;
    b->heap[i] = b->heap[parent];
    i = parent;
  }
  b->heap[i] = e;
  return 1;
}

int HullHeap_pop(HullBuilder* b, HullHeapEntry* out) {
  if (b->heap_count == 0) return 0;
  *out = b->heap[0];
  // The last entry fills the hole at the root: the better child moves up until neither child comes
  // before it.
  const HullHeapEntry last = b->heap[--b->heap_count];
  const uint64_t n = b->heap_count;
  uint64_t i = 0;
  for (;;) {
    uint64_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && Before(b->heap[child + 1], b->heap[child])) ++child;
    if (!Before(b->heap[child], last)) break;
    b->heap[i] = b->heap[child];
    i = child;
  }
  if (n > 0) b->heap[i] = last;
  return 1;
}

int HullBuilder_make_tetrahedron(HullBuilder* b) {
  const uint32_t a = b->tetra[0], bb = b->tetra[1], c = b->tetra[2], d = b->tetra[3];
  // Needs the order set by Hull_choose_tetrahedron, with d behind the plane of (a, bb, c). Then
  // all four normals point outward.
  const uint32_t tri[4][3] = {{a, bb, c}, {a, d, bb}, {bb, d, c}, {c, d, a}};
  uint32_t f[4];
  for (int i = 0; i < 4; ++i) {
    f[i] = HullBuilder_new_face(b, tri[i][0], tri[i][1], tri[i][2]);
    if (f[i] == kHullNone) return 0;
  }
  // Each directed edge meets its reversed twin in another face.
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 3; ++k) {
      const uint32_t s = tri[i][k], e = tri[i][(k + 1) % 3];
      for (int j = 0; j < 4; ++j) {
        if (j == i) continue;
        for (int m = 0; m < 3; ++m) {
          // Neighbour k lies across the edge from corner k to corner k + 1. Edge 0 of the first
          // face is a to bb; the second face holds bb to a as its edge 2, so the two become
          // neighbours there.
          if (tri[j][m] == e && tri[j][(m + 1) % 3] == s) b->faces[f[i]].neighbour[k] = f[j];
        }
      }
    }
  }
  return 1;
}

}  // namespace brim

// The small geometric and bookkeeping pieces the face rebuilds share.
#include <cmath>
#include <cstring>

#include "geometry/topology/edge_topology.h"
#include "meshops/offsets/offsets_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

// Supplies unit normals, mitred corner offsets, a cleaned face list and a hash table that counts
// how often each undirected edge is used. A zero vector normalises to zero, which is how
// degenerate input travels: a face without area gets a zero normal, and the miter answers that
// with no movement. The edge table must be initialised with an upper bound on its inserts before
// edges are added or counted.
Vec3 Offset_normalize(Vec3 v) {
  const float l2 = Offset_dot(v, v);
  if (l2 == 0.0f) return Vec3{0, 0, 0};
  return v * (1.0f / std::sqrt(l2));
}

// Sums over all edges of the loop, so concave or slightly bent faces work too. A counter-clockwise
// unit square in XY sums to (0,0,2), which normalises to +Z.
Vec3 Offset_face_normal(const Geometry* g, uint64_t first, uint64_t end) {
  Vec3 n{0, 0, 0};
  if (!g || end <= first) return n;
  const int32_t* cp = g->corner_points.data;
  for (uint64_t k = first; k < end; ++k) {
    const uint64_t kn = (k + 1 == end) ? first : k + 1;
    const Vec3 a = VectorArray_get(&g->positions, static_cast<uint32_t>(cp[k]));
    const Vec3 b = VectorArray_get(&g->positions, static_cast<uint32_t>(cp[kn]));
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  return Offset_normalize(n);
}

Vec3 Offset_miter_offset(Vec3 p, Vec3 c, Vec3 q, Vec3 n, float d) {
  const Vec3 e1 = c - p, e2 = q - c;
  const float l1 = std::sqrt(Offset_dot(e1, e1)), l2 = std::sqrt(Offset_dot(e2, e2));
  if (l1 < 1e-12f || l2 < 1e-12f || Offset_dot(n, n) < 1e-20f) return Vec3{0, 0, 0};
  const Vec3 m1 = Offset_normalize(Offset_cross(n, e1 * (1.0f / l1)));
  const Vec3 m2 = Offset_normalize(Offset_cross(n, e2 * (1.0f / l2)));
  // Dividing by 1 + cos of the turn keeps both edges at distance d. For p = (0,1,0), c = origin, q
  // = (1,0,0), n = +Z and d = 0.1, m is 1 and the offset is (0.1,0.1,0).
  const float m = 1.0f + Offset_dot(m1, m2);
  // When the path folds back on itself the two side directions cancel, so one of them is used
  // alone.
  if (std::fabs(m) < 1e-8f) return m1 * d;
  return (m1 + m2) * (d / m);
}

int Offset_take_faces(const Geometry* g, const IntArray* faces, HeapScope* out_scope, IntArray* taken) {
  const uint64_t F = Geometry_face_count(g), K = Geometry_corner_count(g);
  *taken = IntArray{nullptr, 0, 0};
  // Nothing to take counts as success with an empty list; 0 is returned only when memory runs out.
  if (!faces || F == 0) return 1;
  HeapScope scope;
  uint8_t* mask = scope.calloc_array<uint8_t>(F);
  if (!mask) return 0;
  const int32_t* off = g->face_offsets.data;
  uint64_t m = 0;
  for (uint64_t i = 0; i < faces->count; ++i) {
    const uint32_t f = static_cast<uint32_t>(faces->data[i]);
    // Negative indices become huge unsigned values and fail the range test; repeats are dropped by
    // the mask.
    if (f >= F || mask[f]) continue;
    const uint64_t s = static_cast<uint32_t>(off[f]), e = static_cast<uint32_t>(off[f + 1]);
    if (e < s + 3 || e > K) continue;
    mask[f] = 1;
    ++m;
  }
  // The list lives in the caller's scope because the mask's scope ends here. Asking for at least
  // one element keeps a null result meaning out of memory.
  int32_t* list = out_scope->alloc_array<int32_t>(m ? m : 1);
  if (!list) return 0;
  *taken = IntArray{list, m, m};
  uint64_t w = 0;
  // Walking the mask gives ascending face order, whatever order the caller listed.
  for (uint64_t f = 0; f < F; ++f)
    if (mask[f]) taken->data[w++] = static_cast<int32_t>(f);
  return 1;
}

int OffsetEdgeTable_init(OffsetEdgeTable* t, uint64_t inserts, HeapScope* scope) {
  t->slots = nullptr;
  t->size = 0;
  uint64_t size = 16;
  // A power of two lets a mask replace the modulo, and twice the inserts keeps the table at most
  // half full: 10 inserts give 32 slots.
  while (size < 2 * inserts) {
    if (size >= (uint64_t{1} << 62)) return 0;
    size <<= 1;
  }
  // Slots must start zeroed, since a count of 0 marks a free one.
  t->slots = scope->calloc_array<OffsetEdgeSlot>(size);
  if (!t->slots) return 0;
  t->size = size;
  return 1;
}

static uint64_t Edge_key(uint32_t a, uint32_t b) {
  // The smaller point goes in the high half, so (5,2) and (2,5) share a key.
  return a < b ? (uint64_t{a} << 32) | b : (uint64_t{b} << 32) | a;
}

OffsetEdgeSlot* OffsetEdgeTable_add(OffsetEdgeTable* t, uint32_t a, uint32_t b, uint32_t face, uint32_t corner) {
  const uint64_t key = Edge_key(a, b), mask = t->size - 1;
  uint64_t s = EdgeTopology_fmix64(key) & mask;
  for (uint64_t probes = 0; probes < t->size; ++probes, s = (s + 1) & mask) {
    OffsetEdgeSlot& slot = t->slots[s];
    if (slot.count == 0) {
      slot.key = key;
      slot.count = 1;
      slot.face = face;
      slot.corner = corner;
      return &slot;
    }
    if (slot.key == key) {
      // The face and corner stay those of the first use.
      ++slot.count;
      return &slot;
    }
  }
  return nullptr;
}

uint32_t OffsetEdgeTable_count(const OffsetEdgeTable* t, uint32_t a, uint32_t b) {
  if (!t->slots) return 0;
  const uint64_t key = Edge_key(a, b), mask = t->size - 1;
  uint64_t s = EdgeTopology_fmix64(key) & mask;
  for (uint64_t probes = 0; probes < t->size; ++probes, s = (s + 1) & mask) {
    const OffsetEdgeSlot& slot = t->slots[s];
    // A free slot ends the search, because an add would have used it.
    if (slot.count == 0) return 0;
    if (slot.key == key) return slot.count;
  }
  return 0;
}

}  // namespace brim

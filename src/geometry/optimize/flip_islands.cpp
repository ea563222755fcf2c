// Re-winding of face islands whose normals say they are inside out.
#include "geometry/optimize/optimize_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "runtime/union_find/union_find.h"

namespace brim {

namespace {

// Finds faces whose stored normals oppose their winding, groups them into islands over shared
// edges and reverses the triangles of islands with no agreeing neighbour. Per-face flags, triangle
// offsets and dense ordinals carry results from pass to pass. The edge table gets its keys
// serially from the flagged faces; a parallel pass over all faces then finds keys and records uses
// without adding any. Every early return comes before the first write to the triangle list.
constexpr uint64_t kFaceGrain = 4096;
// Marks an unflagged face in the ordinal array.
constexpr uint32_t kNoOrdinal = 0xFFFFFFFFu;

// One undirected edge. uses may climb past 2, but just the first two faces are stored, so face and
// up are meaningful only up to that count.
struct EdgeSlot {
  uint64_t key;  // (min << 32 | max) + 1; 0 is empty
  int32_t uses;  // counted with atomic adds
  uint32_t face[2];
  uint8_t up[2];  // 1 when the face walks the edge from its smaller point
};

// The mask keeps the low bits, so the high half, which holds the smaller point, is folded down
// first. The mask must be a power of two less 1.
inline uint64_t Slot_start(uint64_t key, uint64_t mask) {
  const uint64_t h = (key ^ (key >> 33)) * 0xff51afd7ed558ccdull;
  return (h ^ (h >> 33)) & mask;
}

// Both directions give the same key: (7, 3) and (3, 7) become (3 << 32 | 7) + 1. The direction is
// kept apart, in EdgeSlot::up.
inline uint64_t Edge_key(uint32_t p, uint32_t q) {
  return ((uint64_t{p < q ? p : q} << 32) | (p < q ? q : p)) + 1;
}

}  // namespace

void MeshOps_flip_inverted_islands(const Geometry* g, const VectorArray* normals, int per_corner, IntArray* triangles) {
  if (!g || !normals || !triangles || triangles->count == 0 || !g->corner_points.data) return;
  const uint64_t faces = Geometry_face_count(g), points = Geometry_point_count(g);
  const uint64_t corners = g->corner_points.count;
  if (faces == 0 || points == 0 || !normals->x.data) return;
  // A channel of the wrong length would be read out of step with the corners or points, so nothing
  // is done.
  if (VectorArray_length(normals) != (per_corner ? corners : points)) return;
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);

  HeapScope scope;
  uint8_t* flagged = scope.alloc_array<uint8_t>(faces);
  uint64_t* tri_start = scope.alloc_array<uint64_t>(faces + 1);
  if (!flagged || !tri_start) return;
  Parallel_for_from(kMeshOpsSerialBelow, 0, faces, kFaceGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      uint32_t s = 0;
      const uint32_t n = MeshOps_face_corners(g, f, &s);
      flagged[f] = 0;
      // Sizes for now, 9 for a pentagon; the scan below turns them into offsets.
      tri_start[f] = n >= 3 ? 3ull * (n - 2) : 0;
      if (n < 3) continue;
      Vec3 nf{0.0f, 0.0f, 0.0f}, sum{0.0f, 0.0f, 0.0f};
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t c = s + i, d = s + (i + 1 == n ? 0 : i + 1);
        const Vec3 a = VectorArray_get(&g->positions, cp[c]), b = VectorArray_get(&g->positions, cp[d]);
        nf.x += (a.y - b.y) * (a.z + b.z);
        nf.y += (a.z - b.z) * (a.x + b.x);
        nf.z += (a.x - b.x) * (a.y + b.y);
        const Vec3 v = VectorArray_get(normals, per_corner ? c : cp[c]);
        sum = {sum.x + v.x, sum.y + v.y, sum.z + v.z};
      }
      const float ss = sum.x * sum.x + sum.y * sum.y + sum.z * sum.z;
      // Normals that nearly cancel give no usable direction, so such a face is not flagged.
      // Neither is one with a zero Newell normal.
      flagged[f] = ss >= 1e-12f && nf.x * sum.x + nf.y * sum.y + nf.z * sum.z < 0.0f ? 1 : 0;
    }
  });
  // Sizes 3, 6, 9 become 0, 3, 9 with 18 in the last entry, so face f owns tri_start[f] up to
  // tri_start[f + 1].
  tri_start[faces] = Parallel_exclusive_scan(tri_start, faces, 0);
  // A list of another length does not follow the face order these offsets assume.
  if (tri_start[faces] != triangles->count) return;

  uint32_t* ordinal = scope.alloc_array<uint32_t>(faces);
  if (!ordinal) return;
  uint32_t flagged_count = 0;
  uint64_t flagged_corners = 0;
  for (uint64_t f = 0; f < faces; ++f) {
    ordinal[f] = kNoOrdinal;
    if (!flagged[f]) continue;
    uint32_t s = 0;
    flagged_corners += MeshOps_face_corners(g, f, &s);
    // Dense numbers let the union-find arrays cover flagged faces alone: flags 0, 1, 1 give none,
    // 0, 1.
    ordinal[f] = flagged_count++;
  }
  if (flagged_count == 0) return;

  // A flagged face adds at most one key per corner, so the table stays at most half full and
  // probing always meets an empty slot. 10 corners need 20 and get 32.
  uint64_t size = 16;
  while (size < 2 * flagged_corners) size <<= 1;
  const uint64_t mask = size - 1;
  EdgeSlot* table = scope.alloc_array<EdgeSlot>(size);
  uint32_t* parent = scope.alloc_array<uint32_t>(flagged_count);
  uint8_t* agrees = scope.calloc_array<uint8_t>(flagged_count);
  if (!table || !parent || !agrees) return;
  for (uint64_t i = 0; i < size; ++i) {
    table[i].key = 0;
    table[i].uses = 0;
  }
  auto each_edge = [&](uint64_t f, auto&& visit) {
    uint32_t s = 0;
    const uint32_t n = MeshOps_face_corners(g, f, &s);
    if (n < 3) return;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t p = cp[s + i], q = cp[s + (i + 1 == n ? 0 : i + 1)];
      // A repeated point makes an edge of no length, which joins nothing.
      if (p != q) visit(p, q);
    }
  };
  for (uint64_t f = 0; f < faces; ++f) {
    if (!flagged[f]) continue;
    each_edge(f, [&](uint32_t p, uint32_t q) {
      const uint64_t key = Edge_key(p, q);
      uint64_t slot = Slot_start(key, mask);
      while (table[slot].key != 0 && table[slot].key != key) slot = (slot + 1) & mask;
      table[slot].key = key;
    });
  }
  // Unflagged faces take part too, since they are what shows that an island agrees with its
  // surroundings.
  Parallel_for_from(kMeshOpsSerialBelow, 0, faces, kFaceGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      each_edge(f, [&](uint32_t p, uint32_t q) {
        const uint64_t key = Edge_key(p, q);
        uint64_t slot = Slot_start(key, mask);
        while (table[slot].key != 0 && table[slot].key != key) slot = (slot + 1) & mask;
        // An empty slot means that no flagged face has this edge.
        if (table[slot].key != key) return;
        // The add hands each use its own number, so two threads never write the same face entry.
        // Which face comes first may vary, but the tests below treat both alike.
        const int32_t use = __atomic_fetch_add(&table[slot].uses, 1, __ATOMIC_RELAXED);
        if (use < 2) {
          table[slot].face[use] = static_cast<uint32_t>(f);
          table[slot].up[use] = p < q ? 1 : 0;
        }
      });
    }
  });

  // Islands: flagged faces joined across edges they walk in opposite
  // directions. An island touching an unflagged face the same way agrees
  // with its surroundings and is left alone.
  for (uint32_t i = 0; i < flagged_count; ++i) parent[i] = i;
  for (uint64_t i = 0; i < size; ++i) {
    const EdgeSlot& e = table[i];
    // Border edges with one use, and edges shared by three or more, link nothing.
    if (e.key == 0 || e.uses != 2) continue;
    // Neighbours with matching winding walk an edge both ways: 3 to 7 gives up 1 and 7 to 3 gives
    // up 0. Equal values mean the windings disagree.
    if (e.face[0] == e.face[1] || e.up[0] == e.up[1]) continue;
    const uint32_t a = ordinal[e.face[0]], b = ordinal[e.face[1]];
    if (a != kNoOrdinal && b != kNoOrdinal) {
      const uint32_t ra = UnionFind_root(parent, a), rb = UnionFind_root(parent, b);
      // The smaller root wins, so the islands do not depend on which face was stored first.
      if (ra < rb) parent[rb] = ra;
      if (rb < ra) parent[ra] = rb;
    } else if (a != kNoOrdinal) {
      agrees[a] = 1;
    } else if (b != kNoOrdinal) {
      agrees[b] = 1;
    }
  }
  // Marks move to the roots only after all joins, because a root can change until then.
  for (uint32_t i = 0; i < flagged_count; ++i) {
    if (agrees[i]) agrees[UnionFind_root(parent, i)] = 1;
  }
  uint32_t* tris = reinterpret_cast<uint32_t*>(triangles->data);
  for (uint64_t f = 0; f < faces; ++f) {
    if (ordinal[f] == kNoOrdinal || agrees[UnionFind_root(parent, ordinal[f])]) continue;
    for (uint64_t t = tri_start[f]; t < tri_start[f + 1]; t += 3) {
      const uint32_t swap = tris[t + 1];
      tris[t + 1] = tris[t + 2];
      tris[t + 2] = swap;
    }
  }
}

}  // namespace brim

// The pass's edge table: validation of the face layout, then one record per
// distinct side, numbered by first appearance. Up to 65535 corners a single
// open-addressing table does it; above, corners are bucketed by the range
// of their side's lower point so every bucket can be deduplicated on its
// own, and numbering by each key's first corner gives back the serial ids.
// Point ranges rather than hash bits pick the bucket: in a coherent mesh a
// range of points is a range of faces, so the writes back by corner stay
// close together.
#include <atomic>
#include <cstring>

#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/subdivide/subdivide_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kSerialMaxCorners = 65535;
constexpr uint32_t kBuckets = 256;
constexpr uint64_t kScatterTasks = 32;
constexpr uint32_t kEmpty = 0xFFFFFFFFu;

uint64_t Pow2_at_least(uint64_t n) {
  uint64_t s = 1;
  while (s < n) s <<= 1;
  return s;
}

// The side from corner i to the next corner of its face.
inline uint64_t Side_key(const uint32_t* cp, uint32_t i, uint32_t next) { return EdgeTopology_key(cp[i], cp[next]); }

// A face met on a side again: a second distinct face fills face1, later
// ones only count. False when the meeting crowds the edge (a face seen
// again, or a third face).
inline bool Meet(SubdivEdge& e, int32_t face) {
  if (face == e.face0 || face == e.face1) return false;
  if (e.face_count == 1) {
    e.face1 = face;
    e.face_count = 2;
    return true;
  }
  ++e.face_count;
  return false;
}

int Build_serial(const Geometry* g, uint64_t faces, uint64_t corners, SubdivEdge* edges, uint32_t* corner_edges,
                 uint64_t* edge_count, uint32_t* crowded) {
  HeapScope scope;
  const uint64_t size = Pow2_at_least(corners + 1);
  uint64_t* keys = scope.alloc_array<uint64_t>(size);
  uint32_t* ids = scope.alloc_array<uint32_t>(size);
  if (!keys || !ids) return 0;
  std::memset(ids, 0xFF, size * sizeof(uint32_t));
  const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  const uint64_t mask = size - 1;
  uint32_t count = 0;
  for (uint64_t f = 0; f < faces; ++f) {
    const uint32_t s = off[f], t = off[f + 1];
    for (uint32_t i = s; i < t; ++i) {
      const uint64_t key = Side_key(cp, i, i + 1 == t ? s : i + 1);
      uint64_t slot = EdgeTopology_fmix64(key) & mask;
      while (ids[slot] != kEmpty && keys[slot] != key) slot = (slot + 1) & mask;
      if (ids[slot] == kEmpty) {
        keys[slot] = key;
        ids[slot] = count;
        edges[count] = {static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key), static_cast<int32_t>(f), -1, 1};
        ++count;
      } else {
        if (!Meet(edges[ids[slot]], static_cast<int32_t>(f))) *crowded = 1;
      }
      corner_edges[i] = ids[slot];
    }
  }
  *edge_count = count;
  return 1;
}

// One corner's side, as the buckets hold it.
struct SideEntry {
  uint64_t key;
  uint32_t corner;
  uint32_t face;
};

int Build_bucketed(const Geometry* g, uint64_t faces, uint64_t corners, SubdivEdge* edges, uint32_t* corner_edges,
                   uint64_t* edge_count, uint32_t* crowded) {
  HeapScope scope;
  SideEntry* entries = scope.alloc_array<SideEntry>(corners);
  // Per entry: itself while it is the first of its key (later its edge
  // id), else the entry of its key's first corner.
  uint32_t* link = scope.alloc_array<uint32_t>(corners);
  int32_t* face1 = scope.alloc_array<int32_t>(corners);  // on first entries
  int32_t* fcount = scope.alloc_array<int32_t>(corners);
  uint32_t* id = scope.alloc_array<uint32_t>(corners);  // per corner: 1 on first corners, then edge ids
  uint64_t start[kBuckets + 1];
  if (!entries || !link || !face1 || !fcount || !id) return 0;
  const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);

  // Stable scatter by bucket over consecutive face ranges keeps every
  // bucket in corner order.
  const uint64_t chunk = (faces + kScatterTasks - 1) / kScatterTasks;
  const uint64_t points = Geometry_point_count(g);
  uint32_t shift = 0;
  while (((points - 1) >> shift) >= kBuckets) ++shift;
  auto walk = [&](uint64_t lo, uint64_t hi, auto&& emit) {
    for (uint64_t f = lo; f < hi; ++f) {
      const uint32_t s = off[f], t = off[f + 1];
      for (uint32_t i = s; i < t; ++i) {
        const uint64_t key = Side_key(cp, i, i + 1 == t ? s : i + 1);
        emit(static_cast<uint32_t>((key >> 32) >> shift), key, i, static_cast<uint32_t>(f));
      }
    }
  };
  const int ok = Parallel_bucket_scan_write(
      faces, chunk, kBuckets, start,
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
        walk(lo, hi, [&](uint32_t b, uint64_t, uint32_t, uint32_t) { ++row[b]; });
      },
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
        walk(lo, hi, [&](uint32_t b, uint64_t key, uint32_t i, uint32_t f) { entries[row[b]++] = {key, i, f}; });
      });
  if (!ok) return 0;
  Parallel_for(0, corners, kSubdivGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    std::memset(id + lo, 0, (hi - lo) * sizeof(uint32_t));
  });

  // Each bucket on its own: the first entry of a key represents it and
  // gathers the faces of the later ones.
  std::atomic<uint32_t> failed{0}, crowd{0};
  Parallel_for(0, kBuckets, 1, [&](uint32_t, uint64_t blo, uint64_t bhi) {
    uint32_t* slots = nullptr;
    uint64_t slot_capacity = 0;
    for (uint64_t b = blo; b < bhi; ++b) {
      const uint64_t first = start[b], n = start[b + 1] - first;
      if (n == 0) continue;
      const uint64_t size = Pow2_at_least(2 * n);
      if (size > slot_capacity) {
        Heap_free(slots);
        slots = static_cast<uint32_t*>(Heap_alloc_array(size, sizeof(uint32_t)));
        slot_capacity = slots ? size : 0;
        if (!slots) {
          failed.store(1, std::memory_order_relaxed);
          return;
        }
      }
      std::memset(slots, 0xFF, size * sizeof(uint32_t));
      const uint64_t mask = size - 1;
      for (uint64_t k = first; k < first + n; ++k) {
        const SideEntry& s = entries[k];
        uint64_t slot = EdgeTopology_fmix64(s.key) & mask;
        while (slots[slot] != kEmpty && entries[slots[slot]].key != s.key) slot = (slot + 1) & mask;
        if (slots[slot] == kEmpty) {
          slots[slot] = static_cast<uint32_t>(k);
          link[k] = static_cast<uint32_t>(k);
          id[s.corner] = 1;
          face1[k] = -1;
          fcount[k] = 1;
        } else {
          const uint32_t r = slots[slot];
          link[k] = r;
          SubdivEdge e{0, 0, static_cast<int32_t>(entries[r].face), face1[r], fcount[r]};
          if (!Meet(e, static_cast<int32_t>(s.face))) crowd.store(1, std::memory_order_relaxed);
          face1[r] = e.face1;
          fcount[r] = e.face_count;
        }
      }
    }
    Heap_free(slots);
  });
  if (failed.load()) return 0;

  // Numbering by first corner gives the serial ids; a later entry finds
  // its id through its first entry, which comes before it in the bucket.
  const uint32_t count = Parallel_exclusive_scan(id, corners, kSubdivGrain);
  Parallel_for(0, kBuckets, 1, [&](uint32_t, uint64_t blo, uint64_t bhi) {
    for (uint64_t k = start[blo]; k < start[bhi]; ++k) {
      const SideEntry& s = entries[k];
      uint32_t e;
      if (link[k] == k) {
        e = id[s.corner];
        edges[e] = {static_cast<uint32_t>(s.key >> 32), static_cast<uint32_t>(s.key), static_cast<int32_t>(s.face),
                    face1[k], fcount[k]};
        link[k] = e;
      } else {
        e = link[link[k]];
      }
      corner_edges[s.corner] = e;
    }
  });
  *edge_count = count;
  *crowded = crowd.load();
  return 1;
}

}  // namespace

void SubdivEdgeTable_init(SubdivEdgeTable* t) {
  t->edges = nullptr;
  t->count = 0;
  t->crowded = 0;
  PodArray_init(AsPod(&t->corner_edges));
}

void SubdivEdgeTable_free(SubdivEdgeTable* t) {
  if (!t) return;
  Heap_free(t->edges);
  PodArray_free(AsPod(&t->corner_edges));
  t->edges = nullptr;
  t->count = 0;
}

int Subdivide_validate(const Geometry* g) {
  if (!g) return 0;
  const uint64_t p = Geometry_point_count(g), c = Geometry_corner_count(g);
  const uint64_t f = Geometry_face_count(g);
  if (p == 0 || f == 0 || c == 0) return 1;
  if (g->face_offsets.count != f + 1 || !g->face_offsets.data || !g->corner_points.data) return 0;
  const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  if (off[0] != 0 || off[f] != c) return 0;
  const uint32_t bad = Parallel_reduce(
      uint64_t{0}, f, kSubdivGrain, uint32_t{0},
      [&](uint32_t, uint64_t lo, uint64_t hi, uint32_t& acc) {
        for (uint64_t i = lo; i < hi && !acc; ++i) {
          const uint32_t s = off[i], t = off[i + 1];
          if (t < s || t > c || t - s < 3) {
            acc = 1;
            break;
          }
          for (uint32_t k = s; k < t; ++k) {
            const uint32_t a = cp[k], b = cp[k + 1 == t ? s : k + 1];
            if (a >= p || b >= p || a == b) {
              acc = 1;
              break;
            }
          }
        }
      },
      [](uint32_t& into, const uint32_t& from) { into |= from; });
  return bad ? 0 : 1;
}

int Subdivide_build_edges(const Geometry* g, SubdivEdgeTable* out) {
  SubdivEdgeTable_init(out);
  const uint64_t faces = Geometry_face_count(g), corners = Geometry_corner_count(g);
  if (faces == 0 || corners == 0) return 1;
  SubdivEdge* edges = static_cast<SubdivEdge*>(Heap_alloc_array(corners, sizeof(SubdivEdge)));
  if (!edges || !PodArray_resize(AsPod(&out->corner_edges), corners)) {
    Heap_free(edges);
    SubdivEdgeTable_free(out);
    return 0;
  }
  uint32_t* ce = reinterpret_cast<uint32_t*>(out->corner_edges.data);
  uint64_t count = 0;
  uint32_t crowded = 0;
  const int ok = corners <= kSerialMaxCorners ? Build_serial(g, faces, corners, edges, ce, &count, &crowded)
                                              : Build_bucketed(g, faces, corners, edges, ce, &count, &crowded);
  if (!ok) {
    Heap_free(edges);
    SubdivEdgeTable_free(out);
    return 0;
  }
  out->edges = edges;
  out->count = count;
  out->crowded = crowded;
  return 1;
}

}  // namespace brim

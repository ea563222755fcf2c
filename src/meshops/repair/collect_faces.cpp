// The final sweep's deletion list: faces classed as broken, and faces that
// repeat an earlier face. Duplicates are found with an open-addressing table
// keyed by the order-free face hash; equal hashes are confirmed on the
// canonical corner sequences.
#include <new>
#include <vector>

#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/repair/repair_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

struct Slot {
  uint64_t hash;
  uint32_t face;
  uint8_t used;
};

bool Same_face(const Geometry* g, uint32_t a, uint32_t b) {
  const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  const uint32_t n = off[a + 1] - off[a];
  if (off[b + 1] - off[b] != n) return false;
  const int32_t* pa = g->corner_points.data + off[a];
  const int32_t* pb = g->corner_points.data + off[b];
  const repair::CanonicalOrder oa = repair::Canonical_order(pa, n), ob = repair::Canonical_order(pb, n);
  for (uint32_t i = 0; i < n; ++i)
    if (repair::Canonical_at(pa, n, oa, i) != repair::Canonical_at(pb, n, ob, i)) return false;
  return true;
}

// With edge support kept, a duplicate may go only while every one of its
// edges still has two faces besides those already taken off it. Only edge
// face counts are read, so a mesh without a current topology gets the
// lighter build that skips the per-point lists and the lookup; it is not
// installed in the mesh, which has not changed yet.
struct EdgeSupport {
  const EdgeTopology* topology = nullptr;
  EdgeTopology own;
  std::vector<uint32_t> removed;
  bool ready = false;
  bool usable = false;

  EdgeSupport() { EdgeTopology_init(&own); }
  ~EdgeSupport() { EdgeTopology_free(&own); }
  EdgeSupport(const EdgeSupport&) = delete;
  EdgeSupport& operator=(const EdgeSupport&) = delete;

  static bool Complete(const EdgeTopology* t, const Geometry* g) {
    return t && t->face_corner_offsets.count >= Geometry_face_count(g) + 1 && t->corner_edges.data &&
           t->edge_face_offsets.count >= uint64_t{t->edge_count} + 1;
  }

  bool allows(const Geometry* g, uint32_t face) {
    if (!ready) {
      ready = true;
      topology = MeshOps_current_topology(g);
      if (!Complete(topology, g)) topology = EdgeTopology_build_with(g, &own, 1, 0) ? &own : nullptr;
      usable = Complete(topology, g);
      if (usable) removed.assign(topology->edge_count, 0);
    }
    if (!usable) return false;
    const uint32_t* fco = reinterpret_cast<const uint32_t*>(topology->face_corner_offsets.data);
    const uint32_t* efo = reinterpret_cast<const uint32_t*>(topology->edge_face_offsets.data);
    const uint32_t* ce = reinterpret_cast<const uint32_t*>(topology->corner_edges.data);
    for (uint32_t j = fco[face]; j < fco[face + 1]; ++j) {
      const uint32_t e = ce[j];
      if (e >= topology->edge_count || !(efo[e + 1] - efo[e] > removed[e] + 2)) return false;
    }
    for (uint32_t j = fco[face]; j < fco[face + 1]; ++j) ++removed[ce[j]];
    return true;
  }
};

int Collect(const Geometry* g, const uint8_t* classes, const uint64_t* hashes, int32_t remove_duplicates,
            int32_t keep_edge_support, IntArray* out, RepairStats* stats) {
  const uint64_t nf = Geometry_face_count(g);
  const bool dedupe = remove_duplicates && hashes;
  uint64_t capacity = 16;
  while (dedupe && capacity < 2 * nf + 16) capacity *= 2;
  HeapScope scope;
  Slot* table = dedupe ? scope.calloc_array<Slot>(capacity) : nullptr;
  if (dedupe && !table) return 0;
  const uint64_t mask = capacity - 1;
  EdgeSupport support;
  RepairStats found{};
  for (uint64_t f = 0; f < nf; ++f) {
    bool drop = true;
    switch (classes[f]) {
      case kRepairFaceBadRange:
      case kRepairFaceInvalid: ++found.invalid_faces_removed; break;
      case kRepairFaceShort: ++found.short_faces_removed; break;
      case kRepairFaceDegenerate: ++found.degenerate_faces_removed; break;
      default: {
        drop = false;
        if (!dedupe) break;
        uint64_t slot = hashes[f] & mask;
        bool duplicate = false;
        for (; table[slot].used; slot = (slot + 1) & mask) {
          if (table[slot].hash == hashes[f] && Same_face(g, table[slot].face, static_cast<uint32_t>(f))) {
            duplicate = true;
            break;
          }
        }
        if (!duplicate) {
          table[slot] = Slot{hashes[f], static_cast<uint32_t>(f), 1};
        } else if (!keep_edge_support || support.allows(g, static_cast<uint32_t>(f))) {
          ++found.duplicate_faces_removed;
          drop = true;
        }
        break;
      }
    }
    if (drop && !IntArray_push(out, static_cast<int32_t>(f))) return 0;
  }
  repair::Stat_add(&stats->invalid_faces_removed, found.invalid_faces_removed);
  repair::Stat_add(&stats->short_faces_removed, found.short_faces_removed);
  repair::Stat_add(&stats->degenerate_faces_removed, found.degenerate_faces_removed);
  repair::Stat_add(&stats->duplicate_faces_removed, found.duplicate_faces_removed);
  return 1;
}

}  // namespace

int Repair_collect_faces(const Geometry* g, const uint8_t* classes, const uint64_t* hashes, int32_t remove_duplicates,
                         int32_t keep_edge_support, IntArray* out, RepairStats* stats) {
  if (!g || !classes || !out) return 0;
  RepairStats scratch{};
  try {
    return Collect(g, classes, hashes, remove_duplicates, keep_edge_support, out, stats ? stats : &scratch);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace brim

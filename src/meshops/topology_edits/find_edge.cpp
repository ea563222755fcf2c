// Edge lookup by its two points, probing the topology's lookup in the
// order its builder inserted; the point-edge lists are the fallback.
#include "geometry/topology/edge_topology.h"
#include "meshops/topology_edits/topology_edits.h"

namespace brim {

namespace {

// The bound on e is tested first, since a value taken from a lookup slot or a point list may not
// be a valid edge. The two points of edge e sit at 2e and 2e + 1, and the test expects the lower
// one first.
bool Is_pair(const EdgeTopology* t, uint32_t e, uint32_t lo, uint32_t hi) {
  return e < t->edge_count && static_cast<uint32_t>(t->edges.data[2 * uint64_t{e}]) == lo &&
         static_cast<uint32_t>(t->edges.data[2 * uint64_t{e} + 1]) == hi;
}

// Looks under the lower point alone, so it finds an edge when that point's list holds it. The
// offsets need one entry more than there are points, because off[lo + 1] is read even for the last
// point.
int64_t Scan_point_edges(const EdgeTopology* t, uint32_t lo, uint32_t hi) {
  if (lo >= t->point_count || t->point_edge_offsets.count < uint64_t{t->point_count} + 1) return -1;
  const uint32_t* off = reinterpret_cast<const uint32_t*>(t->point_edge_offsets.data);
  for (uint32_t k = off[lo]; k < off[lo + 1] && k < t->point_edges.count; ++k) {
    const uint32_t e = static_cast<uint32_t>(t->point_edges.data[k]);
    if (Is_pair(t, e, lo, hi)) return e;
  }
  return -1;
}

}  // namespace

// Gives the edge index, or -1 when there is none. The points are ordered first, so (7, 3) and (3,
// 7) hash alike.
int64_t EdgeTopology_find_edge(const EdgeTopology* t, uint32_t a, uint32_t b) {
  if (!t || a == b) return -1;
  const uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
  const uint64_t hash = EdgeTopology_fmix64((uint64_t{lo} << 32) | hi);
  const uint32_t* values = reinterpret_cast<const uint32_t*>(t->lookup_values.data);
  const uint64_t nv = t->lookup_values.count;
  if (t->lookup_mask == kEdgeLookupBucketed && t->lookup_keys_a.count == kEdgeBucketCount + 1 && nv) {
    const uint32_t* starts = reinterpret_cast<const uint32_t*>(t->lookup_keys_a.data);
    // The top ten hash bits pick the bucket, 0 to 1023, and the low bits pick the slot inside it.
    const uint32_t bucket = static_cast<uint32_t>(hash >> 54);
    const uint64_t s = starts[bucket], e = starts[bucket + 1];
    const uint64_t size = e > s ? e - s : 0;
    // The wrap by size - 1 works for powers of two only; a bucket of another size goes to the
    // scan.
    if (size && e <= nv && (size & (size - 1)) == 0) {
      for (uint64_t i = 0, slot = hash & (size - 1); i < size; ++i, slot = (slot + 1) & (size - 1)) {
        const uint32_t v = values[s + slot];
        // Slots hold edge + 1, so 0 marks an empty one. A miss here still goes on to the scan,
        // while a miss in the flat table below is final.
        if (v == 0) break;
        if (Is_pair(t, v - 1, lo, hi)) return v - 1;
      }
    }
    return Scan_point_edges(t, lo, hi);
  }
  if (nv && t->lookup_mask && t->lookup_keys_a.count == nv && t->lookup_keys_b.count == nv) {
    const uint64_t mask = t->lookup_mask;
    // The count on i ends the probe even when the table has no empty slot.
    for (uint64_t i = 0, slot = hash & mask; i <= mask; ++i, slot = (slot + 1) & mask) {
      const uint32_t v = values[slot];
      if (v == 0) return -1;
      if (static_cast<uint32_t>(t->lookup_keys_a.data[slot]) == lo &&
          static_cast<uint32_t>(t->lookup_keys_b.data[slot]) == hi)
        return int64_t{v} - 1;
    }
    return -1;
  }
  return Scan_point_edges(t, lo, hi);
}

}  // namespace brim

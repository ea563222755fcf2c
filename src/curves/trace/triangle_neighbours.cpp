// The trace's neighbour table: one pass over the triangles with an
// open-addressing table from each edge to the first corner slot seen with it.
#include "curves/trace/curve_trace.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/heap/heap.h"

namespace brim {

// Fills out with one entry per corner slot 3t + k: the triangle across the edge opposite corner k,
// or kTraceNoNeighbour. The first slot seen with an edge key is kept and each later one is linked
// with it both ways, so among three triangles on an edge the first names the last.
int Triangle_neighbours(const IntArray* corners, IntArray* out) {
  if (!corners || !out) return 0;
  PodArray_free(AsPod(out));
  const uint64_t triangles = corners->count / 3;
  if (triangles == 0 || triangles > 0xffffffffull / 3) return 0;
  const uint64_t slots = 3 * triangles;
  // At least twice the slots leaves empty entries that end each probe, and a power of two lets
  // capacity - 1 serve as the mask: 2 triangles give 6 slots and 16 entries.
  uint64_t capacity = 16;
  while (capacity < 2 * slots) capacity <<= 1;
  HeapScope scope;
  uint64_t* keys = scope.alloc_array<uint64_t>(capacity);
  uint32_t* first = scope.alloc_array<uint32_t>(capacity);
  if (!keys || !first || !IntArray_fill(out, slots, static_cast<int32_t>(kTraceNoNeighbour))) {
    PodArray_free(AsPod(out));
    return 0;
  }
  for (uint64_t i = 0; i < capacity; ++i) first[i] = kTraceNoNeighbour;
  const uint32_t* c = reinterpret_cast<const uint32_t*>(corners->data);
  int32_t* table = out->data;
  for (uint64_t t = 0; t < triangles; ++t) {
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t a = c[3 * t + (k + 1) % 3], b = c[3 * t + (k + 2) % 3];
      const uint64_t key = EdgeTopology_key(a, b);
      uint64_t i = EdgeTopology_fmix64(key) & (capacity - 1);
      while (first[i] != kTraceNoNeighbour && keys[i] != key) i = (i + 1) & (capacity - 1);
      const uint32_t slot = static_cast<uint32_t>(3 * t + k);
      if (first[i] == kTraceNoNeighbour) {
        keys[i] = key;
        first[i] = slot;
        continue;
      }
      const uint32_t s = first[i];
      table[s] = static_cast<int32_t>(t);
      table[slot] = static_cast<int32_t>(s / 3);
    }
  }
  return 1;
}

}  // namespace brim

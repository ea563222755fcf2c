// The builders' per-thread scratch buffers.
#include "geometry/topology/edge_topology_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

TopologyScratch::~TopologyScratch() {
  Heap_free(keys);
  Heap_free(values);
  Heap_free(occupied);
  Heap_free(edge_counts);
  Heap_free(occurrence_faces);
  Heap_free(occurrence_edges);
  Heap_free(chunk_rows);
  Heap_free(corner_buckets);
  Heap_free(point_cursors);
  Heap_free(cursors);
  Heap_free(table_offsets);
}

TopologyScratch* TopologyScratch_get() { return OsThreadObject<TopologyScratch>::get(); }

void TopologyScratch_prefer_large_pages(void* data, uint64_t bytes) {
  // Whole 2 MiB pages inside the block only; smaller blocks are left alone.
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  if (!data || bytes < 4 * kLarge) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kLarge - 1);
  if (end > begin) Os_vm_prefer_large_pages(reinterpret_cast<void*>(begin), end - begin);
}

uint64_t EdgeTopology_scratch_bytes() {
  const TopologyScratch& s = *TopologyScratch_get();
  return 8 * (s.keys_capacity + s.table_offsets_capacity) + s.occupied_capacity + 2 * s.corner_buckets_capacity +
         4 * (s.values_capacity + s.edge_counts_capacity + s.occurrence_faces_capacity + s.occurrence_edges_capacity +
              s.chunk_rows_capacity + s.point_cursors_capacity + s.cursors_capacity);
}

}  // namespace brim

// The builders' per-thread scratch buffers.
#include "geometry/topology/edge_topology_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

namespace {


template <typename T>
int Reserve(T** buffer, uint64_t* capacity, uint64_t n) {
  if (*capacity >= n) return 1;
  if (n > SIZE_MAX / sizeof(T)) return 0;
  void* p = Heap_realloc(*buffer, n * sizeof(T));
  if (!p) return 0;
  *buffer = static_cast<T*>(p);
  *capacity = n;
  return 1;
}

}  // namespace

TopologyScratch::~TopologyScratch() {
  Heap_free(keys);
  Heap_free(values);
  Heap_free(occupied);
  Heap_free(edge_counts);
  Heap_free(occurrence_faces);
  Heap_free(occurrence_corners);
  Heap_free(point_face_counts);
  Heap_free(point_edge_counts);
  Heap_free(histogram);
  Heap_free(cursors);
  Heap_free(table_keys);
  Heap_free(table_offsets);
}

TopologyScratch* TopologyScratch_get() { return OsThreadObject<TopologyScratch>::get(); }

int Scratch_reserve_u32(uint32_t** buffer, uint64_t* capacity, uint64_t n) { return Reserve(buffer, capacity, n); }
int Scratch_reserve_u64(uint64_t** buffer, uint64_t* capacity, uint64_t n) { return Reserve(buffer, capacity, n); }
int Scratch_reserve_bytes(uint8_t** buffer, uint64_t* capacity, uint64_t n) { return Reserve(buffer, capacity, n); }

uint64_t EdgeTopology_scratch_bytes() {
  const TopologyScratch& s = *TopologyScratch_get();
  return 8 * (s.keys_capacity + s.table_keys_capacity + s.table_offsets_capacity) + s.occupied_capacity +
         4 * (s.values_capacity + s.edge_counts_capacity + s.occurrence_faces_capacity +
              s.occurrence_corners_capacity + s.point_face_counts_capacity + s.point_edge_counts_capacity +
              s.histogram_capacity + s.cursors_capacity);
}

}  // namespace brim

// The builders' per-thread scratch buffers.
#include <atomic>

#include "geometry/topology/edge_topology_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

// Holds the buffers that the edge builders reuse between builds on one thread, together with
// counters of the work done. TopologyScratch_get returns the calling thread's object, and its
// destructor gives the buffers back to the heap. Per-thread counts live in that object, while
// process totals are atomics shared by all threads.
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
  Os_vm_prefer_large_pages_inside(data, bytes, size_t{8} << 20);
}

uint64_t EdgeTopology_scratch_bytes() {
  const TopologyScratch& s = *TopologyScratch_get();
  // Capacities count elements, so each group is weighted by its element size in bytes; only the
  // calling thread's buffers are included.
  return 8 * (s.keys_capacity + s.table_offsets_capacity) + s.occupied_capacity + 2 * s.corner_buckets_capacity +
         4 * (s.values_capacity + s.edge_counts_capacity + s.occurrence_faces_capacity + s.occurrence_edges_capacity +
              s.chunk_rows_capacity + s.point_cursors_capacity + s.cursors_capacity);
}

namespace {

std::atomic<uint64_t> g_process_builds{0}, g_process_corners{0};

}  // namespace

void TopologyWork_count_process(uint64_t corners) {
  // Relaxed order suffices because no other data is published through these counters; a concurrent
  // reader may see the build counted before its corners.
  g_process_builds.fetch_add(1, std::memory_order_relaxed);
  g_process_corners.fetch_add(corners, std::memory_order_relaxed);
}

EdgeTopologyWork EdgeTopology_process_work() {
  return EdgeTopologyWork{g_process_builds.load(std::memory_order_relaxed),
                          g_process_corners.load(std::memory_order_relaxed)};
}

EdgeTopologyWork EdgeTopology_thread_work() {
  const TopologyScratch& s = *TopologyScratch_get();
  return EdgeTopologyWork{s.builds, s.built_corners};
}

}  // namespace brim

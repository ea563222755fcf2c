// Breadth-first distances over faces, the predecessor chain and the path
// with the fewest faces.
#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/face_paths/face_paths.h"
#include "meshops/face_paths/face_paths_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

// Builds a path with the fewest faces in three stages: distances from the start, predecessors that
// follow those distances, and a walk back from the target. FacePath_begin comes first and settles
// the cases that need no search, so its false result means single already holds the answer. It
// also insists that the topology has as many faces as the mesh, since callers size their arrays by
// that count. The distance pass must finish before the predecessor pass, which reads its output.
bool FacePath_begin(Geometry* g, int32_t start, int32_t target, const EdgeTopology** t, IntArray* single) {
  *single = IntArray{};
  *t = nullptr;
  const uint64_t faces = Geometry_face_count(g);
  const uint32_t s = static_cast<uint32_t>(start), e = static_cast<uint32_t>(target);
  if (!g || s >= faces || e >= faces) return false;
  if (s == e) {
    if (!IntArray_push(single, start)) *single = IntArray{};
    return false;
  }
  *t = Geometry_edge_topology(g);
  return *t != nullptr && (*t)->face_count == faces;
}

int MeshOps_face_bfs_distances(const EdgeTopology* t, uint32_t face_count, uint32_t start, int32_t* out) {
  if (!t || !out || start >= face_count) return 0;
  // One slot per face is enough, because a face is queued only while its distance is -1 and gets
  // its distance at the same moment.
  uint32_t* queue = static_cast<uint32_t*>(Heap_alloc_array(face_count, sizeof(uint32_t)));
  if (!queue) return 0;
  for (uint32_t f = 0; f < face_count; ++f) out[f] = -1;
  out[start] = 0;
  uint32_t head = 0, tail = 0;
  queue[tail++] = start;
  while (head < tail) {
    const uint32_t u = queue[head++];
    FacePath_each_neighbour(t, u, [&](uint32_t v) {
      // The test on out also drops u itself, which the neighbour visit reports too.
      if (v < face_count && out[v] < 0) {
        out[v] = out[u] + 1;
        queue[tail++] = v;
      }
    });
  }
  Heap_free(queue);
  return 1;
}

int FacePath_bfs_predecessors(const EdgeTopology* t, uint32_t face_count, uint32_t start, uint32_t target,
                              const int32_t* dist, int32_t* pred) {
  uint32_t* queue = static_cast<uint32_t*>(Heap_alloc_array(face_count, sizeof(uint32_t)));
  if (!queue) return 0;
  for (uint32_t f = 0; f < face_count; ++f) pred[f] = -1;
  uint32_t head = 0, tail = 0;
  queue[tail++] = start;
  while (head < tail) {
    const uint32_t u = queue[head++];
    // Faces beyond the target cannot be on a shortest path to it, so they are not reached through
    // it; faces already queued are still processed.
    if (u == target) continue;
    FacePath_each_neighbour(t, u, [&](uint32_t v) {
      // The start has no predecessor yet is never one step further away,
      // so it cannot be queued twice.
      if (v < face_count && dist[v] == dist[u] + 1 && pred[v] < 0) {
        // The first writer keeps the slot, so queue order decides between equally near
        // predecessors.
        pred[v] = static_cast<int32_t>(u);
        queue[tail++] = v;
      }
    });
  }
  Heap_free(queue);
  return 1;
}

// Entries of pred must be negative or below face_count, as each is used as the next index without
// a further range check.
IntArray MeshOps_path_from_predecessors(const int32_t* pred, uint32_t face_count, uint32_t start, uint32_t target) {
  IntArray path{};
  if (!pred || start >= face_count || target >= face_count) return path;
  uint32_t at = target;
  for (uint64_t steps = 0;; ++steps) {
    if (!IntArray_push(&path, static_cast<int32_t>(at))) break;
    if (at == start) {
      // At least one face has been pushed here, so count - 1 cannot wrap. With pred[7] = 4,
      // pred[4] = 2 and start 2, the list 7, 4, 2 becomes 2, 4, 7.
      for (uint64_t i = 0, j = path.count - 1; i < j; ++i, --j) {
        const int32_t x = path.data[i];
        path.data[i] = path.data[j];
        path.data[j] = x;
      }
      return path;
    }
    // The step limit ends a chain that runs in a circle without meeting the start.
    if (steps >= face_count || pred[at] < 0) break;
    at = static_cast<uint32_t>(pred[at]);
  }
  PodArray_free(AsPod(&path));
  return IntArray{};
}

IntArray MeshOps_face_shortest_path(Geometry* g, int32_t start, int32_t target) {
  const EdgeTopology* t;
  IntArray single;
  if (!FacePath_begin(g, start, target, &t, &single)) return single;
  const uint32_t n = t->face_count, s = static_cast<uint32_t>(start), e = static_cast<uint32_t>(target);
  HeapScope scope;
  int32_t* dist = scope.alloc_array<int32_t>(n);
  int32_t* pred = scope.alloc_array<int32_t>(n);
  // An unreachable target is caught here, before the second pass is paid for.
  if (!dist || !pred || !MeshOps_face_bfs_distances(t, n, s, dist) || dist[e] < 0) return IntArray{};
  if (!FacePath_bfs_predecessors(t, n, s, e, dist, pred)) return IntArray{};
  return MeshOps_path_from_predecessors(pred, n, s, e);
}

}  // namespace brim

// The straightest of the fewest-face paths: a layered relaxation over the
// faces that lie on some shortest path, costing each face by how far its
// centre strays from the segment between the end faces' centres.
#include <vector>

#include "geometry/frame/meshops_frame.h"
#include "meshops/face_paths/face_paths.h"
#include "meshops/face_paths/face_paths_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

// Picks one path among all those with the fewest faces by carrying a running cost outward from the
// start, layer by layer. Two breadth-first passes, one from each end, tell which faces lie on a
// shortest path and in which layer. Each layer is finished before the next begins, so a face's
// cost is settled by the time it is extended. The predecessors left behind are then turned into
// the path.
IntArray MeshOps_face_straightest_path(Geometry* g, int32_t start, int32_t target) {
  const EdgeTopology* t;
  IntArray single;
  if (!FacePath_begin(g, start, target, &t, &single)) return single;
  const uint32_t n = t->face_count, s = static_cast<uint32_t>(start), e = static_cast<uint32_t>(target);
  if (Geometry_point_count(g) == 0 || !g->positions.x.data) return IntArray{};
  HeapScope scope;
  int32_t* from_start = scope.alloc_array<int32_t>(n);
  int32_t* from_target = scope.alloc_array<int32_t>(n);
  int32_t* pred = scope.alloc_array<int32_t>(n);
  float* cost = scope.alloc_array<float>(n);
  float* cx = scope.alloc_array<float>(n);
  float* cy = scope.alloc_array<float>(n);
  float* cz = scope.alloc_array<float>(n);
  // Each layer's faces are distinct, so one layer never exceeds n.
  uint32_t* frontier = scope.alloc_array<uint32_t>(n);
  uint32_t* next = scope.alloc_array<uint32_t>(n);
  if (!from_start || !from_target || !pred || !cost || !cx || !cy || !cz || !frontier || !next) return IntArray{};
  if (!MeshOps_face_bfs_distances(t, n, s, from_start) || !MeshOps_face_bfs_distances(t, n, e, from_target))
    return IntArray{};
  const int32_t length = from_start[e];
  // Stops before the layers run, as a length of -1 means the target was not reached.
  if (length < 0) return IntArray{};
  MeshOps_face_centers_normals_areas(g, cx, cy, cz, nullptr, nullptr, nullptr, nullptr);
  for (uint32_t f = 0; f < n; ++f) {
    pred[f] = -1;
    // 1e30 marks a face not reached yet; the 1e29 test below relies on it to queue a face on its
    // first visit only, which holds while real costs stay under 1e29.
    cost[f] = 1e30f;
  }

  const float ax = cx[s], ay = cy[s], az = cz[s];
  const float dx = cx[e] - ax, dy = cy[e] - ay, dz = cz[e] - az;
  const float dd = dx * dx + dy * dy + dz * dz;
  auto deviation = [&](uint32_t v) {
    const float px = cx[v] - ax, py = cy[v] - ay, pz = cz[v] - az;
    // With both end centres in one spot there is no direction to project on, so the distance to
    // that spot is used and the division by dd is avoided.
    if (!(dd > 1e-20f)) return px * px + py * py + pz * pz;
    float k = (px * dx + py * dy + pz * dz) / dd;
    // Clamping measures from the nearer end once a centre lies past it. For ends (0,0,0) and
    // (4,0,0), centre (5,1,0) gives k = 1.25, cut to 1, and a squared distance of 1 + 1 = 2.
    k = k < 0.0f ? 0.0f : (k > 1.0f ? 1.0f : k);
    const float qx = px - k * dx, qy = py - k * dy, qz = pz - k * dz;
    return qx * qx + qy * qy + qz * qz;
  };

  cost[s] = 0.0f;
  uint32_t size = 0;
  frontier[size++] = s;
  for (int32_t layer = 1; layer <= length; ++layer) {
    uint32_t next_size = 0;
    for (uint32_t i = 0; i < size; ++i) {
      const uint32_t u = frontier[i];
      FacePath_each_neighbour(t, u, [&](uint32_t v) {
        // A face is on a shortest path when its steps from both ends add up to the length: with
        // length 5, a face 2 from the start must be 3 from the target.
        if (v >= n || from_start[v] != layer || from_start[v] + from_target[v] != length) return;
        const float y = cost[u] + deviation(v);
        const float diff = y - cost[v];
        const bool better = cost[v] - 1e-6f > y;
        const bool tie = (diff <= 1e-6f && diff >= -1e-6f) && (pred[v] < 0 || u < static_cast<uint32_t>(pred[v]));
        if (!better && !tie) return;
        if (cost[v] >= 1e29f) next[next_size++] = v;
        cost[v] = y;
        pred[v] = static_cast<int32_t>(u);
      });
    }
    uint32_t* swap = frontier;
    frontier = next;
    next = swap;
    size = next_size;
  }
  // The start's own predecessor stays -1, because its distance 0 matches no layer from 1 on.
  return MeshOps_path_from_predecessors(pred, n, s, e);
}

}  // namespace brim

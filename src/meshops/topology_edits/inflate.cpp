// Inflate: points move along their per-point normals. Normals of another
// layout are replaced by computed per-point ones first.
#include <algorithm>
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "geometry/normals/normals.h"
#include "meshops/selections/selections.h"
#include "meshops/topology_edits/topology_edits.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Keeps normals that are flagged and number one per point, and computes new ones otherwise. The
// count is checked again at the end, so the callers index the normals by point only when there is
// one for each.
bool Ensure_point_normals(Geometry* g) {
  const uint64_t np = Geometry_point_count(g);
  if (g->normals.count == np && g->has_normals) return true;
  if (!MeshOps_vertex_normals_into_channel(g, np, Geometry_face_count(g))) MeshOps_refresh_vertex_normals(g);
  return g->normals.count == np;
}

}  // namespace

void MeshOps_inflate(Geometry* g, float distance) {
  if (!g || Geometry_point_count(g) == 0 || std::fabs(distance) < 1e-20f) return;
  if (!Ensure_point_normals(g)) return;
  VectorArray_add_scaled(&g->positions, &g->normals, distance);
}

void MeshOps_inflate_faces(Geometry* g, const IntArray* faces, float distance) {
  const uint64_t nf = Geometry_face_count(g);
  if (!g || !faces || faces->count == 0 || Geometry_point_count(g) == 0 || nf == 0 || std::fabs(distance) < 1e-20f)
    return;
  if (faces->count == nf) {
    MeshOps_inflate(g, distance);
    return;
  }
  // The loop below adds to every listed point, so a point must be listed once: a repeat would move
  // twice and might be written by two threads.
  IntArray points = MeshOps_face_points(g, faces);
  if (points.count && Ensure_point_normals(g)) {
    const int32_t* list = points.data;
    VectorArray* p = &g->positions;
    const VectorArray* n = &g->normals;
    const uint64_t count = points.count;
    // Aims at about eight chunks per thread, in multiples of 64 between 256 and 8192. With 100000
    // points and 8 threads, 1562 + 63 = 1625 is cut down to 1600.
    uint64_t grain = count / (8 * uint64_t{Parallel_thread_count()}) + 63;
    grain = std::clamp<uint64_t>(grain - grain % 64, 256, 8192);
    Parallel_for_from(kMeshOpsSerialBelow, 0, count, grain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        const uint32_t v = static_cast<uint32_t>(list[i]);
        p->x.data[v] += distance * n->x.data[v];
        p->y.data[v] += distance * n->y.data[v];
        p->z.data[v] += distance * n->z.data[v];
      }
    });
  }
  // Reached also when the normals could not be made, so the list is released either way.
  PodArray_free(AsPod(&points));
}

}  // namespace brim

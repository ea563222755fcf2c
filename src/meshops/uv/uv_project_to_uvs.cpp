// Morphing a mesh into its UV layout: seams split, every point slid towards
// its UV laid out in model space, flattened last.
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "geometry/measure/geometry_measure.h"
#include "geometry/normals/normals.h"
#include "meshops/uv/uv.h"
#include "meshops/uv/uv_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Twice the signed area of the UV layout over all faces, summed in face
// chunks in order so the sign does not depend on the workers.
double Layout_area(const Geometry* g, bool per_corner) {
  const uint64_t faces = Geometry_face_count(g);
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  const uint64_t entries = VectorArray_length(&g->uvs);
  const float* u = g->uvs.x.data;
  const float* v = g->uvs.y.data;
  auto uv_of = [&](uint32_t c, double* a, double* b) {
    const uint64_t i = per_corner ? c : cp[c];
    *a = i < entries ? u[i] : 0.0;
    *b = i < entries ? v[i] : 0.0;
  };
  return Parallel_reduce_ordered(
      0, faces, kUvGrain, 0.0,
      [&](uint64_t lo, uint64_t hi) {
        double sum = 0.0;
        for (uint64_t f = lo; f < hi; ++f) {
          uint32_t start;
          const uint32_t n = MeshOps_face_corners(g, f, &start);
          for (uint32_t k = 0; k < n; ++k) {
            double ui, vi, uj, vj;
            uv_of(start + k, &ui, &vi);
            uv_of(start + (k + 1 == n ? 0 : k + 1), &uj, &vj);
            sum += ui * vj - uj * vi;
          }
        }
        return sum;
      },
      [](double a, double b) { return a + b; });
}

}  // namespace

void MeshOps_project_to_uvs(Geometry* g, float amount) {
  if (!g || Geometry_point_count(g) == 0 || !g->has_uvs) return;
  const uint64_t corners = Geometry_corner_count(g);
  const uint64_t entries = VectorArray_length(&g->uvs);
  if (entries == 0) return;
  const bool per_corner = entries == corners;
  if (!per_corner && entries != Geometry_point_count(g)) return;
  float t = amount;
  if (!std::isfinite(t) || t < 0.0f) t = 0.0f;
  if (t > 1.0f) t = 1.0f;

  HeapScope scope;
  uint32_t* seam_map = nullptr;
  if (per_corner) {
    if (!MeshOps_split_uv_seams(g, &seam_map)) return;
  }
  // The split's map is only needed to know that points were added.
  const bool split = seam_map != nullptr;
  Heap_free(seam_map);
  if (t <= 1e-8f) {
    if (split) Geometry_release_caches(g);
    return;
  }

  // Each point's UV: its last corner's for a per-corner channel (after the
  // split all its corners agree), its own otherwise; only points with a
  // corner and a finite UV move.
  const uint64_t n = Geometry_point_count(g);
  float* pu = scope.alloc_array<float>(n);
  float* pv = scope.alloc_array<float>(n);
  uint8_t* valid = scope.calloc_array<uint8_t>(n);
  if (!pu || !pv || !valid) return;
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  const float* u = g->uvs.x.data;
  const float* v = g->uvs.y.data;
  for (uint64_t c = 0; c < corners; ++c) {
    const uint32_t p = cp[c];
    if (p >= n) continue;
    const uint64_t i = per_corner ? c : p;
    pu[p] = u[i];
    pv[p] = v[i];
    valid[p] = 1;
  }
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, kUvGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p)
      if (valid[p] && !(std::isfinite(pu[p]) && std::isfinite(pv[p]))) valid[p] = 0;
  });

  const Bounds b = Geometry_bounds(g);
  float size = 1.0f;
  if (Bounds_is_valid(b)) {
    const float sx = b.max.x - b.min.x, sy = b.max.y - b.min.y, sz = b.max.z - b.min.z;
    const float h = sx > sy ? (sx > sz ? sx : sz) : (sy > sz ? sy : sz);
    if (std::isfinite(h) && h > 1e-20f) size = h;
  }
  ProjectToUvsContext ctx{};
  ctx.x = g->positions.x.data;
  ctx.y = g->positions.y.data;
  ctx.z = g->positions.z.data;
  ctx.u = pu;
  ctx.v = pv;
  ctx.valid = valid;
  ctx.strength = t;
  ctx.cx = (b.min.x + b.max.x) / 2.0f;
  ctx.cy = (b.min.y + b.max.y) / 2.0f;
  ctx.cz = (b.min.z + b.max.z) / 2.0f;
  ctx.scale = size;
  // A layout wound clockwise would come out mirrored; flipping v keeps the
  // faces facing the way they did.
  ctx.sign = Layout_area(g, per_corner) < 0.0 ? -1.0f : 1.0f;
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, kUvGrain,
                    [&](uint32_t worker, uint64_t lo, uint64_t hi) { MeshOps_project_to_uvs_body(ctx, worker, lo, hi); });

  Geometry_release_caches(g);
  if (g->has_normals && VectorArray_length(&g->normals) != corners) {
    VectorArray fresh = MeshOps_vertex_normals(g);
    if (VectorArray_length(&fresh) == n) {
      VectorArray_free(&g->normals);
      g->normals = fresh;
    } else {
      VectorArray_free(&fresh);
    }
  }
}

}  // namespace brim

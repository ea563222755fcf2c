// Optimise for rendering: the choice between the all-triangle path and the
// general path, and the mesh built from the general path's triangle list.
#include "geometry/optimize/optimize_internal.h"

namespace brim {

bool MeshOps_optimize_all_triangle_path(const Geometry* g) {
  if (!g) return false;
  const uint64_t faces = Geometry_face_count(g), points = Geometry_point_count(g);
  const uint64_t corners = g->corner_points.count;
  if (faces == 0 || corners <= 2 || corners % 3 != 0 || points == 0) return false;
  const uint64_t uvs = VectorArray_length(&g->uvs);
  if (uvs == corners && uvs != points) return false;
  const uint64_t colors = VectorArray_length(&g->colors);
  if (g->has_colors && colors == corners && colors != points) return false;
  // Stored corner normals may be hard; only the general path keeps them.
  if (g->has_normals && Channel_per_corner(&g->normals, points, corners)) return false;
  if (g->corner_flags.count == corners) {
    for (uint64_t c = 0; c < corners; ++c) {
      if (g->corner_flags.data[c] != 0) return false;
    }
  }
  for (uint64_t f = 0; f < faces; ++f) {
    uint32_t s = 0;
    if (MeshOps_face_corners(g, f, &s) != 3) return false;
  }
  return true;
}

namespace {

// Moves the record's arrays into a triangle mesh. False when the record is
// not a usable triangle list or memory runs out.
bool Build_from_record(OptimizedMesh* m, Geometry* r) {
  const uint64_t vertices = VectorArray_length(&m->positions);
  const uint64_t entries = m->indices.count;
  if (vertices == 0 || entries <= 2 || entries % 3 != 0) return false;
  IntArray offsets{nullptr, 0, 0};
  if (!PodArray_resize(AsPod(&offsets), entries / 3 + 1)) return false;
  for (uint64_t t = 0; t <= entries / 3; ++t) offsets.data[t] = static_cast<int32_t>(3 * t);
  PodArray_free(AsPod(&r->face_offsets));
  r->face_offsets = offsets;
  VectorArray_free(&r->positions);
  r->positions = m->positions;
  VectorArray_init(&m->positions);
  PodArray_free(AsPod(&r->corner_points));
  r->corner_points = m->indices;
  PodArray_init(AsPod(&m->indices));
  struct Channel {
    VectorArray* src;
    bool on;
    VectorArray* dst;
    uint32_t* dst_on;
  } channels[] = {{&m->normals, true, &r->normals, &r->has_normals},
                  {&m->uvs, m->has_uvs != 0, &r->uvs, &r->has_uvs},
                  {&m->colors, m->has_colors != 0, &r->colors, &r->has_colors}};
  for (const Channel& c : channels) {
    if (!c.on || VectorArray_length(c.src) != vertices) continue;
    VectorArray_free(c.dst);
    *c.dst = *c.src;
    VectorArray_init(c.src);
    *c.dst_on = 1;
  }
  return true;
}

}  // namespace

Geometry MeshOps_optimize(const Geometry* g) {
  if (g && !MeshOps_optimize_unavailable() && MeshOps_optimize_all_triangle_path(g)) return MeshOps_optimize_triangles(g);
  Geometry r;
  Geometry_init(&r);
  if (!g || MeshOps_optimize_unavailable()) return r;
  OptimizedMesh m = MeshOps_optimize_general(g, 0);
  if (!Build_from_record(&m, &r)) {
    Geometry_free(&r);
    Geometry_init(&r);
  }
  OptimizedMesh_free(&m);
  return r;
}

}  // namespace brim

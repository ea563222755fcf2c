// The all-triangle path: the mesh keeps its faces; triangles and points are
// reordered for the vertex cache and vertex fetch.
#include "geometry/normals/normals.h"
#include "geometry/optimize/optimize_internal.h"

namespace brim {

namespace {

// Points, corners, offsets, corner flags and the flagged, non-empty
// channels; no attributes, no caches. False on failure (dst then holds
// whatever was copied; the caller frees it).
bool Copy_mesh_data(const Geometry* s, Geometry* d) {
  if (!VectorArray_copy(&s->positions, &d->positions)) return false;
  if (!PodArray_copy(AsPod(&s->corner_points), AsPod(&d->corner_points))) return false;
  if (!PodArray_copy(AsPod(&s->face_offsets), AsPod(&d->face_offsets))) return false;
  if (s->corner_flags.count > 0 && !PodArray_copy(AsPod(&s->corner_flags), AsPod(&d->corner_flags))) return false;
  struct Channel {
    const VectorArray* src;
    uint32_t on;
    VectorArray* dst;
    uint32_t* dst_on;
  } channels[] = {{&s->normals, s->has_normals, &d->normals, &d->has_normals},
                  {&s->uvs, s->has_uvs, &d->uvs, &d->has_uvs},
                  {&s->colors, s->has_colors, &d->colors, &d->has_colors}};
  for (const Channel& c : channels) {
    if (!c.on || VectorArray_is_empty(c.src)) continue;
    if (!VectorArray_copy(c.src, c.dst)) return false;
    *c.dst_on = 1;
  }
  return true;
}

}  // namespace

Geometry MeshOps_optimize_triangles(const Geometry* g) {
  Geometry r;
  Geometry_init(&r);
  if (!g || MeshOps_optimize_unavailable() || !g->corner_points.data || !Optimize_corners_valid(g)) return r;
  if (!Copy_mesh_data(g, &r)) {
    Geometry_free(&r);
    Geometry_init(&r);
    return r;
  }
  uint64_t points = Geometry_point_count(&r);
  const uint64_t corners = r.corner_points.count;
  if (!(r.has_normals && Channel_per_point(&r.normals, points))) {
    VectorArray_free(&r.normals);
    r.normals = MeshOps_vertex_normals(&r);
    r.has_normals = VectorArray_is_empty(&r.normals) ? 0 : 1;
  }
  // Every channel goes per point; one that is not (a stray length) cannot
  // follow the renumbering and is dropped.
  VectorArray* channels[4] = {&r.positions};
  int count = 1;
  struct Optional {
    VectorArray* c;
    uint32_t* on;
  } optional[] = {{&r.normals, &r.has_normals}, {&r.uvs, &r.has_uvs}, {&r.colors, &r.has_colors}};
  for (const Optional& o : optional) {
    if (*o.on && Channel_per_point(o.c, points)) {
      channels[count++] = o.c;
    } else {
      VectorArray_free(o.c);
      *o.on = 0;
    }
  }
  Optimize_reorder(reinterpret_cast<uint32_t*>(r.corner_points.data), corners, &points, channels, count);
  Geometry_release_caches(&r);
  return r;
}

}  // namespace brim

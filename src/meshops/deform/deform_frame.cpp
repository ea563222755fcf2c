// The frame every axis deformer runs in: range, pivot and normals.
#include "geometry/frame/meshops_frame.h"
#include "geometry/measure/geometry_measure.h"
#include "geometry/normals/normals.h"
#include "meshops/deform/deform_internal.h"

namespace brim {

namespace deform {

// Sets up an axis deform and settles its normals afterwards. Begin measures the bounding box,
// turns the options into a range and, when asked, overwrites the caller's pivot with the box
// centre. CrossSection_begin adds the component pointers and decides whether normals ride in the
// point loop. After the loop, FinishNormals recomputes those that did not.
bool Begin(Geometry* g, uint32_t axis, const DeformOptions* o, float* pivot, int32_t use_centre, Frame* f) {
  f->n = Geometry_point_count(g);
  if (f->n == 0) return false;
  f->box = Geometry_bounds(g);
  DeformRangeOptions ro{};
  if (o) ro = DeformRangeOptions{o->start, o->end, 0};
  float s1 = 0.0f;
  MeshOps_deform_range(f->box, axis, o ? &ro : nullptr, &f->s0, &s1, &f->inv_length);
  float length = s1 - f->s0;
  // The negated test catches NaN as well as a collapsed range, so the stored length is never zero.
  if (!(length >= 1e-20f || length <= -1e-20f)) length = 1e-20f;
  f->length = length;
  if (use_centre) {
    pivot[0] = (f->box.min.x + f->box.max.x) * 0.5f;
    pivot[1] = (f->box.min.y + f->box.max.y) * 0.5f;
    pivot[2] = (f->box.min.z + f->box.max.z) * 0.5f;
  }
  return true;
}

bool NormalsPerPoint(const Geometry* g) {
  return g->has_normals && VectorArray_length(&g->normals) == Geometry_point_count(g) && g->normals.x.data &&
         g->normals.y.data && g->normals.z.data;
}

void FinishNormals(Geometry* g, bool carried, int keep_corner) {
  if (!carried) MeshOps_deform_refresh_normals(g, keep_corner);
}

bool CrossSection_begin(Geometry* g, int32_t axis_in, const DeformOptions* o, float* pivot, int32_t use_centre,
                        CrossSection* s) {
  s->axis = Axis(axis_in);
  OtherAxes(s->axis, &s->first, &s->second);
  if (!Begin(g, s->axis, o, pivot, use_centre, &s->frame)) return false;
  // One decision sets both the normal pointers and the flag, so a kernel that checks the flag
  // first never follows a null pointer.
  const bool carry = NormalsPerPoint(g);
  s->a = Component(&g->positions, s->axis);
  s->u = Component(&g->positions, s->first);
  s->v = Component(&g->positions, s->second);
  s->nu = carry ? Component(&g->normals, s->first) : nullptr;
  s->nv = carry ? Component(&g->normals, s->second) : nullptr;
  s->na = carry ? Component(&g->normals, s->axis) : nullptr;
  s->clamp = o && o->clamp_to_range ? 1u : 0u;
  s->normals = carry ? 1u : 0u;
  return true;
}

}  // namespace deform

bool MeshOps_deform_normals_follow(const Geometry* g, int keep_corner) {
  if (!g || !g->has_normals) return false;
  const uint64_t corners = Geometry_corner_count(g);
  // A cube with 8 points and 24 corner normals gives false when keep_corner is set; otherwise
  // true, and the refresh swaps them for 8 point normals.
  return !(keep_corner && corners > 0 && VectorArray_length(&g->normals) == corners);
}

int MeshOps_deform_refresh_normals(Geometry* g, int keep_corner) {
  if (!MeshOps_deform_normals_follow(g, keep_corner)) return 1;
  VectorArray fresh = MeshOps_vertex_normals(g);
  // A failed computation keeps the old channel rather than none.
  if (VectorArray_length(&fresh) != Geometry_point_count(g)) {
    VectorArray_free(&fresh);
    return 0;
  }
  VectorArray_free(&g->normals);
  // The mesh takes over the buffers of fresh, so this path must not free them.
  g->normals = fresh;
  g->has_normals = 1;
  return 1;
}

}  // namespace brim

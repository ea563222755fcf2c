// Geometry handles: shells and the shrinking of face and point selections.
#include "api/api_geometry_frame.h"
#include "geometry/measure/geometry_measure.h"
#include "geometry/shells/geometry_shells.h"

using brim::Api_mesh;

int32_t Vevuvez_Geometry_shell_count(Geometry* g) {
  return g ? static_cast<int32_t>(brim::Geometry_shell_count(Api_mesh(g))) : 0;
}

IntArray* Vevuvez_Geometry_shells(Geometry* g) {
  if (!g) return nullptr;
  const uint32_t n = brim::Geometry_shell_count(Api_mesh(g));
  // The list is made from the shell count alone; no other data of the mesh goes into it.
  return brim::Api_make_result<brim::IntArray>([&](brim::IntArray* r) { return brim::IntArray_from_size(r, n); });
}

namespace {

// Shared path of both shrinking exports: the operation returns its array by value, and that record
// is wrapped into a new handle. It does not use the in-place frame, so the mesh's cached hash is
// not marked stale. A throw gives null.
template <class Shrink>
IntArray* Shrink_result(Geometry* g, const IntArray* selection, Shrink shrink) {
  if (!g || !selection) return nullptr;
  try {
    brim::IntArray kept = shrink(Api_mesh(g), brim::Api_int(selection));
    return brim::Api_wrap_record(&kept);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

IntArray* Vevuvez_Geometry_shrink_faces(Geometry* g, const IntArray* selection, int32_t steps) {
  // The lambda adds steps to the two arguments Shrink_result supplies; steps is passed on without
  // a range check.
  return Shrink_result(g, selection, [&](brim::Geometry* m, const brim::IntArray* s) {
    return brim::Geometry_shrink_face_selection(m, s, steps);
  });
}

IntArray* Vevuvez_Geometry_shrink_vertices(Geometry* g, const IntArray* selection, int32_t steps) {
  return Shrink_result(g, selection, [&](brim::Geometry* m, const brim::IntArray* s) {
    return brim::Geometry_shrink_point_selection(m, s, steps);
  });
}

// Projection of points onto a curve set, and the convex outline of points.
#include <cstdlib>

#include "api/api_curves_frame.h"
#include "curves/projection/curve_projection.h"

using brim::Api_curves;
using brim::Api_vec3;

// Finds the nearest places on a curve set for given points, delivered as four arrays, and builds
// the convex outline of points. Projection is all or nothing: the outputs are cleared first, the
// work is done in one CurveProjection, and the handles are written only once the projection and
// all four allocations have succeeded.
int32_t Vevuvez_Curves_project_points(Curves* c, const VectorArray* points, int32_t normalized, FloatArray** parameters,
                                      FloatArray** distances, VectorArray** closest_points, IntArray** curve_indices) {
  if (parameters) *parameters = nullptr;
  if (distances) *distances = nullptr;
  if (closest_points) *closest_points = nullptr;
  if (curve_indices) *curve_indices = nullptr;
  if (!c || !points || !parameters || !distances || !closest_points || !curve_indices) return 0;
  brim::CurveProjection p;
  brim::CurveProjection_init(&p);
  int ok = 0;
  try {
    ok = brim::Curves_project_points(Api_curves(c), Api_vec3(points), normalized ? 1 : 0, &p);
  } catch (...) {
    ok = 0;
  }
  auto* a = static_cast<brim::FloatArray*>(std::calloc(1, sizeof(brim::FloatArray)));
  auto* b = static_cast<brim::FloatArray*>(std::calloc(1, sizeof(brim::FloatArray)));
  auto* v = static_cast<brim::VectorArray*>(std::calloc(1, sizeof(brim::VectorArray)));
  auto* k = static_cast<brim::IntArray*>(std::calloc(1, sizeof(brim::IntArray)));
  // On failure the four records are still zeroed and own nothing, so plain free is enough for
  // them; the computed arrays go with p.
  if (!ok || !a || !b || !v || !k) {
    std::free(a);
    std::free(b);
    std::free(v);
    std::free(k);
    brim::CurveProjection_free(&p);
    return 0;
  }
  *a = p.parameters;
  *b = p.distances;
  *v = p.closest_points;
  *k = p.curve_indices;
  *parameters = brim::Api_handle(a);
  *distances = brim::Api_handle(b);
  *closest_points = brim::Api_handle(v);
  *curve_indices = brim::Api_handle(k);
  // The arrays now belong to the returned handles, so p is not freed here as it is on the failure
  // path.
  return 1;
}

Curves* Vevuvez_Curves_point_convex(const VectorArray* points, int32_t plane) {
  // An empty point array gives null, not an empty set. The null test has to come first because the
  // length is read from the array.
  if (!points || brim::VectorArray_length(Api_vec3(points)) == 0) return nullptr;
  return brim::Api_curves_make(
      [&](brim::Curves* out) { return brim::Curves_point_convex(Api_vec3(points), plane, out); });
}

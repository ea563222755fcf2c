// Lengths, points and tangents along a curve set.
#include "api/api_curves_frame.h"
#include "curves/arc_length/arc_length.h"

using brim::Api_curves;

namespace {

// Reads length, points and tangents from a curve set without building a new one. Point and tangent
// queries pass their vector to Out, which skips null output pointers, so a caller may ask for only
// x.
int32_t Out(brim::Vec3 v, float* x, float* y, float* z) {
  if (x) *x = v.x;
  if (y) *y = v.y;
  if (z) *z = v.z;
  return 1;
}

}  // namespace

// A null set measures 0 instead of signalling an error.
float Vevuvez_Curves_total_length(Curves* c) { return c ? brim::Curves_total_length(Api_curves(c)) : 0.0f; }

// With a null set the outputs are left untouched, so check the return value before using them.
int32_t Vevuvez_Curves_point_at(Curves* c, float t, int32_t normalized, float* x, float* y, float* z) {
  if (!c) return 0;
  return Out(brim::Curves_point_at(Api_curves(c), t, normalized ? 1 : 0), x, y, z);
}

int32_t Vevuvez_Curves_sample(Curves* c, float t, int32_t normalized, float* x, float* y, float* z) {
  return Vevuvez_Curves_point_at(c, t, normalized, x, y, z);
}

int32_t Vevuvez_Curves_tangent_at(Curves* c, float t, int32_t normalized, float* x, float* y, float* z) {
  if (!c) return 0;
  return Out(brim::Curves_tangent_at(Api_curves(c), t, normalized ? 1 : 0), x, y, z);
}

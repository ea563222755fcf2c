// Bend values and the two simplifications.
#include "api/api_curves_frame.h"
#include "curves/simplify/curve_simplify.h"

using brim::Api_curves;

// Measures curvature as a float array and thins curve sets in two ways, by a pair of thresholds or
// by one tolerance. Curvature passes its builder's result back to the frame, while the
// simplifiers' lambdas return 1 once the call is over. The source is taken as const and the output
// is a new handle.
FloatArray* Vevuvez_Curves_curvature(const Curves* c, float strength, int32_t smooth_iterations, float bias) {
  if (!c) return nullptr;
  const brim::CurvesCurvatureOptions options{strength, smooth_iterations, bias};
  return brim::Api_make_handle<brim::FloatArray>(
      [&](brim::FloatArray* out) { return brim::Curves_curvature(out, Api_curves(c), &options); });
}

Curves* Vevuvez_Curves_simplify(const Curves* c, float curvature_threshold, float distance_threshold) {
  if (!c) return nullptr;
  return brim::Api_curves_make([&](brim::Curves* out) {
    brim::Curves_simplify(Api_curves(c), curvature_threshold, distance_threshold, out);
    return 1;
  });
}

Curves* Vevuvez_Curves_simplify_rdp(const Curves* c, float tolerance) {
  if (!c) return nullptr;
  return brim::Api_curves_make([&](brim::Curves* out) {
    brim::Curves_simplify_rdp(Api_curves(c), tolerance, out);
    return 1;
  });
}

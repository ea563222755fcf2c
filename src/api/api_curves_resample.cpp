// Resampling exports: fixed spacing, fixed count and the two splines.
#include "api/api_curves_frame.h"
#include "curves/resample/curve_resample.h"
#include "curves/spline/curve_spline.h"

using brim::Api_curves;

// Rebuilds a curve set with new points, by spacing, by count or along one of two splines. Each
// export rejects a null set, reduces its switches to 0 or 1 and fills a new set inside a lambda.
// The lambdas return 1 as soon as the resampler returns, without consulting it for a result.
// Spacing goes through Api_curves_whole, the other three through Api_curves_make.
Curves* Vevuvez_Curves_resample(Curves* c, float spacing, int32_t keep_end, int32_t adaptive) {
  if (!c) return nullptr;
  return brim::Api_curves_whole([&](brim::Curves* out) {
    brim::Curves_resample(Api_curves(c), spacing, keep_end ? 1 : 0, adaptive ? 1 : 0, out);
    return 1;
  });
}

// count is not limited here; zero or a negative number reaches the resampler.
Curves* Vevuvez_Curves_resample_by_count(Curves* c, int32_t count, int32_t flag) {
  if (!c) return nullptr;
  return brim::Api_curves_make([&](brim::Curves* out) {
    brim::Curves_resample_by_count(Api_curves(c), count, flag ? 1 : 0, out);
    return 1;
  });
}

Curves* Vevuvez_Curves_resample_bezier_auto(const Curves* c, int32_t subdivisions, float tangent_scale, float tension,
                                            int32_t flag) {
  if (!c) return nullptr;
  return brim::Api_curves_make([&](brim::Curves* out) {
    brim::Curves_resample_bezier_auto(Api_curves(c), subdivisions, tangent_scale, tension, flag ? 1 : 0, out);
    return 1;
  });
}

// Has tension in common with the Bezier variant but takes no tangent_scale.
Curves* Vevuvez_Curves_resample_catmull_rom(const Curves* c, int32_t subdivisions, float tension, int32_t flag) {
  if (!c) return nullptr;
  return brim::Api_curves_make([&](brim::Curves* out) {
    brim::Curves_resample_catmull_rom(Api_curves(c), subdivisions, tension, flag ? 1 : 0, out);
    return 1;
  });
}

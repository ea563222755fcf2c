// Curves export of the detangle solver.
#include "api/api_curves_frame.h"
#include "curves/detangle/detangle.h"

Curves* Vevuvez_Curves_detangle(const Curves* curves, float separation, int32_t iterations, float stiffness,
                                int32_t pin_ends, float bias, float direction_x, float direction_y, float direction_z,
                                float spread) {
  if (!curves) return nullptr;
  brim::CurvesDetangleOptions options;
  // Must run before the assignments: it fills the whole record, so calling it later would
  // overwrite the caller's bias, direction and spread.
  brim::CurvesDetangleOptions_init(&options);
  options.bias = bias;
  options.direction[0] = direction_x;
  options.direction[1] = direction_y;
  options.direction[2] = direction_z;
  options.spread = spread;
  // The lambda reports 1 every time, so failure comes from the frame: if memory is refused at any
  // step, the partly solved set is released and null is returned.
  return brim::Api_curves_whole([&](brim::Curves* out) {
    brim::Curves_detangle(brim::Api_curves(curves), separation, iterations, stiffness, pin_ends != 0 ? 1 : 0, nullptr,
                          &options, out);
    return 1;
  });
}

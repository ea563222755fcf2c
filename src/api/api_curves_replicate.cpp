// Curve replication: copies at points, hairs along curves, coils.
#include <algorithm>

#include "api/api_curves_frame.h"
#include "curves/copy_to_points/curve_copy_to_points.h"
#include "curves/curl/curve_curl.h"
#include "curves/scatter/curve_scatter.h"

using brim::Api_curves;
using brim::Api_int;
using brim::Api_vec3;

// Multiplies curves into new sets: copies of a source at points, hairs scattered along curves, and
// coils wound around them. Each export checks the handles it requires, packs any options and
// builds through Api_curves_result. Copying needs a source and at least one point, while
// rotations, scales and indices are forwarded without a test.
Curves* Vevuvez_Curves_copy_to_points(const Curves* source, const VectorArray* points, const VectorArray* rotations,
                                      const VectorArray* scales, const IntArray* indices) {
  if (!source || !points || brim::VectorArray_length(Api_vec3(points)) == 0) return nullptr;
  return brim::Api_curves_result([&](brim::Curves* out) {
    brim::Curves_copy_to_points(Api_curves(source), Api_vec3(points), Api_vec3(rotations), Api_vec3(scales),
                                Api_int(indices), out);
  });
}

Curves* Vevuvez_Curves_scatter(const Curves* c, int32_t placement, int32_t direction, int32_t count, int32_t step,
                               float t_start, float t_end, float length, int32_t segments, float length_jitter,
                               int32_t seed) {
  if (!c) return nullptr;
  // placement and direction are selectors held to 0..2, so 5 acts as 2 and -1 as 0. count, step
  // and segments stay as given. The 1 after t_end and the vector (0, 1, 0) are fixed and cannot be
  // set by the caller.
  const brim::CurvesScatterOptions o{std::clamp(placement, 0, 2), std::clamp(direction, 0, 2), count, step,
                                     t_start, t_end, 1, length, segments, length_jitter, seed, brim::Vec3{0, 1, 0}};
  return brim::Api_curves_result([&](brim::Curves* out) { brim::Curves_scatter(Api_curves(c), &o, out); });
}

Curves* Vevuvez_Curves_curl(const Curves* c, float radius, float turns, float passes, float pass_scale,
                            float coil_phase, float path_phase, int32_t samples) {
  if (!c) return nullptr;
  brim::CurvesCurlOptions o;
  brim::CurvesCurlOptions_init(&o);
  // Zero or a negative value keeps the default set by the init call, which is why init must run
  // first. The other fields are overwritten unconditionally, so 0 is a real value for them.
  if (samples > 0) o.samples = samples;
  o.radius = radius;
  o.turns = turns;
  o.passes = passes;
  o.pass_scale = pass_scale;
  o.coil_phase = coil_phase;
  o.path_phase = path_phase;
  return brim::Api_curves_result([&](brim::Curves* out) { brim::Curves_curl(Api_curves(c), &o, out); });
}

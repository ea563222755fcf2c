// Curve networks: merge, bridge, expand and extend, extrude, symmetry.
#include <algorithm>

#include "api/api_curves_frame.h"
#include "curves/bridge/curve_bridge.h"
#include "curves/expand/curve_expand.h"
#include "curves/extrude/curve_extrude.h"
#include "curves/merge/curve_merge.h"
#include "curves/symmetry/curve_symmetry.h"

using brim::Api_curves;
using brim::Api_int;
using brim::Api_vec2;

// Derives new curve sets from an existing one, except for extend, which replaces the contents of
// the set it is given. Options are packed into local records that the builder lambdas use by
// reference, so the lambdas have to run before the export returns. Switches are reduced to 0 or 1,
// and a null set ends the call early. Merge alone tests its builder's result, where 0 still counts
// as success and only a negative value is failure.
Curves* Vevuvez_Curves_merge(const Curves* c, float tolerance) {
  if (!c) return nullptr;
  // Short of memory the result is the unchanged source; NULL only when not
  // even that copy can be made.
  return brim::Api_curves_make([&](brim::Curves* out) { return brim::Curves_merge(Api_curves(c), tolerance, out) >= 0; });
}

// The three unnamed floats at the end are part of the signature but have no effect on the result.
Curves* Vevuvez_Curves_bridge(const Curves* c, int32_t mode, int32_t count, int32_t adaptive, float max_distance,
                              float blend, float tension, float, float, float) {
  if (!c) return nullptr;
  const brim::BridgeOptions o{mode, count, adaptive ? 1 : 0, max_distance, blend, tension};
  return brim::Api_curves_result([&](brim::Curves* out) { brim::Curves_bridge(Api_curves(c), &o, out); });
}

Curves* Vevuvez_Curves_expand(const Curves* c, float distance, float blend) {
  if (!c) return nullptr;
  // Extend passes the same constant 2, so both exports ask for the same operation; change the two
  // together.
  return brim::Api_curves_result([&](brim::Curves* out) { brim::Curves_expand(Api_curves(c), distance, blend, 2, out); });
}

int32_t Vevuvez_Curves_extend(Curves* c, float distance, float blend) {
  if (!c) return 0;
  try {
    brim::Curves out;
    brim::Curves_init(&out);
    // The result is built in a separate set because the source is still being read while it grows.
    // The move then puts it behind the caller's existing handle.
    brim::Curves_expand(Api_curves(c), distance, blend, 2, &out);
    brim::Curves_move(Api_curves(c), &out);
    brim::Curves_free(&out);
  } catch (...) {
  }
  return 1;
}

Curves* Vevuvez_Curves_extrude(const Curves* c, float length, int32_t direction, int32_t segments, int32_t connect,
                               float angle, const Vector2Array* ramp, const IntArray* selection, float length_max,
                               int32_t seed) {
  if (!c) return nullptr;
  // ramp and selection are optional: each is tested before conversion, so a missing array reaches
  // the options as null. A segments value of -3 becomes 1.
  const brim::CurvesExtrudeOptions o{length, length_max, direction, std::max(segments, 1), connect ? 1 : 0,
                                     angle, seed, ramp ? Api_vec2(ramp) : nullptr,
                                     selection ? Api_int(selection) : nullptr, nullptr};
  return brim::Api_curves_result([&](brim::Curves* out) { brim::Curves_extrude(Api_curves(c), &o, out); });
}

Curves* Vevuvez_Curves_symmetry(const Curves* c, float radius, int32_t copies, int32_t per_point, float angle,
                                int32_t mirror, int32_t keep_source, float spread, float radius_max, int32_t seed) {
  if (!c) return nullptr;
  // The record is filled by position, and radius_max comes second in it although it is near the
  // end of the parameter list. Negative copies become 0.
  const brim::CurvesSymmetryOptions o{radius,        radius_max,        std::max(copies, 0), per_point ? 1 : 0,
                                      angle,         mirror ? 1 : 0,    keep_source ? 1 : 0, spread,
                                      seed};
  return brim::Api_curves_result([&](brim::Curves* out) { brim::Curves_symmetry(Api_curves(c), &o, out); });
}

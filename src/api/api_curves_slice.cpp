// Splitting and slicing by arc length.
#include "api/api_curves_frame.h"
#include "curves/slice/curve_slice.h"

using brim::Api_curves;
using brim::Api_float;

// Cuts a curve set at given parameters, keeps stretches between starts and ends, or keeps
// stretches with random ends. Array arguments are required, and a missing one gives null before
// anything is built.
Curves* Vevuvez_Curves_split_at_params(const Curves* c, const FloatArray* params, int32_t normalized) {
  if (!c || !params) return nullptr;
  return brim::Api_curves_make([&](brim::Curves* out) {
    brim::Curves_split_at_params(Api_curves(c), Api_float(params), normalized ? 1 : 0, out);
    return 1;
  });
}

// Matching lengths of starts and ends are not checked here; both arrays go to the slicer as they
// are.
Curves* Vevuvez_Curves_slice(const Curves* c, const FloatArray* starts, const FloatArray* ends, int32_t normalized) {
  if (!c || !starts || !ends) return nullptr;
  return brim::Api_curves_make([&](brim::Curves* out) {
    brim::Curves_slice(Api_curves(c), Api_float(starts), Api_float(ends), normalized ? 1 : 0, out);
    return 1;
  });
}

// The same jitter pair is passed twice, once for each end of the stretch, so a caller cannot
// jitter the two ends differently. The parameter named unused is ignored.
Curves* Vevuvez_Curves_slice_randomized(const Curves* c, float jitter_a, float jitter_b, float unused, int32_t seed,
                                        int32_t normalized) {
  if (!c) return nullptr;
  return brim::Api_curves_make([&](brim::Curves* out) {
    // Every curve keeps the stretch from 0 + jitter to 1 + jitter.
    brim::Curves_slice_randomized(Api_curves(c), 0.0f, 1.0f, jitter_a, jitter_b, jitter_a, jitter_b, seed,
                                  normalized ? 1 : 0, out);
    return 1;
  });
}

// NULL handles to the FloatArray operation exports.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Receive the two outputs of the bounds row with a NULL handle, so that the handle is the only
// NULL in that call. They sit at namespace scope because the row lambdas capture nothing. Most
// rows of the table call an export directly on a NULL array; the last three go through WithArray,
// which supplies a real array so that the NULL falls on another argument. V turns each result into
// the number the suite compares.
float g_min = 0, g_max = 0;

// Short name for NullSafety_value that keeps most rows on one line; T is deduced from the export's
// return type.
template <class T>
int64_t V(T v) {
  return NullSafety_value(v);
}

// A valid array beside a NULL partner.
template <class F>
int64_t WithArray(F f) {
  // Three elements, matching the count of 3 passed to from_buffer below.
  const float v[3] = {1.0f, 2.0f, 3.0f};
  // A fresh array per call, so a row that wrote to it could not affect another row.
  FloatArray* h = Vevuvez_FloatArray_from_buffer(v, 3);
  // f must reduce its result to a number before it returns, because the array is released on the
  // next line and r is all that outlives it.
  const int64_t r = f(h);
  Vevuvez_release_float_array(h);
  return r;
}

// Rows named after the export alone pass a NULL array; a _null_ suffix marks a live array with
// NULL further along. The scatter_null_values row leaves both later pointers NULL, and
// bounds_null_outputs does the same with both outputs, so neither singles out one pointer.
const NullSafetyRow kFloatArrayOpsRows[] = {
    {"Vevuvez_FloatArray_abs", [] { return V(Vevuvez_FloatArray_abs(nullptr)); }, 0},
    {"Vevuvez_FloatArray_sqrt", [] { return V(Vevuvez_FloatArray_sqrt(nullptr)); }, 0},
    {"Vevuvez_FloatArray_sin", [] { return V(Vevuvez_FloatArray_sin(nullptr)); }, 0},
    {"Vevuvez_FloatArray_cos", [] { return V(Vevuvez_FloatArray_cos(nullptr)); }, 0},
    {"Vevuvez_FloatArray_tan", [] { return V(Vevuvez_FloatArray_tan(nullptr)); }, 0},
    {"Vevuvez_FloatArray_clamp", [] { return V(Vevuvez_FloatArray_clamp(nullptr, 0.0f, 1.0f)); }, 0},
    {"Vevuvez_FloatArray_remap", [] { return V(Vevuvez_FloatArray_remap(nullptr, 0.0f, 1.0f)); }, 0},
    {"Vevuvez_FloatArray_noise3", [] { return V(Vevuvez_FloatArray_noise3(nullptr, 0, 0, 1.0f, 1.0f, 1, 0.0f)); }, 0},
    {"Vevuvez_FloatArray_gather", [] { return V(Vevuvez_FloatArray_gather(nullptr, nullptr)); }, 0},
    {"Vevuvez_FloatArray_scatter", [] { return V(Vevuvez_FloatArray_scatter(nullptr, nullptr, nullptr)); }, 0},
    {"Vevuvez_FloatArray_equals", [] { return V(Vevuvez_FloatArray_equals(nullptr, 1.0f, 0.5f)); }, 0},
    {"Vevuvez_FloatArray_greater_than", [] { return V(Vevuvez_FloatArray_greater_than(nullptr, 0.0f)); }, 0},
    {"Vevuvez_FloatArray_less_than", [] { return V(Vevuvez_FloatArray_less_than(nullptr, 0.0f)); }, 0},
    {"Vevuvez_FloatArray_in_range", [] { return V(Vevuvez_FloatArray_in_range(nullptr, 0.0f, 1.0f)); }, 0},
    {"Vevuvez_FloatArray_min", [] { return V(Vevuvez_FloatArray_min(nullptr)); }, 0},
    {"Vevuvez_FloatArray_max", [] { return V(Vevuvez_FloatArray_max(nullptr)); }, 0},
    {"Vevuvez_FloatArray_sum", [] { return V(Vevuvez_FloatArray_sum(nullptr)); }, 0},
    {"Vevuvez_FloatArray_mean", [] { return V(Vevuvez_FloatArray_mean(nullptr)); }, 0},
    {"Vevuvez_FloatArray_bounds", [] { return V(Vevuvez_FloatArray_bounds(nullptr, &g_min, &g_max)); }, 0},
    {"Vevuvez_FloatArray_gather_null_indices",
     [] { return WithArray([](FloatArray* h) { return V(Vevuvez_FloatArray_gather(h, nullptr)); }); }, 0},
    {"Vevuvez_FloatArray_scatter_null_values",
     [] { return WithArray([](FloatArray* h) { return V(Vevuvez_FloatArray_scatter(h, nullptr, nullptr)); }); }, 0},
    {"Vevuvez_FloatArray_bounds_null_outputs",
     [] { return WithArray([](FloatArray* h) { return V(Vevuvez_FloatArray_bounds(h, nullptr, nullptr)); }); }, 0},
};

// Vevuvez_FloatArray_arange and Vevuvez_FloatArray_random take no handle;
// their results are covered by the export tests.

INSTANTIATE_TEST_SUITE_P(FloatArrayOps, NullSafety, ::testing::ValuesIn(kFloatArrayOpsRows), NullSafetyName);

}  // namespace

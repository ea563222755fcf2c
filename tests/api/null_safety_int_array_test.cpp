// NULL handles to the IntArray operation exports.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Calls the IntArray exports with NULL handles and expects 0 from each. Exports with several
// handles are tried with all of them NULL and then with one NULL at a time, the rest filled by
// Valid(), so every argument's check is reached. V() brings the differing result types to the
// int64_t that a row compares. These two variables are real outputs for the bounds row; at
// namespace scope, a lambda can take their addresses without a capture.
int32_t g_lo = 0, g_hi = 0;

// Shortens the rows; the template parameter takes whatever type the export returns.
template <class T>
int64_t V(T v) {
  return NullSafety_value(v);
}

// A valid handle for the rows that pass NULL in one argument only.
IntArray* Valid() {
  // Made on first use and shared by the rows. Where a row calls Valid() twice, as the scatter rows
  // do, both arguments are the same three-element array.
  static IntArray* h = Vevuvez_IntArray_from_size(3);
  return h;
}

const NullSafetyRow kIntArrayOpsRows[] = {
    {"Vevuvez_IntArray_remap", [] { return V(Vevuvez_IntArray_remap(nullptr, 0, 10)); }, 0},
    {"Vevuvez_IntArray_difference", [] { return V(Vevuvez_IntArray_difference(nullptr)); }, 0},
    {"Vevuvez_IntArray_unique", [] { return V(Vevuvez_IntArray_unique(nullptr)); }, 0},
    {"Vevuvez_IntArray_find_all", [] { return V(Vevuvez_IntArray_find_all(nullptr, 1)); }, 0},
    {"Vevuvez_IntArray_gather", [] { return V(Vevuvez_IntArray_gather(nullptr, nullptr)); }, 0},
    {"Vevuvez_IntArray_gather_null_source", [] { return V(Vevuvez_IntArray_gather(nullptr, Valid())); }, 0},
    {"Vevuvez_IntArray_gather_null_indices", [] { return V(Vevuvez_IntArray_gather(Valid(), nullptr)); }, 0},
    {"Vevuvez_IntArray_scatter", [] { return V(Vevuvez_IntArray_scatter(nullptr, nullptr, nullptr)); }, 0},
    {"Vevuvez_IntArray_scatter_null_target", [] { return V(Vevuvez_IntArray_scatter(nullptr, Valid(), Valid())); }, 0},
    {"Vevuvez_IntArray_scatter_null_indices", [] { return V(Vevuvez_IntArray_scatter(Valid(), nullptr, Valid())); }, 0},
    {"Vevuvez_IntArray_scatter_null_values", [] { return V(Vevuvez_IntArray_scatter(Valid(), Valid(), nullptr)); }, 0},
    {"Vevuvez_IntArray_count", [] { return V(Vevuvez_IntArray_count(nullptr, 0)); }, 0},
    {"Vevuvez_IntArray_sum", [] { return V(Vevuvez_IntArray_sum(nullptr)); }, 0},
    {"Vevuvez_IntArray_min", [] { return V(Vevuvez_IntArray_min(nullptr)); }, 0},
    {"Vevuvez_IntArray_max", [] { return V(Vevuvez_IntArray_max(nullptr)); }, 0},
    {"Vevuvez_IntArray_bounds", [] { return V(Vevuvez_IntArray_bounds(nullptr, &g_lo, &g_hi)); }, 0},
    {"Vevuvez_IntArray_bounds_null_outputs", [] { return V(Vevuvez_IntArray_bounds(Valid(), nullptr, nullptr)); }, 0},
};

// Each row becomes its own named test, so a failure points to one export and one argument.
INSTANTIATE_TEST_SUITE_P(IntArrayOps, NullSafety, ::testing::ValuesIn(kIntArrayOpsRows), NullSafetyName);

// Vevuvez_IntArray_arange and Vevuvez_IntArray_random take no handle; their
// results are covered by the export tests.

}  // namespace

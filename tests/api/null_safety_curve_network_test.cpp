// NULL handles to the curve network and replication exports.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Checks the exports that connect, extend and replicate curves with NULL curves, and
// copy_to_points also with NULL and with empty points. Each row expects 0. The live curve set and
// the two point arrays are built on first use and shared.
Curves* Live() {
  static Curves* c = [] {
    // One open bend through (0,0,0), (1,1,0) and (2,0,0).
    float x[3] = {0, 1, 2}, y[3] = {0, 1, 0}, z[3] = {0, 0, 0};
    int32_t counts[1] = {3};
    // The sizes must agree with the arrays: 1 entry in counts, and 3 points in all, which is also
    // the sum of counts.
    ZwCurves d{1, 3, 0, 0, x, y, z, counts, nullptr};
    // The arrays end with this lambda while the handle lives on, so the rows rely on the handle
    // not pointing into them.
    return Vevuvez_Curves_from_zw(&d);
  }();
  return c;
}

VectorArray* LivePoints() {
  static VectorArray* a = Vevuvez_VectorArray_zeros(2);
  return a;
}

VectorArray* NoPoints() {
  // A valid handle of length zero, which tests emptiness apart from NULL.
  static VectorArray* a = Vevuvez_VectorArray_zeros(0);
  return a;
}

// Copy_to_points gives 0 in three cases: no curves, no points handle, and a handle holding no
// points. Its last three arguments are NULL in all three rows, so they do not tell the cases
// apart.
const NullSafetyRow kCurveNetworkRows[] = {
    {"Vevuvez_Curves_merge", [] { return NullSafety_value(Vevuvez_Curves_merge(nullptr, 0.1f)); }, 0},
    {"Vevuvez_Curves_bridge",
     [] { return NullSafety_value(Vevuvez_Curves_bridge(nullptr, 1, 1, 0, 0, 1, 0, 0, 0, 0)); }, 0},
    {"Vevuvez_Curves_expand", [] { return NullSafety_value(Vevuvez_Curves_expand(nullptr, 0.5f, 0)); }, 0},
    {"Vevuvez_Curves_extend", [] { return NullSafety_value(Vevuvez_Curves_extend(nullptr, 0.5f, 0)); }, 0},
    {"Vevuvez_Curves_extrude",
     [] { return NullSafety_value(Vevuvez_Curves_extrude(nullptr, 1, 0, 1, 0, 0, nullptr, nullptr, 1, 0)); }, 0},
    {"Vevuvez_Curves_symmetry",
     [] { return NullSafety_value(Vevuvez_Curves_symmetry(nullptr, 1, 4, 0, 0, 0, 0, 0, 1, 0)); }, 0},
    {"Vevuvez_Curves_copy_to_points",
     [] { return NullSafety_value(Vevuvez_Curves_copy_to_points(nullptr, LivePoints(), nullptr, nullptr, nullptr)); },
     0},
    {"Vevuvez_Curves_copy_to_points_null_points",
     [] { return NullSafety_value(Vevuvez_Curves_copy_to_points(Live(), nullptr, nullptr, nullptr, nullptr)); }, 0},
    {"Vevuvez_Curves_copy_to_points_empty_points",
     [] { return NullSafety_value(Vevuvez_Curves_copy_to_points(Live(), NoPoints(), nullptr, nullptr, nullptr)); },
     0},
    {"Vevuvez_Curves_scatter",
     [] { return NullSafety_value(Vevuvez_Curves_scatter(nullptr, 1, 0, 5, 1, 0, 1, 1, 1, 0, 0)); }, 0},
    {"Vevuvez_Curves_curl", [] { return NullSafety_value(Vevuvez_Curves_curl(nullptr, 0.25f, 8, 1, 1, 0, 0, 64)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(CurveNetwork, NullSafety, ::testing::ValuesIn(kCurveNetworkRows), NullSafetyName);

}  // namespace

// NULL handles to the curve resampling, simplification, splitting, editing
// and filter exports.
#include "api/null_safety.h"
#include "api/null_safety_live.h"
#include "api/shapeforge.h"

namespace {

// Checks the exports that resample, simplify, split, edit and filter curves, first with a NULL
// curve set and then, where a second pointer matters, with live curves and that pointer NULL. The
// live curves and the float array are shared by the rows, and every row expects 0.
Curves* Live() { return NullSafety_live_curves(); }

FloatArray* LiveFloats() {
  // A single zero is enough, since this array only fills the arguments that are not under test. It
  // is built once and never released here, so rows may pass it freely, even twice in one call.
  static FloatArray* a = Vevuvez_FloatArray_zeros(1);
  return a;
}

// Slice takes three handles and so has three rows, each with exactly one NULL: the curves, the
// starts, then the ends. A check missing for any one of them shows up in its own row.
// Delete_segments starts with both arguments NULL, and its second row, with live curves, isolates
// the indices.
const NullSafetyRow kCurveEditRows[] = {
    {"Vevuvez_Curves_resample", [] { return NullSafety_value(Vevuvez_Curves_resample(nullptr, 1, 1, 0)); }, 0},
    {"Vevuvez_Curves_resample_by_count",
     [] { return NullSafety_value(Vevuvez_Curves_resample_by_count(nullptr, 4, 1)); }, 0},
    {"Vevuvez_Curves_resample_bezier_auto",
     [] { return NullSafety_value(Vevuvez_Curves_resample_bezier_auto(nullptr, 4, 1, 0, 1)); }, 0},
    {"Vevuvez_Curves_resample_catmull_rom",
     [] { return NullSafety_value(Vevuvez_Curves_resample_catmull_rom(nullptr, 4, 0, 1)); }, 0},
    {"Vevuvez_Curves_curvature", [] { return NullSafety_value(Vevuvez_Curves_curvature(nullptr, 1, 0, 0.5f)); }, 0},
    {"Vevuvez_Curves_simplify", [] { return NullSafety_value(Vevuvez_Curves_simplify(nullptr, 0.1f, 0.1f)); }, 0},
    {"Vevuvez_Curves_simplify_rdp", [] { return NullSafety_value(Vevuvez_Curves_simplify_rdp(nullptr, 0.1f)); }, 0},
    {"Vevuvez_Curves_split_at_params",
     [] { return NullSafety_value(Vevuvez_Curves_split_at_params(nullptr, LiveFloats(), 1)); }, 0},
    {"Vevuvez_Curves_split_at_params_null_params",
     [] { return NullSafety_value(Vevuvez_Curves_split_at_params(Live(), nullptr, 1)); }, 0},
    {"Vevuvez_Curves_slice",
     [] { return NullSafety_value(Vevuvez_Curves_slice(nullptr, LiveFloats(), LiveFloats(), 1)); }, 0},
    {"Vevuvez_Curves_slice_null_starts",
     [] { return NullSafety_value(Vevuvez_Curves_slice(Live(), nullptr, LiveFloats(), 1)); }, 0},
    {"Vevuvez_Curves_slice_null_ends",
     [] { return NullSafety_value(Vevuvez_Curves_slice(Live(), LiveFloats(), nullptr, 1)); }, 0},
    {"Vevuvez_Curves_slice_randomized",
     [] { return NullSafety_value(Vevuvez_Curves_slice_randomized(nullptr, 0, 0.2f, 0, 1, 1)); }, 0},
    {"Vevuvez_Curves_delete_segments",
     [] { return NullSafety_value(Vevuvez_Curves_delete_segments(nullptr, nullptr)); }, 0},
    {"Vevuvez_Curves_delete_segments_null_indices",
     [] { return NullSafety_value(Vevuvez_Curves_delete_segments(Live(), nullptr)); }, 0},
    {"Vevuvez_Curves_crop", [] { return NullSafety_value(Vevuvez_Curves_crop(nullptr, 0, 0, 0, 0, 1, 0, 1)); }, 0},
    {"Vevuvez_Curves_reverse", [] { return NullSafety_value(Vevuvez_Curves_reverse(nullptr, 0)); }, 0},
    {"Vevuvez_Curves_filter_bend_angle",
     [] { return NullSafety_value(Vevuvez_Curves_filter_bend_angle(nullptr, 90, 0)); }, 0},
    {"Vevuvez_Curves_filter_boundary", [] { return NullSafety_value(Vevuvez_Curves_filter_boundary(nullptr)); }, 0},
    {"Vevuvez_Curves_filter_neighbor_count",
     [] { return NullSafety_value(Vevuvez_Curves_filter_neighbor_count(nullptr, 1, 0)); }, 0},
    {"Vevuvez_Curves_match_size",
     [] {
       // Zeroed options give the call a valid address, which leaves the curves as the only NULL.
       // The next row swaps the roles, with live curves and no options.
       MatchSizeOptions o{};
       return NullSafety_value(Vevuvez_Curves_match_size(nullptr, &o));
     },
     0},
    {"Vevuvez_Curves_match_size_null_options",
     [] { return NullSafety_value(Vevuvez_Curves_match_size(Live(), nullptr)); }, 0},
};

// ValuesIn copies the table but does not call the lambdas, so the shared handles are created only
// when a row that uses them runs.
INSTANTIATE_TEST_SUITE_P(CurveEdit, NullSafety, ::testing::ValuesIn(kCurveEditRows), NullSafetyName);

}  // namespace

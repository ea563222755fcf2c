// NULL handles beside live ones to the proximity scaling exports.
#include "api/null_safety.h"
#include "api/null_safety_live.h"
#include "api/shapeforge.h"

namespace {

// Drives the two proximity-scaling exports through a table of named calls, each expected to yield
// 0: first with both handles NULL, then with one live handle, so a check on one argument cannot
// hide a gap in the other.
const NullSafetyRow kProximityScaleRows[] = {
    {"Vevuvez_Instancing_scale_by_proximity",
     [] { return NullSafety_value(Vevuvez_Instancing_scale_by_proximity(nullptr, nullptr, 1, 1, 0)); }, 0},
    {"Vevuvez_Instancing_scale_by_proximity_null_source",
     [] {
       return NullSafety_value(Vevuvez_Instancing_scale_by_proximity(NullSafety_live_instancing(), nullptr, 1, 1, 0));
     },
     0},
    {"Vevuvez_Instancing_scale_by_curve_proximity",
     [] { return NullSafety_value(Vevuvez_Instancing_scale_by_curve_proximity(nullptr, nullptr, 1, 1, 0)); }, 0},
    {"Vevuvez_Instancing_scale_by_curve_proximity_null_curves",
     [] {
       return NullSafety_value(
           Vevuvez_Instancing_scale_by_curve_proximity(NullSafety_live_instancing(), nullptr, 1, 1, 0));
     },
     0},
    {"Vevuvez_Instancing_scale_by_curve_proximity_null_set",
     [] {
       // The mirror of the row above: the curves are live and the set is NULL.
       return NullSafety_value(Vevuvez_Instancing_scale_by_curve_proximity(nullptr, NullSafety_live_curves(), 1, 1, 0));
     },
     0},
};

// The rows become parameters of the shared NullSafety suite; the prefix separates them from other
// tables.
INSTANTIATE_TEST_SUITE_P(InstancingProximityScale, NullSafety, ::testing::ValuesIn(kProximityScaleRows),
                         NullSafetyName);

}  // namespace

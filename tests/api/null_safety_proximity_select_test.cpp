// NULL handles beside a live instance set to the proximity selections and
// the proximity mask over point sources.
#include "api/null_safety.h"
#include "api/null_safety_live.h"
#include "api/shapeforge.h"

namespace {

// Calls the proximity selections and masks twice: once with no instance set at all, and once with
// a live one whose source is NULL. The second form is needed because a check of the first handle
// would otherwise return 0 before the source is looked at. The extent and clump selections take
// one handle, so a single row is enough for each.
const NullSafetyRow kProximitySelectRows[] = {
    {"Vevuvez_Instancing_select_by_proximity",
     [] { return NullSafety_value(Vevuvez_Instancing_select_by_proximity(nullptr, nullptr, 1, 0, 0)); }, 0},
    {"Vevuvez_Instancing_select_by_proximity_null_source",
     [] { return NullSafety_value(Vevuvez_Instancing_select_by_proximity(NullSafety_live_instancing(), nullptr, 1, 0, 0)); },
     0},
    {"Vevuvez_Instancing_mask_by_proximity",
     [] { return NullSafety_value(Vevuvez_Instancing_mask_by_proximity(nullptr, nullptr, 1, 0, 0)); }, 0},
    {"Vevuvez_Instancing_mask_by_proximity_null_source",
     [] { return NullSafety_value(Vevuvez_Instancing_mask_by_proximity(NullSafety_live_instancing(), nullptr, 1, 0, 0)); },
     0},
    {"Vevuvez_Instancing_select_extent",
     [] { return NullSafety_value(Vevuvez_Instancing_select_extent(nullptr, 1, 0)); }, 0},
    {"Vevuvez_Instancing_select_clump",
     [] { return NullSafety_value(Vevuvez_Instancing_select_clump(nullptr, 0.5f, 1, 1, 0)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(ProximitySelect, NullSafety, ::testing::ValuesIn(kProximitySelectRows), NullSafetyName);

}  // namespace

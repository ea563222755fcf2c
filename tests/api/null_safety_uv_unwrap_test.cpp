// NULL handles to the UV unwrap exports.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Gives the unwrap calls a null geometry and expects 0 from each through the shared NullSafety
// test; auto_unwrap gets a null second argument too.
const NullSafetyRow kUvUnwrapRows[] = {
    {"Vevuvez_Geometry_uv_pack", [] { return NullSafety_value(Vevuvez_Geometry_uv_pack(nullptr, 0.002f, 1, 1)); }, 0},
    {"Vevuvez_Geometry_uv_auto_unwrap",
     [] { return NullSafety_value(Vevuvez_Geometry_uv_auto_unwrap(nullptr, nullptr)); }, 0},
    {"Vevuvez_Geometry_uv_seam", [] { return NullSafety_value(Vevuvez_Geometry_uv_seam(nullptr, 66.0f, 0, 0)); }, 0},
    {"Vevuvez_Geometry_uv_unfold", [] { return NullSafety_value(Vevuvez_Geometry_uv_unfold(nullptr, 0, 1)); }, 0},
};

// The prefix must differ from those of the fixture's other instantiations.
INSTANTIATE_TEST_SUITE_P(UvUnwrap, NullSafety, ::testing::ValuesIn(kUvUnwrapRows), NullSafetyName);

}  // namespace

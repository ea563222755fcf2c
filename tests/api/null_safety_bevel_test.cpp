// A NULL handle to the bevel exports.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Feeds the two bevel exports to the shared NullSafety suite, each called with NULL for every
// argument, so the expected 0 stands for no result from no input.
const NullSafetyRow kBevelRows[] = {
    {"Vevuvez_Geometry_bevel_edges",
     [] { return NullSafety_value(Vevuvez_Geometry_bevel_edges(nullptr, nullptr, nullptr)); }, 0},
    {"Vevuvez_Geometry_bevel_edges_profile",
     [] { return NullSafety_value(Vevuvez_Geometry_bevel_edges_profile(nullptr, nullptr, nullptr, nullptr)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(Bevel, NullSafety, ::testing::ValuesIn(kBevelRows), NullSafetyName);

}  // namespace

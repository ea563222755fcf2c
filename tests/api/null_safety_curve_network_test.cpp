// NULL handles to the curve network and replication exports.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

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
};

INSTANTIATE_TEST_SUITE_P(CurveNetwork, NullSafety, ::testing::ValuesIn(kCurveNetworkRows), NullSafetyName);

}  // namespace

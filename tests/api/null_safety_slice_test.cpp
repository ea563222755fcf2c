// NULL handles to the slice and the mirror cut.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

const NullSafetyRow kSliceRows[] = {
    {"Vevuvez_Geometry_slice", [] { return NullSafety_value(Vevuvez_Geometry_slice(nullptr, nullptr)); }, 0},
    {"Vevuvez_Geometry_mirror_cut",
     [] { return NullSafety_value(Vevuvez_Geometry_mirror_cut(nullptr, 1, 0, 0, 0.5f, 1, 1, 1, 1, 1e-5f)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(Slice, NullSafety, ::testing::ValuesIn(kSliceRows), NullSafetyName);

}  // namespace

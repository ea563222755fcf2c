// A NULL handle to the simplify export.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

const NullSafetyRow kSimplifyRows[] = {
    {"Vevuvez_Geometry_simplify", [] { return NullSafety_value(Vevuvez_Geometry_simplify(nullptr, 0.5f, 1.0f)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(Simplify, NullSafety, ::testing::ValuesIn(kSimplifyRows), NullSafetyName);

}  // namespace

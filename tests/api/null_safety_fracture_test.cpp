// A NULL handle to the fracture.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

const NullSafetyRow kFractureRows[] = {
    {"Vevuvez_Geometry_fracture", [] { return NullSafety_value(Vevuvez_Geometry_fracture(nullptr, nullptr)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(Fracture, NullSafety, ::testing::ValuesIn(kFractureRows), NullSafetyName);

}  // namespace

// NULL handles to the wireframe and tube exports.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Each row pairs a test name with a lambda that calls one export on a NULL handle, and with the
// number NullSafety_value must return. The other arguments are ordinary non-NULL values, and all
// rows expect 0.
const NullSafetyRow kCurvesTubesRows[] = {
    {"Vevuvez_Curves_create_wireframe", [] { return NullSafety_value(Vevuvez_Curves_create_wireframe(nullptr, 0.1f)); },
     0},
    {"Vevuvez_Curves_to_geometry", [] { return NullSafety_value(Vevuvez_Curves_to_geometry(nullptr, 8, 1)); }, 0},
    {"Vevuvez_Curves_to_geometry_ex",
     [] { return NullSafety_value(Vevuvez_Curves_to_geometry_ex(nullptr, 8, 1, 1, 1.0f, 1.0f)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(CurvesTubes, NullSafety, ::testing::ValuesIn(kCurvesTubesRows), NullSafetyName);

}  // namespace

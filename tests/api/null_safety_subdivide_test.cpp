// A NULL handle to the subdivision export.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

const NullSafetyRow kSubdivideRows[] = {
    {"Vevuvez_Geometry_subdivide", [] { return NullSafety_value(Vevuvez_Geometry_subdivide(nullptr, 1, 2)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(Subdivide, NullSafety, ::testing::ValuesIn(kSubdivideRows), NullSafetyName);

}  // namespace

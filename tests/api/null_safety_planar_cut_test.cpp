// A NULL handle to the planar cut.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Calls the planar cut once with a NULL geometry and otherwise ordinary numbers, so the handle is
// the only pointer that can stop it.
const NullSafetyRow kPlanarCutRows[] = {
    {"Vevuvez_Geometry_planar_cut",
     [] {
       return NullSafety_value(
           Vevuvez_Geometry_planar_cut(nullptr, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0.05f, 1, 0.15f, 2, 1, 1, 0.5f, 1));
     },
     0},
};

INSTANTIATE_TEST_SUITE_P(PlanarCut, NullSafety, ::testing::ValuesIn(kPlanarCutRows), NullSafetyName);

}  // namespace

// NULL meshes to the exports that read curves off a mesh.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Passes a NULL mesh to the exports that derive curves from a mesh, with plain numbers for
// everything else. Each row expects 0, meaning no curve set is returned, so there is nothing to
// release.
const NullSafetyRow kCurveGenRows[] = {
    {"Vevuvez_Curves_create_boundary", [] { return NullSafety_value(Vevuvez_Curves_create_boundary(nullptr, 0.1f)); },
     0},
    {"Vevuvez_Curves_cross_section",
     [] { return NullSafety_value(Vevuvez_Curves_cross_section(nullptr, 0, 0, 0, 0, 0, 0, 2, 0, 0, 1)); }, 0},
    {"Vevuvez_Curves_trace_on_geometry",
     [] {
       return NullSafety_value(Vevuvez_Curves_trace_on_geometry(nullptr, 0, 0, 0, 1, 0, 0, 0, 1, 0.1f, 0, 0, 1, 0));
     },
     0},
};

INSTANTIATE_TEST_SUITE_P(CurveGen, NullSafety, ::testing::ValuesIn(kCurveGenRows), NullSafetyName);

}  // namespace

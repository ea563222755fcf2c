// NULL handles to the triangulate and optimise exports.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Both exports must return 0 for a NULL mesh. The 2 given to triangulate_mesh is an ordinary
// argument, which leaves the handle as the only NULL.
const NullSafetyRow kGeometryRenderRows[] = {
    {"Vevuvez_Geometry_triangulate_mesh",
     [] { return NullSafety_value(Vevuvez_Geometry_triangulate_mesh(nullptr, 2)); }, 0},
    {"Vevuvez_Geometry_optimize", [] { return NullSafety_value(Vevuvez_Geometry_optimize(nullptr)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(GeometryRender, NullSafety, ::testing::ValuesIn(kGeometryRenderRows), NullSafetyName);

}  // namespace

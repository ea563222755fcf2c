// NULL handles to the blend-normals export.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Calls the blend-normals export with NULL for its pointers and ordinary numbers between them, so
// the expected 0 comes from NULL alone.
const NullSafetyRow kBlendNormalsRows[] = {
    {"Vevuvez_Geometry_blend_normals",
     [] { return NullSafety_value(Vevuvez_Geometry_blend_normals(nullptr, nullptr, 0.1f, 1.0f, 0.5f, nullptr)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(BlendNormals, NullSafety, ::testing::ValuesIn(kBlendNormalsRows), NullSafetyName);

}  // namespace

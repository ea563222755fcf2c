// A NULL handle to the remesh exports.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Calls the remesh exports with a NULL geometry and expects 0. The Poisson row passes real
// options, so only the geometry can be refused there, while the quads row leaves out both. The
// options live at namespace scope, which lets a lambda without captures take their address.
const RemeshPoissonOptions kPoissonDefaults = {0, 256.0f, 2, 30.0f, 0.5f, 1, 1, 4000000};

const NullSafetyRow kRemeshRows[] = {
    {"Vevuvez_Geometry_remesh_isotropic",
     [] { return NullSafety_value(Vevuvez_Geometry_remesh_isotropic(nullptr, 10.0f, 0, 2, 30.0f, 0, 0.0f, 0)); }, 0},
    {"Vevuvez_Geometry_remesh_poisson",
     [] { return NullSafety_value(Vevuvez_Geometry_remesh_poisson(nullptr, &kPoissonDefaults)); }, 0},
    {"Vevuvez_Geometry_remesh_sdf",
     [] { return NullSafety_value(Vevuvez_Geometry_remesh_sdf(nullptr, 0.5f, 6.0f, 96, 768, 0.0f, 0, 0)); }, 0},
    {"Vevuvez_Geometry_remesh_quads", [] { return NullSafety_value(Vevuvez_Geometry_remesh_quads(nullptr, nullptr)); },
     0},
};

INSTANTIATE_TEST_SUITE_P(Remesh, NullSafety, ::testing::ValuesIn(kRemeshRows), NullSafetyName);

}  // namespace

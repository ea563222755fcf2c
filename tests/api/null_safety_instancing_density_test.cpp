// NULL handles beside live ones to the neighbour-density and noise
// selections.
#include "api/null_safety.h"
#include "api/null_safety_live.h"
#include "api/shapeforge.h"

namespace {

const NullSafetyRow kDensityRows[] = {
    {"Vevuvez_Instancing_select_by_neighbor_density",
     [] { return NullSafety_value(Vevuvez_Instancing_select_by_neighbor_density(nullptr, 1, 4, 0, 0, nullptr)); }, 0},
    {"Vevuvez_Instancing_select_by_neighbor_density_surface_mode",
     [] { return NullSafety_value(Vevuvez_Instancing_select_by_neighbor_density(nullptr, 1, 4, 1, 1, NullSafety_live_quad())); },
     0},
    {"Vevuvez_Instancing_select_by_noise",
     [] { return NullSafety_value(Vevuvez_Instancing_select_by_noise(nullptr, 0.5f, 1, 0.5f, 0, 1, 1, 1, 7, 0)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(InstancingDensity, NullSafety, ::testing::ValuesIn(kDensityRows), NullSafetyName);

}  // namespace

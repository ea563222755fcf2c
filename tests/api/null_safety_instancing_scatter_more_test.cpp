// NULL handles and NULL arguments beside live handles to the UV, component,
// planar-grid and random scatters, the jitter and the terrain deposit.
#include "api/null_safety.h"
#include "api/null_safety_live.h"
#include "api/shapeforge.h"

namespace {

// Runs the scatter, jitter and terrain-deposit exports with NULL arguments and expects 0 from each
// call. The four surface scatters get two rows: all NULL with an object count of 0, then a live
// quad with a NULL object list and a count of 1, so the list cannot pass as merely empty. Terrain
// deposit is tried with either handle live in turn. The live handles are built on first use and
// shared with other tables in the same program, so a row must not release them.
const NullSafetyRow kScatterMoreRows[] = {
    {"Vevuvez_Instancing_uv_scatter",
     [] { return NullSafety_value(Vevuvez_Instancing_uv_scatter(nullptr, nullptr, 0, nullptr)); }, 0},
    {"Vevuvez_Instancing_uv_scatter_null_objects",
     [] { return NullSafety_value(Vevuvez_Instancing_uv_scatter(NullSafety_live_quad(), nullptr, 1, nullptr)); }, 0},
    {"Vevuvez_Instancing_component_scatter",
     [] { return NullSafety_value(Vevuvez_Instancing_component_scatter(nullptr, nullptr, 0, nullptr)); }, 0},
    {"Vevuvez_Instancing_component_scatter_null_objects",
     [] { return NullSafety_value(Vevuvez_Instancing_component_scatter(NullSafety_live_quad(), nullptr, 1, nullptr)); }, 0},
    {"Vevuvez_Instancing_planar_grid_scatter",
     [] { return NullSafety_value(Vevuvez_Instancing_planar_grid_scatter(nullptr, nullptr, 0, nullptr)); }, 0},
    {"Vevuvez_Instancing_planar_grid_scatter_null_objects",
     [] { return NullSafety_value(Vevuvez_Instancing_planar_grid_scatter(NullSafety_live_quad(), nullptr, 1, nullptr)); }, 0},
    {"Vevuvez_Instancing_random", [] { return NullSafety_value(Vevuvez_Instancing_random(nullptr, nullptr)); }, 0},
    {"Vevuvez_Instancing_random_null_options",
     [] { return NullSafety_value(Vevuvez_Instancing_random(NullSafety_live_instancing(), nullptr)); }, 0},
    {"Vevuvez_Instancing_jitter_positions",
     [] { return NullSafety_value(Vevuvez_Instancing_jitter_positions(nullptr, 1, 1, 1, 0)); }, 0},
    {"Vevuvez_Instancing_terrain_deposit",
     [] { return NullSafety_value(Vevuvez_Instancing_terrain_deposit(nullptr, nullptr, nullptr, nullptr)); }, 0},
    {"Vevuvez_Instancing_terrain_deposit_null_terrain",
     [] { return NullSafety_value(Vevuvez_Instancing_terrain_deposit(NullSafety_live_instancing(), nullptr, nullptr, nullptr)); }, 0},
    {"Vevuvez_Instancing_terrain_deposit_null_instancing",
     [] { return NullSafety_value(Vevuvez_Instancing_terrain_deposit(nullptr, NullSafety_live_quad(), nullptr, nullptr)); }, 0},
};

// Adding a row to the table is enough to add a test. gtest needs parameter names that are unique
// within one instantiation and made of letters, digits and underscores, which is why variants
// carry suffixes such as _null_objects.
INSTANTIATE_TEST_SUITE_P(InstancingScatterMore, NullSafety, ::testing::ValuesIn(kScatterMoreRows), NullSafetyName);

}  // namespace

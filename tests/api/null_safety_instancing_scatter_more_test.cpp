// NULL handles and NULL arguments beside live handles to the UV, component,
// planar-grid and random scatters, the jitter and the terrain deposit.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

Instancing* Live() {
  static Instancing* s = [] {
    Instancing* h = Vevuvez_Instancing_create();
    Vevuvez_Instancing_resize(h, 2);
    return h;
  }();
  return s;
}

Geometry* LiveQuad() {
  static Geometry* g = [] {
    Geometry* h = Vevuvez_Geometry_create();
    Vevuvez_Geometry_add_point(h, 0, 0, 0);
    Vevuvez_Geometry_add_point(h, 1, 0, 0);
    Vevuvez_Geometry_add_point(h, 1, 1, 0);
    Vevuvez_Geometry_add_point(h, 0, 1, 0);
    Vevuvez_Geometry_add_quad(h, 0, 1, 2, 3);
    return h;
  }();
  return g;
}

const NullSafetyRow kScatterMoreRows[] = {
    {"Vevuvez_Instancing_uv_scatter",
     [] { return NullSafety_value(Vevuvez_Instancing_uv_scatter(nullptr, nullptr, 0, nullptr)); }, 0},
    {"Vevuvez_Instancing_uv_scatter_null_objects",
     [] { return NullSafety_value(Vevuvez_Instancing_uv_scatter(LiveQuad(), nullptr, 1, nullptr)); }, 0},
    {"Vevuvez_Instancing_component_scatter",
     [] { return NullSafety_value(Vevuvez_Instancing_component_scatter(nullptr, nullptr, 0, nullptr)); }, 0},
    {"Vevuvez_Instancing_component_scatter_null_objects",
     [] { return NullSafety_value(Vevuvez_Instancing_component_scatter(LiveQuad(), nullptr, 1, nullptr)); }, 0},
    {"Vevuvez_Instancing_planar_grid_scatter",
     [] { return NullSafety_value(Vevuvez_Instancing_planar_grid_scatter(nullptr, nullptr, 0, nullptr)); }, 0},
    {"Vevuvez_Instancing_planar_grid_scatter_null_objects",
     [] { return NullSafety_value(Vevuvez_Instancing_planar_grid_scatter(LiveQuad(), nullptr, 1, nullptr)); }, 0},
    {"Vevuvez_Instancing_random", [] { return NullSafety_value(Vevuvez_Instancing_random(nullptr, nullptr)); }, 0},
    {"Vevuvez_Instancing_random_null_options",
     [] { return NullSafety_value(Vevuvez_Instancing_random(Live(), nullptr)); }, 0},
    {"Vevuvez_Instancing_jitter_positions",
     [] { return NullSafety_value(Vevuvez_Instancing_jitter_positions(nullptr, 1, 1, 1, 0)); }, 0},
    {"Vevuvez_Instancing_terrain_deposit",
     [] { return NullSafety_value(Vevuvez_Instancing_terrain_deposit(nullptr, nullptr, nullptr, nullptr)); }, 0},
    {"Vevuvez_Instancing_terrain_deposit_null_terrain",
     [] { return NullSafety_value(Vevuvez_Instancing_terrain_deposit(Live(), nullptr, nullptr, nullptr)); }, 0},
    {"Vevuvez_Instancing_terrain_deposit_null_instancing",
     [] { return NullSafety_value(Vevuvez_Instancing_terrain_deposit(nullptr, LiveQuad(), nullptr, nullptr)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(InstancingScatterMore, NullSafety, ::testing::ValuesIn(kScatterMoreRows), NullSafetyName);

}  // namespace

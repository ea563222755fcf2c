// NULL handles and NULL arguments beside live handles to the collision
// culls and selections and the relaxation.
#include "api/null_safety.h"
#include "api/null_safety_live.h"
#include "api/shapeforge.h"

namespace {

const NullSafetyRow kCollideRows[] = {
    {"Vevuvez_Instancing_cull_collisions",
     [] { return NullSafety_value(Vevuvez_Instancing_cull_collisions(nullptr, 1, 0, nullptr)); }, 0},
    {"Vevuvez_Instancing_cull_collisions_aabb",
     [] { return NullSafety_value(Vevuvez_Instancing_cull_collisions_aabb(nullptr, 1, 1, 1, 0, nullptr)); }, 0},
    {"Vevuvez_Instancing_select_collisions",
     [] { return NullSafety_value(Vevuvez_Instancing_select_collisions(nullptr, 1, 0, nullptr)); }, 0},
    {"Vevuvez_Instancing_select_collisions_aabb",
     [] { return NullSafety_value(Vevuvez_Instancing_select_collisions_aabb(nullptr, 1, 1, 1, 0, nullptr)); }, 0},
    {"Vevuvez_Instancing_relax", [] { return NullSafety_value(Vevuvez_Instancing_relax(nullptr, 1, 1, 1, nullptr)); }, 0},
    {"Vevuvez_Instancing_relax_on_vevuvez",
     [] { return NullSafety_value(Vevuvez_Instancing_relax_on_vevuvez(nullptr, 1, 1, 1, nullptr, nullptr)); }, 0},
    // A NULL surface means none: the free relaxation with radius 0 is a no-op.
    {"Vevuvez_Instancing_relax_on_vevuvez_null_surface",
     [] { return NullSafety_value(Vevuvez_Instancing_relax_on_vevuvez(NullSafety_live_instancing(), 0, 1, 1, nullptr, nullptr)); }, 1},
};

INSTANTIATE_TEST_SUITE_P(InstancingCollide, NullSafety, ::testing::ValuesIn(kCollideRows), NullSafetyName);

}  // namespace

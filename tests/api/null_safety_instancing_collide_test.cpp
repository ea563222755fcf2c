// NULL handles and NULL arguments beside live handles to the collision
// culls and selections.
#include "api/null_safety.h"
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
};

INSTANTIATE_TEST_SUITE_P(InstancingCollide, NullSafety, ::testing::ValuesIn(kCollideRows), NullSafetyName);

}  // namespace

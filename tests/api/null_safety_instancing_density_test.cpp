// NULL handles beside live ones to the neighbour-density, noise, curve,
// border and vertex-colour selections.
#include "api/null_safety.h"
#include "api/null_safety_live.h"
#include "api/shapeforge.h"

namespace {

// Checks that the selection exports return 0 when the instance set, the curves or the mesh is
// missing, and also when a mesh lacks the data the selection needs. Curve proximity and edge
// distance get three rows each: both pointers NULL, then one NULL beside a live partner, each way
// round. Neighbour density has a second row with other mode values and a live quad, so the NULL
// instance set is refused there too.
const NullSafetyRow kDensityRows[] = {
    {"Vevuvez_Instancing_select_by_neighbor_density",
     [] { return NullSafety_value(Vevuvez_Instancing_select_by_neighbor_density(nullptr, 1, 4, 0, 0, nullptr)); }, 0},
    {"Vevuvez_Instancing_select_by_neighbor_density_surface_mode",
     [] { return NullSafety_value(Vevuvez_Instancing_select_by_neighbor_density(nullptr, 1, 4, 1, 1, NullSafety_live_quad())); },
     0},
    {"Vevuvez_Instancing_select_by_noise",
     [] { return NullSafety_value(Vevuvez_Instancing_select_by_noise(nullptr, 0.5f, 1, 0.5f, 0, 1, 1, 1, 7, 0)); }, 0},
    {"Vevuvez_Instancing_select_by_curve_proximity",
     [] { return NullSafety_value(Vevuvez_Instancing_select_by_curve_proximity(nullptr, nullptr, 1, 0, 0, 0)); }, 0},
    {"Vevuvez_Instancing_select_by_curve_proximity_null_curves",
     [] { return NullSafety_value(Vevuvez_Instancing_select_by_curve_proximity(NullSafety_live_instancing(), nullptr, 1, 0, 0, 0)); },
     0},
    {"Vevuvez_Instancing_select_by_curve_proximity_null_instancing",
     [] { return NullSafety_value(Vevuvez_Instancing_select_by_curve_proximity(nullptr, NullSafety_live_curves(), 1, 0, 0, 1)); },
     0},
    {"Vevuvez_Instancing_select_by_edge_distance",
     [] { return NullSafety_value(Vevuvez_Instancing_select_by_edge_distance(nullptr, nullptr, 1, 0, 1, 0)); }, 0},
    {"Vevuvez_Instancing_select_by_edge_distance_null_mesh",
     [] { return NullSafety_value(Vevuvez_Instancing_select_by_edge_distance(NullSafety_live_instancing(), nullptr, 1, 0, 1, 0)); },
     0},
    {"Vevuvez_Instancing_select_by_edge_distance_null_instancing",
     [] { return NullSafety_value(Vevuvez_Instancing_select_by_edge_distance(nullptr, NullSafety_live_quad(), 1, 0, 1, 0)); }, 0},
    {"Vevuvez_Instancing_select_by_vertex_color",
     [] { return NullSafety_value(Vevuvez_Instancing_select_by_vertex_color(nullptr, nullptr, 1, 1, 1, 0.5f, 1, 0)); }, 0},
    {"Vevuvez_Instancing_select_by_vertex_color_null_mesh",
     [] {
       // Same numbers as the row before it, with the instance set now live, so the missing mesh is
       // enough for a 0.
       return NullSafety_value(Vevuvez_Instancing_select_by_vertex_color(NullSafety_live_instancing(), nullptr, 1, 1, 1, 0.5f, 1, 0));
     },
     0},
    // The live quad has no colours: refused.
    {"Vevuvez_Instancing_select_by_vertex_color_no_colors",
     [] {
       // The only row in this table with no NULL argument: both handles are live and the numbers
       // match the two rows above. The 0 therefore comes from the mesh's content, and giving the
       // shared quad colours would take away what this row tests.
       return NullSafety_value(
           Vevuvez_Instancing_select_by_vertex_color(NullSafety_live_instancing(), NullSafety_live_quad(), 1, 1, 1, 0.5f, 1, 0));
     },
     0},
};

// The table mixes NULL rows with the no-colours row, and the suite treats them alike: call,
// convert, compare with the row's number.
INSTANTIATE_TEST_SUITE_P(InstancingDensity, NullSafety, ::testing::ValuesIn(kDensityRows), NullSafetyName);

}  // namespace

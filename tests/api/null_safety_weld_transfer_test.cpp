// NULL handles to the weld and transfer exports.
#include "api/null_safety.h"
#include "api/null_safety_live.h"
#include "api/shapeforge.h"

namespace {

// Tries the weld call with a null geometry and the three transfer calls with either side null,
// expecting 0 from each. Live() supplies the side that is not under test, and the shared
// NullSafety test runs the rows.
Geometry* Live() { return NullSafety_live_triangle(); }

// The first argument of a transfer is the target and the second the source. Testing them in
// separate rows keeps a check on one from hiding a missing check on the other.
const NullSafetyRow kWeldTransferRows[] = {
    {"Vevuvez_Geometry_merge_vertices", [] { return NullSafety_value(Vevuvez_Geometry_merge_vertices(nullptr, 1, 0)); },
     0},
    {"Vevuvez_Geometry_transfer_normals_null_target",
     [] { return NullSafety_value(Vevuvez_Geometry_transfer_normals(nullptr, Live(), 0)); }, 0},
    {"Vevuvez_Geometry_transfer_normals_null_source",
     [] { return NullSafety_value(Vevuvez_Geometry_transfer_normals(Live(), nullptr, 0)); }, 0},
    {"Vevuvez_Geometry_transfer_colors_null_target",
     [] { return NullSafety_value(Vevuvez_Geometry_transfer_colors(nullptr, Live(), 0)); }, 0},
    {"Vevuvez_Geometry_transfer_colors_null_source",
     [] { return NullSafety_value(Vevuvez_Geometry_transfer_colors(Live(), nullptr, 0)); }, 0},
    {"Vevuvez_Geometry_transfer_uvs_null_target",
     [] { return NullSafety_value(Vevuvez_Geometry_transfer_uvs(nullptr, Live(), 0)); }, 0},
    {"Vevuvez_Geometry_transfer_uvs_null_source",
     [] { return NullSafety_value(Vevuvez_Geometry_transfer_uvs(Live(), nullptr, 0)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(WeldTransfer, NullSafety, ::testing::ValuesIn(kWeldTransferRows), NullSafetyName);

}  // namespace

// A NULL handle to the face offset, extrusion and copy exports.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Calls the inset, poke, extrude, copy and shell exports with a NULL geometry and expects 0 from
// each. Where an export takes a second pointer, that is NULL as well, followed by a 0 in the
// inset, poke and extrude rows. The shared NullSafety test runs the lambdas and compares their
// results.
const NullSafetyRow kOffsetRows[] = {
    {"Vevuvez_Geometry_inset_faces",
     [] { return NullSafety_value(Vevuvez_Geometry_inset_faces(nullptr, nullptr, 0, 0.1f, 0)); }, 0},
    {"Vevuvez_Geometry_poke_faces",
     [] { return NullSafety_value(Vevuvez_Geometry_poke_faces(nullptr, nullptr, 0, 0.1f, 1)); }, 0},
    {"Vevuvez_Geometry_poke_faces_profile",
     [] { return NullSafety_value(Vevuvez_Geometry_poke_faces_profile(nullptr, nullptr, 0, 0.1f, 1, nullptr)); }, 0},
    {"Vevuvez_Geometry_extrude_faces",
     [] { return NullSafety_value(Vevuvez_Geometry_extrude_faces(nullptr, nullptr, 0, 1.0f, 0.0f, 0.0f, 1)); }, 0},
    {"Vevuvez_Geometry_extrude_faces_profile",
     [] {
       return NullSafety_value(
           Vevuvez_Geometry_extrude_faces_profile(nullptr, nullptr, 0, 1.0f, 0.0f, 0.0f, 1, nullptr));
     },
     0},
    {"Vevuvez_Geometry_copy_to_points",
     [] { return NullSafety_value(Vevuvez_Geometry_copy_to_points(nullptr, nullptr, nullptr, nullptr, nullptr)); },
     0},
    {"Vevuvez_Geometry_copy_to_components",
     [] {
       // The three values of 1 among the zeros and the other numbers are only there to fill the
       // signature: the row passes when the NULL handle makes the call return 0 before they
       // matter.
       return NullSafety_value(Vevuvez_Geometry_copy_to_components(nullptr, nullptr, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0,
                                                                   nullptr));
     },
     0},
    {"Vevuvez_Geometry_copy_positions", [] { return NullSafety_value(Vevuvez_Geometry_copy_positions(nullptr)); }, 0},
    {"Vevuvez_Geometry_shell", [] { return NullSafety_value(Vevuvez_Geometry_shell(nullptr, 0.2f, 0.0f, 0)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(Offsets, NullSafety, ::testing::ValuesIn(kOffsetRows), NullSafetyName);

}  // namespace

// NULL handles to the normal operation and blur exports.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Calls the exports that compute, edit or blur normals, and two that blur colors and attributes,
// with a NULL geometry and expects 0 from each. NullSafety_value turns the result into the number
// that the shared NullSafety test compares with the last field of the row. Apart from
// compute_normals, the calls also end in a NULL pointer, so these rows don't tell which of the two
// pointers stopped the work. The numbers between them, such as the 30 for set_normals_angle, never
// take effect when the handle is refused.
const NullSafetyRow kNormalOpRows[] = {
    {"Vevuvez_Geometry_compute_normals", [] { return NullSafety_value(Vevuvez_Geometry_compute_normals(nullptr)); }, 0},
    {"Vevuvez_Geometry_soften_normals",
     [] { return NullSafety_value(Vevuvez_Geometry_soften_normals(nullptr, nullptr)); }, 0},
    {"Vevuvez_Geometry_reset_normals",
     [] { return NullSafety_value(Vevuvez_Geometry_reset_normals(nullptr, nullptr)); }, 0},
    {"Vevuvez_Geometry_harden_normals",
     [] { return NullSafety_value(Vevuvez_Geometry_harden_normals(nullptr, nullptr)); }, 0},
    {"Vevuvez_Geometry_set_normals_angle",
     [] { return NullSafety_value(Vevuvez_Geometry_set_normals_angle(nullptr, 30, nullptr)); }, 0},
    {"Vevuvez_Geometry_face_weighted_normals",
     [] { return NullSafety_value(Vevuvez_Geometry_face_weighted_normals(nullptr, 0.1f, 180, 0, nullptr)); }, 0},
    {"Vevuvez_Geometry_bounded_normals",
     [] { return NullSafety_value(Vevuvez_Geometry_bounded_normals(nullptr, 0, 0, 1, nullptr)); }, 0},
    {"Vevuvez_Geometry_blur_normals",
     [] { return NullSafety_value(Vevuvez_Geometry_blur_normals(nullptr, 1, 0.5f, nullptr)); }, 0},
    {"Vevuvez_Geometry_inflate_normals",
     [] { return NullSafety_value(Vevuvez_Geometry_inflate_normals(nullptr, 0.5f, 1, nullptr)); }, 0},
    {"Vevuvez_Geometry_sharpen_normals",
     [] { return NullSafety_value(Vevuvez_Geometry_sharpen_normals(nullptr, 0.5f, 1, nullptr)); }, 0},
    {"Vevuvez_Geometry_flip_normals", [] { return NullSafety_value(Vevuvez_Geometry_flip_normals(nullptr, nullptr)); },
     0},
    {"Vevuvez_Geometry_orient_normals",
     [] { return NullSafety_value(Vevuvez_Geometry_orient_normals(nullptr, 10, 20, 30, 1, nullptr)); }, 0},
    {"Vevuvez_Geometry_planar_normals",
     [] { return NullSafety_value(Vevuvez_Geometry_planar_normals(nullptr, 0, 1, 0, 1, nullptr)); }, 0},
    {"Vevuvez_Geometry_spherify_normals",
     [] { return NullSafety_value(Vevuvez_Geometry_spherify_normals(nullptr, 0, 0, 0, 1, 1, nullptr)); }, 0},
    {"Vevuvez_Geometry_cylindrify_normals",
     [] { return NullSafety_value(Vevuvez_Geometry_cylindrify_normals(nullptr, 0, 1, 0, 0, 0, 0, 1, 1, nullptr)); }, 0},
    {"Vevuvez_Geometry_blur_colors",
     [] { return NullSafety_value(Vevuvez_Geometry_blur_colors(nullptr, 1, 0.5f, nullptr)); }, 0},
    {"Vevuvez_Geometry_blur_attribute",
     [] { return NullSafety_value(Vevuvez_Geometry_blur_attribute(nullptr, 1, 1, 0.5f, 0, nullptr)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(NormalOps, NullSafety, ::testing::ValuesIn(kNormalOpRows), NullSafetyName);

}  // namespace

// NULL handles to the colour-map and colour-by exports.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Calls the colour-map and colour-by exports with a NULL mesh and a NULL last argument, all other
// arguments being plain numbers, and expects 0 from each. The macro stringizes the row name and
// wraps the call in a captureless lambda, which delays the call until the test runs. It is
// undefined after the table, so its meaning stays local to it.
#define SF_NULL_ROW(name, call) {#name, [] { return NullSafety_value(call); }, 0}

// Names must match the exports exactly, because the coverage test looks rows up by name and
// accepts a longer one only if '_' follows the export's name. So color_by_normals_rgb does not
// count for color_by_normal (the next character is 's'), nor color_by_noisepoints for
// color_by_noise (it is 'p'), and each needs its own row.
const NullSafetyRow kColorizeRows[] = {
    SF_NULL_ROW(Vevuvez_Geometry_apply_colormap, Vevuvez_Geometry_apply_colormap(nullptr, 5, 0, 0, 0, 1, 0, 1, 1, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_color_by_ambient_occlusion,
                Vevuvez_Geometry_color_by_ambient_occlusion(nullptr, 8, 0, 0, 1, 0, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_color_by_thickness,
                Vevuvez_Geometry_color_by_thickness(nullptr, 0, 0, 1, 0, 1, 1, 0, 0, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_color_by_height, Vevuvez_Geometry_color_by_height(nullptr, 0, 1, 0, 1, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_color_by_position,
                Vevuvez_Geometry_color_by_position(nullptr, 0, 0, 0, 0, 0, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_color_by_normal, Vevuvez_Geometry_color_by_normal(nullptr, 0, 2, 0, 0, 1, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_color_by_normals_rgb, Vevuvez_Geometry_color_by_normals_rgb(nullptr, 0, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_color_by_slope, Vevuvez_Geometry_color_by_slope(nullptr, 0, 1, 0, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_color_by_noise,
                Vevuvez_Geometry_color_by_noise(nullptr, 2, 1, 1, 1, 2, 0, 0, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_color_by_proximity,
                Vevuvez_Geometry_color_by_proximity(nullptr, 1, 0, 0.5f, 0, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_color_by_curvature,
                Vevuvez_Geometry_color_by_curvature(nullptr, 1, 0, 0, 0, 0, 0.5f, 0, 0, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_color_by_concavity,
                Vevuvez_Geometry_color_by_concavity(nullptr, 1, 0, 0, 0, 0.5f, 0, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_color_by_convexity,
                Vevuvez_Geometry_color_by_convexity(nullptr, 1, 0, 0, 0, 0.5f, 0, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_color_by_bent_normals,
                Vevuvez_Geometry_color_by_bent_normals(nullptr, 8, 0, 0, 1, 0, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_color_by_noisepoints,
                Vevuvez_Geometry_color_by_noisepoints(nullptr, 0.5f, 0.5f, 1, 0, 0.5f, 1, nullptr)),
};

#undef SF_NULL_ROW

// Googletest joins the prefix to the suite name as colorize/NullSafety, and the coverage test
// finds the rows by that "/NullSafety" ending.
INSTANTIATE_TEST_SUITE_P(colorize, NullSafety, ::testing::ValuesIn(kColorizeRows), NullSafetyName);

}  // namespace

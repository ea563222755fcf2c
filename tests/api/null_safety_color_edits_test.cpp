// NULL handles to the colour-edit and random-colour exports.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Calls the colour-edit exports with a NULL mesh, plus one live mesh with no colour array, and
// expects 0 from each. The macro turns a name and a call into a table row: the name becomes the
// row's text and the call the body of a lambda, so nothing runs until the suite reaches that row.
#define SF_NULL_ROW(name, call) {#name, [] { return NullSafety_value(call); }, 0}

// A live mesh with a NULL colour array: 0, like a NULL mesh.
int32_t SetVertexColorsWithoutArray() {
  Geometry* g = Vevuvez_Geometry_create();
  // One point makes the mesh non-empty, so a 0 cannot be put down to there being no vertex to
  // colour.
  Vevuvez_Geometry_add_point(g, 0, 0, 0);
  // The result is kept before the mesh is released, since the handle is gone after that.
  const int32_t r = Vevuvez_Geometry_set_vertex_colors(g, nullptr);
  Duvezaz_uravovu_didoradu(g);
  return r;
}

// Commas inside a call's parentheses do not split macro arguments, so a whole call fits in the
// second one. The null_array row goes through the helper because it needs several statements.
const NullSafetyRow kColorEditRows[] = {
    SF_NULL_ROW(Vevuvez_Geometry_set_colors, Vevuvez_Geometry_set_colors(nullptr, 1, 0, 0, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_adjust_brightness, Vevuvez_Geometry_adjust_brightness(nullptr, 0.1f, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_adjust_contrast, Vevuvez_Geometry_adjust_contrast(nullptr, 2, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_adjust_saturation, Vevuvez_Geometry_adjust_saturation(nullptr, 0, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_clamp_colors, Vevuvez_Geometry_clamp_colors(nullptr, 0, 0, 0, 1, 1, 1, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_interpolate_colors,
                Vevuvez_Geometry_interpolate_colors(nullptr, 1, 1, 1, 0, 0, 0, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_remap_colors,
                Vevuvez_Geometry_remap_colors(nullptr, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_blend_colors, Vevuvez_Geometry_blend_colors(nullptr, 1, 1, 1, 2, 0.5f, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_clear_colors, Vevuvez_Geometry_clear_colors(nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_set_vertex_colors, Vevuvez_Geometry_set_vertex_colors(nullptr, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_set_vertex_colors_null_array, SetVertexColorsWithoutArray()),
    SF_NULL_ROW(Vevuvez_Geometry_copy_vertex_colors, Vevuvez_Geometry_copy_vertex_colors(nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_random_hsv_colors, Vevuvez_Geometry_random_hsv_colors(nullptr, 1, nullptr)),
};

#undef SF_NULL_ROW

INSTANTIATE_TEST_SUITE_P(color_uv_colors, NullSafety, ::testing::ValuesIn(kColorEditRows), NullSafetyName);

}  // namespace

// NULL handles and arrays given to the deformer, smoothing, positions and
// match-size exports.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Builds one table row from an export and its arguments, then the table feeds the NullSafety
// parameterised suite. The # operator makes the row's name from the same token that is called, so
// the two cannot drift apart: DEFORM_ROW(f, nullptr, 3) becomes {"f", [] { return
// NullSafety_value(f(nullptr, 3)); }, 0}. The expected value is fixed at 0, so an export that
// answers NULL in another way needs a row written out by hand.
#define DEFORM_ROW(name, ...) \
  { #name, [] { return NullSafety_value(name(__VA_ARGS__)); }, 0 }

// Bend, skew, taper, twist, warp and wave each appear in a plain, an _ex and a _laplacian form,
// whose argument lists differ in length, so a row cannot be copied between forms unchanged. The
// mesh is NULL throughout. The set_vertex_positions and match_size rows pass NULL for both
// arguments, so they do not tell which of the two was refused.
const NullSafetyRow kDeformRows[] = {
    DEFORM_ROW(Vevuvez_Geometry_bend, nullptr, 0, 1, 30.0f, 0, 0, 0, 1),
    DEFORM_ROW(Vevuvez_Geometry_skew, nullptr, 0, 30.0f, 0.0f, 0, 0, 0, 1),
    DEFORM_ROW(Vevuvez_Geometry_taper, nullptr, 0, 0.5f, 0, 0, 0, 1),
    DEFORM_ROW(Vevuvez_Geometry_twist, nullptr, 0, 30.0f, 0, 0, 0, 1),
    DEFORM_ROW(Vevuvez_Geometry_warp, nullptr, 0, 1, 0.1f, 1.0f, 0.0f, 0, 0, 0, 1),
    DEFORM_ROW(Vevuvez_Geometry_wave, nullptr, 0, 1, 0.1f, 1.0f, 0.0f, 0.0f, 0, 0, 0, 0, 1),
    DEFORM_ROW(Vevuvez_Geometry_bend_ex, nullptr, 0, 1, 30.0f, 0.0f, 1.0f, 0, 0, 0, 0, 1),
    DEFORM_ROW(Vevuvez_Geometry_skew_ex, nullptr, 0, 30.0f, 0.0f, 0.0f, 1.0f, 0, 0, 0, 0, 1),
    DEFORM_ROW(Vevuvez_Geometry_taper_ex, nullptr, 0, 0.5f, 0.0f, 1.0f, 0, 0, 0, 0, 1),
    DEFORM_ROW(Vevuvez_Geometry_twist_ex, nullptr, 0, 30.0f, 0.0f, 1.0f, 0, 0, 0, 0, 1),
    DEFORM_ROW(Vevuvez_Geometry_warp_ex, nullptr, 0, 1, 0.1f, 1.0f, 0.0f, 0.0f, 1.0f, 0, 0, 0, 0, 1),
    DEFORM_ROW(Vevuvez_Geometry_wave_ex, nullptr, 0, 1, 0.1f, 1.0f, 0.0f, 0.0f, 0, 0.0f, 1.0f, 0, 0, 0, 0, 1),
    DEFORM_ROW(Vevuvez_Geometry_bend_laplacian, nullptr, 0, 1, 30.0f, 0.0f, 1.0f, 0, 0, 0, 0, 1),
    DEFORM_ROW(Vevuvez_Geometry_skew_laplacian, nullptr, 0, 30.0f, 0.0f, 0.0f, 1.0f, 0, 0, 0, 0, 1),
    DEFORM_ROW(Vevuvez_Geometry_taper_laplacian, nullptr, 0, 0.5f, 0.0f, 1.0f, 0, 0, 0, 0, 1),
    DEFORM_ROW(Vevuvez_Geometry_twist_laplacian, nullptr, 0, 30.0f, 0.0f, 1.0f, 0, 0, 0, 0, 1),
    DEFORM_ROW(Vevuvez_Geometry_warp_laplacian, nullptr, 0, 1, 0.1f, 1.0f, 0.0f, 0.0f, 1.0f, 0, 0, 0, 0, 1),
    DEFORM_ROW(Vevuvez_Geometry_wave_laplacian, nullptr, 0, 1, 0.1f, 1.0f, 0.0f, 0.0f, 0, 0.0f, 1.0f, 0, 0, 0, 0,
               1),
    DEFORM_ROW(Vevuvez_Geometry_spherize, nullptr, 1.0f, 1.0f, 0, 0, 0, 1),
    DEFORM_ROW(Vevuvez_Geometry_relax, nullptr, 3, 0.5f, 1, 0.5f),
    DEFORM_ROW(Vevuvez_Geometry_boundary_smooth, nullptr, 3, 0.5f),
    DEFORM_ROW(Vevuvez_Geometry_set_vertex_positions, nullptr, nullptr),
    DEFORM_ROW(Vevuvez_Geometry_match_size, nullptr, nullptr),
};

#undef DEFORM_ROW

// gtest needs this prefix to be unique among the instantiations of NullSafety linked into one
// program.
INSTANTIATE_TEST_SUITE_P(Deform, NullSafety, ::testing::ValuesIn(kDeformRows), NullSafetyName);

}  // namespace

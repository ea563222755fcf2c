// NULL handles to the curve deformer, transform, array and lift exports and
// to the mesh laid along curves.
#include <cstdint>

#include "api/null_safety.h"
#include "api/null_safety_live.h"
#include "api/shapeforge.h"

namespace {

// Checks the curve deformers, transforms, array and lift with a NULL curve set, and the mesh laid
// along curves with either of its two handles NULL. A last group passes live handles with extreme
// axis values and expects a real mesh back, so there the neutral answer 0 would be a failure. Live
// handles are shared between rows.
Curves* Live() { return NullSafety_live_curves(); }

Geometry* LiveMesh() {
  // A unit cube built on first use and then kept. LaidAlong compares point counts against it, so
  // no row may edit or release it.
  static Geometry* g = Vevuvez_Geometry_create_cube(1, 1, 1, 1, 1, 1);
  return g;
}

// 1 when the mesh laid along the live curves with this axis comes back
// with as many points as the live mesh.
int64_t LaidAlong(int32_t axis, bool ex) {
  // Both exports get the same mesh, curves and axis; the flag only picks the form, so each axis
  // value can be tried on both.
  Geometry* g = ex ? Vevuvez_Geometry_deform_along_curves_ex(LiveMesh(), Live(), axis, 0.5f, 1)
                   : Vevuvez_Geometry_deform_along_curves(LiveMesh(), Live(), axis);
  // The && keeps a NULL result away from the point count and turns it into 0. A mesh that comes
  // back with a different number of points gives 0 as well, so 1 means both that a mesh was made
  // and that no point was lost or added.
  const int64_t ok = g && Vevuvez_Geometry_point_count(g) == Vevuvez_Geometry_point_count(LiveMesh());
  // The result is a new handle owned by this helper, and it is released only after the comparison
  // has read it. This line is reached with a NULL result too.
  Duvezaz_uravovu_didoradu(g);
  return ok;
}

// For the mesh exports, one row passes a NULL mesh with live curves and another a live mesh with
// NULL curves; with both NULL, a check on one handle could hide a missing check on the other. An
// _ex row also counts for the plain export in the coverage test, since '_' follows the shared
// name, so the plain rows have to be kept by hand. The four axis rows expect 1, the success value
// of LaidAlong, where the others expect 0.
const NullSafetyRow kCurveDeformRows[] = {
    {"Vevuvez_Curves_bend", [] { return NullSafety_value(Vevuvez_Curves_bend(nullptr, 0, 1, 90, 0, 1, 0, 0, 0, 0, 0, 0)); }, 0},
    {"Vevuvez_Curves_bend_ex",
     [] { return NullSafety_value(Vevuvez_Curves_bend_ex(nullptr, 0, 1, 90, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0)); }, 0},
    {"Vevuvez_Curves_twist", [] { return NullSafety_value(Vevuvez_Curves_twist(nullptr, 0, 90, 0, 1, 0, 0, 0, 0, 0, 0)); }, 0},
    {"Vevuvez_Curves_twist_ex",
     [] { return NullSafety_value(Vevuvez_Curves_twist_ex(nullptr, 0, 90, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0)); }, 0},
    {"Vevuvez_Curves_taper", [] { return NullSafety_value(Vevuvez_Curves_taper(nullptr, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0)); }, 0},
    {"Vevuvez_Curves_taper_ex",
     [] { return NullSafety_value(Vevuvez_Curves_taper_ex(nullptr, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0)); }, 0},
    {"Vevuvez_Curves_warp",
     [] { return NullSafety_value(Vevuvez_Curves_warp(nullptr, 0, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0)); }, 0},
    {"Vevuvez_Curves_warp_ex",
     [] { return NullSafety_value(Vevuvez_Curves_warp_ex(nullptr, 0, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0)); },
     0},
    {"Vevuvez_Curves_noise", [] { return NullSafety_value(Vevuvez_Curves_noise(nullptr, 0, 1, 1, 1, 2, 0)); }, 0},
    {"Vevuvez_Curves_offset", [] { return NullSafety_value(Vevuvez_Curves_offset(nullptr, 1, 0, 1, 0)); }, 0},
    {"Vevuvez_Curves_relax", [] { return NullSafety_value(Vevuvez_Curves_relax(nullptr, 1, 0.5f)); }, 0},
    {"Vevuvez_Curves_smooth", [] { return NullSafety_value(Vevuvez_Curves_smooth(nullptr, 1, 0.5f)); }, 0},
    {"Vevuvez_Curves_roll", [] { return NullSafety_value(Vevuvez_Curves_roll(nullptr, 90, 1, 0)); }, 0},
    {"Vevuvez_Curves_bank", [] { return NullSafety_value(Vevuvez_Curves_bank(nullptr, 90, 1, 1)); }, 0},
    {"Vevuvez_Curves_array",
     [] { return NullSafety_value(Vevuvez_Curves_array(nullptr, 2, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0)); },
     0},
    {"Vevuvez_Curves_rotate_euler", [] { return NullSafety_value(Vevuvez_Curves_rotate_euler(nullptr, 90, 0, 0)); }, 0},
    {"Vevuvez_Curves_scale_xyz", [] { return NullSafety_value(Vevuvez_Curves_scale_xyz(nullptr, 2, 2, 2)); }, 0},
    {"Vevuvez_Curves_scale_uniform", [] { return NullSafety_value(Vevuvez_Curves_scale_uniform(nullptr, 2)); }, 0},
    {"Vevuvez_Curves_translate", [] { return NullSafety_value(Vevuvez_Curves_translate(nullptr, 1, 0, 0)); }, 0},
    {"Vevuvez_Curves_translate_ramp",
     [] { return NullSafety_value(Vevuvez_Curves_translate_ramp(nullptr, 1, 0, 0, 1)); }, 0},
    {"Vevuvez_Curves_thickness_ramp",
     [] { return NullSafety_value(Vevuvez_Curves_thickness_ramp(nullptr, 1, 0, 0, 1, 0)); }, 0},
    {"Vevuvez_Curves_lift",
     [] { return NullSafety_value(Vevuvez_Curves_lift(nullptr, 1, 0, 0, 1, 0, nullptr, nullptr, 1, 0)); }, 0},
    {"Vevuvez_Geometry_deform_along_curves",
     [] { return NullSafety_value(Vevuvez_Geometry_deform_along_curves(nullptr, Live(), 0)); }, 0},
    {"Vevuvez_Geometry_deform_along_curves_null_curves",
     [] { return NullSafety_value(Vevuvez_Geometry_deform_along_curves(LiveMesh(), nullptr, 0)); }, 0},
    {"Vevuvez_Geometry_deform_along_curves_ex",
     [] { return NullSafety_value(Vevuvez_Geometry_deform_along_curves_ex(nullptr, Live(), 0, 0.5f, 1)); }, 0},
    {"Vevuvez_Geometry_deform_along_curves_ex_null_curves",
     [] { return NullSafety_value(Vevuvez_Geometry_deform_along_curves_ex(LiveMesh(), nullptr, 0, 0.5f, 1)); }, 0},
    // Axis values at the ends of the 32-bit range pick the longest extent.
    {"Vevuvez_Geometry_deform_along_curves_axis_int32_min", [] { return LaidAlong(INT32_MIN, false); }, 1},
    {"Vevuvez_Geometry_deform_along_curves_axis_int32_max", [] { return LaidAlong(INT32_MAX, false); }, 1},
    {"Vevuvez_Geometry_deform_along_curves_ex_axis_int32_min", [] { return LaidAlong(INT32_MIN, true); }, 1},
    {"Vevuvez_Geometry_deform_along_curves_ex_axis_int32_max", [] { return LaidAlong(INT32_MAX, true); }, 1},
};

// Row names become test names, so within this table they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(CurveDeform, NullSafety, ::testing::ValuesIn(kCurveDeformRows), NullSafetyName);

}  // namespace

// NULL handles and NULL arrays to the normal exports.
#include "api/null_safety.h"
#include "api/null_safety_live.h"
#include "api/shapeforge.h"

namespace {

// Passes a NULL geometry to the normal exports, and once a live geometry with a NULL array, and
// expects 0. The live objects let the two set_normals_from_array rows leave out exactly one
// argument each, so both checks are covered.
Geometry* Live() { return NullSafety_live_triangle(); }

VectorArray* LiveNormals() {
  // Built on first use and kept for the rest of the run, so a row may borrow the array but must
  // not free it.
  static VectorArray* v = [] {
    // Nine floats make three normals of (0, 0, 1), which matches the count of 3.
    const float xyz[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    return Vevuvez_VectorArray_from_xyz(xyz, 3);
  }();
  return v;
}

const NullSafetyRow kNormalRows[] = {
    {"Vevuvez_Geometry_set_normals",
     [] { return NullSafety_value(Vevuvez_Geometry_set_normals(nullptr, 2, 30, 1)); }, 0},
    {"Vevuvez_Geometry_normal_mode", [] { return NullSafety_value(Vevuvez_Geometry_normal_mode(nullptr, 1, 0)); }, 0},
    {"Vevuvez_Geometry_set_normals_from_array",
     [] { return NullSafety_value(Vevuvez_Geometry_set_normals_from_array(nullptr, LiveNormals(), 1)); }, 0},
    {"Vevuvez_Geometry_set_normals_from_array_null_array",
     [] { return NullSafety_value(Vevuvez_Geometry_set_normals_from_array(Live(), nullptr, 1)); }, 0},
    {"Vevuvez_Geometry_copy_vertex_normals",
     [] { return NullSafety_value(Vevuvez_Geometry_copy_vertex_normals(nullptr)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(Normals, NullSafety, ::testing::ValuesIn(kNormalRows), NullSafetyName);

}  // namespace

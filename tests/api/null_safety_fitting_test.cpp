// NULL handles to the shape fitting exports.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Supplies the non-NULL mesh for the shrinkwrap and elastic contact rows, which the table passes
// to the NullSafety suite. The mesh is created on the first call, gets no points or faces here,
// and is the same object in each row that uses it.
Geometry* LiveMesh() {
  static Geometry* g = Vevuvez_Geometry_create();
  return g;
}

// The two-mesh exports get one row per NULL side. The decompose and segment rows pass NULL for
// both arguments, so they show the 0 result but not which argument caused it.
const NullSafetyRow kFittingRows[] = {
    {"Vevuvez_Geometry_shrinkwrap_null_mesh",
     [] { return NullSafety_value(Vevuvez_Geometry_shrinkwrap(nullptr, LiveMesh(), 0, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f)); },
     0},
    {"Vevuvez_Geometry_shrinkwrap_null_target",
     [] { return NullSafety_value(Vevuvez_Geometry_shrinkwrap(LiveMesh(), nullptr, 0, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f)); },
     0},
    {"Vevuvez_Geometry_elastic_contact_null_mesh",
     [] {
       return NullSafety_value(Vevuvez_Geometry_elastic_contact(nullptr, LiveMesh(), 1.0f, 0.0f, 1.0f, 0.0f, 0, nullptr));
     },
     0},
    {"Vevuvez_Geometry_elastic_contact_null_target",
     [] {
       // Same numbers as the row above; only the NULL has moved from the first mesh to the second.
       return NullSafety_value(Vevuvez_Geometry_elastic_contact(LiveMesh(), nullptr, 1.0f, 0.0f, 1.0f, 0.0f, 0, nullptr));
     },
     0},
    {"Vevuvez_Geometry_vhacd_decompose_null_mesh",
     [] { return NullSafety_value(Vevuvez_Geometry_vhacd_decompose(nullptr, nullptr)); }, 0},
    {"Vevuvez_Geometry_segment_null_mesh", [] { return NullSafety_value(Vevuvez_Geometry_segment(nullptr, nullptr)); },
     0},
    {"Vevuvez_Geometry_segment_colors_null_mesh",
     [] { return NullSafety_value(Vevuvez_Geometry_segment_colors(nullptr, nullptr)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(Fitting, NullSafety, ::testing::ValuesIn(kFittingRows), NullSafetyName);

}  // namespace

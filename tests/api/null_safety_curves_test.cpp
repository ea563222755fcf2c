// NULL handles to the curve-set exports.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Checks the basic curve-set exports: lifetime, counts, conversion, buffer writes, attributes,
// sampling and projection, then detangle and shrinkwrap. Rows pass NULL for the curves, or live
// curves with another pointer NULL, and each expects 0. The live curves, mesh and points are
// created on first use and shared by the rows, so a call that changed one of them would be felt by
// later rows.
Curves* Live() {
  static Curves* c = [] {
    // The smallest useful set: one segment from (0,0,0) to (1,0,0), with counts holding its 2
    // points.
    float x[2] = {0, 1}, y[2] = {0, 0}, z[2] = {0, 0};
    int32_t counts[1] = {2};
    ZwCurves d{1, 2, 0, 0, x, y, z, counts, nullptr};
    // The descriptor and its arrays are locals that end here, while the static handle is read by
    // many rows, so it must not depend on them.
    return Vevuvez_Curves_from_zw(&d);
  }();
  return c;
}

Geometry* LiveMesh() {
  // The mesh has no points, which is enough because it only serves as the valid target in the row
  // where the curves are NULL.
  static Geometry* g = Vevuvez_Geometry_create();
  return g;
}

VectorArray* LivePoints() {
  // Three zero vectors, so the projection rows have points to work on and a 0 cannot come from an
  // empty input.
  static VectorArray* v = Vevuvez_VectorArray_zeros(3);
  return v;
}

// Several exports have no plain row: append, to_zw and shrinkwrap are covered by rows that name
// the NULL argument, which the coverage test accepts because '_' follows the export's name. The
// null_name transfer row passes the live set as both source and target, so that the name is the
// only NULL. The release row yields 0 through the comma operator and passes by returning.
const NullSafetyRow kCurvesRows[] = {
    {"Vevuvez_release_curves", [] { return Vevuvez_release_curves(nullptr), int64_t{0}; }, 0},
    {"Vevuvez_Curves_copy", [] { return NullSafety_value(Vevuvez_Curves_copy(nullptr)); }, 0},
    {"Vevuvez_Curves_append_null_dst", [] { return NullSafety_value(Vevuvez_Curves_append(nullptr, Live())); }, 0},
    {"Vevuvez_Curves_append_null_src", [] { return NullSafety_value(Vevuvez_Curves_append(Live(), nullptr)); }, 0},
    {"Vevuvez_Curves_hash", [] { return NullSafety_value(Vevuvez_Curves_hash(nullptr)); }, 0},
    {"Vevuvez_Curves_bounds",
     [] {
       // One float stands in for all six outputs. That is enough because the row looks only at the
       // returned value, not at the bounds.
       float v = 0;
       return NullSafety_value(Vevuvez_Curves_bounds(nullptr, &v, &v, &v, &v, &v, &v));
     },
     0},
    {"Vevuvez_Curves_point_count", [] { return NullSafety_value(Vevuvez_Curves_point_count(nullptr)); }, 0},
    {"Vevuvez_Curves_segment_count", [] { return NullSafety_value(Vevuvez_Curves_segment_count(nullptr)); }, 0},
    {"Vevuvez_Curves_native", [] { return NullSafety_value(Vevuvez_Curves_native(nullptr)); }, 0},
    {"Vevuvez_Curves_from_zw", [] { return NullSafety_value(Vevuvez_Curves_from_zw(nullptr)); }, 0},
    {"Vevuvez_Curves_to_zw_null_curves",
     [] {
       // An empty descriptor at a valid address leaves the curves as the only NULL; the next row
       // does the reverse.
       ZwCurves d{};
       return NullSafety_value(Vevuvez_Curves_to_zw(nullptr, &d));
     },
     0},
    {"Vevuvez_Curves_to_zw_null_descriptor", [] { return NullSafety_value(Vevuvez_Curves_to_zw(Live(), nullptr)); }, 0},
    {"Vevuvez_Curves_create_from_arrays",
     [] { return NullSafety_value(Vevuvez_Curves_create_from_arrays(nullptr, nullptr, nullptr)); }, 0},
    {"Vevuvez_Curves_from_points", [] { return NullSafety_value(Vevuvez_Curves_from_points(nullptr, 1)); }, 0},
    {"Vevuvez_Curves_write_closed", [] { return NullSafety_value(Vevuvez_Curves_write_closed(nullptr, nullptr, 9)); },
     0},
    {"Vevuvez_Curves_write_closed_null_buffer",
     [] { return NullSafety_value(Vevuvez_Curves_write_closed(Live(), nullptr, 9)); }, 0},
    {"Vevuvez_Curves_write_positions_xyz",
     [] { return NullSafety_value(Vevuvez_Curves_write_positions_xyz(nullptr, nullptr, 9)); }, 0},
    {"Vevuvez_Curves_write_segment_offsets",
     [] { return NullSafety_value(Vevuvez_Curves_write_segment_offsets(nullptr, nullptr, 9)); }, 0},
    {"Vevuvez_CableBuilder_strands", [] { return NullSafety_value(Vevuvez_CableBuilder_strands(nullptr)); }, 0},
    {"Vevuvez_Curves_clear_attrs", [] { return NullSafety_value(Vevuvez_Curves_clear_attrs(nullptr)); }, 0},
    {"Vevuvez_Curves_remove_attr", [] { return NullSafety_value(Vevuvez_Curves_remove_attr(nullptr, "a", 6)); }, 0},
    {"Vevuvez_Curves_remove_attr_null_name",
     [] { return NullSafety_value(Vevuvez_Curves_remove_attr(Live(), nullptr, 6)); }, 0},
    {"Vevuvez_Curves_transfer_attribute",
     [] { return NullSafety_value(Vevuvez_Curves_transfer_attribute(nullptr, Live(), "a", 6, 0, 0)); }, 0},
    {"Vevuvez_Curves_transfer_attribute_null_name",
     [] { return NullSafety_value(Vevuvez_Curves_transfer_attribute(Live(), Live(), nullptr, 6, 0, 0)); }, 0},
    {"Vevuvez_Curves_transfer_all_attributes",
     [] { return NullSafety_value(Vevuvez_Curves_transfer_all_attributes(Live(), nullptr, 0, 0)); }, 0},
    {"Vevuvez_Curves_total_length", [] { return NullSafety_value(Vevuvez_Curves_total_length(nullptr)); }, 0},
    {"Vevuvez_Curves_point_at",
     [] {
       // All three coordinates share one variable, since only the return value is checked. The
       // sample and tangent rows after this pass NULL outputs as well as NULL curves.
       float v = 0;
       return NullSafety_value(Vevuvez_Curves_point_at(nullptr, 0.5f, 1, &v, &v, &v));
     },
     0},
    {"Vevuvez_Curves_sample",
     [] { return NullSafety_value(Vevuvez_Curves_sample(nullptr, 0.5f, 1, nullptr, nullptr, nullptr)); }, 0},
    {"Vevuvez_Curves_tangent_at",
     [] { return NullSafety_value(Vevuvez_Curves_tangent_at(nullptr, 0.5f, 1, nullptr, nullptr, nullptr)); }, 0},
    {"Vevuvez_Curves_project_points",
     [] {
       // Each output needs a variable of its own handle type, so one cannot be shared as the
       // floats are above. They start as NULL, and their addresses are valid, so the missing curve
       // set is what the 0 answers.
       FloatArray* a = nullptr;
       FloatArray* b = nullptr;
       VectorArray* v = nullptr;
       IntArray* k = nullptr;
       return NullSafety_value(Vevuvez_Curves_project_points(nullptr, LivePoints(), 0, &a, &b, &v, &k));
     },
     0},
    {"Vevuvez_Curves_project_points_null_outputs",
     [] {
       // Curves and points are both live here, so the 0 comes from the four missing outputs.
       return NullSafety_value(
           Vevuvez_Curves_project_points(Live(), LivePoints(), 0, nullptr, nullptr, nullptr, nullptr));
     },
     0},
    {"Vevuvez_Curves_point_convex", [] { return NullSafety_value(Vevuvez_Curves_point_convex(nullptr, 2)); }, 0},
    // --- detangle
    {"Vevuvez_Curves_detangle",
     [] { return NullSafety_value(Vevuvez_Curves_detangle(nullptr, 0.1f, 10, 1.0f, 1, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f)); },
     0},
    // --- shrinkwrap
    {"Vevuvez_Curves_shrinkwrap_null_curves",
     [] { return NullSafety_value(Vevuvez_Curves_shrinkwrap(nullptr, LiveMesh(), 0, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f)); },
     0},
    {"Vevuvez_Curves_shrinkwrap_null_target",
     [] { return NullSafety_value(Vevuvez_Curves_shrinkwrap(Live(), nullptr, 0, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f)); },
     0},
};

// The prefix must differ from those of the other NullSafety instantiations linked into the same
// test program. The row for the cable builder's strands sits in this table, so it runs under
// Curves and not Cables.
INSTANTIATE_TEST_SUITE_P(Curves, NullSafety, ::testing::ValuesIn(kCurvesRows), NullSafetyName);

}  // namespace

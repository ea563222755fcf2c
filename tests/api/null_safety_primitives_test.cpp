// NULL arrays to the primitive exports that take arrays, and NULL text
// arguments.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Leaves out one required array or text at a time when building primitives and expects no
// geometry, that is 0. Points and Ints supply the arguments that are present, so in the polyhedron
// and from_arrays rows the check of each required array is reached separately. Both build their
// array on first use and share it between rows, so a row must not free it.
VectorArray* Points() {
  static VectorArray* p = [] {
    const float xyz[9] = {0, 0, 0, 1, 0, 0, 0, 0, 1};
    return Vevuvez_VectorArray_from_xyz(xyz, 3);
  }();
  return p;
}
IntArray* Ints() {
  static IntArray* i = [] {
    // The same three numbers serve as offsets and as corners. They are not meant to describe a
    // mesh, because the rows that use them always lack another required array.
    const int32_t v[3] = {0, 1, 2};
    return Vevuvez_IntArray_from_buffer(v, 3);
  }();
  return i;
}

const NullSafetyRow kPrimitiveRows[] = {
    {"Vevuvez_Geometry_create_polygon", [] { return NullSafety_value(Vevuvez_Geometry_create_polygon(nullptr)); }, 0},
    {"Vevuvez_Geometry_create_polyhedron_null_points",
     [] { return NullSafety_value(Vevuvez_Geometry_create_polyhedron(nullptr, Ints(), Ints(), 1)); }, 0},
    {"Vevuvez_Geometry_create_polyhedron_null_offsets",
     [] { return NullSafety_value(Vevuvez_Geometry_create_polyhedron(Points(), nullptr, Ints(), 1)); }, 0},
    {"Vevuvez_Geometry_create_polyhedron_null_corners",
     [] { return NullSafety_value(Vevuvez_Geometry_create_polyhedron(Points(), Ints(), nullptr, 1)); }, 0},
    {"Vevuvez_Geometry_from_arrays_null_points",
     [] {
       // The last four pointers are NULL in all three from_arrays rows. What changes from row to
       // row is which of the first three is missing: here the points.
       return NullSafety_value(
           Vevuvez_Geometry_from_arrays(nullptr, Ints(), Ints(), nullptr, nullptr, nullptr, nullptr));
     },
     0},
    {"Vevuvez_Geometry_from_arrays_null_offsets",
     [] {
       return NullSafety_value(
           Vevuvez_Geometry_from_arrays(Points(), nullptr, Ints(), nullptr, nullptr, nullptr, nullptr));
     },
     0},
    {"Vevuvez_Geometry_from_arrays_null_corners",
     [] {
       return NullSafety_value(
           Vevuvez_Geometry_from_arrays(Points(), Ints(), nullptr, nullptr, nullptr, nullptr, nullptr));
     },
     0},
    {"Vevuvez_Geometry_create_text_null_text", [] { return NullSafety_value(Vevuvez_Geometry_create_text(nullptr, "x")); },
     0},
    {"Vevuvez_Geometry_create_text_null_path", [] { return NullSafety_value(Vevuvez_Geometry_create_text("x", nullptr)); },
     0},
};

INSTANTIATE_TEST_SUITE_P(Primitives, NullSafety, ::testing::ValuesIn(kPrimitiveRows), NullSafetyName);

}  // namespace

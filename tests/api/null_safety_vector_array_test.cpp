// NULL handles to the VectorArray, Vector2Array and Vector4Array exports.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Checks three array families against null handles, null input buffers and null partners,
// expecting 0 in every row. Simple rows pass the null straight to the call, while the WithVec
// helpers lend a live array to calls that take a second pointer and release it afterwards. V turns
// whatever a call returns into the number that the NullSafety test compares. The two global
// buffers are scratch memory shared by the rows, and no row looks at their contents.
float g_f[8];
// Scratch space must be at least as large as the size a row states. Four xyz triples take 12
// floats, which fit in these 16, and the to_zw_soa rows state 8, the full length of g_f. g_f is
// often passed for several outputs at once, which would mix up real results but is enough where no
// output is expected.
float g_buf[16];

// A short name for the conversion, used in all rows of this table. T is deduced from the call, so
// pointers, counts and floating-point results go through the same wrapper.
template <class T>
int64_t V(T v) {
  // Fixes the return type to int64_t whatever T is, so the row lambdas all return the same type.
  return NullSafety_value(v);
}

// A valid handle beside a NULL partner.
template <class F>
int64_t WithVec3(F f) {
  // The array has three elements, so a 0 from the call under test cannot be put down to an empty
  // array.
  VectorArray* h = Vevuvez_VectorArray_ones(3);
  // The callback must reduce its result to a number while h is still alive, because h is released
  // on the next line. In the cross row, f calls Vevuvez_VectorArray_cross(h, nullptr) and hands
  // back V of the result, so r is 0 when that result is null.
  const int64_t r = f(h);
  Vevuvez_release_vector_array(h);
  return r;
}
// Same lend, call and release order for the two-component type. The helpers stay separate because
// each family has its own create and release functions, and a handle must go back through the one
// that matches it.
template <class F>
int64_t WithVec2(F f) {
  Vector2Array* h = Vevuvez_Vector2Array_ones(3);
  const int64_t r = f(h);
  // Runs after f, which may pass h twice, as the scatter row does with h as first and last
  // argument.
  Vevuvez_release_vector2_array(h);
  return r;
}
// The four-component version. Its scatter row uses h for the last argument alone and passes null
// for the first two, unlike the two- and three-component scatter rows, which leave just the middle
// one null.
template <class F>
int64_t WithVec4(F f) {
  Vector4Array* h = Vevuvez_Vector4Array_ones(3);
  const int64_t r = f(h);
  Vevuvez_release_vector4_array(h);
  return r;
}

// Null positions vary on purpose in the two-operand calls: cross has its second operand null and
// dot its first. The from_zw_soa rows likewise leave out one component, the second for
// VectorArray, the first for Vector2Array and the last for Vector4Array, while g_f fills the
// others. A row for a new two-pointer call should go through a WithVec helper so that one side
// stays live.
const NullSafetyRow kVectorArrayRows[] = {
    {"Vevuvez_VectorArray_copy", [] { return V(Vevuvez_VectorArray_copy(nullptr)); }, 0},
    {"Vevuvez_VectorArray_from_xyz", [] { return V(Vevuvez_VectorArray_from_xyz(nullptr, 2)); }, 0},
    {"Vevuvez_VectorArray_from_xyz_fast", [] { return V(Vevuvez_VectorArray_from_xyz_fast(nullptr, 2)); }, 0},
    {"Vevuvez_VectorArray_from_zw_soa", [] { return V(Vevuvez_VectorArray_from_zw_soa(g_f, nullptr, g_f, 2)); }, 0},
    {"Vevuvez_VectorArray_to_zw_soa", [] { return V(Vevuvez_VectorArray_to_zw_soa(nullptr, g_f, g_f, g_f, 8)); }, 0},
    {"Vevuvez_VectorArray_write_xyz", [] { return V(Vevuvez_VectorArray_write_xyz(nullptr, g_buf, 4)); }, 0},
    {"Vevuvez_VectorArray_get", [] { return V(Vevuvez_VectorArray_get(nullptr, 0, g_f, g_f, g_f)); }, 0},
    {"Vevuvez_VectorArray_set", [] { return V(Vevuvez_VectorArray_set(nullptr, 0, 1, 2, 3)); }, 0},
    {"Vevuvez_VectorArray_len", [] { return V(Vevuvez_VectorArray_len(nullptr)); }, 0},
    {"Vevuvez_VectorArray_count", [] { return V(Vevuvez_VectorArray_count(nullptr)); }, 0},
    {"Vevuvez_VectorArray_data_x", [] { return V(Vevuvez_VectorArray_data_x(nullptr)); }, 0},
    {"Vevuvez_VectorArray_data_y", [] { return V(Vevuvez_VectorArray_data_y(nullptr)); }, 0},
    {"Vevuvez_VectorArray_data_z", [] { return V(Vevuvez_VectorArray_data_z(nullptr)); }, 0},
    {"Vevuvez_VectorArray_data_x_mut", [] { return V(Vevuvez_VectorArray_data_x_mut(nullptr)); }, 0},
    {"Vevuvez_VectorArray_data_y_mut", [] { return V(Vevuvez_VectorArray_data_y_mut(nullptr)); }, 0},
    {"Vevuvez_VectorArray_data_z_mut", [] { return V(Vevuvez_VectorArray_data_z_mut(nullptr)); }, 0},
    {"Vevuvez_VectorArray_hash", [] { return V(Vevuvez_VectorArray_hash(nullptr)); }, 0},
    {"Vevuvez_VectorArray_bounds",
     [] { return V(Vevuvez_VectorArray_bounds(nullptr, g_f, g_f, g_f, g_f, g_f, g_f)); }, 0},
    {"Vevuvez_VectorArray_min", [] { return V(Vevuvez_VectorArray_min(nullptr, g_f, g_f, g_f)); }, 0},
    {"Vevuvez_VectorArray_max", [] { return V(Vevuvez_VectorArray_max(nullptr, g_f, g_f, g_f)); }, 0},
    {"Vevuvez_VectorArray_mean", [] { return V(Vevuvez_VectorArray_mean(nullptr, g_f, g_f, g_f)); }, 0},
    {"Vevuvez_VectorArray_abs", [] { return V(Vevuvez_VectorArray_abs(nullptr)); }, 0},
    {"Vevuvez_VectorArray_clamp", [] { return V(Vevuvez_VectorArray_clamp(nullptr, 0, 0, 0, 1, 1, 1)); }, 0},
    {"Vevuvez_VectorArray_normalize", [] { return V(Vevuvez_VectorArray_normalize(nullptr)); }, 0},
    {"Vevuvez_VectorArray_cross",
     [] { return WithVec3([](VectorArray* h) { return V(Vevuvez_VectorArray_cross(h, nullptr)); }); }, 0},
    {"Vevuvez_VectorArray_dot",
     [] { return WithVec3([](VectorArray* h) { return V(Vevuvez_VectorArray_dot(nullptr, h)); }); }, 0},
    {"Vevuvez_VectorArray_distance_arr",
     [] { return WithVec3([](VectorArray* h) { return V(Vevuvez_VectorArray_distance_arr(h, nullptr)); }); }, 0},
    {"Vevuvez_VectorArray_length_arr", [] { return V(Vevuvez_VectorArray_length_arr(nullptr)); }, 0},
    {"Vevuvez_VectorArray_distance_filter",
     [] { return V(Vevuvez_VectorArray_distance_filter(nullptr, 0, 0, 0, 0, 1)); }, 0},
    {"Vevuvez_VectorArray_gather",
     [] { return WithVec3([](VectorArray* h) { return V(Vevuvez_VectorArray_gather(h, nullptr)); }); }, 0},
    {"Vevuvez_VectorArray_scatter",
     [] { return WithVec3([](VectorArray* h) { return V(Vevuvez_VectorArray_scatter(h, nullptr, h)); }); }, 0},
    {"Vevuvez_VectorArray_noise", [] { return V(Vevuvez_VectorArray_noise(nullptr, 0, 0, 1, 1, 1, 0)); }, 0},

    {"Vevuvez_Vector2Array_from_xy", [] { return V(Vevuvez_Vector2Array_from_xy(nullptr, 2)); }, 0},
    {"Vevuvez_Vector4Array_from_xyzw", [] { return V(Vevuvez_Vector4Array_from_xyzw(nullptr, 2)); }, 0},
    {"Vevuvez_Vector2Array_from_zw_soa", [] { return V(Vevuvez_Vector2Array_from_zw_soa(nullptr, g_f, 2)); }, 0},
    {"Vevuvez_Vector4Array_from_zw_soa",
     [] { return V(Vevuvez_Vector4Array_from_zw_soa(g_f, g_f, g_f, nullptr, 2)); }, 0},
    {"Vevuvez_Vector2Array_to_zw_soa", [] { return V(Vevuvez_Vector2Array_to_zw_soa(nullptr, g_f, g_f, 8)); }, 0},
    {"Vevuvez_Vector4Array_to_zw_soa",
     [] { return V(Vevuvez_Vector4Array_to_zw_soa(nullptr, g_f, g_f, g_f, g_f, 8)); }, 0},
    {"Vevuvez_Vector2Array_get", [] { return V(Vevuvez_Vector2Array_get(nullptr, 0, g_f, g_f)); }, 0},
    {"Vevuvez_Vector4Array_get", [] { return V(Vevuvez_Vector4Array_get(nullptr, 0, g_f, g_f, g_f, g_f)); }, 0},
    {"Vevuvez_Vector2Array_set", [] { return V(Vevuvez_Vector2Array_set(nullptr, 0, 1, 2)); }, 0},
    {"Vevuvez_Vector4Array_set", [] { return V(Vevuvez_Vector4Array_set(nullptr, 0, 1, 2, 3, 4)); }, 0},
    {"Vevuvez_Vector2Array_len", [] { return V(Vevuvez_Vector2Array_len(nullptr)); }, 0},
    {"Vevuvez_Vector4Array_len", [] { return V(Vevuvez_Vector4Array_len(nullptr)); }, 0},
    {"Vevuvez_Vector2Array_hash", [] { return V(Vevuvez_Vector2Array_hash(nullptr)); }, 0},
    {"Vevuvez_Vector4Array_hash", [] { return V(Vevuvez_Vector4Array_hash(nullptr)); }, 0},
    {"Vevuvez_Vector2Array_bounds", [] { return V(Vevuvez_Vector2Array_bounds(nullptr, g_f, g_f, g_f, g_f)); }, 0},
    {"Vevuvez_Vector4Array_bounds",
     [] { return V(Vevuvez_Vector4Array_bounds(nullptr, g_f, g_f, g_f, g_f, g_f, g_f, g_f, g_f)); }, 0},
    {"Vevuvez_Vector2Array_mean", [] { return V(Vevuvez_Vector2Array_mean(nullptr, g_f, g_f)); }, 0},
    {"Vevuvez_Vector4Array_mean", [] { return V(Vevuvez_Vector4Array_mean(nullptr, g_f, g_f, g_f, g_f)); }, 0},
    {"Vevuvez_Vector2Array_abs", [] { return V(Vevuvez_Vector2Array_abs(nullptr)); }, 0},
    {"Vevuvez_Vector4Array_abs", [] { return V(Vevuvez_Vector4Array_abs(nullptr)); }, 0},
    {"Vevuvez_Vector2Array_normalize", [] { return V(Vevuvez_Vector2Array_normalize(nullptr)); }, 0},
    {"Vevuvez_Vector4Array_normalize", [] { return V(Vevuvez_Vector4Array_normalize(nullptr)); }, 0},
    {"Vevuvez_Vector2Array_gather",
     [] { return WithVec2([](Vector2Array* h) { return V(Vevuvez_Vector2Array_gather(h, nullptr)); }); }, 0},
    {"Vevuvez_Vector4Array_gather",
     [] { return WithVec4([](Vector4Array* h) { return V(Vevuvez_Vector4Array_gather(h, nullptr)); }); }, 0},
    {"Vevuvez_Vector2Array_scatter",
     [] { return WithVec2([](Vector2Array* h) { return V(Vevuvez_Vector2Array_scatter(h, nullptr, h)); }); }, 0},
    {"Vevuvez_Vector4Array_scatter",
     [] { return WithVec4([](Vector4Array* h) { return V(Vevuvez_Vector4Array_scatter(nullptr, nullptr, h)); }); },
     0},
};

// Names the group VectorArrays, so Vector2Array and Vector4Array rows run under this prefix as
// well.
INSTANTIATE_TEST_SUITE_P(VectorArrays, NullSafety, ::testing::ValuesIn(kVectorArrayRows), NullSafetyName);

// The creating exports that take no handle (zeros, ones, fill, random) have
// no NULL argument to test; they are covered by the export tests.

}  // namespace

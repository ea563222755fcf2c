// NULL handles to the array frame, release and basic exports.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Supplies the rows that put the array exports through the shared NullSafety suite. Each row pairs
// an export's name with a lambda that calls it with null and turns the outcome into a 64-bit
// integer, to be matched against a neutral value of 0. Pointer and integer results pass through V,
// while the void releases use the comma operator to yield 0. The output variables and buffers sit
// at namespace scope because the lambdas must convert to plain function pointers and so cannot
// capture.
float g_float_out = 0;
int32_t g_int_out = 0;
// Real destinations with room for the 4 elements passed as capacity, so the handle is the only
// null argument and a 0 result cannot be blamed on the destination.
float g_float_buf[4];
int32_t g_int_buf[4];
uint16_t g_word_buf[4];

// Shortens the rows. A null pointer and an integer 0 both become 0, which is why one neutral value
// serves for all of them.
template <class T>
int64_t V(T v) {
  return NullSafety_value(v);
}

// The from_buffer and from_zw rows pass a count of 3 because null with a count of 0 is a valid
// empty array: that call would return a live handle, which would not match 0 and which no row
// releases.
const NullSafetyRow kArrayFrameRows[] = {
    {"Vevuvez_FloatArray_native", [] { return V(Vevuvez_FloatArray_native(nullptr)); }, 0},
    {"Vevuvez_IntArray_native", [] { return V(Vevuvez_IntArray_native(nullptr)); }, 0},
    {"Vevuvez_BitArray_native", [] { return V(Vevuvez_BitArray_native(nullptr)); }, 0},
    {"Vevuvez_VectorArray_native", [] { return V(Vevuvez_VectorArray_native(nullptr)); }, 0},
    {"Vevuvez_Vector2Array_native", [] { return V(Vevuvez_Vector2Array_native(nullptr)); }, 0},
    {"Vevuvez_Vector4Array_native", [] { return V(Vevuvez_Vector4Array_native(nullptr)); }, 0},
    {"Vevuvez_release_float_array", [] { return Vevuvez_release_float_array(nullptr), int64_t{0}; }, 0},
    {"Vevuvez_release_int_array", [] { return Vevuvez_release_int_array(nullptr), int64_t{0}; }, 0},
    {"Vevuvez_release_bit_array", [] { return Vevuvez_release_bit_array(nullptr), int64_t{0}; }, 0},
    {"Vevuvez_release_vector_array", [] { return Vevuvez_release_vector_array(nullptr), int64_t{0}; }, 0},
    {"Vevuvez_release_vector2_array", [] { return Vevuvez_release_vector2_array(nullptr), int64_t{0}; }, 0},
    {"Vevuvez_release_vector4_array", [] { return Vevuvez_release_vector4_array(nullptr), int64_t{0}; }, 0},

    {"Vevuvez_FloatArray_from_buffer", [] { return V(Vevuvez_FloatArray_from_buffer(nullptr, 3)); }, 0},
    {"Vevuvez_FloatArray_from_zw", [] { return V(Vevuvez_FloatArray_from_zw(nullptr, 3)); }, 0},
    {"Vevuvez_FloatArray_copy", [] { return V(Vevuvez_FloatArray_copy(nullptr)); }, 0},
    {"Vevuvez_FloatArray_get", [] { return V(Vevuvez_FloatArray_get(nullptr, 0, &g_float_out)); }, 0},
    {"Vevuvez_FloatArray_set", [] { return V(Vevuvez_FloatArray_set(nullptr, 0, 1.0f)); }, 0},
    {"Vevuvez_FloatArray_len", [] { return V(Vevuvez_FloatArray_len(nullptr)); }, 0},
    {"Vevuvez_FloatArray_data", [] { return V(Vevuvez_FloatArray_data(nullptr)); }, 0},
    {"Vevuvez_FloatArray_data_mut", [] { return V(Vevuvez_FloatArray_data_mut(nullptr)); }, 0},
    {"Vevuvez_FloatArray_to_zw", [] { return V(Vevuvez_FloatArray_to_zw(nullptr, g_float_buf, 4)); }, 0},

    {"Vevuvez_IntArray_from_buffer", [] { return V(Vevuvez_IntArray_from_buffer(nullptr, 3)); }, 0},
    {"Vevuvez_IntArray_from_zw", [] { return V(Vevuvez_IntArray_from_zw(nullptr, 3)); }, 0},
    {"Vevuvez_IntArray_copy", [] { return V(Vevuvez_IntArray_copy(nullptr)); }, 0},
    {"Vevuvez_IntArray_get", [] { return V(Vevuvez_IntArray_get(nullptr, 0, &g_int_out)); }, 0},
    {"Vevuvez_IntArray_set", [] { return V(Vevuvez_IntArray_set(nullptr, 0, 1)); }, 0},
    {"Vevuvez_IntArray_len", [] { return V(Vevuvez_IntArray_len(nullptr)); }, 0},
    {"Vevuvez_IntArray_to_zw", [] { return V(Vevuvez_IntArray_to_zw(nullptr, g_int_buf, 4)); }, 0},

    {"Vevuvez_BitArray_from_zw", [] { return V(Vevuvez_BitArray_from_zw(nullptr, 3)); }, 0},
    {"Vevuvez_BitArray_to_zw", [] { return V(Vevuvez_BitArray_to_zw(nullptr, g_word_buf, 4)); }, 0},
    {"Vevuvez_BitArray_get", [] { return V(Vevuvez_BitArray_get(nullptr, 0)); }, 0},
    {"Vevuvez_BitArray_set", [] { return V(Vevuvez_BitArray_set(nullptr, 0, 1)); }, 0},
    {"Vevuvez_BitArray_len", [] { return V(Vevuvez_BitArray_len(nullptr)); }, 0},
    {"Vevuvez_BitArray_num_bits", [] { return V(Vevuvez_BitArray_num_bits(nullptr)); }, 0},
    {"Vevuvez_BitArray_word_count", [] { return V(Vevuvez_BitArray_word_count(nullptr)); }, 0},
};

// NullSafetyName makes the row's name part of the test name, so names must be unique within the
// table and hold only letters, digits and underscores, or gtest rejects them.
INSTANTIATE_TEST_SUITE_P(ArrayFrame, NullSafety, ::testing::ValuesIn(kArrayFrameRows), NullSafetyName);

// The creating exports that take no handle (zeros, ones, fill, from_size)
// have no NULL argument to test; their failures are covered by the frame tests.

}  // namespace

// NULL handles to the BitArray operation exports.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Runs the BitArray operations with NULL in place of one or both operands and compares each
// result, reduced to an integer, with the neutral value in its row. Rows that test a single
// operand borrow one shared five-element array for the other. These two counters only give
// histogram real places to write.
int32_t g_zeros = 0, g_ones = 0;

template <class T>
int64_t V(T v) {
  // Shortens the rows: pointer, bool and integer results all pass through the same conversion to
  // int64_t.
  return NullSafety_value(v);
}

// A valid handle for the rows that pass NULL in one argument only.
BitArray* Valid() {
  // Made on first use and shared by the rows below, so none of them may release it.
  static BitArray* h = Vevuvez_BitArray_ones(5);
  return h;
}

// The one expected 1 is for none: a missing array has no set element, so none holds while any and
// count give 0. The null_first and null_second rows need a handle check on each side.
const NullSafetyRow kBitArrayOpsRows[] = {
    {"Vevuvez_BitArray_and", [] { return V(Vevuvez_BitArray_and(nullptr, nullptr)); }, 0},
    {"Vevuvez_BitArray_and_null_first", [] { return V(Vevuvez_BitArray_and(nullptr, Valid())); }, 0},
    {"Vevuvez_BitArray_and_null_second", [] { return V(Vevuvez_BitArray_and(Valid(), nullptr)); }, 0},
    {"Vevuvez_BitArray_or", [] { return V(Vevuvez_BitArray_or(nullptr, nullptr)); }, 0},
    {"Vevuvez_BitArray_or_null_second", [] { return V(Vevuvez_BitArray_or(Valid(), nullptr)); }, 0},
    {"Vevuvez_BitArray_xor", [] { return V(Vevuvez_BitArray_xor(nullptr, nullptr)); }, 0},
    {"Vevuvez_BitArray_xor_null_first", [] { return V(Vevuvez_BitArray_xor(nullptr, Valid())); }, 0},
    {"Vevuvez_BitArray_not", [] { return V(Vevuvez_BitArray_not(nullptr)); }, 0},
    {"Vevuvez_BitArray_all", [] { return V(Vevuvez_BitArray_all(nullptr)); }, 0},
    {"Vevuvez_BitArray_any", [] { return V(Vevuvez_BitArray_any(nullptr)); }, 0},
    {"Vevuvez_BitArray_none", [] { return V(Vevuvez_BitArray_none(nullptr)); }, 1},
    {"Vevuvez_BitArray_count", [] { return V(Vevuvez_BitArray_count(nullptr)); }, 0},
    {"Vevuvez_BitArray_histogram", [] { return V(Vevuvez_BitArray_histogram(nullptr, &g_zeros, &g_ones)); }, 0},
    {"Vevuvez_BitArray_indices", [] { return V(Vevuvez_BitArray_indices(nullptr)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(BitArrayOps, NullSafety, ::testing::ValuesIn(kBitArrayOpsRows), NullSafetyName);

}  // namespace

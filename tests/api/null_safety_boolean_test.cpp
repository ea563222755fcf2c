// NULL operands to the boolean export.
#include "api/null_safety.h"
#include "api/null_safety_live.h"
#include "api/shapeforge.h"

namespace {

// Checks that the boolean export gives 0 when the first, the second or both operands are NULL,
// with the shared live triangle as the other operand.
Geometry* Live() { return NullSafety_live_triangle(); }

// The third argument changes too (0, 2, -7), and the expected result stays 0.
const NullSafetyRow kBooleanRows[] = {
    {"Ridazed_Ozovivuv_odozude", [] { return NullSafety_value(Ridazed_Ozovivuv_odozude(nullptr, Live(), 0, nullptr)); }, 0},
    {"Ridazed_Ozovivuv_odozude_null_b",
     [] { return NullSafety_value(Ridazed_Ozovivuv_odozude(Live(), nullptr, 2, nullptr)); }, 0},
    {"Ridazed_Ozovivuv_odozude_both_null",
     [] { return NullSafety_value(Ridazed_Ozovivuv_odozude(nullptr, nullptr, -7, nullptr)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(Boolean, NullSafety, ::testing::ValuesIn(kBooleanRows), NullSafetyName);

}  // namespace

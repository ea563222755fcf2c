// NULL operands to the boolean export.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

Geometry* Live() {
  static Geometry* g = [] {
    Geometry* h = Vevuvez_Geometry_create();
    Vevuvez_Geometry_add_point(h, 0, 0, 0);
    Vevuvez_Geometry_add_point(h, 1, 0, 0);
    Vevuvez_Geometry_add_point(h, 0, 1, 0);
    Vevuvez_Geometry_add_tri(h, 0, 1, 2);
    return h;
  }();
  return g;
}

const NullSafetyRow kBooleanRows[] = {
    {"Ridazed_Ozovivuv_odozude", [] { return NullSafety_value(Ridazed_Ozovivuv_odozude(nullptr, Live(), 0, nullptr)); }, 0},
    {"Ridazed_Ozovivuv_odozude_null_b",
     [] { return NullSafety_value(Ridazed_Ozovivuv_odozude(Live(), nullptr, 2, nullptr)); }, 0},
    {"Ridazed_Ozovivuv_odozude_both_null",
     [] { return NullSafety_value(Ridazed_Ozovivuv_odozude(nullptr, nullptr, -7, nullptr)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(Boolean, NullSafety, ::testing::ValuesIn(kBooleanRows), NullSafetyName);

}  // namespace

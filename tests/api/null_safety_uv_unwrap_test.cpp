// NULL handles to the UV pack export.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

const NullSafetyRow kUvUnwrapRows[] = {
    {"Vevuvez_Geometry_uv_pack", [] { return NullSafety_value(Vevuvez_Geometry_uv_pack(nullptr, 0.002f, 1, 1)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(UvUnwrap, NullSafety, ::testing::ValuesIn(kUvUnwrapRows), NullSafetyName);

}  // namespace

// NULL textures to the opacity exports: no crash, no handle.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

const NullSafetyRow kOpacityRows[] = {
    {"Vevuvez_Texture_trace_opacity",
     [] { return NullSafety_value(Vevuvez_Texture_trace_opacity(nullptr, 0.5f, 1, 1, 12, 2, 2, 16, 4, 1, 1)); }, 0},
    {"Vevuvez_Texture_opacity_ngons",
     [] { return NullSafety_value(Vevuvez_Texture_opacity_ngons(nullptr, 0.5f, 1, 1, 12, 2, 2, 16, 4, 1, 1)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(Opacity, NullSafety, ::testing::ValuesIn(kOpacityRows), NullSafetyName);

}  // namespace

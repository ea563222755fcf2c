// A NULL handle to the noise displacement export.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

const NullSafetyRow kNoiseRows[] = {
    {"Vevuvez_Geometry_noise",
     [] { return NullSafety_value(Vevuvez_Geometry_noise(nullptr, 2, 1, 1.0f, 0.5f, 3, 0.2f)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(Noise, NullSafety, ::testing::ValuesIn(kNoiseRows), NullSafetyName);

}  // namespace

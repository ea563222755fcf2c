// The surface sampler's profile export with a NULL buffer writes nothing.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

const NullSafetyRow kSamplerRows[] = {
    {"Vevuvez_Noisepoints_last_profile", [] { return NullSafety_value(Vevuvez_Noisepoints_last_profile(nullptr, 64)); },
     0},
};

INSTANTIATE_TEST_SUITE_P(Sampler, NullSafety, ::testing::ValuesIn(kSamplerRows), NullSafetyName);

}  // namespace

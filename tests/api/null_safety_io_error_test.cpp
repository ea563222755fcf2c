// The model-IO error export takes nothing and never returns NULL.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

const NullSafetyRow kIoErrorRows[] = {
    {"Vevuvez_Geometry_last_io_error_never_null",
     [] { return int64_t{Vevuvez_Geometry_last_io_error() == nullptr ? 1 : 0}; }, 0},
};

INSTANTIATE_TEST_SUITE_P(IoError, NullSafety, ::testing::ValuesIn(kIoErrorRows), NullSafetyName);

}  // namespace

// Model load and save with NULL handles and paths give NULL and 0.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Loads from a NULL and from an empty path, and saves a NULL geometry, expecting 0 each time. One
// save row has a real file name, so there the missing handle alone must stop the call.
const NullSafetyRow kModelIoRows[] = {
    {"Vevuvez_Geometry_load_null_path", [] { return NullSafety_value(Vevuvez_Geometry_load(nullptr)); }, 0},
    {"Vevuvez_Geometry_load_empty_path", [] { return NullSafety_value(Vevuvez_Geometry_load("")); }, 0},
    {"Vevuvez_Geometry_save_null", [] { return NullSafety_value(Vevuvez_Geometry_save(nullptr, nullptr, 0)); }, 0},
    {"Vevuvez_Geometry_save_null_handle",
     [] { return NullSafety_value(Vevuvez_Geometry_save(nullptr, "out.obj", 1)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(ModelIo, NullSafety, ::testing::ValuesIn(kModelIoRows), NullSafetyName);

}  // namespace

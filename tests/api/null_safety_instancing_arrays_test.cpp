// NULL handles and NULL arguments beside live handles for the instance
// array, scatter, transform, alignment, match-size and sort exports, and
// the Geometry array.
#include "api/null_safety.h"
#include "api/null_safety_live.h"
#include "api/shapeforge.h"

namespace {

// Supplies a non-NULL object list of one pair for the segment array and path scatter rows, whose
// other pointers are NULL. The table calls the instance exports mostly on a NULL handle or object
// list, and uses the live instance set where a later argument is the NULL one. Each result goes
// through NullSafety_value and must be 0, which the NullSafety suite compares.
const ObjectPair* LivePair() {
  // 0x10 is only a non-NULL marker and not the address of an object. The rows that use it depend
  // on the export refusing its NULL first argument before it reads through the pair.
  static const ObjectPair pair{reinterpret_cast<void*>(0x10), nullptr};
  return &pair;
}

// A well-formed 4x4 matrix, so the transform row with a NULL handle has no second reason to fail.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Where an export has two rows, the plain one passes a NULL handle, often with further NULLs, and
// the suffixed one replaces the handle with a live one. For sort_along_curve this gives (nullptr,
// nullptr) and then (live, nullptr), so the second row shows that the missing curve is enough for
// a 0. Keep both when changing an export's checks, since the first cannot show which pointer was
// tested.
const NullSafetyRow kInstancingArrayRows[] = {
    {"Vevuvez_Instancing_array", [] { return NullSafety_value(Vevuvez_Instancing_array(nullptr, 0, nullptr)); }, 0},
    {"Vevuvez_Instancing_array_null_objects",
     [] {
       // With real, zeroed options and a count of 2, the NULL object list is the only pointer
       // missing. The row above also has a count of 0 and NULL options, so it cannot separate
       // these cases.
       ArrayOptions o{};
       return NullSafety_value(Vevuvez_Instancing_array(nullptr, 2, &o));
     },
     0},
    {"Vevuvez_Instancing_linear_array",
     [] { return NullSafety_value(Vevuvez_Instancing_linear_array(nullptr, 3, 1, 0, 0, nullptr)); }, 0},
    {"Vevuvez_Instancing_segment_array",
     [] {
       // The count of 1 agrees with the single pair from LivePair. The first argument and the four
       // after the count are NULL.
       return NullSafety_value(
           Vevuvez_Instancing_segment_array(nullptr, LivePair(), 1, nullptr, nullptr, nullptr, nullptr));
     },
     0},
    {"Vevuvez_Instancing_path_scatter",
     [] { return NullSafety_value(Vevuvez_Instancing_path_scatter(nullptr, LivePair(), 1, nullptr)); }, 0},
    {"Vevuvez_Instancing_grid_scatter",
     [] { return NullSafety_value(Vevuvez_Instancing_grid_scatter(nullptr, 1, nullptr)); }, 0},
    {"Vevuvez_Instancing_transform",
     [] { return NullSafety_value(Vevuvez_Instancing_transform(nullptr, kIdentity, nullptr)); }, 0},
    {"Vevuvez_Instancing_transform_null_matrix",
     [] { return NullSafety_value(Vevuvez_Instancing_transform(NullSafety_live_instancing(), nullptr, nullptr)); }, 0},
    {"Vevuvez_Instancing_mirror", [] { return NullSafety_value(Vevuvez_Instancing_mirror(nullptr, 0, 0, nullptr)); },
     0},
    {"Vevuvez_Instancing_offset_by_pivot",
     [] { return NullSafety_value(Vevuvez_Instancing_offset_by_pivot(nullptr, 1, 0, 1, 0)); }, 0},
    {"Vevuvez_Instancing_multiply_scales",
     [] { return NullSafety_value(Vevuvez_Instancing_multiply_scales(nullptr, nullptr, 2)); }, 0},
    {"Vevuvez_Instancing_sink", [] { return NullSafety_value(Vevuvez_Instancing_sink(nullptr, nullptr, 1)); }, 0},
    {"Vevuvez_Instancing_sink_along_normals",
     [] { return NullSafety_value(Vevuvez_Instancing_sink_along_normals(nullptr, nullptr, 1)); }, 0},
    {"Vevuvez_Instancing_align_to_curve_tbn",
     [] { return NullSafety_value(Vevuvez_Instancing_align_to_curve_tbn(nullptr, nullptr, 0, 1, 0)); }, 0},
    {"Vevuvez_Instancing_align_to_curve_tbn_null_curves",
     [] { return NullSafety_value(Vevuvez_Instancing_align_to_curve_tbn(NullSafety_live_instancing(), nullptr, 0, 1, 0)); }, 0},
    {"Vevuvez_Instancing_align_to_normals",
     [] { return NullSafety_value(Vevuvez_Instancing_align_to_normals(nullptr, nullptr, 1, 0, 1, 0)); }, 0},
    {"Vevuvez_Instancing_look_at",
     [] { return NullSafety_value(Vevuvez_Instancing_look_at(nullptr, 0, 0, 0, 0, 1, 0)); }, 0},
    {"Vevuvez_Instancing_match_size",
     [] { return NullSafety_value(Vevuvez_Instancing_match_size(nullptr, nullptr)); }, 0},
    {"Vevuvez_Instancing_match_size_null_options",
     [] { return NullSafety_value(Vevuvez_Instancing_match_size(NullSafety_live_instancing(), nullptr)); }, 0},
    {"Vevuvez_Instancing_sort",
     [] { return NullSafety_value(Vevuvez_Instancing_sort(nullptr, 0, 1, 0, 0, 0, 0, 0, nullptr, 0, 0)); }, 0},
    {"Vevuvez_Instancing_sort_along_curve",
     [] { return NullSafety_value(Vevuvez_Instancing_sort_along_curve(nullptr, nullptr, 0)); }, 0},
    {"Vevuvez_Instancing_sort_along_curve_null_curve",
     [] { return NullSafety_value(Vevuvez_Instancing_sort_along_curve(NullSafety_live_instancing(), nullptr, 0)); }, 0},
    {"Vevuvez_Geometry_array",
     [] {
       // The one row here that takes a Geometry handle; everything after it is a plain number, so
       // the handle is the only NULL.
       return NullSafety_value(Vevuvez_Geometry_array(nullptr, 3, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0));
     },
     0},
};

// All rows run as separate tests under this prefix, so one failing export does not hide the rest.
INSTANTIATE_TEST_SUITE_P(InstancingArrays, NullSafety, ::testing::ValuesIn(kInstancingArrayRows), NullSafetyName);

}  // namespace

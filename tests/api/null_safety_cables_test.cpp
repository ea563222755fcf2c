// NULL handles and buffers to the cable builder's exports.
#include <cstdint>
#include <cstring>

#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Checks the cable builder's exports with a NULL builder, and with a live one where a buffer, a
// count or the missing run is the point of the row. One builder is created on first use and
// shared, so rows must leave it as they found it.
CableBuilder* LiveBuilder() {
  static CableBuilder* b = Vevuvez_CableBuilder_create();
  return b;
}

// The mesh_before_a_run row holds only while no row runs the shared builder; the run row here
// passes NULL. The release row uses the comma operator to yield 0, so it passes by returning at
// all. The log row hands the result to strlen, which needs a real string even for a NULL builder.
const NullSafetyRow kCableRows[] = {
    {"Vevuvez_release_cable_builder", [] { return Vevuvez_release_cable_builder(nullptr), int64_t{0}; }, 0},
    {"Vevuvez_CableBuilder_set_base", [] { return NullSafety_value(Vevuvez_CableBuilder_set_base(nullptr, nullptr)); },
     0},
    {"Vevuvez_CableBuilder_set_meshes",
     [] { return NullSafety_value(Vevuvez_CableBuilder_set_meshes(nullptr, nullptr, 0, nullptr, 0)); }, 0},
    {"Vevuvez_CableBuilder_set_meshes_negative_count",
     [] { return NullSafety_value(Vevuvez_CableBuilder_set_meshes(LiveBuilder(), nullptr, -1, nullptr, 0)); }, 0},
    {"Vevuvez_CableBuilder_set_space",
     [] { return NullSafety_value(Vevuvez_CableBuilder_set_space(nullptr, nullptr, 0, 1, 0)); }, 0},
    {"Vevuvez_CableBuilder_run", [] { return NullSafety_value(Vevuvez_CableBuilder_run(nullptr, "", 0, 0, 0, 0)); },
     0},
    {"Vevuvez_CableBuilder_mesh", [] { return NullSafety_value(Vevuvez_CableBuilder_mesh(nullptr, -1)); }, 0},
    {"Vevuvez_CableBuilder_mesh_before_a_run",
     [] { return NullSafety_value(Vevuvez_CableBuilder_mesh(LiveBuilder(), -1)); }, 0},
    {"Vevuvez_CableBuilder_stats",
     [] {
       // A real buffer of the stated length leaves the builder as the only NULL.
       double v[11];
       return NullSafety_value(Vevuvez_CableBuilder_stats(nullptr, v, 11));
     },
     0},
    {"Vevuvez_CableBuilder_stats_null_out",
     [] { return NullSafety_value(Vevuvez_CableBuilder_stats(LiveBuilder(), nullptr, 11)); }, 0},
    {"Vevuvez_CableBuilder_log",
     [] { return static_cast<int64_t>(std::strlen(Vevuvez_CableBuilder_log(nullptr))); }, 0},
    {"Vevuvez_Cables_preset_texts_out_of_range",
     [] {
       // Counts the texts that are not NULL over 4 indices and 4 lookups, so one stray text among
       // the 16 already breaks the expected 0.
       int64_t live = 0;
       for (int32_t i : {-1, 27, INT32_MIN, INT32_MAX})
         live += (Vevuvez_Cables_preset_key(i) != nullptr) + (Vevuvez_Cables_preset_label(i) != nullptr) +
                 (Vevuvez_Cables_preset_description(i) != nullptr) + (Vevuvez_Cables_preset_script(i) != nullptr);
       return live;
     },
     0},
};

INSTANTIATE_TEST_SUITE_P(Cables, NullSafety, ::testing::ValuesIn(kCableRows), NullSafetyName);

}  // namespace

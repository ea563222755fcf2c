// NULL handles and buffers to the opacity exports: no crash, no handle.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Passes NULL textures, geometries and result buffers to the opacity exports and expects 0. The
// opacity_cut_many row builds its int64_t with braces, which compiles only while the returned type
// converts without narrowing.
const NullSafetyRow kOpacityRows[] = {
    {"Vevuvez_Texture_trace_opacity",
     [] { return NullSafety_value(Vevuvez_Texture_trace_opacity(nullptr, 0.5f, 1, 1, 12, 2, 2, 16, 4, 1, 1)); }, 0},
    {"Vevuvez_Texture_opacity_ngons",
     [] { return NullSafety_value(Vevuvez_Texture_opacity_ngons(nullptr, 0.5f, 1, 1, 12, 2, 2, 16, 4, 1, 1)); }, 0},
    {"Vevuvez_Geometry_opacity_cut",
     [] { return NullSafety_value(Vevuvez_Geometry_opacity_cut(nullptr, nullptr, 0.5f, 2, 0, 3, 0, 12, 1, 1000, 1, 1, 1)); },
     0},
    {"Vevuvez_Geometry_opacity_cut_many", [] { return int64_t{Vevuvez_Geometry_opacity_cut_many(nullptr, 4)}; }, 0},
    {"Vevuvez_opacity_cache_clear",
     [] {
       // This export takes no argument, so the row shows only that a clear can be called on its
       // own and returns.
       Vevuvez_opacity_cache_clear();
       return int64_t{0};
     },
     0},
    {"Vevuvez_opacity_cache_stats",
     [] {
       // A NULL destination has to be accepted without a write; the 0 below comes from the lambda,
       // not from the export.
       Vevuvez_opacity_cache_stats(nullptr);
       return int64_t{0};
     },
     0},
    {"Vevuvez_opacity_last_timings",
     [] {
       Vevuvez_opacity_last_timings(nullptr);
       return int64_t{0};
     },
     0},
};

INSTANTIATE_TEST_SUITE_P(Opacity, NullSafety, ::testing::ValuesIn(kOpacityRows), NullSafetyName);

}  // namespace

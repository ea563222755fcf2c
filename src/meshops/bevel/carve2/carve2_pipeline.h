// The carve v2 run: its set-up, debug dumps and the partial runs tests and
// benchmarks drive.
#pragma once

#include "meshops/bevel/carve2/carve2.h"

namespace brim {

// Writes the working mesh as OBJ (groups "kept", "eaten", "generated"); a
// file that cannot be opened is skipped.
void Carve2_dump_obj(const Carve2State* state, const char* path);
void Carve2_write_selection(const Carve2State* state, const char* path);
// The run's scalar settings from the options and profile table (steps 4 to
// 7 of the set-up).
void Carve2_setup(Carve2State* state, const BevelOptions* options, const Vector2Array* profile);

// The weld, clean-up and commit of the run with every face kept: 1 when
// the geometry was replaced, 0 with it untouched.
int32_t Carve2_round_trip(Geometry* geometry, const BevelOptions* options, BevelOutput* output);

// Import and clean-up alone, into a zeroed state (tests and benchmarks);
// 0 when the import failed. The caller frees the state.
int32_t Carve2_import_and_clean(Carve2State* state, const Geometry* geometry, uint32_t* weld_map);

// The run on a zeroed state up to the clamp (through_rows 0) or through the
// edge frames and cut rows (1), the state handed back for inspection: 1
// when every stage on the way succeeded. The caller frees the state.
int32_t Carve2_run_for_test(Carve2State* state, Geometry* geometry, const IntArray* selection,
                            const BevelOptions* options, int32_t through_rows);

}  // namespace brim

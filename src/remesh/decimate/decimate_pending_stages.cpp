// Stand-ins for the stages that have not landed yet: each succeeds and
// leaves the working record as it found it, so the pipeline around them
// runs end to end (a ratio below 1 then keeps every triangle).
#include "remesh/decimate/decimate_internal.h"

namespace brim {

int Decimate_replace_round_shape(DecimateState*, Geometry*) { return 0; }
int Decimate_score_candidates(DecimateState*) { return 1; }
int Decimate_detect_thin_parts(DecimateState*) { return 1; }
int Decimate_flip_edges(DecimateState*, int32_t) { return 1; }
int Decimate_build_candidates(DecimateState*) { return 1; }
int Decimate_collapse_stage(DecimateState*, uint64_t, uint64_t) { return 1; }
int Decimate_rebuild_planar_regions(DecimateState*) { return 1; }

}  // namespace brim

// Stand-ins for carve v1's dump, its two checkpoints and its pipeline
// until they land: the checkpoints answer that they did nothing, and the
// pipeline that carving failed, so the dispatcher falls back to the
// uncarved bevel.
#include "meshops/bevel/bevel.h"

namespace brim {

int32_t Carve_dump_obj(const BevelState*, const char*) { return 0; }

int32_t Carve_need(BevelState*) { return 1; }

int32_t Carve_build_chains(BevelState*) { return 1; }

int32_t Carve_run(BevelState*) { return 0; }

}  // namespace brim

// Stand-ins for carve v1's two checkpoints until they land:
// the checkpoints answer that they did nothing.
#include "meshops/bevel/bevel.h"

namespace brim {

int32_t Carve_need(BevelState*) { return 1; }

int32_t Carve_build_chains(BevelState*) { return 1; }

}  // namespace brim

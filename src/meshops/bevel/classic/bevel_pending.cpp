// Stand-in for carve v1's chain checkpoint until it lands:
// it answers that it did nothing.
#include "meshops/bevel/bevel.h"

namespace brim {

int32_t Carve_build_chains(BevelState*) { return 1; }

}  // namespace brim

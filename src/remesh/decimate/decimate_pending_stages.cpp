// Stand-ins for the stages that have not landed yet: each succeeds and
// leaves the working record as it found it, so the pipeline around them
// runs end to end.
#include "remesh/decimate/decimate_internal.h"

namespace brim {

int Decimate_rebuild_planar_regions(DecimateState*) { return 1; }
uint64_t Decimate_relax_flat_vertices(DecimateState*) { return 0; }

}  // namespace brim

// Stand-ins for the degenerate-input repair and carve v1's dump
// until they land: each answers that it did nothing, so the dispatcher and
// the driver go on without them.
#include "meshops/bevel/bevel.h"

namespace brim {

int32_t BevelRepair_degenerate(Geometry*, const IntArray*, const BevelOptions*, IntArray*, FloatArray*) { return 0; }

int32_t Carve_dump_obj(const BevelState*, const char*) { return 0; }

}  // namespace brim

// Stand-ins for carve v2 and the degenerate-input repair until they land:
// both answer that they did nothing, so the dispatcher goes on without them.
#include "meshops/bevel/bevel.h"

namespace brim {

int32_t BevelCarve2_run(Geometry*, const IntArray*, const BevelOptions*, const Vector2Array*, BevelOutput*) {
  return 0;
}

int32_t BevelRepair_degenerate(Geometry*, const IntArray*, const BevelOptions*, IntArray*, FloatArray*) { return 0; }

}  // namespace brim

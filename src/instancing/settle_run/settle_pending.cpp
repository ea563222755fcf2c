// Stand-in for the placement search until its module is merged.
#include "instancing/settle_bodies/settle_bodies.h"

namespace brim {

bool StackSolve_settle(StackSolve* ctx, uint32_t i) {
  (void)ctx, (void)i;
  return false;
}

}  // namespace brim

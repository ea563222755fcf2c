// The difference with an open cutter until its solid path lands: every
// cutter reads as not applicable, so the front end falls back to the
// closed-operand run.
#include "foundation/geometry/boolean/solid_bool/solid_bool.h"

namespace brim {

int32_t SolidBool_difference_open_cutter(BooleanResult*, const Geometry*, const Geometry*, const BooleanOptions*) {
  return 0;
}

}  // namespace brim

// The solid kernel's boolean runs until its adapter lands: every operand
// reads as not a repairable solid, so the front end reports status 1.
#include "foundation/geometry/boolean/solid_bool/solid_bool.h"

namespace brim {

int32_t SolidBool_run(BooleanResult*, const Geometry*, const Geometry*, int32_t, const BooleanOptions*) { return 0; }

int32_t SolidBool_difference_open_cutter(BooleanResult*, const Geometry*, const Geometry*, const BooleanOptions*) {
  return 0;
}

}  // namespace brim

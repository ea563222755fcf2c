// The solid kernel's entries as the boolean front end sees them: its runs
// into a BooleanResult, the normal finish the front end's shortcuts share,
// and the width of an attribute type, which the exact kernel's attribute
// stage uses as well.
#pragma once

#include <cstdint>

#include "foundation/geometry/boolean/boolean_records/boolean_records.h"

namespace brim {

// Float components of an attribute type: 1 for bool, int64 and float, 2, 3
// and 4 for the vector types, 0 for any other code.
int32_t SolidBool_attribute_width(int32_t type);

// When both are given, the result's status is 0 and recompute_normals is
// set: the result's normals become point normals of the result mesh and
// has_normals says whether any were computed. Otherwise nothing.
void SolidBool_finish_normals(BooleanResult* result, const BooleanOptions* options);

// Union (0), difference (1) or intersection (2) of a and b through the solid
// kernel: 1 written, 0 when an argument is null or an operand is no
// repairable solid, -1 on failure with the result's status and message.
int32_t SolidBool_run(BooleanResult* result, const Geometry* a, const Geometry* b, int32_t operation,
                      const BooleanOptions* options);

// a minus the open, oriented cutter surface b; the same returns.
int32_t SolidBool_difference_open_cutter(BooleanResult* result, const Geometry* a, const Geometry* b,
                                         const BooleanOptions* options);

}  // namespace brim

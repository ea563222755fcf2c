// The cable run driver and its log.
#pragma once

#include "cables/builder/cable_builder.h"

namespace brim {

// Appends one printf-style message and a line feed to the output's log.
// A message is dropped when fewer than two bytes are left, cut to the room
// left otherwise; the line feed follows only when it still fits.
void CableRunOutput_log(CableRunOutput* out, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

}  // namespace brim

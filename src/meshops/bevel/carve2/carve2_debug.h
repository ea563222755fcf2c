// The carve v2 debug switch and the consistency check it prints.
#pragma once

#include "meshops/bevel/carve2/carve2.h"

namespace brim {

// The process-wide BRIM_BEVEL_DEBUG switch, read from the environment once.
int32_t Carve2_debug_enabled();

// The debug consistency check (prints only with BRIM_BEVEL_DEBUG set).
void Carve2_check(Carve2State* state, const char* label, int32_t count_eaten);

}  // namespace brim

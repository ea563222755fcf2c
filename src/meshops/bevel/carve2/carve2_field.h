// The carve v2 chains, sheets and band field built from the selection.
#pragma once

#include "meshops/bevel/carve2/carve2.h"

namespace brim {

int32_t Carve2_build_chains(Carve2State* state);
int32_t Carve2_build_sheets(Carve2State* state);
int32_t Carve2_build_field(Carve2State* state);

}  // namespace brim

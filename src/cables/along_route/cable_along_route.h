// Turns each planned cable along the source cables into points: wound runs
// spiralling round their sources, hanging loops between them and the free
// tails at both ends, with the per-point states and winding records the
// stacking and collide passes read afterwards.
#pragma once

#include <cstdint>

#include "cables/along_records/cable_along_records.h"

namespace brim {

// Lays the cables of plans [first, end): writes their batch slots and the
// same slots of the context's per-point arrays, nothing else. Plans not
// planned or without slots are skipped.
void CableBuilder_lay_along_base_body(const CableAlongContext* context, uint32_t worker, uint64_t first, uint64_t end);

}  // namespace brim

// Planning one cable laid along a source cable: where on the source it
// starts and ends, its radius, winding, turns and phase, whether it hangs
// in loops, crosses to another source, drops onto a mesh or dangles, its
// tails, and how many points it needs. Every value is a seeded draw of the
// section seed, the source's id and the cable's index on that source.
#pragma once

#include <cstdint>

#include "cables/along_records/cable_along_records.h"

namespace brim {

inline constexpr uint32_t kCableMaxPoints = 4096;

// Plans cable `index` of the `count` cables of source `source` into the
// zero-filled `plan`; returns its point count, 0 when it gets no points
// (then `planned` stays 0). Reads the context only; allocates nothing.
uint32_t CableBuilder_plan_cable(const CableAlongContext* context, CablePlan* plan, uint32_t source, uint32_t index,
                                 uint32_t count);

}  // namespace brim

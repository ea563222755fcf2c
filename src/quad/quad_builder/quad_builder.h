// The default quad remesher: the carrier, the field hierarchy with its
// orientation and position fields, the lattice passes with one rescale,
// the split of stretched edges, extraction, repair and the output record.
#pragma once

#include <cstdint>

#include "quad/quad_entry/quad_entry.h"

namespace brim {

struct QuadCarrier;

// Checks the input, zeroes the output and runs the pipeline; every failure
// becomes a status (1 invalid input, 8 no usable quads or an unexpected
// exception, 9 over the face limit, 10 out of memory, 12 cancelled) with
// the output freed.
uint32_t QuadBuilder_execute(const QuadRemeshRunInput* input, QuadBuilderOutput* output);
// The stages on a checked input and a zeroed output. Allocation failures
// throw.
uint32_t QuadBuilder_pipeline(const QuadRemeshRunInput* input, QuadBuilderOutput* output);
// The pipeline's first stages: the carrier copied from the input, its open
// seams stitched and, when it is coarse, refined. Returns the carrier's
// target triangle count T; the pipeline decimates a carrier left with more
// than 1.3 T triangles. *area (may be null) gets the stitched carrier's
// surface area.
uint64_t QuadBuilder_build_carrier(const QuadRemeshRunInput* input, QuadCarrier* carrier, double* area);
// Carrier as OBJ text; a path that cannot be opened is skipped silently.
void QuadCarrier_write_obj(const QuadCarrier* carrier, const char* path);

}  // namespace brim

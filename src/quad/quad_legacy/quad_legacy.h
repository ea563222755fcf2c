// The field-aligned remesher's entry and driver: the working triangle mesh
// becomes a hierarchy with aligned, optimised orientation and position
// fields, whose lattice is extracted as a pure quad mesh. Everything runs
// at width 1 on the calling thread but the two field optimisations (one
// more worker per 8000 input vertices, at most 8), so the output never
// depends on the machine.
#pragma once

#include <cstdint>

#include "quad/quad_entry/quad_entry.h"

namespace brim {

// Statuses: 0, 8 (no faces or a stage error, printed as "quad field
// extraction: %s\n"), 9 (more quads than face_limit, counts kept, no
// arrays), 10 (out of memory), 12 (cancelled). The output is zeroed first;
// counts[0] is the triangle count after the long-edge split, counts[1] the
// singular faces; stage_ms[0..3] prepare, orientation, position and
// extraction in whole milliseconds.
uint32_t QuadField_run(const float* positions, uint32_t vertex_count, const uint32_t* triangles,
                       const int32_t* crease_flags, uint32_t triangle_count, float edge_length, float crease_angle,
                       int32_t boundary_alignment, uint32_t orient_iterations, uint32_t position_iterations,
                       int32_t smooth_iterations, uint32_t face_limit, QuadFieldOutput* output);
// The driver at width 1, the caller's width restored on every exit; any
// escaping exception becomes 10 (allocation), 12 (cancel) or 8.
uint32_t QuadField_remesh(const float* positions, uint32_t vertex_count, const uint32_t* triangles,
                          const int32_t* crease_flags, uint32_t triangle_count, float edge_length, float crease_angle,
                          int32_t boundary_alignment, uint32_t orient_iterations, uint32_t position_iterations,
                          int32_t smooth_iterations, uint32_t face_limit, QuadFieldOutput* output);

// Test hooks. The stage hook (null: none) is called with each stage's name
// before it runs ("prepare", "orientation", "position", "extraction");
// whatever it throws leaves the driver like a stage's own failure. A
// non-zero width replaces the optimisations' computed width. Both return
// the previous value.
using QuadFieldStageHook = void (*)(const char* stage);
QuadFieldStageHook QuadField_set_stage_hook(QuadFieldStageHook hook);
uint32_t QuadField_set_optimisation_width(uint32_t width);

}  // namespace brim

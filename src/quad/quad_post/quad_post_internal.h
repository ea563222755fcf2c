// The smoothing stage's bodies and local repairs, shared by its files and
// their tests.
#pragma once

#include <cstdint>

#include "quad/quad_post/quad_post.h"

namespace brim {

// Global iterations: QB_GIT (taken unsigned) or count / 4 + 1, clamped to
// [2, 12].
int32_t QuadRemesh_global_iterations(uint32_t count);

// Range bodies over vertices (project, relax) or quads (fit squares),
// reading ctx->source and writing ctx->destination (or ctx->fitted).
void QuadRemesh_project_range(QuadRemeshSmoothContext* ctx, uint64_t lo, uint64_t hi);
void QuadRemesh_fit_squares_range(QuadRemeshSmoothContext* ctx, uint64_t lo, uint64_t hi);
void QuadRemesh_relax_range(QuadRemeshSmoothContext* ctx, uint64_t lo, uint64_t hi);
// d without its normal part, and along the tangent of a feature-line vertex.
void QuadRemesh_constrain_step(const QuadRemeshSmoothContext* ctx, uint32_t v, const float* n, float d[3]);
// "  trace %s v%u dist %.5g" for the QB_TRACEV vertex, when below n.
void QuadRemesh_trace_vertex(const char* stage, const Bvh* surface, const float* positions, uint32_t n);

// Up to 20 passes relaxing the one-rings of quads whose normal quality is
// at most 0.05; the buffers are exchanged after each pass. Returns the bad
// count of the last pass.
uint32_t QuadRemesh_untangle(QuadRemeshSmoothContext* ctx, float** current, float** scratch, uint32_t n, uint32_t q);
// Up to 3 passes moving apart vertices at exactly equal positions.
void QuadRemesh_separate(QuadRemeshSmoothContext* ctx, float* positions, uint32_t n);
// Up to 28 passes of candidate moves for the vertices of quads with
// convexity at most 0.02; returns the bad count of the last pass that had
// any.
uint32_t QuadRemesh_convexify(QuadRemeshSmoothContext* ctx, float* positions, uint32_t n, uint32_t q);

}  // namespace brim

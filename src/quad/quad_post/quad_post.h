// The post stages of quad remeshing that shape a finished quad mesh: the
// global smoothing solver and the quad measures.
#pragma once

#include <cstdint>

namespace brim {

// Least-squares compromise between each quad's fitted square and each
// vertex's anchor: A = sum of the quads' centring blocks (I4 - 1/4) plus
// diag(max(w, 1e-6)), factorised once at creation; every solve reuses it.
struct QuadBuilderGlobal;

// corners: 4 per quad; weights: one per vertex (0, negative and NaN act as
// 1e-6). Null when the matrix has a zero pivot or memory runs out.
QuadBuilderGlobal* QuadBuilderGlobal_create(uint32_t n, uint32_t q, const uint32_t* corners, const float* weights);
// offsets: 12 per quad (each fitted corner minus the quad's current mean);
// positions: the current 3n positions. 1 with the new positions in out; 0
// (out untouched) for a null or unready solver, a non-finite solution or
// an allocation failure.
int32_t QuadBuilderGlobal_solve(const QuadBuilderGlobal* solver, uint32_t q, const uint32_t* corners,
                                const float* offsets, const float* positions, float* out);
// Null is accepted.
void QuadBuilderGlobal_free(QuadBuilderGlobal* solver);

// Scaled Jacobian of quad f against the normal of its own diagonals: the
// smallest sine of its corner angles, -1 when degenerate.
float QuadRemesh_quad_quality(const float* positions, const uint32_t* corners, uint32_t f);
// The same against a reference normal (the sum of the corners' normals),
// with no degeneracy test on it.
float QuadRemesh_quad_quality_normal(const float* positions, const uint32_t* corners, uint32_t f,
                                     const float normal[3]);
// min(quality, the fold cosines across both diagonals); -1 when a fold
// triangle is flat.
float QuadRemesh_quad_convexity(const float* positions, const uint32_t* corners, uint32_t f);
// Quads of quality <= 0 (NaN not counted).
uint32_t QuadRemesh_count_bad_quads(const float* positions, const uint32_t* corners, uint32_t q);
// The sorted-quality percentiles: values[(q - 1) / 100] and values[q / 2];
// false (outputs untouched) when q is 0 or memory runs out.
bool QuadRemesh_quality_percentiles(const float* positions, const uint32_t* corners, uint32_t q, double* p1,
                                    double* median);

}  // namespace brim

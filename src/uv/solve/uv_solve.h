// Flattening one chart: the triangle records and sparse system of a chart,
// the conjugate-gradient solve of the conformal system, the local/global
// relaxation on a cached Laplacian factor, the verification of candidate
// layouts with its repairs, and the per-chart solve that ties them together
// (pins, warm starts, the solve race, fall-backs).
//
// Layouts are interleaved (u, v) pairs per UV vertex unless said otherwise.
// Every function here returns 1 or 0 (the chart solve also a reason) and
// lets no exception out.
#pragma once

#include <cstdint>

#include "uv/mesh/uv_mesh.h"
#include "uv/sparse/uv_sparse.h"

namespace brim {

// Why a chart solve failed; 0 on success.
enum UvSolveReason : int32_t {
  kUvSolveSetup = 0,          // set-up failed or the fall-backs ran out
  kUvSolveFlipped = 1,        // a non-positive or non-finite signed UV area
  kUvSolveCollapsed = 2,      // UV-to-3D area ratio below 0.001 of the chart's
  kUvSolveAnisotropic = 3,    // degenerate or too anisotropic
  kUvSolveLogAnisotropy = 4,  // weighted RMS of log(s1 / s2) over its limit
  kUvSolveSprawl = 5,         // bounding box far larger than the area
  kUvSolveBoundary = 6,       // boundary crosses itself, repair failed
  kUvSolveAreaSpread = 7,     // area scale too uneven
  kUvSolveOverlap = 8,        // two triangles overlap
};

// One non-degenerate fan triangle of a chart: its UV vertices and the
// gradients of its hat functions in its own frame, times sqrt(area2).
struct UvTriangle {
  uint32_t a, b, c;
  double gx[3], gy[3];
  double area2;  // twice the 3D area
};

// Fills t from the corner positions; area2 is twice the triangle's area
// (the face's stored area for a three-corner face). 0, with t untouched,
// for an edge or area below the smallest normal double.
int UvTriangle_make(UvTriangle* t, uint32_t a, uint32_t b, uint32_t c, const double pa[3], const double pb[3],
                    const double pc[3], double area2);

// The chart's Hermitian matrix M = L + iK in compressed rows over its
// triangles' vertices (columns ascending, unique). Owns its arrays.
struct UvSystem {
  uint32_t n;
  uint32_t* row_starts;  // n + 1
  uint32_t* columns;
  uint32_t* diagonal;    // entry of each row's diagonal
  double* L;
  double* K;
};

inline constexpr uint64_t kUvSystemMaxTriangles = 477218588;

// Builds the weighted conformal system (weights max(1, 0.05 mean / area2)).
// 0 with the record zeroed for too many triangles, a vertex in no
// triangle, or no memory.
[[nodiscard]] int UvSystem_build(UvSystem* s, const UvTriangle* tris, uint64_t m, uint32_t n);
void UvSystem_free(UvSystem* s);
// y = M x on interleaved pairs.
void UvSystem_apply(const UvSystem* s, const double* x, double* y);

// ------------------------------------------------------------ chart solves

// Jacobi-preconditioned conjugate gradients on (L + iK) x = b, at most 64
// iterations (success also when the tolerance was not met). 0 for a
// missing or non-positive diagonal or non-finite numbers.
[[nodiscard]] int UvSolver_iterative_solve(uint32_t n, const uint32_t* row_starts, const uint32_t* columns,
                                           const double* L, const double* K, const double* b, double* x);
// Factors the chart Laplacian (vertex 0 held by a unit row) into the
// analysis once; the outcome stays in laplacian_state.
[[nodiscard]] int UvSolver_laplacian_factor(SparseAnalysis* a, const uint32_t* row_starts, const uint32_t* columns,
                                            uint32_t n, uint64_t m, const UvTriangle* tris);
// As-rigid-as-possible relaxation of an unflipped layout in place, each
// step limited so no triangle flips, then the best of five blends with the
// start. The result is scaled to the 3D area with vertex 0 at the origin.
// 0 leaves the layout as it was.
[[nodiscard]] int UvSolver_relax(SparseAnalysis* a, const uint32_t* row_starts, const uint32_t* columns, uint32_t n,
                                 uint64_t m, const UvTriangle* tris, double* layout, uint32_t iterations);

// The chunked per-triangle passes of the relaxation.
struct UvDistortionSums {
  double det, w_log, w_log2, w_rho2;  // det is NaN when a triangle is flipped
};
// Rotation (F, G) per triangle (2 per triangle); 0 for a degenerate Jacobian.
int UvSolver_local_rotations(const UvTriangle* tris, uint64_t m, const double* layout, double* rotations);
// The largest step in [0, 1] from p towards q that keeps 0.8 of every
// triangle's distance to its flip.
double UvSolver_max_step(const UvTriangle* tris, uint64_t m, const double* p, const double* q);
UvDistortionSums UvSolver_distortion(const UvTriangle* tris, uint64_t m, const double* layout);

// ------------------------------------------------------------ verification

// Half the standard deviation of log(UV area / 3D area) about the chart's
// ratio; the largest double for degenerate input.
double UvSolver_area_spread(const UvTriangle* tris, uint64_t m, const double* layout);
// limit >= UvSolver_area_spread.
bool UvSolver_area_spread_ok(const UvTriangle* tris, uint64_t m, const double* layout, double limit);
// No two triangles overlap (shared edges and vertices allowed); false also
// when scratch cannot be had.
bool UvLayout_no_overlap(const UvTriangle* tris, uint64_t m, const double* layout);
// Smooths rings of radius 2, 4, 8 around flipped triangles (fixed vertices
// stay) until none is left; false when flips remain or no scratch.
bool UvSolver_untangle_flips(const UvTriangle* tris, uint64_t m, uint32_t n, double* layout,
                             const uint32_t* row_starts, const uint32_t* columns, const uint8_t* fixed);
// The solve's flip repair: with 1 to 16 flipped triangles, untangles them
// (fixed vertices stay); more are left alone. Returns the flips left.
uint64_t UvSolver_repair_flips(const UvTriangle* tris, uint64_t m, uint32_t n, double* layout,
                               const uint32_t* row_starts, const uint32_t* columns, const uint8_t* fixed);
// Moves endpoints of crossing boundary edges towards their neighbours,
// at most 12 passes; true when the boundary no longer crosses.
bool UvSolver_fix_boundary_crossing(const UvMesh* mesh, const uint32_t* faces, uint32_t count,
                                    const uint32_t* union_find, const uint32_t* index_map, double* layout,
                                    uint32_t corner_count, const UvTriangle* tris, uint64_t m);

// One chart's verification context: the repair copy lives here between
// verifications.
struct UvVerifier {
  const UvMesh* mesh;
  const uint32_t* faces;
  uint32_t face_count;
  const uint32_t* union_find;  // compressed: every corner at its root
  const uint32_t* index_map;
  uint32_t vertex_count;
  uint32_t corner_count;
  const UvTriangle* tris;
  uint64_t m;
  double* repair_copy;  // null when none is held
  uint32_t verifies;
  uint32_t overlap_tests;  // pairwise overlap tests run
  // A layout whose area spread is known (null when none is held) and that
  // spread: the solve measures its layout just before the verification.
  double* spread_copy;
  double spread;
};
// Verifies the layout; on acceptance writes every corner's UV into the mesh
// and returns 0, else the reason 1 to 8 (the layout restored from a repair
// copy first). Drop the copy with UvVerifier_free at the end.
int32_t UvVerifier_verify(UvVerifier* v, double* layout);
// Keeps a copy of the layout with its area spread, so that the
// verification of the very same layout need not measure it again.
void UvVerifier_note_spread(UvVerifier* v, const double* layout, double spread);
void UvVerifier_free(UvVerifier* v);

// ------------------------------------------------------------ per-chart solve

// Flattens the chart (faces[0..count)) and writes the UVs of its corners;
// 1 on success. union_find: one u32 per corner (paths compressed here);
// index_map: one u32 per corner, all kUvNone on entry and on return.
// relax_override: 0 for the default relaxation count. reason (optional)
// gets 0 or the failure reason (untouched by the single-triangle case).
int UvSolver_solve_chart(UvMesh* mesh, const uint32_t* faces, uint32_t count, uint32_t* union_find,
                         uint32_t* index_map, uint32_t relax_override, int32_t* reason);

// Test hooks, process-wide: delay the iterative task of the race by `ms`
// milliseconds; report whether the last solve on this thread ran the race
// and took its layout from the iterative solver.
void UvSolver_set_race_delay_ms(uint32_t ms);
struct UvSolveTrace {
  uint32_t raced;
  uint32_t iterative_layout;  // the accepted or last layout came from CG
  uint32_t verifies;
  uint32_t untangled;
  uint32_t relaxed;
};
UvSolveTrace UvSolver_last_trace();

}  // namespace brim

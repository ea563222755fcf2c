// The quad builder's residual cancellation: edits lattice edge
// translations (never positions) so that triangles whose corner vectors do
// not close lose their residuals, by carrying them across chains of
// triangles to the boundary, to an opposite residual or into a singular
// triangle, and repairs closed triangles of flipped or oversized lattice
// area by single vertex steps.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace brim {

struct QuadCarrier;
struct QuadLattice;

struct QuadCancelContext;
// Called after every accepted move (translations changed, residuals
// refreshed); tests use it to check the context's residuals.
using QuadCancelHookFn = void (*)(const QuadCancelContext* context, void* user);

// Relaxation bits of the edge rule and the area test.
inline constexpr int32_t kQuadRelaxTwo = 1;        // components may reach +-2
inline constexpr int32_t kQuadRelaxNoArea = 2;     // area test always passes
inline constexpr int32_t kQuadRelaxOffAxis = 4;    // feature edges may leave their axis
inline constexpr int32_t kQuadRelaxAnyArea = 8;    // any doubled area >= 0 passes
inline constexpr int32_t kQuadRelaxSoft = kQuadRelaxTwo | kQuadRelaxAnyArea;

// Owned by one run of the stage; borrows the lattice (translations are
// edited in place) and the carrier.
struct QuadCancelContext {
  QuadLattice* lattice = nullptr;
  const QuadCarrier* carrier = nullptr;
  uint32_t triangle_count = 0, vertex_count = 0;
  std::vector<uint64_t> residuals;  // packed, (0, 0) for singular triangles
  std::vector<uint32_t> vertex_triangle_offsets, vertex_triangles;  // one entry per corner
  std::vector<uint32_t> vertex_edge_offsets, vertex_edges;          // each edge under both ends
  std::vector<std::pair<uint32_t, uint64_t>> changes;  // scratch: edge, translation before the change
  std::vector<uint32_t> scratch_triangles;
  int32_t stamp_counter = 0;
  std::vector<int32_t> stamps;
  // The relaxation bits every edge rule and area test of this run reads:
  // the process value, with kQuadRelaxSoft added during the soft phase.
  int32_t relaxc = 0;
  QuadCancelHookFn hook = nullptr;
  void* hook_user = nullptr;
};

// Runs the stage: flip repair, multi, leftover and (QB_STRETCH) soft
// passes, final flip repair. Returns the sum of the passes' success
// counts; never fails (residuals no search moves stay). hook, when given,
// is installed in the context.
uint32_t QuadCancel_run(QuadLattice* lattice, const QuadCarrier* carrier, bool multi_only,
                        QuadCancelHookFn hook = nullptr, void* hook_user = nullptr);
// Fills the context; relaxc starts as QuadCancel_relaxc().
void QuadCancel_setup(QuadCancelContext* context, QuadLattice* lattice, const QuadCarrier* carrier);
// QB_RELAXC as atoi reads it (0 when absent), read once per process in a
// thread-safe way and never written.
int32_t QuadCancel_relaxc();
// Residual triangles counted from the context.
uint32_t QuadCancel_residual_count(const QuadCancelContext* context);

// Corner vector of corner c: its sign times its rotation of the corner
// edge's translation.
uint64_t QuadLattice_corner_vector(const QuadLattice* lattice, uint32_t c);
// x0 y1 - y0 x1 of the first two corner vectors, wrapping 32-bit.
int32_t QuadLattice_triangle_area2(const QuadLattice* lattice, uint32_t f);
// The area test on a doubled area under the relaxation bits.
bool QuadCancel_area_passes(int32_t area2, int32_t relaxc);
// The area test of f after adding u to corner vector a and subtracting w
// from corner vector b (3: no adjustment).
bool QuadLattice_triangle_area_ok(const QuadLattice* lattice, uint32_t f, uint32_t a, uint64_t u, uint32_t b,
                                  uint64_t w, int32_t relaxc);
// Whether edge e may take translation t: not zero-marked, components
// within 1 (2 with kQuadRelaxTwo), on the axis of a feature edge.
bool QuadCancel_edge_rule(const QuadLattice* lattice, uint32_t e, uint64_t t, int32_t relaxc);
// The translation change of corner c's edge that carries w out of its
// triangle (lowers the corner vector by w).
uint64_t QuadLattice_corner_delta(const QuadLattice* lattice, uint32_t c, uint64_t w);
// The unit vector along the larger component of a residual beyond one
// lattice step, else the residual itself.
uint64_t QuadCancel_carried_value(uint64_t r);

// The eight lattice steps in the order every search tries them.
uint64_t QuadCancel_step(uint32_t i);

// Up to `sweeps` sweeps of vertex steps over closed triangles of area
// outside {0, 1}; returns the moves made.
uint32_t QuadCancel_fix_flips(QuadCancelContext* context, uint32_t sweeps);
// Moves vertex v by lattice step m when every changed edge passes the edge
// rule and v's flip penalty drops.
bool QuadCancel_try_vertex_step(QuadCancelContext* context, uint32_t v, uint64_t m);

// The searches; each returns its successful moves.
uint32_t QuadCancel_multi_pass(QuadCancelContext* context, uint32_t mode);
uint32_t QuadCancel_leftover_pass(QuadCancelContext* context, uint32_t mode);
uint32_t QuadCancel_soft_pass(QuadCancelContext* context, uint32_t mode, uint64_t state_limit);
// Translates triangle t's vertices by m so that g's residual closes and
// no other residual changes; the triangles around t stay in the scratch
// list for refreshing.
bool QuadCancel_try_triangle_step(QuadCancelContext* context, uint32_t t, uint64_t m, uint32_t g);
// Recomputes and stores the residual of each listed triangle, marks it
// touched (when touched is given) and empties the list.
void QuadCancel_refresh_residuals(std::vector<uint32_t>* triangles, std::vector<uint8_t>* touched,
                                  QuadCancelContext* context);

}  // namespace brim

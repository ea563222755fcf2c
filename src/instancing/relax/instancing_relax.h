// Relaxation: instances closer than a radius are pushed apart, pass after
// pass, every push of a pass computed from the positions at its start and
// applied afterwards (damped by the neighbour count, at most half the
// radius a step). The surface form keeps the moving instances on a mesh.
//
// Instances are points here; an optional index list says which may move,
// the others stay put but push. The cell, sort, push and apply steps run on the
// pool, each worker writing only its own instances and its own slot of the
// per-worker maxima and boxes; the neighbour order is fixed, so the result
// does not depend on the worker count.
#pragma once

#include <cstdint>

#include "instancing/records/instancing_records.h"

namespace brim {

struct Geometry;

// The counting-sort grid a pass is searched through. start and sorted
// belong to the grid (RelaxGrid_free); the cursor array is the caller's.
struct RelaxGrid {
  float origin[3];
  float inverse_cell;
  int32_t dims[3];        // each at least 3
  uint64_t cell_total;    // dims[0] * dims[1] * dims[2]
  uint64_t start_capacity;
  uint32_t* start;        // cell_total + 1 entries after the sort
  uint32_t* sorted;       // instances grouped by cell, ascending in a cell
};

// A pass whose largest overlap is below radius * kRelaxStopFraction ends
// the run before it moves anything.
inline constexpr float kRelaxStopFraction = 1e-4f;
// Items per task of the parallel steps.
inline constexpr uint64_t kRelaxGrain = 256;

void RelaxGrid_free(RelaxGrid* grid);

// Sizes the grid over count points (cell at least max(cell_size, 1e-5),
// doubled until the cell total is at most 8 per point plus 4096, the
// per-axis counts tested in double before any truncation) and grows start
// and cursor to cell_total + 1 entries. worker_boxes holds six floats per
// worker. 0 for null arguments, no points, no workers, a non-finite or
// empty extent, a cell that stops being finite, or an allocation failure.
int RelaxGrid_build(RelaxGrid* grid, const float* x, const float* y, const float* z, uint64_t count, float cell_size,
                    float margin_factor, float* worker_boxes, uint32_t worker_count, uint32_t** cursor,
                    uint64_t* cursor_capacity);

// The linear cell of a point, each coordinate clamped to 1 .. dims - 2.
uint64_t RelaxGrid_cell(const RelaxGrid* grid, float x, float y, float z);

// The hashed unit direction that separates coincident instances i and k
// (opposite for k and i).
void Relax_coincident_direction(uint64_t i, uint64_t k, float out[3]);

// Relaxes the set (all instances, or the listed ones, each once however
// often listed). surface null: free. 1 with nothing changed when there is
// nothing to do (no instances, radius, passes or strength not above 0, no
// movable instance). 0, nothing changed, for an invalid set, a listed
// index not below the count, a surface without a usable tree or an early
// allocation failure; 0 after a failure once positions were written, which
// still advances the revisions. On success the positions and objects
// revisions advance (not the orientation one, normals included).
int Instancing_relax_on_surface(Instancing* inst, float radius, int32_t passes, float strength, Geometry* surface,
                                const IntArray* indices);
int Instancing_relax(Instancing* inst, float radius, int32_t passes, float strength, const IntArray* indices);

}  // namespace brim

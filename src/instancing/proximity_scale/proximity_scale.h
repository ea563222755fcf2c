// Proximity scaling: instances within a radius of a point set or a curve
// set are scaled by 1 + strength * falloff on every axis, where the falloff
// drops from 1 on the source to 0 at the radius.
//
// The nearest source point comes from the cheapest method that fits the
// problem size: all pairs for small problems, then the proximity field,
// then a padded uniform grid over the source (SourceGrid), then the k-d
// tree. Every method writes only its own instances' scales from pool
// tasks, so the scales do not depend on the number of workers. Only the
// scales and objects_revision change; disabled instances are scaled too.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"
#include "instancing/records/instancing_records.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// A counting-sort grid over a point set whose outer layer of cells stays
// empty on every side. offsets and sorted are engine-heap arrays the grid
// owns; SourceGrid_free releases them.
struct SourceGrid {
  float origin[3];      // the points' minimum corner minus one cell
  float inverse_cell;
  int32_t cells[3];     // per axis, at least 3 once built
  uint64_t cell_count;  // cells[0] * cells[1] * cells[2], at most 2^32 - 1
  uint32_t* offsets;    // cell_count + 1: cell c holds sorted[offsets[c] .. offsets[c + 1])
  uint32_t* sorted;     // point indices in cell order, ascending inside a cell
};

// Fewest cells per axis; a larger total keeps the cells within this many
// per point plus kSourceGridCellBase (the cell size doubles until it does).
inline constexpr int32_t kSourceGridMinAxis = 3;
inline constexpr double kSourceGridCellsPerPoint = 8.0;
inline constexpr double kSourceGridCellBase = 4096.0;
// Smallest cell size; smaller and non-finite requests take it.
inline constexpr float kSourceGridMinCell = 1e-5f;

// Frees the storage and zeroes the record; null is ignored.
void SourceGrid_free(SourceGrid* grid);

// Builds the grid over source starting from the given cell size. 1 when
// built, and for an empty source (a zeroed grid). 0, with a zeroed grid,
// for null arguments, components of different lengths, more than 2^32 - 1
// points, a non-finite coordinate, an axis above 2^31 - 1 cells, a cell
// size that overflows when doubled, a total above 2^32 - 1, or
// an allocation failure. A grid built before is freed first.
int SourceGrid_build(SourceGrid* grid, const VectorArray* source, float cell_size);

// The smallest squared distance (f32) from q to the points filed in the
// cells within `ring` cells of q's cell on every axis; +inf when no point
// is examined or the grid is empty. x, y and z are the source the grid was
// built over.
float SourceGrid_min_distance2(const SourceGrid* grid, const float* x, const float* y, const float* z,
                               const float q[3], int32_t ring);

// Scales instance i by 1 + strength * falloff when r2 (= R * R) >= d2; the
// falloff is 1 - sqrt(max(d2, 0)) / R, divided by fade + 1e-6 and clamped to
// [0, 1] when fade > 1e-6. Nothing happens otherwise.
void Instancing_scale_falloff(float* sx, float* sy, float* sz, uint64_t i, float radius, float r2, float strength,
                              float fade, float d2);

// Scales every instance by its nearest source point. 0, nothing changed,
// for an invalid set, an empty source or one whose components differ in
// length, or when no method could answer (memory). A radius not above 0
// (NaN too) succeeds with nothing changed; otherwise objects_revision
// advances, also at strength 0.
int Instancing_scale_near_points(Instancing* inst, const VectorArray* source, float radius, float strength,
                                 float fade);

// Scales every instance by its distance to the curves. 0, nothing changed,
// for an invalid set or a failed projection. A radius not above 0, or
// curves without points or without curves, succeed with nothing changed;
// otherwise objects_revision advances.
int Instancing_scale_near_curves(Instancing* inst, Curves* curves, float radius, float strength, float fade);

// The bodies of the two exports: 0 for a null set or source, else the
// functions above.
int Instancing_scale_by_proximity(Instancing* inst, const VectorArray* source, float radius, float strength,
                                  float fade);
int Instancing_scale_by_curve_proximity(Instancing* inst, Curves* curves, float radius, float strength, float fade);

// ------------------------------------------------------------ test hook
// The methods of the point scaling, in the order they are tried.
enum class ProximityScaleMethod : uint32_t { kNone = 0, kBruteForce = 1, kField = 2, kGrid = 3, kTree = 4 };
// Bits of the methods a test makes refuse, so that each method can be
// reached on any input; 0 (the default) refuses nothing. Returns the old bits.
inline constexpr uint32_t kProximityScaleRefuseField = 1u;
inline constexpr uint32_t kProximityScaleRefuseGrid = 2u;
uint32_t Instancing_scale_refuse_methods(uint32_t bits);
// The method that answered this thread's last Instancing_scale_near_points
// call (kNone when it returned before choosing one).
ProximityScaleMethod Instancing_scale_last_method();

}  // namespace brim

// Proximity field: a cell index over a source point set, rebuilt for each
// call, answering "is a source point within r" and "which source point is
// nearest within r" without a tree walk. The cells are a dense uniform grid
// or, for bounds too large for one, 8 x 8 x 8 bricks found through a hash
// table, storing occupied cells only. Points of one cell row (dense) or of one
// occupied row segment (bricks) lie side by side in padded
// structure-of-arrays copies, so a query tests runs of points 8 at a time.
//
// The field owns its buffers (engine heap); a rebuild resets the header and
// reuses them; ProximityField_free gives them back. A built field is
// read-only and may be queried from any number of threads, each with its
// own ProximityQuery.
//
// Instancing_select_near and Instancing_nearest_by_field pick the field or
// the k-d tree by the source size and how crowded the cells come out.
#pragma once

#include <cstdint>

#include "instancing/records/instancing_records.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// Layouts of a built field.
inline constexpr uint32_t kProximityLayoutNone = 0;
inline constexpr uint32_t kProximityLayoutDense = 1;
inline constexpr uint32_t kProximityLayoutBricks = 2;

// Query kinds.
inline constexpr int32_t kProximityQueryAny = 3;
inline constexpr int32_t kProximityQueryNearest = 4;

// Slots after the last sorted point: coordinates FLT_MAX, index 0xFFFFFFFF.
inline constexpr uint64_t kProximitySentinels = 8;
inline constexpr uint32_t kProximityNoIndex = 0xFFFFFFFFu;

// Sources below this size always use the k-d tree.
inline constexpr uint64_t kProximityFieldMinPoints = 4096;
// A field is rejected when its occupied cells average more than this many
// points, or when one cell holds more than kProximityMaxCellPoints.
inline constexpr uint64_t kProximityMeanCellPoints = 64;
inline constexpr uint64_t kProximityMaxCellPoints = 512;

struct ProximityFieldSettings {
  float cell_size;          // > 0 and finite
  float cells_per_point;    // negative counts as 0
  uint32_t cell_base;       // cells allowed beyond cells_per_point x count
  uint32_t max_dense_cells; // most cells of a dense grid
};

// {1.0, 8.0, 4096, 2^25}; a build without settings takes the same.
void ProximityFieldSettings_init(ProximityFieldSettings* settings);

// One 8 x 8 x 8 brick: its brick coordinates (cell coordinate >> 3), the
// number of occupied cells in the bricks made before it, and a 64-bit
// occupancy word for each of its 8 z layers (bit y * 8 + x, local coords).
struct ProximityBrick {
  uint32_t bx, by, bz;
  uint32_t base;
  uint64_t occupancy[8];
};

// One open-addressing slot of the brick table; brick_plus_one 0 is empty.
struct ProximityBrickSlot {
  uint32_t bx, by, bz;
  uint32_t brick_plus_one;
};

struct ProximityField {
  uint32_t layout;  // kProximityLayout*
  float origin[3];  // minimum corner of the points' bounds
  float cell_size;
  float inverse_cell_size;  // single precision
  uint32_t nx, ny, nz;
  uint64_t point_count;
  uint64_t occupied_cells;
  uint64_t max_cell_points;
  // Sorted copies in cell order, point_count + kProximitySentinels slots used.
  float* xs;
  float* ys;
  float* zs;
  uint32_t* index;  // input index of each sorted point
  uint64_t sorted_capacity;
  // Dense layout: run of cell c = [dense_offsets[c], dense_offsets[c + 1]).
  uint32_t* dense_offsets;
  uint64_t dense_offset_capacity;
  uint64_t dense_cell_count;
  // Brick layout.
  ProximityBrick* bricks;
  uint64_t brick_count;
  uint64_t brick_capacity;
  uint32_t* brick_offsets;  // occupied cells + 1 entries, by compact cell
  uint64_t brick_offset_capacity;
  ProximityBrickSlot* table;
  uint64_t table_capacity;  // a power of two
  // Per point: dense cell or brick number, and brick-local cell number.
  uint32_t* point_cell;
  uint16_t* point_local;
  uint64_t point_capacity;
  uint32_t* cursor;  // counting-sort cursor
  uint64_t cursor_capacity;
};

struct ProximityFieldStats {
  uint64_t layout;
  uint64_t point_count;
  uint64_t occupied_cells;
  uint64_t brick_count;
  uint64_t max_cell_points;
  uint64_t index_bytes;   // per-point, cursor, brick, table and offset slots held
  uint64_t sorted_bytes;  // the four sorted copies, 16 per slot held
  float min_corner[3];
  float max_corner[3];    // origin + dimension x cell size
  float cell_size;
};

// The state of one query.
struct ProximityQuery {
  float point[3];
  float radius2;
  int32_t kind;         // kProximityQueryAny or kProximityQueryNearest
  uint32_t found;       // kind any
  uint32_t best_index;  // kind nearest, starts kProximityNoIndex
  float best_d2;        // kind nearest
};

// Zeroes the record (frees nothing).
void ProximityField_init(ProximityField* field);
// Frees every buffer and zeroes the record; null is ignored.
void ProximityField_free(ProximityField* field);

// Rebuilds the field over points (settings null: the defaults). 1 built,
// also for no points (layout none). 0, with an empty header, for a null
// field or points, component counts that differ, a cell size not > 0 or not
// finite, a non-finite coordinate, more than 2^32 - 1 points, dimensions or
// cell totals out of range, or an allocation failure.
int ProximityField_build(ProximityField* field, const VectorArray* points, const ProximityFieldSettings* settings);

// The two layout builds behind ProximityField_build, over the points whose
// origin, cell size and dimensions are already in the header; 1 or 0.
int ProximityField_build_dense(ProximityField* field, const VectorArray* points, uint64_t cells);
int ProximityField_build_sparse(ProximityField* field, const VectorArray* points);

// Walks the cells within r of point c and feeds their runs to the query:
// 0 when the query stopped the walk (kind any found a point), else 1, also
// when nothing could be visited (no points, bad r or c, the box misses).
int ProximityField_query(const ProximityField* field, const float point[3], float radius, ProximityQuery* query);

// The cell range [lo, hi] along one axis that c +- r covers, clamped to the
// grid; 0 when it misses the grid.
int ProximityField_axis_range(const ProximityField* field, int axis, float c, float r, uint32_t* lo, uint32_t* hi);

// Visits the runs of the cell box [lo, hi] (inclusive) in z, y, x order;
// 0 when the query stopped the walk.
int ProximityField_visit(const ProximityField* field, const uint32_t lo[3], const uint32_t hi[3],
                         ProximityQuery* query);
int ProximityField_visit_sparse(const ProximityField* field, const uint32_t lo[3], const uint32_t hi[3],
                                ProximityQuery* query);

// Tests the sorted points [begin, end) 8 at a time; 0 when kind any found one.
int ProximityField_run(const ProximityField* field, uint64_t begin, uint64_t end, ProximityQuery* query);

// 1 when a source point lies within distance of point (d^2 <= distance^2).
int ProximityField_any_within(const ProximityField* field, const float point[3], float distance);

// For every query position the nearest source point within its maximum
// distance (one shared entry or one per query; the walk needs a bound, so a
// negative or non-finite one finds nothing): index (-1 when none) and
// distance (+inf when none). Equal distances give the
// lower input index. 0 for null arguments, query components of different
// counts, a maximum-distance count that is neither 1 nor the query count, or
// an allocation failure.
int ProximityField_nearest_each(const ProximityField* field, const VectorArray* queries,
                                const FloatArray* max_distances, IntArray* out_indices, FloatArray* out_distances);

// Fills stats (all zero for a null field).
void ProximityField_stats(ProximityFieldStats* stats, const ProximityField* field);

// ------------------------------------------------------------ bricks
// The table hash of brick coordinates.
uint64_t ProximityField_brick_hash(uint32_t bx, uint32_t by, uint32_t bz);
// Occupancy bits of the brick at local numbers below local (layer-major).
uint32_t ProximityField_brick_rank(const ProximityBrick* brick, uint32_t local);
// The brick number of (bx, by, bz), made (zeroed) when absent; 0 when the
// brick storage cannot grow or 2^32 - 1 bricks exist.
int ProximityField_find_or_add_brick(ProximityField* field, uint32_t bx, uint32_t by, uint32_t bz, uint32_t* brick);
// The brick record at (bx, by, bz), or null when absent.
const ProximityBrick* ProximityField_find_brick(const ProximityField* field, uint32_t bx, uint32_t by, uint32_t bz);

// ------------------------------------------------------------ users
// A mask of one bit per instance: set when a source point lies within
// distance of the instance's position (want_near != 0), or when none does
// (want_near 0). The field serves sources of 4,096 points or more with a
// finite distance unless its cells are crowded; the k-d tree the rest.
// 0 for null arguments, distance not > 0 (NaN too) or an allocation
// failure; an empty set gives an empty mask and 1.
int Instancing_select_near(const VectorArray* source, const Instancing* inst, float distance, int32_t want_near,
                           BitArray* out);

// Nearest source point of each instance within radius through the field:
// index (-1 when none) and distance (+inf when none). 0 when the caller has
// to use another method: null arguments, fewer than 4,096 source points, a
// radius not > 0 or not finite, a small job (fewer than 4,096 instances and
// at most 4,194,304 source-instance pairs), a failed or crowded field.
int Instancing_nearest_by_field(const VectorArray* source, const Instancing* inst, float radius, IntArray* indices,
                                FloatArray* distances);

}  // namespace brim

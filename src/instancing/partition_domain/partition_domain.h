// The block of cells a partition fill cuts into boxes: a layer of cells in
// the plane of a flat mesh, every cell of an axis-aligned box mesh, or the
// voxelised inside of any other closed mesh. Also the partition's options
// and boxes, which the box placement and the fill share.
//
// `PartitionDomain::cells` comes from the engine heap and belongs to the
// record (null in the solid form).
#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/hash/hash.h"
#include "runtime/math/math.h"

namespace brim {

// The caller's options (104 bytes; the layout is the exported interface's).
struct PartitionFillOptions {
  int32_t mode;            // 0 automatic, 1 planar, 2 volume; others act as 0
  int32_t resolution;      // cells across the largest extent, 4..512
  uint32_t target_count;   // result boxes at which cutting stops, 1..1,000,000
  int32_t min_size;        // smallest extent a cut may leave, 1..resolution / 2
  float split_jitter;      // 0..1
  float aspect_limit;      // above 1: long boxes prefer their longest axis
  float axis_weight_x, axis_weight_y, axis_weight_z;
  float bias_x, bias_y, bias_z;
  float bias_strength;     // -1..1
  float score_jitter;      // 0..1
  int32_t rotation_mode;   // 0 none, 1 quarter turns, 2 quarter turns and tilt
  float rotation_chance;   // 0..1
  float max_tilt;          // degrees, 0..45
  int32_t fit_tilt;        // non-zero: tilted boxes shrink to fit their cells
  float gap;               // world length taken off every extent
  float flatness;          // flatness tolerance of the automatic mode
  float thickness;         // planar depth when not measured
  int32_t use_measured_thickness;
  int32_t fill_rule;       // 0 all cells filled, 2 any, else at least half
  int32_t seed;
  float scale;             // <= 0 counts as 1
  uint32_t max_cells;      // 0 means 2,000,000
};
static_assert(sizeof(PartitionFillOptions) == 104);
static_assert(offsetof(PartitionFillOptions, rotation_mode) == 56 && offsetof(PartitionFillOptions, gap) == 72);
static_assert(offsetof(PartitionFillOptions, max_cells) == 100);
void PartitionFillOptions_init(PartitionFillOptions* options);
// The options with every clamp of the fill applied.
PartitionFillOptions PartitionFillOptions_clamped(const PartitionFillOptions* options);

inline constexpr uint32_t kPartitionDefaultBudget = 2000000;

struct PartitionDomain {
  uint8_t* cells;  // nx * ny * nz flags at (z * ny + y) * nx + x; null when solid
  uint32_t nx, ny, nz;
  float cell;
  Vec3 origin;               // world position of grid corner (0, 0, 0)
  Vec3 axis0, axis1, axis2;  // world directions of the grid's x, y, z steps
  float thickness;           // planar: depth of every instance
  uint32_t planar;
  uint64_t solid;
};
void PartitionDomain_free(PartitionDomain* domain);

// One node of the cutting: cells [x0, x1) x [y0, y1) x [z0, z1).
struct PartitionBox {
  int32_t x0, y0, z0, x1, y1, z1;
  uint32_t count;  // filled cells
  uint64_t key;
  float score;
  uint8_t open;    // 1 until the box is cut
};

// Random values drawn from a key, for the cuts and the placement: one
// SplitMix64 step, and that step's high 24 bits scaled into [0, 1).
inline uint64_t Partition_step(uint64_t key) { return SplitMix64_mix(key + kHashK2); }
inline float SplitMix_unit(uint64_t key) {
  return static_cast<float>(Partition_step(key) >> 40) * (1.0f / 16777216.0f);
}

// Plane of best fit through the points (covariance, smallest eigenvector);
// 1 when the spread along the normal is within max(1e-6, L * tolerance) of
// the largest in-plane extent L. Fewer than 3 points: 0, outputs untouched.
int Geometry_plane_fit(const Geometry* g, float tolerance, Vec3* axis_u, Vec3* normal, Vec3* axis_w, float* min_u,
                       float* max_u, float* min_w, float* max_w, float* min_n, float* max_n);

// Point in triangle, either winding, edges included within 1e-6.
bool Triangle2_contains(float x, float y, const float triangle[6]);

// The planar form: cells whose centre some triangle's plane projection
// covers. 0 (domain freed and zeroed) on a degenerate extent, failed
// triangulation or allocation.
int PartitionDomain_rasterize_plane(const Geometry* g, int32_t resolution, uint32_t max_cells, Vec3 axis_u,
                                    Vec3 normal, Vec3 axis_w, float min_u, float max_u, float min_w, float max_w,
                                    float min_n, float max_n, PartitionDomain* domain);

// The side (0..5: x = min, x = max, y = min, ...) of the bounds whose plane
// holds every corner of the face within tolerance, and the face's area; 0
// unless exactly one plane holds it.
int Geometry_face_bounds_side(const Geometry* g, uint64_t first_corner, uint64_t end_corner, Bounds bounds,
                              float tolerance, int32_t* side, double* area);
// 1 when the faces cover the six sides of the bounds, area for area.
int Geometry_is_bounds_box(const Geometry* g, Bounds bounds);

// The domain step with clamped options: planar, solid or volume form, no
// fallback between them. 0 leaves a zeroed domain.
int PartitionDomain_build(const Geometry* g, const PartitionFillOptions* clamped, PartitionDomain* domain);

}  // namespace brim

// Remeshing through a sparse signed distance field: the distance to the
// source surface is sampled on 8 x 8 x 8-node bricks that lie near it,
// optionally shifted to grow or shrink the shape, and a new surface is
// extracted by dual contouring.
//
// Sign decisions rest on the generalized winding number of the source; a
// point is inside when |w| exceeds the inside threshold, so inside-out and
// partly reversed input signs like outward input.
//
// Ownership and threads: the entry runs on the calling thread and fans its
// loops out to the pool; the field, the acceleration record and every
// working array belong to the call, except for one process-wide cache: the
// trees of the two most recently used source meshes (4,096 to 4,000,000
// faces, at most 384 MiB each and 512 MiB in all), each with the last field
// built from it (at most 64 MiB), kept until the process exits. A cached
// record is borrowed read-only by any number of calls; one lock guards the
// slots and the reference counts. A built SdfAccel is read-only and takes
// queries from any number of threads. Results do not depend on the number
// of workers.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "spatial/bvh/bvh.h"

namespace brim {

// ------------------------------------------------------------ options

// Settings of the field build.
struct SdfOptions {
  float voxel_size;         // > 0: node spacing; else derived from the resolution
  float detail;             // 0..1 between min and max resolution, applied squared
  uint32_t min_resolution;  // voxels across the largest extent at detail 0
  uint32_t max_resolution;  // ... at detail 1
  uint32_t band_voxels;     // band half-width in voxels (3..64 where used)
  float winding_far_factor;
  float inside_threshold;
  uint32_t max_bricks;  // most bricks with samples; the grid may hold 64 x this many
  uint32_t cache_tag;
};
// {0, 0.5, 96, 768, 6, 2.3, 0.5, 1048576, 2}; null is ignored.
void SdfOptions_init(SdfOptions* options);

struct SdfAccel;

// Settings of contouring.
struct SdfMeshOptions {
  float iso;              // extracted level
  const SdfAccel* accel;  // source surface for crossing normals; null: mass points
  uint32_t refine_steps;
  float qef_cutoff;
  uint32_t keep_main_shells;
  float min_shell_area_ratio;
  uint32_t max_kept_shells;
};
// {0, null, 0, 0.05, 0, 1e-4, 8}; null is ignored.
void SdfMeshOptions_init(SdfMeshOptions* options);

// ------------------------------------------------------------ the field

constexpr uint32_t kSdfBrickNodes = 512;

// Brick (bx, by, bz) is entry bx + bricks_x (by + bricks_y bz); within
// the brick stored in slot s, node (x, y, z) is sample 512 s + 64 (z % 8) + 8 (y % 8)
// + x % 8. Negative inside. Nodes of bricks without a slot read
// +background, or -background when brick_inside is set.
struct SdfField {
  float origin_x, origin_y, origin_z;
  float voxel_size;
  float background;
  uint32_t bricks_x, bricks_y, bricks_z;
  IntArray brick_slot;    // slot or -1
  IntArray brick_inside;  // 1 inside, 0 outside
  FloatArray samples;
  uint32_t slot_count;  // 0: no field
};

// Empty: origin 0, voxel 1, background 1, no bricks. Null is ignored.
void SdfField_init(SdfField* field);
// Frees the arrays, leaving the empty field. Null is ignored.
void SdfField_free(SdfField* field);
// Deep copy into target (freed first); 1, or 0 with target untouched.
int SdfField_copy(const SdfField* source, SdfField* target);
// lroundf(max(1, min + (max - min) clamp(t, 0, 1))) in f32, saturated to u32.
uint32_t SdfField_resolution(uint32_t min, uint32_t max, float t);
// Builds the field; caches allowed. On failure accel is zeroed.
int SdfField_build(SdfField* field, const Geometry* mesh, const SdfOptions* options, SdfAccel* accel);
// 1 after building the field (options null: defaults). With accel given,
// the source's acceleration record moves into it (free with SdfAccel_free).
// On failure the field is empty and nothing is handed back. The build
// refuses grids whose working data would not fit the physical memory.
int SdfField_evaluate(SdfField* field, const Geometry* mesh, const SdfOptions* options, SdfAccel* accel,
                      int allow_cache);
// SdfField_evaluate with the memory limit given in bytes (0: no limit).
int SdfField_evaluate_limited(SdfField* field, const Geometry* mesh, const SdfOptions* options, SdfAccel* accel,
                              int allow_cache, uint64_t memory_limit);
// Bytes the build's working data and field take for a grid of `bricks`
// bricks, `workers` counter slices and at most `max_bricks` slots; saturates
// at UINT64_MAX.
uint64_t SdfField_estimate_bytes(uint64_t bricks, uint32_t workers, uint32_t max_bricks);

// Shifts the surface by offset (clamped to +-background / 2; positive
// grows) and drops bricks left far from it. 1, or 0 on failure.
int SdfField_offset(SdfField* field, float offset);
// Drops the listed bricks (brick indices in slot order) whose samples all
// lie at 0.999 background or beyond, repacking the rest; the list keeps the
// survivors. 1, or 0 when the new samples cannot be had.
int SdfField_compact(SdfField* field, IntArray* bricks);

// Value of node (x, y, z), each clamped to the grid; 1e30 for a null field
// or one without bricks.
float SdfField_node(const SdfField* field, int32_t x, int32_t y, int32_t z);
// The 9 x 9 x 9 nodes of brick (bx, by, bz) and its upper neighbours at
// z 81 + y 9 + x, values within 1e-5 voxel of iso snapped to iso; true when
// iso lies within the block's range.
bool SdfField_load_block(const SdfField* field, uint32_t bx, uint32_t by, uint32_t bz, float iso, float block[729]);

// ------------------------------------------------------------ acceleration

// What callers ask of the source surface: signed distance and the normal
// of the closest triangle. `context` is the record the functions read.
struct SdfSurfaceQuery {
  float (*distance)(const SdfSurfaceQuery* query, const float point[3]);
  float* (*normal)(float out[3], const SdfSurfaceQuery* query, const float point[3]);
  const SdfAccel* context;
};

// One winding node in 40 bytes: centre, radius, normal sum / (4 pi), then
// the two children, or for a leaf its first triangle block and its triangle
// count | 0x80000000.
struct SdfPackedNode {
  float centre[3];
  float radius;
  float normal[3];
  uint32_t first;
  uint32_t second;
  uint32_t reserved;
};
static_assert(sizeof(SdfPackedNode) == 40);

struct SdfCacheEntry;

// The source surface: a copy of its points, its triangle corners, a
// triangle tree over them and a winding tree (per tree node). The tree
// borrows the record's own points and corners, so the record moves only
// with SdfAccel_move.
struct SdfAccel {
  SdfSurfaceQuery query;
  VectorArray points;
  IntArray corners;
  Bvh bvh;
  FloatArray centre_x, centre_y, centre_z;
  FloatArray normal_x, normal_y, normal_z;
  FloatArray area;
  FloatArray radius;
  float winding_far_factor;
  float inside_threshold;
  SdfCacheEntry* cache_entry;  // null: the record owns its arrays
  SdfPackedNode* packed;       // null without the packed form
};

// 1 after building the record over the mesh's triangles (far <= 0 reads
// 2.3, a threshold outside (0, 1) reads 0.5); 0 with the record empty.
int SdfAccel_build(SdfAccel* accel, const Geometry* mesh, float far_factor, float inside_threshold, int allow_cache);
// Releases the record, leaving it zeroed. Null is ignored.
void SdfAccel_free(SdfAccel* accel);
// Moves src into dst (dst is overwritten, not freed); src is zeroed.
void SdfAccel_move(SdfAccel* dst, SdfAccel* src);
// The winding tree over the built Bvh; 1, or 0 when memory runs out.
int SdfAccel_build_winding_tree(SdfAccel* accel);
// Generalized winding number at the point (about 1 inside outward closed
// surfaces, -1 inside reversed ones, 0 outside); 0 for null or an empty
// tree. Uses the packed nodes when present.
float SdfAccel_winding_number(const SdfAccel* accel, const float point[3]);
// The same through the plain nodes only.
float SdfAccel_winding_number_plain(const SdfAccel* accel, const float point[3]);
// The one inside test: |w| > inside_threshold.
bool SdfAccel_is_inside(const SdfAccel* accel, float winding);
// Distance to the closest triangle, negative inside; 1e30 with none.
float SdfAccel_signed_distance(const SdfSurfaceQuery* query, const float point[3]);
// Unit normal of the closest triangle in corner order; (0, 0, 1) for none
// or a degenerate one. Returns out.
float* SdfAccel_closest_normal(float out[3], const SdfSurfaceQuery* query, const float point[3]);

// ------------------------------------------------------------ QEF

// One edge crossing: its point, unit normal and whether the normal counts.
struct HermiteSample {
  float point[3];
  float normal[3];
  uint32_t valid;
};

// The point best fitting the samples' tangent planes, centred on their
// mass point, with eigenvalues below cutoff x the largest dropped, clamped
// into the cell shrunk by 1e-4 of its x width.
void Qef_solve(const HermiteSample* samples, uint32_t count, const float lower[3], const float upper[3], float cutoff,
               float out[3]);
// One Jacobi rotation of the symmetric matrix (a00, a01, a02, a11, a12, a22)
// zeroing entry (p, q); V (row-major) gathers the rotations.
void Qef_jacobi_rotate(float a[6], float v[9], uint32_t p, uint32_t q);

// ------------------------------------------------------------ contouring

// Dual contouring of the field into `out`: one vertex per crossed cell, one
// split quad per crossed edge, then the finishing stages and vertex
// normals. Always a valid mesh, empty on failure (memory refused to any
// stage included). `out` is initialised here, so pass a record that holds
// nothing (fresh or freed).
Geometry* SdfField_to_mesh(Geometry* out, const SdfField* field, const SdfMeshOptions* options);
// Scale-free triangle quality |(p2 - p0) x (p1 - p0)|^2 / L^4 in double
// (L the longest edge); 0.75 equilateral, 0 degenerate or not finite.
double SdfMesh_triangle_quality(const float p0[3], const float p1[3], const float p2[3]);

// ------------------------------------------------------------ entry

// The remesh with its arguments clamped; 1 with the mesh in `out`, 0 when
// the field cannot be built or offset (`out` then empty). `out` is
// initialised here, so pass a record that holds nothing (fresh or freed).
int Remesh_sdf(const Geometry* mesh, float detail, float band, int32_t min_resolution, int32_t max_resolution,
               float iso, int32_t offset_voxels, int32_t keep_main_shells, Geometry* out);
// The clamped arguments as option records (for tests and the entry).
void Remesh_sdf_options(float detail, float band, int32_t min_resolution, int32_t max_resolution, float iso,
                        int32_t keep_main_shells, SdfOptions* field, SdfMeshOptions* mesh);

}  // namespace brim

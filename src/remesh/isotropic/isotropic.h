// Isotropic remeshing: a mesh rebuilt with evenly sized triangles on a
// half-edge working copy of its surface.
//
// Both entries aim at a triangle count: given directly, or derived from a
// resolution whose square it is. They fill the core's settings record and
// run the core, which triangulates its input, builds the working mesh, runs
// its cycles of edge operations and relocation, and writes a triangle mesh
// with per-point normals, the input's UVs, colours and named attributes
// carried over by closest point. Results do not depend on the number of
// workers.
//
// Ownership and threads: the core runs on the calling thread (its loops fan
// out to the pool), reads its input only and keeps nothing between calls.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"

namespace brim {

// The core's settings; Remesh_isotropic_core reads them as described per
// field and clamps what it uses.
struct RemeshOptions {
  float target_edge_length;  // > 0: the edge length aimed at; else derived from the face count
  uint32_t target_face_count;  // 0: the input's own triangle count
  uint32_t face_limit;         // most live triangles; 0 reads as 4,000,000, at most 16,000,000
  int32_t iterations;          // main cycles, 1..32
  float feature_angle;         // degrees, 0..180 where used
  uint32_t angle_features;     // edges are features by dihedral angle
  uint32_t keep_sharp_edges;   // the input's sharp corner flags are features
  uint32_t sharp_boundary;     // boundary edges come out sharp; sharp boundary turns are corners
  uint32_t lock_boundary;      // boundary edges are never touched
  float adaptivity;            // 0..1; above 0 sizing follows curvature, one more cycle
  float smoothing;             // relocation weight; <= 0 reads as 0.5, else 0.05..1
  uint32_t weld;               // with weld_distance > 0: weld a copy of the input first
  float weld_distance;
  uint32_t geometry_only;      // no normals, no transfers; the weld copy holds positions, faces, flags
};

// The defaults {0, 0, 4,000,000, 2, 30, 1, 1, 1, 0, 0, 1, 0, 0, 0}.
void RemeshOptions_init(RemeshOptions& options);

// The record callers of the curvature-adaptive entry pass: eight 4-byte
// fields, the same layout as the exported interface's.
struct RemeshPoissonOptions {
  int32_t target_face_count;  // 0: resolution squared
  float resolution;
  int32_t feature_mode;  // 0 sharp edges only, 1 dihedral angle only, 2 both
  float feature_angle;
  float smoothing;  // 0..1
  int32_t sharp_boundary;
  int32_t reserved;  // copied, without effect
  int32_t face_limit;  // 0 reads as 4,000,000; at most 16,000,000
};

// The entry's own widening of that record; lock_boundary and adaptivity are
// never set from outside.
struct RemeshPoissonSettings {
  int32_t target_face_count;
  float resolution;
  int32_t feature_mode;
  float feature_angle;
  float smoothing;
  int32_t sharp_boundary;
  uint32_t lock_boundary;
  int32_t reserved;
  int32_t face_limit;
  float adaptivity;
};

// {0, 256, 2, 30, 0.5, 1, 0, 1, 4,000,000, 1.0}; null is ignored.
void RemeshPoissonSettings_init(RemeshPoissonSettings* settings);

// The core's settings for the uniform entry's arguments, clamped: at least
// one iteration, a face limit of at least 1000, a non-positive target_faces
// derived from resolution squared (a NaN resolution leaves it 0), a
// negative angle as 0. Returns options.
RemeshOptions* Remesh_isotropic_options(RemeshOptions* options, float resolution, int32_t target_faces,
                                        int32_t iterations, float feature_angle, int32_t weld, float weld_distance,
                                        int32_t face_limit);

// The core's settings for the curvature-adaptive entry's record (null: all
// defaults): the target from the resolution when none is given, kept in
// 4..limit, features by mode, smoothing mapped to 0.3..1.0. Returns options.
RemeshOptions* Remesh_poisson_options(RemeshOptions* options, const RemeshPoissonOptions* record);

// The remesh. Null options mean the defaults. The result is a new mesh; it
// is empty on every failure: invalid input (fewer than 3 points, no faces,
// a non-finite coordinate, a corner out of range, malformed face offsets),
// zero or non-finite area, a refused allocation, a failed stage or a set
// cancel flag. Environment switches are read at each call:
// BRIM_REMESH_PROFILE, BRIM_REMESH_VALIDATE, BRIM_REMESH_CHECK_WALK,
// BRIM_REMESH_DUMP_LFS and BRIM_REMESH_DUMP_CHAINS.
Geometry Remesh_isotropic_core(const Geometry& input, const RemeshOptions* options);

// ------------------------------------------------------------ allocation budget
//
// A byte budget that working allocations are charged to (the quad
// remesher's); the isotropic core does not use it.
struct MemoryBudget {
  uint64_t used;   // bytes handed out
  uint64_t peak;   // highest `used` so far
  uint64_t limit;  // bytes
  uint32_t alloc_failed;
  uint32_t over_limit;
};

inline constexpr uint64_t kMemoryBudgetDefaultLimit = 0x80000000ull;

// Zero counters and flags, and the limit (0 reads as 2^31 bytes). Null is
// ignored.
void MemoryBudget_init(MemoryBudget* budget, uint64_t limit);

// A zeroed block of `bytes` charged to the budget, or null. Refused without
// allocating when a flag is set already, or when the block does not fit
// under the limit (then over_limit is set); a refused allocation sets
// alloc_failed. A null budget allocates untracked. The block is freed with
// Heap_free; freeing does not give bytes back to the budget.
void* MemoryBudget_calloc(MemoryBudget* budget, uint64_t bytes);

}  // namespace brim

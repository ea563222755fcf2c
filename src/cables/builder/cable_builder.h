// What callers hold of the cable builder: its inputs, and what its last run
// gave. The handle owns everything it points at; the output's
// log text stays valid until the next run or the release.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"
#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "spatial/bvh/bvh.h"

namespace brim {

inline constexpr uint32_t kCableLogCapacity = 1024;

// What a run leaves behind; emptied at the start of every run.
struct CableRunOutput {
  Geometry tube;    // tube mesh with the base mesh appended
  Curves strands;   // every generated curve with its cable attributes
  double total_ms;
  double prepare_ms;
  double generate_ms;
  double mesh_ms;
  uint32_t curve_count;
  uint32_t tube_count;
  uint32_t source_fittings;
  uint32_t mesh_points;
  uint32_t mesh_faces;
  uint32_t slot_mask;
  int32_t base_generated;
  char log[kCableLogCapacity];  // NUL-terminated, one message per line
};

// The mesh scene every section queries: the caller's meshes and the base
// mesh in builder space. The pointers borrow the core's arrays.
struct CableMeshScene {
  Bvh* bvh;
  const float* x;
  const float* y;
  const float* z;
  uint64_t point_count;
  const int32_t* corners;
  uint64_t triangle_count;
  const float* area_sums;  // running sum of triangle areas, one per triangle
  float run_area;          // the running sum at the last run triangle
  float bounds_min[3];
  float bounds_max[3];
  uint64_t run_triangles;
  const float* grid;  // height-grid cells, null without a grid
  uint32_t columns;
  uint32_t rows;
  float cell;
  float origin_u;
  float origin_v;
  float grid_up[3];
  int32_t has_area;
};

// The builder's inputs in builder space, from the engine heap.
struct CableBuilderCore {
  float matrix[16];      // column-major space matrix M
  float inverse[16];     // M^-1, the identity when M is singular
  float normal_out[16];  // transpose of M's upper 3x3, padded
  float radius_scale;    // cube root of |det| of M's upper 3x3, else 1
  float up[3];           // unit builder-space up
  Curves base;
  int32_t has_base;
  VectorArray mesh_points;
  IntArray mesh_corners;
  uint64_t run_triangles;
  uint64_t mesh_version;
  uint64_t scene_key;  // 0 = stale
  VectorArray scene_points;
  IntArray scene_corners;
  FloatArray area_sums;
  FloatArray grid_cells;
  Bvh bvh;
  CableMeshScene scene;
  Geometry base_mesh;
};

// The exported handle, from the process allocator.
struct CableBuilder {
  CableBuilderCore* core;
  CableRunOutput output;
  int32_t has_result;  // the last run's result, 0 after creation
  float matrix[16];    // the caller's matrix as last given
  float up[3];         // the caller's up as last given
};

// A core with identity space, up (0, 1, 0) and empty inputs; null when the
// heap is out of memory.
CableBuilderCore* CableBuilderCore_create();
// Frees everything the core owns, then the core. Null is ignored.
void CableBuilderCore_destroy(CableBuilderCore* core);
// Takes the space matrix (null = identity) and the caller-space up vector.
void CableBuilder_set_space(CableBuilderCore* core, const float matrix[16], const float up[3]);
// Replaces the base curves by a copy of `base` mapped into builder space,
// without attributes or frames. Null or at most one point clears them.
// 0 when the copy runs out of memory (the base is then empty).
int CableBuilder_set_base(CableBuilderCore* core, const Curves* base);
// A caller-space point in builder space (M, then the divide by w).
void CableBuilder_map_point(const CableBuilderCore* core, const float in[3], float out[3]);

}  // namespace brim

namespace brim {

// Triangles of the output's tube mesh whose face attribute "material_slot"
// (int64, one per face) equals `slot` (every face for a negative slot;
// without the attribute every face counts as slot 0), fanned from each
// face's first corner, with the points they use in their order and the
// per-point normals, UVs and colours. `result` must be initialised; 0 with
// it left empty when nothing is selected, the counts pass kGeometryIndexMax
// or memory runs out.
int CableBuilder_mesh_by_slot(const Geometry* tube, int slot, Geometry* result);

}  // namespace brim

namespace brim {

inline constexpr int kCableStatsCount = 11;

// A new handle (zeroed, from the process allocator) with its core, an empty
// output, the identity matrix and up (0, 1, 0); null when memory runs out.
CableBuilder* CableBuilder_create();
// Frees the output's mesh and curves, the core, then the handle. Null is
// ignored.
void CableBuilder_release(CableBuilder* builder);
// Writes min(count, 11) statistics of the last run (timings, then counts)
// and returns how many; a count of 0 or less writes nothing and is
// returned as it is. 0 for a null builder or out.
int CableBuilder_stats(const CableBuilder* builder, double* out, int count);
// Replaces the caller's meshes: the run group first (cables lie over it),
// then the group that only obstructs, as one triangle soup mapped into
// builder space. Null meshes and meshes without faces are skipped. 0 with
// both groups emptied when a mesh cannot be added.
int CableBuilder_set_meshes(CableBuilderCore* core, const Geometry* const* run, int run_count,
                            const Geometry* const* other, int other_count);
// Appends one mesh's points (mapped) and triangle corners. 0 past
// kGeometryIndexMax points or on memory failure.
int CableBuilder_add_mesh(CableBuilderCore* core, const Geometry* mesh);

}  // namespace brim

// Hole filling: every open boundary loop of a polygon mesh gets its own
// plane and a patch there (new faces, and new points for the lattice and
// grid styles), and the patches are joined to a copy of the mesh; the
// input stays as it was.
//
// Also here, for callers that shape patches themselves: the projection of
// one loop, the patch builders (one polygon, triangles through a lattice of
// interior points, a quad grid) and the stitching of one patch into a mesh.
// The triangulation of a hole is meshops/hole_cdt.
//
// Ownership: every record below owns its arrays (engine heap) and is
// released with its own free function. A result belongs to the caller until
// FillHoles_result_free.
//
// Concurrency: the services read the input only; the patch jobs of one call
// run on the pool and write only their own records. BRIM_GFH_PROFILE is read
// once per process (one timing line per call); BRIM_HOLE_PROFILE on every
// use (lines for failed builds and successful triangulations).
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// ------------------------------------------------------------ records

struct FillHolesOptions {
  uint32_t triangulate;      // 1: rim-only patches are triangulated; 0: one polygon (and serial patching)
  double merge_distance;     // loop points this close to the last kept one are dropped; <= 0: 1e-10 x mesh scale
  double min_area;           // a loop whose projected area is smaller in magnitude stays open
  uint32_t max_loop_points;  // a loop of more points stays open
  uint32_t recompute_normals;  // 1: the output gets fresh per-point normals
  int32_t patch_style;  // < 0 or > 2: rim-only; 0 polygon; 1 lattice triangles; 2 quad grid / paired lattice
};

// Faces of the output grouped into edge-connected shells, numbered by the
// smallest input face each holds.
struct FillHolesShells {
  IntArray shell_face_offsets;        // shell count + 1, first 0
  IntArray shell_faces;               // every shelled face, ascending within a shell
  IntArray shell_patch_face_offsets;  // shell count + 1
  IntArray shell_patch_faces;         // the new faces only
};

struct FillHolesResult {
  Geometry geometry;  // the filled copy
  FillHolesShells shells;
  IntArray patch_face_offsets;  // loops found + 1: loop i added patch_faces[off[i] .. off[i+1])
  IntArray patch_faces;         // new face indices, loop by loop in loop order
  int32_t status;               // 0 all filled, 1 some open, 2 no input, 3 invalid boundary, 4 resources
  uint32_t loops_found;
  uint32_t holes_filled;
  uint32_t non_boundary_edge;  // 1: a listed edge exists but has not exactly one face
};

// One boundary loop, running against the winding of the faces around it
// and starting at its smallest edge index.
struct BoundaryLoop {
  uint32_t* points;  // point indices in walking order
  uint32_t* edges;   // the edge leaving each point
  uint64_t count;
  uint32_t min_edge;
  uint32_t first_point;
};

struct BoundaryLoopList {
  BoundaryLoop* items;
  uint64_t count;
  uint64_t capacity;
};

// A loop projected onto its best-fit plane. The arrays are owned by the
// record; HoleProjection_free releases them.
struct HoleProjection {
  int32_t* points;  // kept point indices, rim order
  double* u;
  double* v;
  uint64_t count;
  double area;  // signed projected area, not negative once projected
  float normal[3];  // unit, oriented with the rim's winding
  float centroid[3];
  float u_axis[3];
  float v_axis[3];
  uint32_t valid;
};

// The faces (and new points) that close one hole. Corner indices below the
// point count N of the mesh the patch was built on name existing points;
// N + k names points entry k.
struct HolePatch {
  VectorArray points;
  IntArray corners;     // all faces' corners, face after face
  IntArray face_sizes;  // corner count of each face
};

// One loop's outcome inside the pipeline.
struct HoleFillRecord {
  HolePatch patch;
  float normal[3];  // the loop's plane normal
  uint32_t filled;  // 1: the patch is stitched in
};

// ------------------------------------------------------------ services

// Writes the defaults: triangulate 1, merge_distance 0, min_area 1e-12,
// max_loop_points 65536, recompute_normals 0, patch_style -1.
FillHolesOptions* FillHolesOptions_init(FillHolesOptions* options);

// Fills every boundary loop of `geometry` (null options: the defaults).
// `out` is written whole; its old contents are neither read nor freed.
FillHolesResult* FillHoles_run(FillHolesResult* out, const Geometry* geometry, const FillHolesOptions* options);
// Fills the loops formed by the listed edges (indices into the input's edge
// topology); a null list behaves like FillHoles_run. A listed edge out of
// range, or one without exactly one face (non_boundary_edge 1), gives
// status 3 with an unfilled copy.
FillHolesResult* FillHoles_run_from_edges(FillHolesResult* out, const Geometry* geometry, const IntArray* edges,
                                          const FillHolesOptions* options);
// Frees everything the result owns and zeroes its status and counts; null
// is ignored.
void FillHoles_result_free(FillHolesResult* result);
void FillHolesShells_init(FillHolesShells* shells);
void FillHolesShells_free(FillHolesShells* shells);

// The largest side of the points' bounds; 1 without points or when that
// side is not positive.
double FillHoles_mesh_scale(const Geometry* geometry);

// ------------------------------------------------------------ pipeline steps

// The whole call behind both services: `edges` null means every boundary
// edge.
void FillHoles_pipeline(FillHolesResult* out, const Geometry* geometry, const IntArray* edges,
                        const FillHolesOptions* options);
// Chains the listed boundary edges into loops, ordered by smallest edge
// index (ties: first point). 1 done; 0 out of memory or inconsistent
// adjacency; -1 an invalid boundary (a point with unequal in- and outgoing
// boundary edges or more than one outgoing, as where two holes touch at a
// point, or a loop that does not close).
int FillHoles_extract_loops(const Geometry* geometry, const EdgeTopology* topology, const uint32_t* boundary_edges,
                            uint64_t boundary_count, BoundaryLoopList* loops);
void BoundaryLoopList_free(BoundaryLoopList* loops);
// Builds one loop's patch into its record (reads `output` only). 0 only
// when memory runs out; a loop that cannot be filled leaves filled 0.
int FillHoles_patch_hole(const Geometry* output, const BoundaryLoop* loop, const FillHolesOptions* options,
                         double mesh_scale, HoleFillRecord* record);
// Per-corner normals for the faces from first_face on, appended to the
// normal channel: per point the sum of the faces' Newell normals. 0 when
// memory runs out.
int FillHoles_patch_normals(Geometry* geometry, uint64_t first_face);
// Shells of the output: input faces joined through shared edges, each
// filled loop's faces joined with the faces around it. 1 done; 0 when the
// topology does not match the input or memory ran out (arrays empty).
int FillHoles_compute_shells(const EdgeTopology* topology, uint64_t input_faces, uint64_t output_faces,
                             const BoundaryLoopList* loops, const HoleFillRecord* records,
                             const IntArray* patch_face_offsets, const IntArray* patch_faces,
                             FillHolesShells* shells);

// ------------------------------------------------------------ projection

// Cleans the loop (drops points within the merge distance of the last kept
// one), fits a plane, orients it by the loop's winding and projects. 1 on
// success with `out` filled; 0 with `out` zeroed for a loop of fewer than 3
// (kept) points or more than max_loop_points, a non-finite point, a
// degenerate plane, an area below min_area or a self-crossing rim. A scale
// <= 0 is replaced by FillHoles_mesh_scale.
int HoleProjection_project(const Geometry* geometry, const uint32_t* points, uint64_t count,
                           const FillHolesOptions* options, double scale, HoleProjection* out);
void HoleProjection_free(HoleProjection* projection);

// Eigen decomposition of a symmetric 3x3 matrix by Jacobi rotations (at
// most 32): values[k] with eigenvector column k of vectors (row-major).
void Sym3_eigen_jacobi(const double m[3][3], double values[3], double vectors[3][3]);

// ------------------------------------------------------------ patches

void HolePatch_init(HolePatch* patch);
void HolePatch_free(HolePatch* patch);
// One face through the given point indices. 0 when memory runs out.
int HolePatch_add_polygon(HolePatch* patch, const int32_t* points, uint64_t count);
// Builds a patch for the loop (point indices in rim order) in a style: 0 one
// polygon, 1 lattice triangles, 2 quad grid or paired lattice (other values
// act as 1). `spacing` asks for an interior point spacing (0: none). 1 on
// success; on failure the patch is left empty.
int HolePatch_build_ex(const Geometry* geometry, const uint32_t* points, uint64_t count, int32_t style,
                       double spacing, int32_t allow_quad_grid, HolePatch* patch);
int HolePatch_build(const Geometry* geometry, const uint32_t* points, uint64_t count, int32_t style, double spacing,
                    HolePatch* patch);
// Stitches a patch built on a mesh of base_points points into `geometry`:
// points, faces, per-corner channels (point-sized ones are made per corner
// first; new corners get their face's normal, uv (0, 0, 0) and colour
// (1, 1, 1)), corner flags and named attributes. 0 when memory runs out.
int HolePatch_append(Geometry* geometry, const HolePatch* patch, uint64_t base_points);
// Builds and appends a patch for one loop, facing along `normal`; with
// per-corner normals the new corners take the normalised `normal`. 1 when
// a patch was built and appended.
int HolePatch_fill_loop(Geometry* geometry, const uint32_t* points, uint64_t count, int32_t style,
                        const float normal[3]);

// Builder steps, exposed for tests.
// The lattice patch over a valid projection (style 1 staggered, 2 square
// rows with quad pairing; allow_quad_grid tries the structured grid first).
int HolePatch_lattice(const Geometry* geometry, const HoleProjection* projection, int32_t style, double spacing,
                      int32_t allow_quad_grid, HolePatch* patch);
// The four-sided quad grid over an even rim of 4 to 2048 points; 0 when it
// does not apply or a cell would fold.
int HolePatch_quad_grid(const Geometry* geometry, const HoleProjection* projection, HolePatch* patch);
// Writes triangles (vertex numbers into `vertex_points`) as faces; with
// `pair_quads`, pairs of triangles that make a good quad first become
// quads. u, v are the vertices' plane coordinates. 0 when memory runs out.
int HolePatch_emit(const IntArray* triangles, const int32_t* vertex_points, const double* u, const double* v,
                   int32_t pair_quads, HolePatch* patch);
// Raises a spacing hint to the size of the mesh's faces along the rim.
double HolePatch_rim_face_size(const Geometry* geometry, const HoleProjection* projection, double hint);

}  // namespace brim

// The isotropic remesher's working mesh and the functions of its stages.
// Only src/remesh/isotropic/*.cpp and its tests include this.
//
// Half-edge convention: face f owns corners 3f, 3f+1, 3f+2; half-edge h runs
// from corner_vertex[h] to corner_vertex[next(h)]; opposite[h] is the
// half-edge running the other way, or -1 on the boundary. A dead face has
// corner_vertex[3f] = -1, a dead vertex flag bit 0.
#pragma once

#include <cstdint>
#include <cstring>

#include "remesh/isotropic/isotropic.h"
#include "runtime/arrays/arrays.h"

namespace brim {

inline constexpr uint32_t kRemeshNone = 0xFFFFFFFFu;
// Every walk around a vertex gives up after this many steps.
inline constexpr uint32_t kRemeshWalkLimit = 1u << 24;
inline constexpr uint64_t kRemeshMaxVertices = 4294967287ull;
inline constexpr uint64_t kRemeshMaxFaces = 1431655762ull;

inline constexpr uint8_t kRemeshVertexDead = 0x01;
inline constexpr uint8_t kRemeshVertexFeature = 0x02;
inline constexpr uint8_t kRemeshVertexCorner = 0x04;
inline constexpr uint8_t kRemeshVertexBoundary = 0x08;

inline uint32_t Remesh_next(uint32_t h) { return h % 3 == 2 ? h - 2 : h + 1; }
inline uint32_t Remesh_prev(uint32_t h) { return h % 3 == 0 ? h + 2 : h - 1; }

// The arrays that grow with the slots and that compaction renumbers: the
// live set sits at the head of RemeshMesh, a spare set beside it.
struct RemeshStorage {
  uint32_t vertex_count;  // slots in use, dead ones included
  uint32_t face_count;
  uint32_t vertex_capacity;
  uint32_t face_capacity;
  // per vertex slot
  Vec3* positions;
  Vec3* normals;
  float* sizing;
  uint32_t* vertex_halfedge;  // boundary vertices: the outgoing boundary half-edge
  int32_t* chain_hint;
  int32_t* source_face;
  int32_t* partition;
  uint16_t* valence;
  uint8_t* target_valence;
  uint8_t* vertex_flags;
  uint32_t* vertex_stamp;
  int32_t* partition_shifted;
  // per face slot, three each
  uint32_t* corner_vertex;
  int32_t* opposite;
  int32_t* halfedge_chain;  // chain id, 0 before tracing, -1 off any feature
};

struct RemeshChains {
  Vec3* point_positions;
  int32_t* point_chain;
  uint32_t* point_vertex;
  uint32_t* chain_first_point;
  uint32_t* chain_last_point;
  uint8_t* chain_closed;
  uint32_t* chain_start_vertex;
  uint32_t* chain_end_vertex;
  uint8_t* chain_on_boundary;
  uint32_t chain_count;
  uint32_t point_count;
  uint32_t point_capacity;
  uint32_t chain_capacity;
};

// The surface as it stood after the build: what vertices are projected back
// onto. Never changes afterwards.
struct RemeshSource {
  Vec3* positions;
  uint32_t* corner_vertex;
  int32_t* opposite;
  uint32_t* vertex_halfedge;
  Vec3* face_normals;
  uint32_t face_count;
  uint32_t vertex_count;
};

struct RemeshLfsCell {
  uint64_t key;
  uint32_t point;
};

// Pass statistics words (kinds split 0, collapse 1, flip 2, shorten 3).
inline constexpr uint32_t kRemeshStatOps = 0;
inline constexpr uint32_t kRemeshStatDeferred = 4;
inline constexpr uint32_t kRemeshStatSerial = 8;
inline constexpr uint32_t kRemeshStatCalls = 12;
inline constexpr uint32_t kRemeshStatMs = 16;         // doubles
inline constexpr uint32_t kRemeshStatPhaseMs = 20;    // four doubles per kind
inline constexpr uint32_t kRemeshStatGathered = 36;
inline constexpr uint32_t kRemeshStatWords = 63;

inline double Remesh_stat_double(const uint64_t* stats, uint32_t word) {
  double d;
  std::memcpy(&d, &stats[word], sizeof d);
  return d;
}
inline void Remesh_stat_add_double(uint64_t* stats, uint32_t word, double value) {
  const double d = Remesh_stat_double(stats, word) + value;
  std::memcpy(&stats[word], &d, sizeof d);
}

// The working mesh. The driver zero-initialises it and Remesh_release frees
// every array it holds.
struct RemeshMesh : RemeshStorage {
  RemeshChains chains;
  RemeshSource source;
  float short_ratio_sq;
  float long_ratio_sq;
  float smoothing_weight;
  float adaptivity;
  float h0;
  float size_scale;
  float split_ratio_sq;
  uint32_t lock_boundary;
  uint32_t face_limit;
  uint32_t live_face_count;
  uint32_t parallel;
  uint32_t partition_slots;
  float cell_size;
  float origin_x, origin_y, origin_z;
  Vec3* relocated_positions;
  uint32_t relocated_capacity;
  uint8_t* fold_flags;
  uint64_t stats[kRemeshStatWords];
  uint32_t pass_counter;
  uint32_t use_shifted_partition;
  uint32_t check_walk;
  uint32_t sharp_boundary;
  uint32_t* feature_edges;
  uint32_t feature_edge_count;
  uint8_t* halfedge_mark;
  uint8_t* vertex_mark;
  Vec3* lfs_points;
  float* lfs_sizes;
  RemeshLfsCell* lfs_cells;
  uint32_t lfs_count;
  float lfs_cell_size;
  float lfs_gradation;
  uint64_t* lfs_occupancy;
  int32_t lfs_nx, lfs_ny, lfs_nz;
  // The compaction writes here and then swaps it with the live set.
  RemeshStorage spare;
};

// Zeroes every field; pass_counter starts at 2.
void Remesh_mesh_init(RemeshMesh& mesh);
// Frees every array of the record, both storage sets included, and zeroes it.
void Remesh_release(RemeshMesh& mesh);

// A growable one-ring.
struct RemeshStar {
  uint32_t count;       // neighbours
  uint32_t face_count;
  uint32_t capacity;
  int32_t open;         // 1 on the boundary
  int32_t* neighbours;
  uint32_t* halfedges;  // the half-edge leading to each neighbour
  uint32_t* faces;      // one half-edge per face around the vertex
};
void RemeshStar_init(RemeshStar& star);
void RemeshStar_free(RemeshStar& star);
// Doubles the three arrays (64 at first) when count or face_count has
// reached the capacity; false when that fails.
bool RemeshStar_reserve(RemeshStar& star);

// Per-vertex corner tables, alive during the build only.
struct RemeshCornerTables {
  uint32_t* corner_offsets;  // vertex slots + 1
  int32_t* corner_cursor;    // vertex slots + 1
  uint32_t* corner_list;     // 3 per face: each vertex's corners, ascending
  uint32_t* corner_next;     // beside each listed corner: where its half-edge leads
  int32_t* corner_fan;       // per corner
  uint32_t* fan_count;       // per vertex
  uint32_t* fan_offset;      // per vertex
  uint32_t vertex_slots;     // what the per-vertex tables were sized for
  uint32_t corner_slots;
};
void Remesh_free_corner_tables(RemeshCornerTables& tables);

// ------------------------------------------------------------ working mesh

// Loads point v into vertex slot v for v in [lo, hi).
void Remesh_load_vertices(RemeshMesh& mesh, const VectorArray& points, uint64_t lo, uint64_t hi);
// Fills the tables for the current faces and pairs opposite half-edges.
// Returns the half-edges whose edge is used twice in the same direction
// (counted from the lower end only), or kRemeshNone when the tables cannot
// be allocated.
uint32_t Remesh_build_corner_tables(RemeshMesh& mesh, RemeshCornerTables& tables);
// One vertex per fan of faces around every vertex; false when memory runs out.
bool Remesh_split_fans(RemeshMesh& mesh, RemeshCornerTables& tables);
// The one-ring of v: neighbour count, 0 for a vertex without half-edge, -1
// when growth fails or the walk runs too long.
int Remesh_vertex_star(const RemeshMesh& mesh, uint32_t v, RemeshStar& star);
// Unit normals of the source faces in [lo, hi).
void Remesh_source_face_normals(RemeshMesh& mesh, uint64_t lo, uint64_t hi);
// Loop bodies over vertex slots [lo, hi).
void Remesh_update_vertex_normals(RemeshMesh& mesh, uint64_t lo, uint64_t hi);
void Remesh_update_target_valence(RemeshMesh& mesh, uint64_t lo, uint64_t hi);
void Remesh_assign_partitions(RemeshMesh& mesh, uint64_t lo, uint64_t hi);

// ------------------------------------------------------------ storage

bool Remesh_reserve_vertices(RemeshStorage& arrays, uint64_t n);
bool Remesh_reserve_faces(RemeshStorage& arrays, uint64_t n);
// Renumbers live vertices and faces densely through the spare set; false
// with the mesh unchanged when memory runs out.
bool Remesh_compact(RemeshMesh& mesh);
// The live faces and vertices as a triangle mesh with sharp flags on
// feature edges (boundary ones only with sharp_boundary) and, unless
// geometry_only, vertex normals. Empty when memory runs out. `out` must be
// an initialised mesh; whatever it held is released first.
Geometry& Remesh_to_geometry(Geometry& out, const RemeshMesh& mesh, bool geometry_only);

// ------------------------------------------------------------ validator

// Prints the first eight problems and the count to standard error under
// the label; true when there are none.
bool Remesh_validate(const RemeshMesh& mesh, const char* label);

// ------------------------------------------------------------ later stages
//
// Entry points of the stages that arrive later. Until then they succeed
// and leave the mesh as it is; the notes at each say what they stand for.

// Boundary vertices at equal positions joined through the vertex map;
// returns how many were joined.
uint32_t Remesh_weld_boundary_vertices(RemeshMesh& mesh, RemeshCornerTables& tables, uint32_t* vertex_map);
// Faces turned so that shared edges run in opposite directions.
bool Remesh_repair_orientation(RemeshMesh& mesh, RemeshCornerTables& tables);
// Boundary edges that pass through a boundary vertex split there; returns
// the stitches made, -1 when memory runs out.
int64_t Remesh_stitch_t_junctions(RemeshMesh& mesh, RemeshCornerTables& tables, float tolerance);
// The input's sharp corner flags as a set of edge keys through the map.
struct RemeshSharpEdges {
  uint64_t* keys;
  uint64_t count;
};
bool Remesh_collect_sharp_edges(RemeshSharpEdges& set, const Geometry& input, const IntArray& triangles,
                                const uint32_t* vertex_map);
void Remesh_free_sharp_edges(RemeshSharpEdges& set);
// Feature half-edges (dihedral angle under cos_threshold when by_angle,
// plus the sharp set), the vertex classes and the feature-edge list. Until
// features arrive only the boundary class is set and no edge is a feature.
bool Remesh_mark_features(RemeshMesh& mesh, float cos_threshold, bool by_angle, const RemeshSharpEdges& sharp);
bool Remesh_trace_chains(RemeshMesh& mesh);
uint32_t Remesh_prune_chains(RemeshMesh& mesh, float h0, uint8_t* remove);
// Chains dropped for squeezed points; -1 on failure.
int64_t Remesh_find_squeezed_points(RemeshMesh& mesh, float h0, uint8_t* remove);
bool Remesh_rebuild_chains(RemeshMesh& mesh, const uint8_t* remove);
// The local-feature-size bound on the sizing, from h0 or from each
// vertex's current size.
bool Remesh_apply_lfs(RemeshMesh& mesh, bool from_h0);
// Relocation towards the neighbours' centroid with the weight, projected
// onto the source; false on failure.
bool Remesh_relax(RemeshMesh& mesh, float weight, bool project, float jitter);
// Flips that undo folds; returns the flips applied, -1 on failure.
int64_t Remesh_repair_folds(RemeshMesh& mesh);
void Remesh_rescale_sizing(RemeshMesh& mesh, double budget);
bool Remesh_adapt_sizing(RemeshMesh& mesh, double budget);
// One pass of edge operations of the kind (0 split, 1 collapse, 2 flip, 3
// shorten) near vertices stamped since `since`: the operations applied, -1
// when memory runs out.
int64_t Remesh_run_pass(RemeshMesh& mesh, uint32_t kind, uint32_t since);
// The partition slot of a point's cell, the grid shifted by `shift` cells.
int32_t Remesh_partition_of_point(const RemeshMesh& mesh, Vec3 p, float shift);

// ------------------------------------------------------------ driver

// What the driver decided, for tests.
struct RemeshBuildReport {
  uint32_t partition_slots;
  float cell_size;
  uint32_t parallel;
  double area;
  double expected_faces;
  float h0;
  uint32_t cycles;
};
// Remesh_isotropic_core that also fills `report` (may be null); the
// report is filled as far as the run got.
Geometry Remesh_isotropic_run(const Geometry& input, const RemeshOptions* options, RemeshBuildReport* report);
// The build stage and the output alone, without weld, cycles or transfers:
// the working mesh's own round trip.
Geometry Remesh_build_and_output(const Geometry& input, const RemeshOptions* options);

}  // namespace brim

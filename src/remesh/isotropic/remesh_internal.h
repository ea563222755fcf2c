// The isotropic remesher's working mesh and the functions of its stages.
// Only src/remesh/isotropic/*.cpp and its tests include this.
//
// Half-edge convention: face f owns corners 3f, 3f+1, 3f+2; half-edge h runs
// from corner_vertex[h] to corner_vertex[next(h)]; opposite[h] is the
// half-edge running the other way, or -1 on the boundary. A dead face has
// corner_vertex[3f] = -1, a dead vertex flag bit 0.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "remesh/isotropic/isotropic.h"
#include "runtime/arrays/arrays.h"
#include "runtime/heap/heap.h"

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

// Resizes p to n elements (kept up to the old size); false, with p as it
// was, when memory runs out.
template <class T>
bool Remesh_grow(T*& p, uint64_t n) {
  void* q = Heap_realloc(p, n * sizeof(T));
  if (!q) return false;
  p = static_cast<T*>(q);
  return true;
}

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

// Whether c and d are already joined by an edge: a walk round c's fan that
// meets d as a neighbouring corner (so a flip onto c-d would double it).
inline bool Remesh_joined(const RemeshMesh& m, uint32_t c, uint32_t d) {
  const uint32_t start = m.vertex_halfedge[c];
  uint32_t g = start;
  for (uint32_t steps = 0; g != kRemeshNone && steps < kRemeshWalkLimit; ++steps) {
    if (m.corner_vertex[Remesh_next(g)] == d || m.corner_vertex[Remesh_prev(g)] == d) return true;
    const int32_t on = m.opposite[Remesh_prev(g)];
    if (on < 0) break;
    g = static_cast<uint32_t>(on);
    if (g == start) break;
  }
  return false;
}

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

// ------------------------------------------------------------ small vector maths

namespace rv {
inline Vec3 Sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 Add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 Scale(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float Len2(Vec3 a) { return Dot(a, a); }
inline bool Finite(Vec3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }
}  // namespace rv

// ------------------------------------------------------------ input repair

// A sort record: ordered by key only, the value rides along.
struct RemeshKeyed {
  uint64_t key;
  uint32_t value;
  uint32_t pad;
};
// Stable ascending sort by the low key_bits of the keys; false when its
// scratch cannot be had.
bool Remesh_radix_sort(RemeshKeyed* records, uint32_t count, uint32_t key_bits);
// Boundary vertices at bit-identical positions (-0.0 as +0.0) joined
// through the map, the faces rewritten: 1 when any was joined, 0 when
// nothing changed, -1 on failure (no face left included).
int Remesh_weld_boundary_vertices(RemeshMesh& mesh, const VectorArray& points, uint32_t* vertex_map);
// Each connected region turned to agree with its lowest-numbered face;
// false when the work arrays cannot be had.
bool Remesh_repair_orientation(RemeshMesh& mesh);
struct RemeshInsertion {
  uint32_t halfedge;
  uint32_t vertex;
  float t;
};
int Remesh_compare_insertions(const RemeshInsertion& a, const RemeshInsertion& b);
// Boundary vertices lying on another boundary edge stitched into it, one
// edge per face per call: the faces added, 0 for nothing, -1 on failure.
int32_t Remesh_stitch_t_junctions(RemeshMesh& mesh, float tolerance);

// ------------------------------------------------------------ features and chains

// The input's sharp edges as vertex-pair keys (open addressing).
struct RemeshSharpSet {
  uint64_t* slots;
  uint32_t mask;
};
void Remesh_free_sharp_set(RemeshSharpSet& set);
bool Remesh_sharp_set_has(const RemeshSharpSet& set, uint64_t key);
bool Remesh_collect_sharp_edges(const Geometry& input, const uint32_t* vertex_map, RemeshSharpSet& set);
// Unit normal (or zero) and a well-shaped byte per face in [lo, hi).
void Remesh_feature_face_normals(const RemeshMesh& mesh, Vec3* normals, uint8_t* well, uint64_t lo, uint64_t hi);
void Remesh_mark_feature_halfedges(RemeshMesh& mesh, const Vec3* normals, const uint8_t* well, float cos_threshold,
                                   bool by_angle, const RemeshSharpSet* sharp, uint64_t lo, uint64_t hi);
void Remesh_classify_vertex(RemeshMesh& mesh, const RemeshOptions& options, uint32_t v);
bool Remesh_collect_feature_edges(RemeshMesh& mesh);
bool RemeshChains_add_point(RemeshChains& chains, const RemeshMesh& mesh, uint32_t vertex, int32_t chain);
bool Remesh_trace_chain(RemeshMesh& mesh, RemeshStar& scratch, uint32_t start, uint32_t halfedge, uint32_t next);
bool Remesh_trace_chains(RemeshMesh& mesh);
void Remesh_free_chains(RemeshChains& chains);
// Chains marked in `marks` for removal; kRemeshNone when the union-find
// arrays cannot be had.
uint32_t Remesh_prune_chains(RemeshMesh& mesh, float h, uint8_t* marks);
bool Remesh_rebuild_chains(RemeshMesh& mesh, const RemeshOptions& options, const uint8_t* marks);

// ------------------------------------------------------------ local feature size

bool Remesh_find_squeezed_points(RemeshMesh& mesh, float h, uint8_t* chain_marks, uint32_t* dropped);
bool Remesh_chains_reach(const RemeshMesh& mesh, uint32_t v, Vec3 p, float radius, int32_t chain, uint32_t* face_stamps,
                         uint32_t stamp);
Vec3 Remesh_closest_point_on_triangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c, uint32_t* region);
bool Remesh_build_lfs_cells(RemeshMesh& mesh, uint32_t count, float h);
void Remesh_free_lfs(RemeshMesh& mesh);
float Remesh_sizing_at(const RemeshMesh& mesh, Vec3 p, float upper);
void Remesh_apply_lfs(RemeshMesh& mesh, bool from_h0);

// ------------------------------------------------------------ edge operations

inline constexpr uint32_t kRemeshRingMax = 48;
struct RemeshRing {
  uint32_t ring_count;
  uint32_t halfedge_count;
  uint32_t on_boundary;
  uint32_t ring_vertex[kRemeshRingMax];
  uint32_t ring_halfedge[kRemeshRingMax];
  uint32_t out_halfedge[kRemeshRingMax];
};
struct RemeshSlotRange {
  uint32_t next_vertex;
  uint32_t vertex_end;
  uint32_t next_face;
  uint32_t face_end;
};
int Remesh_vertex_ring(const RemeshMesh& mesh, uint32_t v, RemeshRing& ring);
bool Remesh_in_partition(const RemeshMesh& mesh, uint32_t v, int32_t partition);
int32_t Remesh_partition_of_point(const RemeshMesh& mesh, Vec3 p, float offset);
float Remesh_triangle_quality(Vec3 a, Vec3 b, Vec3 c, Vec3 n);
int Remesh_flip_gain(const RemeshMesh& mesh, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
Vec3 Remesh_chain_closest_point(const RemeshChains& chains, uint32_t chain, Vec3 q, int32_t& hint);
// 1 changed, 0 refused, 2 touches another partition (or no free slot).
int Remesh_split_edge(RemeshMesh& mesh, uint32_t h, int32_t partition, RemeshSlotRange& slots);
int Remesh_collapse_edge(RemeshMesh& mesh, uint32_t h, int32_t partition);
int Remesh_collapse_vertex(RemeshMesh& mesh, uint32_t v_from, uint32_t v_to, uint32_t h_from_to, uint32_t h_to_from,
                           int32_t partition);
bool Remesh_collapse_face_ok(Vec3 old_p, Vec3 new_p, Vec3 n, Vec3 p, Vec3 reference);
int Remesh_flip_edge(RemeshMesh& mesh, uint32_t h, int32_t partition, bool shorten);

// ------------------------------------------------------------ passes

enum RemeshOp : uint32_t { kRemeshSplit = 0, kRemeshCollapse = 1, kRemeshFlip = 2, kRemeshShorten = 3 };
struct RemeshCandidate {
  uint32_t halfedge;
  float key;
};
inline constexpr uint32_t kRemeshStatCandidates = 40;  // pointer, capacity in bytes
inline constexpr uint32_t kRemeshStatPartScratch = 42;
inline constexpr uint32_t kRemeshStatMarks = 44;
// One pass of the kind near vertices stamped since since_stamp (0: every
// edge): the operations applied, or -1 when memory runs out.
int64_t Remesh_run_pass(RemeshMesh& mesh, uint32_t op, uint32_t since_stamp);
// The candidates in the candidate buffer; false when memory runs out.
bool Remesh_gather_candidates(RemeshMesh& mesh, uint32_t op, uint32_t since_stamp, RemeshCandidate** items,
                              uint32_t* count);
void Remesh_sort_candidates(RemeshCandidate* items, uint32_t count);
int Remesh_compare_candidates(const RemeshCandidate& a, const RemeshCandidate& b);
uint32_t Remesh_apply_partitioned(RemeshMesh& mesh, uint32_t op, RemeshCandidate* items, uint32_t count, uint8_t* marks,
                                  bool* ok);
uint32_t Remesh_apply_serial(RemeshMesh& mesh, uint32_t op, RemeshCandidate* items, uint32_t count, bool sort_first,
                             bool* ok);
void Remesh_reserve_dead_slots(RemeshMesh& mesh, uint32_t vertex_begin, uint32_t vertex_end, uint32_t face_begin,
                               uint32_t face_end);
void* Remesh_grow_buffer(void** buffer, uint64_t* capacity, uint64_t bytes);
// Frees the three pass buffers kept in the statistics words.
void Remesh_free_pass_buffers(RemeshMesh& mesh);

// ------------------------------------------------------------ relocation and folds

bool Remesh_relax(RemeshMesh& mesh, float weight, int32_t project, float jitter);
void Remesh_fan_normal(RemeshMesh& mesh, uint32_t v);
Vec3 Remesh_project_to_source(const RemeshSource& source, Vec3 q, Vec3 normal, bool filtered, int32_t& hint_face,
                              int& found);
void Remesh_fold_check_vertex(RemeshMesh& mesh, uint32_t v);
// Flips applied, or -1 when its marks cannot be had.
int64_t Remesh_repair_folds(RemeshMesh& mesh);
bool Remesh_edge_is_folded(const RemeshMesh& mesh, uint32_t h, float* cosine);
int Remesh_unfold_edge(RemeshMesh& mesh, uint32_t h);
void Remesh_walk_check(RemeshMesh& mesh);

// ------------------------------------------------------------ adaptive sizing

bool Remesh_adapt_sizing(RemeshMesh& mesh, double budget);
void Remesh_rescale_sizing(RemeshMesh& mesh, double budget);
double Remesh_estimate_face_count(const RemeshMesh& mesh);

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
// The build stage alone into `out` (released first): the working mesh as
// the cycles would start on it. False when the build fails.
bool Remesh_build_working_mesh(const Geometry& input, const RemeshOptions* options, RemeshMesh& out);
// The build stage and the output alone, without weld, cycles or transfers:
// the working mesh's own round trip.
Geometry Remesh_build_and_output(const Geometry& input, const RemeshOptions* options);

}  // namespace brim

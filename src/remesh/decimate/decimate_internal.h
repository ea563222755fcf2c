// The decimation stages' shared working record and the helpers every stage
// uses: the chunk rule, the profile record, the triangle shape measure.
// Only src/remesh/decimate/*.cpp, its tests and its benchmark include this.
#pragma once

#include <cstdint>

#include "remesh/decimate/decimate.h"
#include "runtime/parallel/parallel.h"

namespace brim {

// ------------------------------------------------------------ chunk rule
//
// Every pass of the decimation cuts its n items into chunks by n alone:
// 1024 items below 262,144, 16,384 above 4,194,559, n / 256 in between.

inline constexpr uint64_t kDecimateSmallChunk = 1024;
inline constexpr uint64_t kDecimateLargeChunk = 16384;
inline constexpr uint64_t kDecimateSmallBelow = 262144;
inline constexpr uint64_t kDecimateLargeAbove = 4194559;
// Fewer chunks than this run on the calling thread.
inline constexpr uint64_t kDecimateParallelChunks = 4;

inline uint64_t Decimate_chunk_size(uint64_t n) {
  if (n < kDecimateSmallBelow) return kDecimateSmallChunk;
  if (n > kDecimateLargeAbove) return kDecimateLargeChunk;
  return n / 256;
}
inline uint64_t Decimate_chunk_count(uint64_t n) { return Parallel_chunk_count(n, Decimate_chunk_size(n)); }

// body(c, lo, hi) for every chunk c of the n items. Inline, in chunk order,
// below four chunks; the serial switch makes the pool run inline too.
template <class Body>
void Decimate_parallel_chunks(uint64_t n, Body&& body) {
  if (n == 0) return;
  const uint64_t size = Decimate_chunk_size(n);
  const uint64_t chunks = Parallel_chunk_count(n, size);
  if (chunks < kDecimateParallelChunks) {
    for (uint64_t c = 0; c < chunks; ++c) {
      const uint64_t lo = c * size;
      body(c, lo, n - lo < size ? n : lo + size);
    }
    return;
  }
  Parallel_for_chunks(0, n, size, body);
}

// The same with a fourth argument saying whether every chunk runs on the
// calling thread, decided once per pass: shared counters and tables may
// then be updated with plain loads and stores instead of atomic ones.
template <class Body>
void Decimate_parallel_chunks_alone(uint64_t n, Body&& body) {
  if (n == 0) return;
  const uint64_t size = Decimate_chunk_size(n);
  const uint64_t chunks = Parallel_chunk_count(n, size);
  if (chunks < kDecimateParallelChunks || Parallel_is_serial()) {
    for (uint64_t c = 0; c < chunks; ++c) {
      const uint64_t lo = c * size;
      body(c, lo, n - lo < size ? n : lo + size, true);
    }
    return;
  }
  Parallel_for_chunks(0, n, size, [&](uint64_t c, uint64_t lo, uint64_t hi) { body(c, lo, hi, false); });
}

// Lock-free union-find over indices: the larger root goes under the
// smaller by compare-and-swap, lookups halve their paths, so every set ends
// up represented by its smallest index whatever the interleaving.
inline uint32_t Decimate_find_root(uint32_t* parent, uint32_t x) {
  for (;;) {
    uint32_t p = __atomic_load_n(parent + x, __ATOMIC_RELAXED);
    if (p == x) return x;
    const uint32_t gp = __atomic_load_n(parent + p, __ATOMIC_RELAXED);
    if (gp != p) __atomic_compare_exchange_n(parent + x, &p, gp, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    x = gp;
  }
}
inline void Decimate_unite_roots(uint32_t* parent, uint32_t a, uint32_t b) {
  for (;;) {
    uint32_t ra = Decimate_find_root(parent, a), rb = Decimate_find_root(parent, b);
    if (ra == rb) return;
    if (ra < rb) {
      const uint32_t t = ra;
      ra = rb;
      rb = t;
    }
    uint32_t expected = ra;
    if (__atomic_compare_exchange_n(parent + ra, &expected, rb, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) return;
  }
}

// Smallest power of two of at least 16 slots that is not below need.
inline uint64_t Decimate_table_slots(uint64_t need) {
  uint64_t s = 16;
  while (s < need) s <<= 1;
  return s;
}

// ------------------------------------------------------------ records

struct DecimateState;

inline constexpr uint32_t kDecimateNone = 0xFFFFFFFFu;
// An edge slot's second corner when three or more corners share the edge.
inline constexpr uint32_t kDecimateManyCorners = 0xFFFFFFFEu;
// Corner ids are 3 x triangle + slot in 32 bits with the two values above
// kept free, so no triangulation may hold more triangles than this.
inline constexpr uint64_t kDecimateMaxTriangles = 1431655764;

// Vertex flag bits.
inline constexpr uint8_t kDecimateValid = 0x01;
inline constexpr uint8_t kDecimateLocked = 0x02;
inline constexpr uint8_t kDecimateTight = 0x04;
inline constexpr uint8_t kDecimateSharp = 0x08;
inline constexpr uint8_t kDecimateThin = 0x10;
inline constexpr uint8_t kDecimatePrimitiveBorder = 0x20;
// Triangle edge flag bits: sharp in the input, marked feature.
inline constexpr uint8_t kDecimateEdgeSharp = 0x01;
inline constexpr uint8_t kDecimateEdgeFeature = 0x02;

struct DecimateVertex {
  double position[3];
  uint32_t corner_head;  // first corner of the vertex's chain, kDecimateNone when none
  uint8_t boundary_count;  // one-face edges at the vertex, saturating at 3
  uint8_t marked_count;    // sharp or feature edges at the vertex, saturating at 3
  uint8_t seam;
  uint8_t flags;
};

struct DecimateTriangle {
  uint32_t v[3];
  uint32_t corner[3];         // 3 x triangle + slot
  uint32_t source_corner[3];  // positions in the input's corner list
  uint32_t source_face;       // kDecimateNone when none
  float area_vector[3];       // (second - first) x (third - first)
  float quality_floor;
  uint32_t region;
  uint8_t edge_flags[3];  // edge k runs from slot k to slot k + 1 mod 3
  uint8_t alive;
};

// A corner's texture coordinate under a union-find of corners that share it.
struct DecimateWedge {
  uint32_t parent;
  float u, v, w;
};

struct DecimateQuadric {
  double q[10];  // aa ab ac ad bb bc bd cc cd dd
  double weight;
};

struct CollapseCandidate {
  double cost;
  uint32_t a;
  uint32_t b;
};

// A collapse refused for a pair, valid while both vertex versions hold.
struct RejectedPair {
  uint64_t key;
  int32_t version_small;
  int32_t version_large;
};

// A fitted surface: cylinder (1), sphere (2), cone (3) or ellipsoid (4).
struct DecimatePrimitive {
  double origin[3];
  double axis[3];
  double radius;
  double extent;
  double axial_scale;
  double slope;
  double orientation;  // +1 when face normals point away from the centre or axis
  double ellipsoid[8];  // xx xy xz 0 yy yz 0 zz
  int32_t kind;
};
inline constexpr int32_t kPrimitiveCylinder = 1;
inline constexpr int32_t kPrimitiveSphere = 2;
inline constexpr int32_t kPrimitiveCone = 3;
inline constexpr int32_t kPrimitiveEllipsoid = 4;

// Most fan triangles an evaluation names and caches; more are walked again.
inline constexpr uint32_t kEvalFanMax = 64;
// Most corner-attribute wedges of the two vertices outside the edge's pairs.
inline constexpr uint32_t kEvalOtherWedges = 32;

struct EvalFanEntry {
  uint32_t corner;
  uint32_t cache_slot;
};

// A fan triangle as it was before the move, and its uv part once needed.
struct EvalFanCache {
  double p[3][3];
  double uv_area;
  uint32_t wedge[3];
  float uv[3][2];
};

struct EvalCollisionItem {
  double p[3];
  int32_t witness;
  int32_t accepted;
};

// Per-thread evaluation scratch; the working record holds the calling
// thread's copy inline (serial_form 1: wedge paths may be compressed and
// the shared visit stamps used).
struct EvalScratch {
  uint32_t serial_form;
  uint64_t cache_geometry;  // bit k: cache slot k holds its positions
  uint64_t cache_uv;        // bit k: cache slot k holds its uv part
  uint32_t fan_count;   // may exceed kEvalFanMax; only that many are listed
  EvalFanEntry fan[kEvalFanMax];
  EvalFanCache cache[kEvalFanMax];
  int32_t faces_removed;
  int32_t collision;
  int32_t blocked;
  int32_t abort;
  uint32_t searched;
  double searched_box[6];
  EvalCollisionItem items[6];
  uint32_t item_count;  // 7: more than six positions were tested
  uint32_t item_survivor;
  struct CollisionPairEntry* pair_cache;  // or null; 8192 entries
  uint32_t pair_cache_epoch;
  uint32_t* stack;  // or null: the hierarchy's shared stack
};

// Whether a fan triangle, unmoved, already crossed a mesh triangle; valid
// while both modification stamps hold.
struct CollisionPairEntry {
  uint64_t key;  // source << 32 | mesh triangle
  uint32_t stamp_source, stamp_mesh;
  int32_t result;
};
inline constexpr uint32_t kCollisionPairSlots = 8192;

// An accepted collapse: where the merged vertex goes and the corner
// attribute values it writes.
struct CollapsePlan {
  double position[3];
  float t;
  uint32_t first, second;
  uint32_t survivor, removed;
  uint32_t faces_removed;
  uint32_t pair_first[2], pair_second[2];
  float pair_value[2][3];
  uint32_t pair_count, other_count;
  uint32_t other_wedge[kEvalOtherWedges];
  float other_value[kEvalOtherWedges][3];
};

// The edge's triangles as the link test found them.
struct EdgeLink {
  uint32_t triangle[2];
  uint32_t triangle_count;
  uint32_t common_count;
  uint32_t boundary;
  uint8_t flags;
};

// ------------------------------------------------------------ edge lists

struct EdgeRecord {
  uint64_t key;  // smaller << 32 | larger; all ones marks a dead edge
  uint32_t face[2];
  uint32_t slot[2];
  uint32_t face_count;
  uint8_t flags;
};
static_assert(sizeof(EdgeRecord) == 32, "edge records are 32 bytes");

struct EdgeLists {
  DecimateState* state;
  double* face_normals;       // caller's, 3 per triangle slot; extended mode only
  uint32_t* vertex_offsets;   // vertex_count + 1
  uint32_t* vertex_corners;   // live corners bucketed by vertex, ascending
  uint32_t* edge_offsets;     // vertex_count + 1: first edge of each smaller end
  EdgeRecord* edges;          // key order
  EdgeRecord* edges_by_corner;  // owner-corner order, one spare entry
  uint64_t corner_count;
  uint64_t edge_count;
  int32_t mode;
};

// The hierarchy over live triangles that guards thin parts. Binary nodes:
// six float bounds, then a leaf's first primitive slot with the top bit set
// and its count, or an inner node's two children.
struct ThinBvhNode {
  float bounds[6];
  int32_t first;
  uint32_t second;
};
static_assert(sizeof(ThinBvhNode) == 32, "binary nodes are 32 bytes");

struct ThinBvhWideNode {
  float min_x[8], min_y[8], min_z[8], max_x[8], max_y[8], max_z[8];
  uint32_t child[8];
  uint8_t child_count;
  uint8_t pad[31];
};
static_assert(sizeof(ThinBvhWideNode) == 256, "wide nodes are 256 bytes");

struct ThinBvh {
  ThinBvhNode* nodes;
  int32_t* parents;            // per node, -1 for the root
  uint32_t* leaf_of_triangle;  // per triangle slot
  uint32_t* stack;             // per node
  float* boxes;                // six per primitive slot
  uint32_t* slot_of_triangle;  // per triangle slot, kDecimateNone when not live at build
  ThinBvhWideNode* wide_nodes;
  uint32_t* wide_slot;  // per binary node: wide node x 8 + lane, kDecimateNone when in none
  uint32_t wide_count;
  uint32_t node_count;
  uint32_t stack_bound;
  IntArray order;  // triangle slot of each primitive slot
};

// Change tracking: grid cells, hashed into buckets, carry the value of a
// running counter of changes when last touched, so that a verdict that depends on a region of space can tell
// whether anything inside it changed since.
struct ChangeGrid {
  uint32_t* fine_stamp;    // per bucket: fine cells and small marks' coarse cells
  int32_t* fine_pending;
  uint32_t* coarse_stamp;  // per bucket: marks too large for fine cells
  int32_t* coarse_pending;
  uint64_t mask;       // bucket count - 1
  double inverse_cell;  // reciprocal of the fine cell; coarse cells span 8 of them
  double epsilon;       // margin around every mapped box
  uint32_t count;          // changes so far
  uint32_t global_change;  // verdicts stored before this count are void
  int32_t global_pending;
};

// An inclusive cell range at one level (coarse 0: fine cells).
struct CellBox {
  int32_t x0, y0, z0, x1, y1, z1;
  int32_t coarse;
};

// A remembered self-intersection refusal of a vertex pair: valid while
// both versions hold and either its searched cells are unchanged or its
// witness triangles are untouched.
struct CollisionVerdict {
  uint64_t key;
  int32_t version_a, version_b;
  uint32_t grid_count;
  uint32_t faces_removed;
  union {
    CellBox box;
    uint32_t witness[6];
  };
  uint32_t witness_count;  // 0: box holds the searched cells
};

// The one working record of a simplification: zeroed by the driver, handed
// to every stage, released by Decimate_release_state. The record owns its
// arrays, all on the engine heap; "or null" marks the optional ones.
struct DecimateState {
  const Geometry* input;
  float ratio, tolerance, feature_angle, needle_quality;  // clamped
  int32_t preserve_boundary, preserve_features, transfer_attributes;
  int32_t* cancel;

  DecimateVertex* vertices;
  DecimateQuadric* quadrics;
  float* point_attributes;  // 6 per vertex (u v w r g b), or null
  uint32_t* region_ids;     // 3 per vertex, or null
  float* reference_normals;  // 3 per triangle
  RejectedPair* rejected_pairs;  // or null
  int32_t* vertex_versions;      // or null
  uint32_t* vertex_origin;       // per kept vertex, or null
  uint64_t rejected_pair_slots;
  DecimateTriangle* triangles;
  uint32_t* live_list;
  uint64_t live_list_count;
  DecimateWedge* wedges;  // per corner, or null
  uint32_t* corner_next;  // per corner, kDecimateNone ends a chain
  int32_t* vertex_stamps;
  uint8_t* pass_marks;
  uint32_t* dirty_vertices;
  uint64_t dirty_count;
  uint32_t collect_dirty;
  uint64_t vertex_count, triangle_count, live_count;
  double diagonal, diagonal_sq;
  double primitive_tolerance;
  uint32_t final_pass;
  uint32_t relaxed;
  double cos_angle;
  double normal_change_limit;
  int32_t stamp_generation;
  uint32_t point_uvs, point_colors;
  uint32_t stop;
  uint32_t has_boundary;
  uint64_t remaining;
  uint32_t condition_fans;
  uint32_t versions_present;
  CollapseCandidate* candidates;
  uint64_t candidate_count, candidate_capacity;
  uint64_t* edge_set;
  uint64_t edge_set_capacity;
  CollapseCandidate* sort_scratch;
  uint64_t sort_scratch_capacity;
  EvalScratch serial_eval;
  uint32_t* claim_stamps;
  uint32_t claim_generation;
  ThinBvh* thin_bvh;
  int32_t parallel_refit;
  uint32_t* modification_stamps;  // per triangle, or null
  ChangeGrid* change_grid;           // or null
  CollisionVerdict* verdicts;        // or null
  uint64_t verdict_capacity;
  uint32_t pair_cache_epoch;
  uint32_t* triangle_primitive;  // 1-based, 0 none, or null
  uint32_t* vertex_primitive;    // 1-based, 0 none, all ones for several, or null
  DecimatePrimitive* primitives;  // or null
  uint32_t primitive_count;
  float* curvature;
  float* vertex_normals;  // 3 per vertex
  // The closed round shape, meaningful only while closed_shape is 1: maps
  // from offsets of the primitive's origin into its unit-sphere frame and
  // back, the world size of one unit, and the unit radii between which the
  // facets and vertices lie.
  double unit_map[9];
  double world_map[9];
  double shape_scale, closed_inner, closed_outer;
  int32_t closed_shape;
};

// ------------------------------------------------------------ profile
//
// One record per thread, reset by every driver call. Times are
// Clock_wall_ms differences; cycles are Clock_thread_mcycles (on Linux,
// milliseconds of the thread's CPU time).

enum DecimateStage : int {
  kDecimateStageTri = 0,
  kDecimateStageLoad,
  kDecimateStageStitch,
  kDecimateStageTopology,
  kDecimateStageCandidates,
  kDecimateStageCollapse,
  kDecimateStageCleanup,
  kDecimateStageFlips,
  kDecimateStageOutput,
  kDecimateStageCount
};

enum DecimateTopologyColumn : int {
  kDecimateTopoAlloc = 0,
  kDecimateTopoDedupe,
  kDecimateTopoEdges,
  kDecimateTopoPrimitives,
  kDecimateTopoRound,
  kDecimateTopoPlanar,
  kDecimateTopoClassify,
  kDecimateTopoLocks,
  kDecimateTopoShape,
  kDecimateTopoPointNormals,
  kDecimateTopoCount
};

struct DecimateProfile {
  int32_t enabled;
  double last_mark_ms;
  double stage_ms[kDecimateStageCount];
  double topology_ms[kDecimateTopoCount];
  double primitives_ms[5];
  double flips_ms[3];
  double cycles_start;
  // Collapse stage: the main line's parenthesis.
  double rebuild_ms;
  uint64_t batches, windows, flush_parallel, flush_serial, rebuild_local, rebuild_full;
  // "collapse:" line.
  double pre_scan_ms, spec_init_ms, scan_total_ms;
  uint64_t walked, thin;
  int32_t condition_fans, collision;
  // "collision" line.
  uint64_t collision_queries;
  double collision_ms;
  uint64_t collision_rejects, verdicts_stale, verdicts_redecided;
  // "scan:" line.
  double window_validate_ms, flush_apply_ms, serial_validate_ms;
  uint64_t serial_validate_count;
  double serial_apply_ms;
  uint64_t serial_apply_count, planned, stale, flushed_items, flushed_parallel;
  double flush_parallel_ms, flush_serial_ms;
};

// The calling thread's profile record.
DecimateProfile* Decimate_profile();
// Whether BRIM_DECIMATE_PROFILE is set; read once per process.
int Decimate_profile_switch();
// With profiling on, charges the time since the last mark to a stage column
// or a topology column; nothing otherwise.
void Decimate_profile_mark(int stage);
void Decimate_topology_mark(int column);

// ------------------------------------------------------------ driver pieces

// The options with every clamp applied.
DecimateOptions Decimate_clamp_options(const DecimateOptions* options);
// Clamped options and the values derived from them into the state.
void Decimate_apply_options(DecimateState* s, const DecimateOptions* clamped);
// Triangles to collapse down to: ceil(live x ratio) in double, at least 1.
uint64_t Decimate_target_count(uint64_t live, float ratio);
// Whether needles exceed a fifth of the live triangles at this ratio.
int Decimate_wants_condition_fans(float ratio, uint64_t needles, uint64_t live);
// The most triangles a run accepts; a test may lower it (0 restores the
// default) and gets the previous value back.
uint64_t Decimate_set_triangle_limit(uint64_t limit);

// |(b - a) x (c - a)| / largest squared edge, in double; 0 for a largest
// squared edge not above the smallest normal double or not finite, and for
// a cross product whose square is not finite.
double Triangle_shape_quality(const double* a, const double* b, const double* c);

// ------------------------------------------------------------ working record

// Rejection slots (at least 16, not below 2 x live + 1, all bytes 0xFF) and
// zeroed vertex versions if absent. 0 when an allocation fails; what was
// made stays for the release.
int Decimate_create_rejection_table(DecimateState* s);
// The boxes of the subtree at node from the boxes of its live triangles;
// a leaf with none alive gets the empty box.
void ThinBvh_refit(DecimateState* s, uint32_t node);
// Frees the hierarchy's arrays and the record itself.
void ThinBvh_release(ThinBvh* bvh);
// The arrays every stage relies on, for n vertices and t triangles (the
// per-point attribute array only when point_uvs or point_colors is set,
// wedges only on request). 0 when one cannot be had.
int Decimate_allocate_working_arrays(DecimateState* s, uint64_t n, uint64_t t, int with_wedges);
// Frees every array of the record (absent ones skipped) and zeroes it.
void Decimate_release_state(DecimateState* s);

// ------------------------------------------------------------ loading

// Vertex and triangle records from the input and its triangulation
// (three corner slots per triangle). Adds the needle count to *needles.
// 0 when a scratch allocation fails.
int Decimate_load_mesh(DecimateState* s, const Geometry* input, const IntArray* slots, const DecimateOptions* options,
                       uint64_t* needles);
// Joins coincident vertices across edges that two triangles run in
// opposite directions. 0 when an allocation fails.
int Decimate_stitch_seams(DecimateState* s);
// Kills every live triangle whose vertex cycle (under map, when given)
// repeats one of a smaller index. 0 when an allocation fails.
int Decimate_remove_duplicate_triangles(DecimateState* s, const uint32_t* map);
// Renumbers the vertices so that every one is used by a live triangle.
// 0 when the map allocation fails.
int Decimate_drop_unreferenced_vertices(DecimateState* s);

// ------------------------------------------------------------ stages

// Duplicate removal, edge lists, classification, quadrics, locks, the
// seeded candidate list, curvature and per-point normals. 0 on failure
// (stop set when the candidate list could not grow).
int Decimate_build_topology(DecimateState* s);

// Edge lists of the live triangles. Extended mode (mode != 0) also writes
// area vectors, unit normals (into normals and reference_normals), every
// corner chain and the face planes of the quadrics. 0 with the record
// zeroed when an allocation fails; the caller releases a built record.
int Decimate_build_edge_lists(DecimateState* s, EdgeLists* out, int32_t mode, double* normals);
void EdgeLists_release(EdgeLists* lists);
// The sorted items of the edges whose smaller end is vertex: (other << 32)
// | corner of a half-edge; the first item of each run is the owner corner.
// items has room for two per live corner of the vertex.
uint64_t EdgeLists_vertex_edges(const EdgeLists* lists, uint32_t vertex, uint64_t* items);

// Curvature values per vertex (only below ratio 1). 0 when memory runs out.
int Decimate_compute_curvature(DecimateState* s);
// One vertex with at most kCurvatureLocalNeighbours neighbours; 0 (value
// untouched) when it has more.
int Decimate_vertex_curvature(const DecimateState* s, const double* unit_normals, float* curvature, uint32_t vertex);
void Decimate_vertex_curvature_unbounded(DecimateState* s, const double* unit_normals, float* curvature,
                                         uint32_t vertex);
inline constexpr uint32_t kCurvatureLocalNeighbours = 128;

// Candidate list: built from every live triangle or around the dirty
// vertices, then scored and sorted. 0 when memory runs out.
int Decimate_build_candidates(DecimateState* s);
int Decimate_build_candidates_parallel(DecimateState* s);
int Decimate_build_local_candidates(DecimateState* s);
int Decimate_score_candidates(DecimateState* s);
int Candidates_sort(DecimateState* s);
// 1 with out filled when the pair may collapse; reads the state only.
int Decimate_collapse_cost(const DecimateState* s, uint32_t a, uint32_t b, CollapseCandidate* out);
double Decimate_pair_tolerance(const DecimateState* s, uint32_t a, uint32_t b);
const DecimatePrimitive* Decimate_shared_primitive(const DecimateState* s, uint32_t a, uint32_t b);
uint64_t Decimate_pair_key(const DecimateState* s, uint32_t a, uint32_t b);
double Quadric_evaluate(const DecimateQuadric* q, const double* x);
// Minimiser of the quadric; 0 when the system is ill conditioned.
int Quadric_minimize(const DecimateQuadric* q, double* out);
// Best parameter along p..q, clamped to [0, 1].
double Quadric_minimize_on_segment(const DecimateQuadric* q, const double* p, const double* r);
// The rejection table: whether (a, b) was refused at both current
// versions, and remembering such a refusal.
int Decimate_rejection_lookup(const DecimateState* s, uint32_t a, uint32_t b);
void Decimate_rejection_store(DecimateState* s, uint32_t a, uint32_t b);

// Root wedge of a corner; compresses the path when the scratch is serial.
uint32_t Wedge_find(DecimateState* s, const EvalScratch* scratch, uint32_t corner);
// The corner id held at corner slot c (3 x triangle + slot), which names
// its wedge: flips and region rebuilds move corners between slots, so a
// slot's own number names a wedge only until then.
inline uint32_t Decimate_slot_corner(const DecimateState* s, uint32_t c) { return s->triangles[c / 3].corner[c % 3]; }

// Collapse evaluation: 1 with plan filled when the edge may collapse;
// 0 otherwise, the scratch's blocked, collision and abort flags telling why.
int Decimate_evaluate_collapse(DecimateState* s, EvalScratch* scratch, uint32_t a, uint32_t b, CollapsePlan* plan);
int Decimate_edge_link(DecimateState* s, EvalScratch* scratch, uint32_t first, uint32_t second, EdgeLink* link);
double Decimate_wedge_reach(DecimateState* s, EvalScratch* scratch, uint32_t vertex, uint32_t wedge,
                            const double* target);
int Decimate_interpolate_wedge(DecimateState* s, EvalScratch* scratch, uint32_t vertex, uint32_t wedge,
                               const double* point, float* out);
void Primitive_project(const DecimatePrimitive* p, const double* x, double* out);
// 1 when no moved fan triangle newly crosses the mesh; always 1 without
// the thin-part hierarchy.
int Decimate_check_collision(DecimateState* s, EvalScratch* scratch, uint32_t first, uint32_t second,
                             uint32_t survivor, const double* position);

// Fan validity of moving first and second to position. Mode bits: run the
// uv checks, skip the geometric checks.
inline constexpr int32_t kFanUv = 0x1;
inline constexpr int32_t kFanSkipGeometry = 0x2;
int Decimate_check_fan(DecimateState* s, EvalScratch* scratch, uint32_t first, uint32_t second, const double* position,
                       int32_t* faces_removed, const CollapsePlan* plan, int32_t mode);
int Decimate_fan_reject(EvalScratch* scratch, uint32_t k);
void Primitive_axial_direction(const DecimatePrimitive* p, const double tri[3][3], double* out);

// Collapse application; touched null is the serial form.
void Decimate_apply_collapse(DecimateState* s, const CollapsePlan* plan, uint32_t* touched);
void Decimate_collapse_box(const DecimateState* s, const CollapsePlan* plan, double* lo, double* hi);
uint32_t Decimate_collapse_vertices(const DecimateState* s, uint32_t a, uint32_t b, uint32_t* out);
void Decimate_update_triangle(DecimateState* s, uint32_t triangle);
void ThinBvh_grow_leaf(DecimateState* s, uint32_t triangle);
void ThinBvh_grow_leaf_atomic(DecimateState* s, uint32_t triangle);

// ------------------------------------------------------------ engine
//
// Speculative collapses: a window of upcoming candidates is evaluated on
// the pool against the mesh as it was at the window's start; the walk
// then takes each plan if nothing it depends on changed. Accepted plans
// claim their neighbourhoods and are applied in batches.

inline constexpr uint32_t kEngineSlotVertices = 32;
inline constexpr uint32_t kEngineTouched = 33;  // 32 vertices and a count

// The verdict of one window slot.
struct PlanSlot {
  uint32_t faces_removed;
  uint8_t planned, valid, collision_rejected, skipped, queried, has_cell_box;
};

struct PlanItems {
  EvalCollisionItem items[6];
  uint32_t count;
  uint32_t survivor;
};

struct ChangeRecord;

struct ChangeLink {
  int32_t record;
  int32_t next;
};

struct CollapseEngine {
  DecimateState* mesh;
  PlanSlot* slots;
  CollapsePlan* plans;
  uint32_t* slot_vertices;  // kEngineSlotVertices per slot
  uint8_t* slot_vertex_count;
  uint32_t* pending_ring;  // 2 x capacity: a slot, or capacity + a deferred entry
  CollapsePlan* deferred;
  int32_t* claim;  // per vertex: the pending stamp that claims it
  int32_t pending_stamp;
  uint32_t* touched;  // kEngineTouched per ring position
  uint64_t pending_count, deferred_count, ring_base;
  EvalScratch* scratch;  // one per worker
  uint32_t worker_count;
  uint64_t window_start, window_size, capacity, lookups, stale_lookups;
  int32_t serial_window;
  CellBox* slot_cell_box;
  uint32_t grid_count_at_plan;
  uint32_t collision_ready;
  PlanItems* slot_items;
  ChangeRecord* changes;
  uint64_t change_count;
  int32_t* bucket_head;
  int32_t* bucket_stamp;
  ChangeLink* links;
  uint64_t link_count;
  uint32_t* overflow;
  uint64_t overflow_count;
  int32_t* gather_mark;
  int32_t gather_stamp;
  uint32_t* gathered;
  int32_t hash_overflow;
};

// 1 with the engine ready; 0 (engine zeroed) with one thread, the serial
// switch on, no rejection table or no memory.
int CollapseEngine_create(CollapseEngine* engine, DecimateState* s);
void CollapseEngine_destroy(CollapseEngine* engine);
int CollapseEngine_prepare_collision(CollapseEngine* engine);
// Plans candidates [first, end) and returns end.
uint64_t CollapseEngine_plan_window(CollapseEngine* engine, uint64_t first);
void CollapseEngine_plan_range(CollapseEngine* engine, uint32_t worker, uint64_t first, uint64_t end);
// The slot of candidate i when its plan still holds, else null.
const PlanSlot* CollapseEngine_take_plan(CollapseEngine* engine, uint64_t i, uint32_t a, uint32_t b);
int CollapseEngine_defer_plan(CollapseEngine* engine, const CollapsePlan* plan);
// Queues window slot `slot` (its vertex list claimed) as pending.
void CollapseEngine_queue_slot(CollapseEngine* engine, uint64_t slot);
void CollapseEngine_flush(CollapseEngine* engine);
void CollapseEngine_flush_range(CollapseEngine* engine, uint32_t worker, uint64_t first, uint64_t end);
void CollapseEngine_record_change(CollapseEngine* engine, const CollapsePlan* plan, int32_t pending);
void CollapseEngine_hash_change(CollapseEngine* engine, uint32_t record, const double* lo, const double* hi);
// Indices of the window's change records near box, or null while the
// hash overflowed.
const uint32_t* CollapseEngine_gather_changes(CollapseEngine* engine, const CellBox* box, uint64_t* count);

// One collapse pass over the sorted candidates.
struct CollapsePass {
  DecimateState* mesh;
  CollapseEngine* engine;
  uint32_t speculate;
  uint64_t target;
  uint64_t applied;
  uint64_t zero_cost;
  uint64_t walked;
  uint32_t blocked;
};
void Decimate_collapse_pass(CollapsePass* pass);
// Passes with rebuilds and stall recovery until the live count reaches
// target; 0 abandons the simplification.
int Decimate_collapse_stage(DecimateState* s, uint64_t target, uint64_t refit_threshold);

// ------------------------------------------------------------ shapes

// Up to 128 triangles spread evenly over a group, their vertices' centroid
// and the largest distance of one from it.
struct PrimitiveSample {
  double centroid[3];
  double scale;
  uint32_t count;
  uint32_t triangles[128];
};

// Smooth groups fitted to primitives: triangle_primitive, vertex_primitive,
// quality floors, cone apex locks, border flags. 0 when memory runs out.
int Decimate_detect_primitives(DecimateState* s, const EdgeRecord* edges, uint64_t edge_count, const double* normals);
// Fits one group (triangle slots) and records an accepted primitive; 1 also
// when nothing fits, 0 when memory runs out.
int Decimate_fit_primitive(DecimateState* s, const uint32_t* list, uint32_t count, const double* normals);
void Decimate_assign_vertex_primitives(DecimateState* s);
// Each 1 with out filled when the group lies on that surface, 0 otherwise.
int Primitive_sample_group(const DecimateState* s, const uint32_t* list, uint32_t count, PrimitiveSample* out);
int Primitive_fit_sphere_or_cylinder(const DecimateState* s, const uint32_t* list, uint32_t count,
                                     const double* normals, DecimatePrimitive* out);
int Primitive_fit_cone(const DecimateState* s, const uint32_t* list, uint32_t count, const double* normals,
                       DecimatePrimitive* out);
int Primitive_fit_ellipsoid(const DecimateState* s, const uint32_t* list, uint32_t count, const double* normals,
                            DecimatePrimitive* out);
// Unit eigenvector of the smallest eigenvalue of a symmetric 3 x 3 matrix.
void Sym3_min_eigenvector(const double* m, double* out);
// Gauss-Jordan on augmented rows of 5 (up to 4 unknowns) or 10 (up to 9)
// doubles; the solution replaces the right-hand column. 0 on a pivot below
// 1e-10 or 1e-9.
int LinearSolve_small(double* augmented, int n);
int LinearSolve_large(double* augmented, int n);

// Coplanar regions: triangle region ids, region_ids per vertex, tight and
// locked marks. 0 when memory runs out.
int Decimate_find_planar_regions(DecimateState* s, const EdgeRecord* edges, uint64_t edge_count,
                                 const double* normals);
// Sets closed_shape when the whole mesh is one closed sphere or ellipsoid.
void Decimate_detect_closed_shape(DecimateState* s, const EdgeRecord* edges, uint64_t edge_count);
// The geodesic polyhedron of base (4, 8 or 20 faces) at a frequency: 1 with
// result replaced, 0 when unusable, -1 when too coarse for the tolerance.
int RoundShape_build_geodesic(DecimateState* s, Geometry* result, uint32_t base_faces, uint32_t frequency);

// ------------------------------------------------------------ flips

struct FlipScore {
  double old_quality, new_quality, old_angle, new_angle;
};
struct FlipPass {
  const EdgeLists* lists;
  int32_t* corner_counts;
  uint8_t* verdicts;  // or null
  FlipScore* scores;  // or null
  uint64_t* flip_set;
  uint64_t flip_mask;
};
int Decimate_flip_test(DecimateState* s, EvalScratch* scratch, const FlipPass* pass, const EdgeRecord* e,
                       const uint8_t* touched, FlipScore* score);
int Flip_accept(const DecimateState* s, const int32_t* corner_counts, uint32_t f, uint32_t g, uint32_t h, uint32_t l,
                double old_quality, double new_quality, int angle, double old_angle, double new_angle);
void Flip_build_triangles(const DecimateState* s, const EdgeRecord* e, DecimateTriangle* new1, DecimateTriangle* new2);
int Flip_check_collision(DecimateState* s, uint32_t a, uint32_t b, const DecimateTriangle* new1,
                         const DecimateTriangle* new2);
double Triangle_quality_on_primitive(const DecimatePrimitive* p, const double* p0, const double* p1, const double* p2);
double Triangle_min_angle_sin2(const double* p0, const double* p1, const double* p2);

// 1 when result now holds a geodesic polyhedron on the closed round shape.
int Decimate_replace_round_shape(DecimateState* s, Geometry* result);
// Edge flips over at most max_iterations fresh edge lists: 0 failed, 1
// nothing flipped, 2 flipped.
int Decimate_flip_edges(DecimateState* s, int32_t max_iterations);
// ------------------------------------------------------------ thin parts

// Builds the hierarchy over the live triangles and flags thin vertices;
// keeps the hierarchy (with its 8-wide copy) only when one was flagged.
// 0 when no triangle is live or memory runs out.
int Decimate_detect_thin_parts(DecimateState* s);
// Flags thin vertices through thin_bvh; the number newly flagged.
uint64_t ThinParts_probe(DecimateState* s);
// The probe on the pool (no components): 1 with the newly flagged count
// added to *counter, 0 when a worker lacked memory or stack.
int ThinParts_probe_parallel(DecimateState* s, double reach, double epsilon, uint64_t* counter);
// The 8-wide node over binary node k (an inner node) and its subtree.
uint32_t ThinBvh_build_wide_node(ThinBvh* bvh, uint32_t k);
// Wide child words: a short leaf range, a binary leaf node, or a wide node.
inline constexpr uint32_t kThinWideLeaf = 0x80000000u;
inline constexpr uint32_t kThinWideRange = 0x40000000u;

// ------------------------------------------------------------ collision test

// A fan triangle after the move, its box, its vertex ids after the move
// and the triangle it comes from.
struct MovedTriangle {
  double p[3][3];
  double box[6];
  uint32_t v[3];
  uint32_t source;
};
inline constexpr uint32_t kCollisionBatch = 32;

struct CollisionQuery {
  DecimateState* state;
  EvalScratch* scratch;  // or null
  uint32_t excluded[2];  // kDecimateNone for none
  uint32_t edge[2];      // mesh triangles holding either are never tested
  MovedTriangle moved[kCollisionBatch];
  uint32_t moved_count;
  uint32_t* stack;
  int32_t* witness;  // or null
  double box[6];
};

// A collapse applied (pending 0) or queued (its pending stamp) in the
// current window, for re-validating planned self-intersection verdicts.
struct ChangeRecord {
  double box[6];
  double position[3];
  uint32_t first, second, survivor;
  int32_t pending;
};

int CollisionQuery_run(CollisionQuery* q, EvalScratch* scratch);
int CollisionQuery_traverse(CollisionQuery* q, uint32_t start);
int CollisionQuery_test_leaf(CollisionQuery* q, uint32_t first, uint32_t count);
// 1 when triangles a and b (three points each) meet; touching within the
// tolerance does not count.
int Triangle_intersect(const double a[3][3], const double b[3][3], double tolerance);
int Triangle_axis_separates(const double a[3][3], const double b[3][3], const double* axis, double tolerance);
// Re-tests a planned position against the change records (the gathered
// indices, or all count of them when list is null); 1 when it still holds.
int Decimate_recheck_collision(DecimateState* s, uint32_t first, uint32_t second, uint32_t survivor,
                               const double* position, const ChangeRecord* records, const uint32_t* list,
                               uint64_t count, int32_t pending);
int Decimate_test_triangle_against_fan(DecimateState* s, const MovedTriangle* moved, uint32_t count,
                                       const double* union_box, const uint32_t* ids, const double points[3][3],
                                       const double* box);
// Frees a scratch's pair cache and traversal stack.
void EvalScratch_release_collision(EvalScratch* scratch);

// ------------------------------------------------------------ change tracking

// The change grid, the verdict cache and the modification stamps; 1 when
// they exist afterwards, 0 without the thin-part hierarchy or memory.
int ChangeGrid_create(DecimateState* s);
void ChangeGrid_free(DecimateState* s);
// The cell range of [lo, hi] grown by epsilon: fine when at most 64 fine
// cells, else coarse when at most 64 coarse cells; 0 when neither (or far
// out, or NaN).
int ChangeGrid_cell_box(const ChangeGrid* g, const double* lo, const double* hi, CellBox* out);
// Counts a change over [lo, hi], stamping its cells (pending 0: none).
void ChangeGrid_mark(ChangeGrid* g, const double* lo, const double* hi, int32_t pending);
// 1 when a cell of box may have changed after count `since`; bucket
// collisions only ever answer 1 wrongly.
int ChangeGrid_changed_since(const ChangeGrid* g, const CellBox* box, uint32_t since);
int ChangeGrid_has_pending(const ChangeGrid* g, const CellBox* box, int32_t pending);
// Invalidates every stored verdict.
void ChangeGrid_invalidate_all(ChangeGrid* g);
// The coarse cell range alone (with the margin); 0 when not usable.
int ChangeGrid_coarse_box(const ChangeGrid* g, const double* lo, const double* hi, CellBox* out);
// The bucket of a cell at one level.
uint64_t ChangeGrid_bucket(const ChangeGrid* g, int32_t x, int32_t y, int32_t z, int coarse);
// The coarse cells covering a box of either level.
CellBox ChangeGrid_coarse_cover(const CellBox* box);
// The pair's verdict when it still holds; witness verdicts only when allowed.
const CollisionVerdict* VerdictCache_find(const DecimateState* s, uint32_t a, uint32_t b, int allow_witnesses);
void VerdictCache_store(DecimateState* s, uint32_t a, uint32_t b, uint32_t faces_removed, const CellBox* box,
                        const EvalCollisionItem* items, uint32_t item_count);

// Planar steps (only without colours and with no named attribute but the
// face material slot): small flat disc regions become one fan around a
// moved interior vertex (0 only when scratch cannot be had), and flat
// interior vertices slide towards their ring's centre (vertices moved).
int Decimate_rebuild_planar_regions(DecimateState* s);
uint64_t Decimate_relax_flat_vertices(DecimateState* s);

// ------------------------------------------------------------ output

// The live triangles into result (initialised empty): points numbered by
// first use, per-point normals, texture coordinates and colours per point
// or per corner, surviving sharp input edges, named attributes on request.
// 0 after emptying result again.
int Decimate_write_output(DecimateState* s, Geometry* result);
// Corner flags on both corners of every output edge that a sharp input
// edge survives in; nothing when no output face carries one. 0 when an
// allocation fails.
int Decimate_write_sharp_corners(Geometry* result, const DecimateState* s, const uint32_t* face_triangle);

}  // namespace brim

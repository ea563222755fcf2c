// The decimation stages' shared working record and the helpers every stage
// uses: the chunk rule, the records, the profile, the triangle shape
// measure and the wedges. Each stage's declarations live in its own
// decimate_<stage>.h. Only src/remesh/decimate/*.cpp, its tests and its
// benchmark include these.
#pragma once

#include <cstdint>

#include "remesh/decimate/decimate.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

// A stage's scratch block from its scope: an empty block still gets one
// element, so null always means no memory.
template <class T>
T* Decimate_take(HeapScope& scope, uint64_t count) {
  return scope.alloc_array<T>(count ? count : 1);
}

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

// Writes node's box b into its lane of the wide copy, when the hierarchy
// keeps one and the node has a slot there.
inline void Decimate_wide_lane(ThinBvh* h, uint32_t node, const float* b) {
  if (!h->wide_nodes || !h->wide_slot) return;
  const uint32_t slot = h->wide_slot[node];
  if (slot == kDecimateNone) return;
  ThinBvhWideNode& w = h->wide_nodes[slot / 8];
  const uint32_t lane = slot % 8;
  w.min_x[lane] = b[0];
  w.min_y[lane] = b[1];
  w.min_z[lane] = b[2];
  w.max_x[lane] = b[3];
  w.max_y[lane] = b[4];
  w.max_z[lane] = b[5];
}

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
  uint32_t use_marked;  // the seam stitch left the compaction's use marks in vertex_stamps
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

// Root wedge of a corner; compresses the path when the scratch is serial.
// Inline: the edge classification calls it four times per edge.
inline uint32_t Wedge_find(DecimateState* s, const EvalScratch* scratch, uint32_t corner) {
  DecimateWedge* w = s->wedges;
  uint32_t root = corner;
  while (w[root].parent != root) root = w[root].parent;
  if (scratch && scratch->serial_form) {
    while (w[corner].parent != root) {
      const uint32_t next = w[corner].parent;
      w[corner].parent = root;
      corner = next;
    }
  }
  return root;
}
// The corner id held at corner slot c (3 x triangle + slot), which names
// its wedge: flips and region rebuilds move corners between slots, so a
// slot's own number names a wedge only until then.
// Room for the 2 x count edge items of one vertex's corners: a block on the
// stack up to kStackCorners corners, the heap past it. get() is null when
// the heap refused.
class DecimateVertexItems {
 public:
  static constexpr uint32_t kStackCorners = 256;
  explicit DecimateVertexItems(uint32_t count)
      : items_(count > kStackCorners ? static_cast<uint64_t*>(Heap_alloc_array(2 * uint64_t{count}, sizeof(uint64_t)))
                                     : stack_) {}
  ~DecimateVertexItems() {
    if (items_ != stack_) Heap_free(items_);
  }
  DecimateVertexItems(const DecimateVertexItems&) = delete;
  DecimateVertexItems& operator=(const DecimateVertexItems&) = delete;
  uint64_t* get() const { return items_; }

 private:
  uint64_t stack_[2 * kStackCorners];
  uint64_t* items_;
};

inline uint32_t Decimate_slot_corner(const DecimateState* s, uint32_t c) { return s->triangles[c / 3].corner[c % 3]; }

}  // namespace brim

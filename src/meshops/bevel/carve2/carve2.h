// The second carved bevel: a staged pipeline over a private double-precision
// copy of the mesh. The import welds the caller's points (exact float
// equality), the clean-up makes the copy a consistently wound manifold
// surface, the carving stages edit it in place, and only the final commit
// writes the caller's Geometry.
//
// Faces are never removed from the working mesh, only marked deleted; a
// face's corners are contiguous and in winding order. Half-edges are
// implicit: corner k runs from its vertex to the next corner's vertex.
//
// Ownership: Carve2State owns every array it holds (engine heap) and
// Carve2State_free releases them all once. A refused allocation makes the
// call answer 0 (an index-returning call: kCarve2None), and the records can
// still be freed. A run is single-threaded; the only process-wide state is the cached
// debug switch.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "geometry/record/geometry.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"
#include "runtime/arrays/arrays.h"

namespace brim {

inline constexpr uint32_t kCarve2None = 0xFFFFFFFFu;
inline constexpr uint64_t kCarve2EmptyKey = ~0ull;

// Face states.
inline constexpr uint8_t kCarve2Kept = 0;
inline constexpr uint8_t kCarve2Deleted = 1;
inline constexpr uint8_t kCarve2Eaten = 2;
inline constexpr uint8_t kCarve2Generated = 3;
inline constexpr uint8_t kCarve2GeneratedHeld = 4;

// Live for the edge table: kept, generated and generated_held.
inline bool Carve2_face_live(uint8_t state) { return state != kCarve2Deleted && state != kCarve2Eaten; }

// ---------------------------------------------------------------- records

struct Carve2Mesh {
  double* positions;  // 3 per vertex
  uint32_t vertex_count;
  uint32_t vertex_capacity;
  uint32_t* face_offsets;  // face_capacity + 1
  uint32_t* corner_vertices;
  int32_t* corner_sources;  // input face each corner was made from
  uint32_t* face_sheets;
  uint8_t* face_states;
  uint32_t face_count;
  uint32_t face_capacity;
  uint32_t corner_count;
  uint32_t corner_vertex_capacity;
  uint32_t corner_source_capacity;
};

// Open addressing, linear probing, slot fmix64(key) & mask; no removal.
struct Carve2KeyMap {
  uint64_t* keys;  // kCarve2EmptyKey marks an empty slot
  uint32_t* values;
  uint32_t mask;   // capacity - 1
  uint32_t count;
};

// The largest table a map may have: the mask stays a u32 and the probes end.
inline constexpr uint64_t kCarve2KeyMapMaxSlots = 1ull << 31;

struct Carve2EdgeTable {
  Carve2KeyMap map;  // undirected edge key -> edge index
  uint32_t edge_count;
  uint32_t* edge_vertices;  // 2 per edge: smaller, larger
  int32_t* edge_faces;      // 2 per edge: first two faces met, -1 where none
  uint32_t* edge_face_counts;
  uint32_t* corner_edges;   // kCarve2None for corners of deleted and eaten faces
  uint32_t* vertex_face_offsets;  // vertex_count + 2
  uint32_t* vertex_faces;
};

struct Carve2Chain {
  uint32_t start_vertex;
  uint32_t end_vertex;
  uint32_t first_slot;
  uint32_t edge_count;
  double length;
  uint8_t closed;
};

struct Carve2Node {
  uint32_t vertex;
  uint32_t sheet;
  double best;
  double second;
  int32_t best_edge;
  int32_t second_edge;
};

struct Carve2State {
  const BevelOptions* options;
  Carve2Mesh mesh;
  Carve2EdgeTable edges;
  uint32_t welded_vertex_count;
  uint32_t precut_vertex_count;
  Carve2KeyMap selected_map;
  Carve2KeyMap split_map;
  Carve2KeyMap crease_map;
  uint32_t selected_count;
  uint32_t selected_capacity;
  uint32_t* selected_lo;
  uint32_t* selected_hi;
  float* selected_weight;
  double* selected_offset;
  uint32_t* selected_chain;
  double* selected_arc_lo;
  double* selected_arc_hi;
  double* selected_bisector;  // 3 per selected edge
  double* vertex_offset;
  int32_t* vertex_degree;
  uint8_t* vertex_node;
  Carve2Chain* chains;
  uint32_t chain_count;
  uint32_t chain_capacity;
  uint32_t* chain_edges;
  uint32_t chain_edge_count;
  uint32_t chain_edge_capacity;
  uint8_t* chain_failed;
  int32_t strip_counter;
  Carve2KeyMap cut_edge_map;
  uint32_t* cut_record_faces;
  int32_t* cut_record_links;
  uint32_t cut_record_count;
  uint32_t cut_record_capacity;
  uint32_t cut_link_capacity;
  uint32_t cut_indexed_faces;
  Carve2KeyMap failed_edge_map;
  uint8_t* edge_sheet_border;
  uint32_t sheet_count;
  Carve2KeyMap node_map;
  Carve2Node* nodes;
  uint32_t node_count;
  uint32_t node_capacity;
  int32_t* vertex_source_edge;
  double* vertex_source_level;
  uint32_t vertex_source_count;
  uint32_t segments;
  float profile_exponent;
  double profile_u[kBevelMaxSegments + 1];
  double profile_v[kBevelMaxSegments + 1];
  float profile_levels[kBevelMaxSegments + 1];
  uint32_t profile_nonuniform;
  double min_offset;
  double max_offset;
  double diagonal;
  double cos_crease;
  double cos_half_crease;
  double* hard_edges;  // 6 per hard edge: both end points
  uint32_t hard_edge_count;
  uint32_t hard_edge_capacity;
  uint32_t vertex_offset_count;
  double* undisplaced_positions;  // 3 per vertex
  uint32_t undisplaced_count;
  uint32_t displaced;
  int32_t recut;
  uint8_t* cut_vertex_marks;
  uint32_t cut_vertex_mark_count;
};

// Cells of a uniform grid, each with a list of segments.
struct Carve2SegmentGrid {
  double cell;
  Carve2KeyMap map;  // cell key -> first entry
  int32_t* entry_next;  // -1 ends a cell's list
  uint32_t* entry_segment;
  uint32_t entry_count;
  uint32_t entry_next_capacity;
  uint32_t entry_segment_capacity;
};

// ---------------------------------------------------------------- keys

inline uint64_t Carve2_edge_key(uint32_t a, uint32_t b) {
  return a < b ? (static_cast<uint64_t>(a) << 32) | b : (static_cast<uint64_t>(b) << 32) | a;
}
inline uint64_t Carve2_half_edge_key(uint32_t a, uint32_t b) { return (static_cast<uint64_t>(a) << 32) | b; }
// floor(v / cell) as a grid coordinate. Computed in double and held to
// +-2^62 before the conversion, so that a tiny cell or a far point cannot
// leave the integer range (NaN reads as the lower bound).
inline int64_t Carve2_cell_coordinate(double v, double cell) {
  constexpr double kLimit = 4611686018427387904.0;  // 2^62
  double c = __builtin_floor(v / cell);
  if (!(c > -kLimit)) c = -kLimit;
  if (c > kLimit) c = kLimit;
  return static_cast<int64_t>(c);
}
inline uint64_t Carve2_cell_key(int64_t x, int64_t y, int64_t z) {
  const uint64_t m = (1ull << 21) - 1;
  return ((static_cast<uint64_t>(x) & m) << 42) | ((static_cast<uint64_t>(y) & m) << 21) | (static_cast<uint64_t>(z) & m);
}

// ---------------------------------------------------------------- growth, mesh, map, edge table

// Grows *array to hold `need` elements: from max(64, capacity) doubling,
// or exactly the need once doubling would pass 0x3fffffff. 0 with array and
// capacity unchanged when memory runs out or the need leaves 32 bits.
int32_t Carve2_grow(void** array, uint32_t* capacity, uint64_t need, size_t element_size);
// The capacity that rule gives (the old one when it covers the need).
uint64_t Carve2_grown_capacity(uint32_t capacity, uint64_t need);

// Deep copy into a zeroed record; 0 (destination zeroed) on memory.
int32_t Carve2Mesh_copy(Carve2Mesh* destination, const Carve2Mesh* source);
void Carve2Mesh_free(Carve2Mesh* mesh);
// Appends a face; corner i takes sources[i] when given, else `source`.
// The new face index, or kCarve2None on memory (the mesh unchanged).
uint32_t Carve2Mesh_add_face(Carve2Mesh* mesh, const uint32_t* vertices, uint32_t n, int32_t source,
                             const int32_t* sources, uint32_t sheet, uint8_t state);
// Appends a vertex; kCarve2None on memory.
uint32_t Carve2Mesh_add_vertex(Carve2Mesh* mesh, double x, double y, double z);
// Room for `faces` more faces and `corners` more corners, so that the next
// adds of that size cannot fail. 0 on memory (the mesh unchanged).
int32_t Carve2Mesh_reserve(Carve2Mesh* mesh, uint32_t faces, uint64_t corners);
inline uint32_t Carve2Mesh_face_size(const Carve2Mesh* m, uint32_t f) { return m->face_offsets[f + 1] - m->face_offsets[f]; }

// The slot capacity a map made for n keys has (16 doubled while below
// 2n + 16), or 0 beyond kCarve2KeyMapMaxSlots.
uint64_t Carve2KeyMap_capacity_for(uint64_t n);
// The capacity a full map of `capacity` slots grows to, or 0 beyond the limit.
uint64_t Carve2KeyMap_grown_capacity(uint64_t capacity);
// 0 when the table would pass kCarve2KeyMapMaxSlots (nothing allocated) or
// memory runs out.
int32_t Carve2KeyMap_init(Carve2KeyMap* map, uint64_t n);
void Carve2KeyMap_free(Carve2KeyMap* map);
// Grows the table now so that `more` new keys insert without growing
// (a map without storage is made for 64 keys first). 0 on memory.
int32_t Carve2KeyMap_reserve(Carve2KeyMap* map, uint64_t more);
uint32_t Carve2KeyMap_find(const Carve2KeyMap* map, uint64_t key);
// Inserts or overwrites; 0 only when growing failed (old table intact).
int32_t Carve2KeyMap_insert(Carve2KeyMap* map, uint64_t key, uint32_t value);
// One probe for both: the value of a present key, else inserts `value`
// and returns kCarve2None; *failed is set when growing failed.
uint32_t Carve2KeyMap_find_or_insert(Carve2KeyMap* map, uint64_t key, uint32_t value, bool* failed);
// Asks the cache for the slot a later lookup of `key` will read first.
inline void Carve2KeyMap_prefetch(const Carve2KeyMap* map, uint64_t key) {
  const uint64_t slot = EdgeTopology_fmix64(key) & map->mask;
  __builtin_prefetch(map->keys + slot);
  __builtin_prefetch(map->values + slot);
}
inline uint32_t Carve2KeyMap_slot(const Carve2KeyMap* map, uint64_t key) {
  return static_cast<uint32_t>(EdgeTopology_fmix64(key) & map->mask);
}

int32_t Carve2EdgeTable_build(Carve2EdgeTable* table, const Carve2Mesh* mesh);
// Only the faces around each vertex (vertex_face_offsets, vertex_faces), as
// Carve2EdgeTable_build makes them; the edge map and arrays stay empty.
int32_t Carve2EdgeTable_build_vertex_faces(Carve2EdgeTable* table, const Carve2Mesh* mesh);
void Carve2EdgeTable_free(Carve2EdgeTable* table);
// The face among the edge's first two recorded faces holding from -> to, or kCarve2None.
uint32_t Carve2EdgeTable_face_with(const Carve2EdgeTable* table, const Carve2Mesh* mesh, uint32_t edge,
                                   uint32_t from, uint32_t to);

void Carve2State_free(Carve2State* state);

// ---------------------------------------------------------------- utilities

struct Carve2Vec {
  double x, y, z;
};

// A length at or below this counts as zero on the working mesh.
inline constexpr double kCarve2ZeroLength = 1e-300;
// v over its length, or the zero vector when that length counts as zero.
inline Carve2Vec Carve2_unit(Carve2Vec v) {
  const double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (l <= kCarve2ZeroLength) return {0, 0, 0};
  return {v.x / l, v.y / l, v.z / l};
}

Carve2Vec Carve2Mesh_face_normal(const Carve2Mesh* mesh, uint32_t face);  // Newell, length = 2 x area
double Carve2_face_cosine(const Carve2Mesh* mesh, uint32_t f, uint32_t g);
double Carve2_edge_distance(const Carve2State* state, uint32_t e, const double p[3], double* level);
double Carve2_point_segment_distance(const double p[3], const double a[3], const double b[3]);
double Carve2_segment_distance(const double p0[3], const double p1[3], const double q0[3], const double q1[3],
                               double* s, double* t);
// The (from, to) pairs of current edges that run from a to b through the
// zip's splits (2 entries per pair in `out`); at most `room` pairs.
uint32_t Carve2_expand_split_edge(const Carve2State* state, uint32_t a, uint32_t b, uint32_t* out, uint32_t room,
                                  uint32_t depth);
uint32_t Carve2_vertex_neighbours(const Carve2EdgeTable* edges, const Carve2Mesh* mesh, uint32_t v, uint32_t* out,
                                  uint32_t room);
int32_t Carve2_add_selected_edge(Carve2State* state, uint32_t a, uint32_t b, float weight);
int32_t Carve2_input_inside_out(const Geometry* geometry);

// The process-wide BRIM_BEVEL_DEBUG switch, read from the environment once.
int32_t Carve2_debug_enabled();

// ---------------------------------------------------------------- segment grid

// The grid keeps segment indices only; `ends` (6 doubles per segment, both
// end points) is the caller's.
int32_t Carve2SegmentGrid_add(Carve2SegmentGrid* grid, uint64_t key, uint32_t segment);
// Registers segment `segment` in every cell of its bounding box, unless the
// box spans more than 4096 cells. 0 on memory.
int32_t Carve2SegmentGrid_add_box(Carve2SegmentGrid* grid, const double a[3], const double b[3], uint32_t segment);
// Distance to the nearest listed segment in the 27 cells around p (1e300,
// segment -1 when none).
double Carve2SegmentGrid_nearest(const Carve2SegmentGrid* grid, const double* ends, const double p[3],
                                 int32_t* segment);
void Carve2SegmentGrid_free(Carve2SegmentGrid* grid);

// The grid over n segments lo[i]-hi[i] of mesh vertices, cell size `cell`
// (the map sized for 4n + 16 keys). 0 on memory.
int32_t Carve2SegmentGrid_build(const Carve2Mesh* mesh, const uint32_t* lo, const uint32_t* hi, uint32_t n,
                                Carve2SegmentGrid* grid, double cell);
// The nearest of the grid's vertex-pair segments in the 27 cells around p.
double Carve2SegmentGrid_nearest(const Carve2Mesh* mesh, const uint32_t* lo, const uint32_t* hi,
                                 const Carve2SegmentGrid* grid, const double p[3], int32_t* segment);

// The root of x in a union-find forest, halving the path on the way.
inline uint32_t Carve2_find(uint32_t* parent, uint32_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}
// Solves a x = b for n <= 4 (a row-major n x n, both overwritten; x in b)
// by Gauss-Jordan elimination with partial pivoting. 0 when a pivot falls
// below 1e-300 in magnitude.
int32_t Carve2_solve(double* a, double* b, uint32_t n);
// The same with the smallest pivot magnitude given.
int32_t Carve2_solve_with_floor(double* a, double* b, uint32_t n, double floor);

// ---------------------------------------------------------------- selection

int32_t Carve2_select_edges(Carve2State* state, const Geometry* geometry, const IntArray* selection,
                            const uint32_t* weld_map);
// Keeps a seam seed only where its faces now meet at the crease angle;
// the number of seeds dropped.
uint32_t Carve2_drop_seam_seeds(Carve2State* state);
int32_t Carve2_revalidate_selection(Carve2State* state);
uint32_t Carve2_extend_revealed_creases(Carve2State* state);
uint32_t Carve2_check_repeated_half_edges(Carve2State* state);
uint32_t Carve2_collect_failed_edges(Carve2State* state);
int32_t Carve2_drop_failed_edges(Carve2State* state);

// ---------------------------------------------------------------- micro-edge merge

// The number of merges, 0 when nothing merged; on 0 the mesh, selection and
// crease map are as they were. On success `edges` is stale.
uint32_t Carve2_merge_micro_edges(Carve2State* state);
int32_t Carve2_place_merged_vertices(Carve2Mesh* mesh, const uint32_t* parent, const uint32_t* cluster_size,
                                     const double* near_reach, uint32_t vertex_count);
int32_t Carve2Mesh_remap_vertices(Carve2Mesh* mesh, const uint32_t* parent);
int32_t Carve2_merge_folds_selected(const Carve2State* state, uint32_t a, uint32_t b);

// ---------------------------------------------------------------- chains, sheets, field

int32_t Carve2_build_chains(Carve2State* state);
int32_t Carve2_build_sheets(Carve2State* state);
int32_t Carve2_build_field(Carve2State* state);

// Band field: a point's distance to selected edge e over the offset
// interpolated at its foot.
double Carve2_field_value(const Carve2State* state, uint32_t e, const double p[3]);
// The smallest value over the entries of `edges` that are not -1 (1e300 when none).
double Carve2_field_value_list(const Carve2State* state, const int32_t* edges, uint32_t n, const double p[3]);
uint32_t Carve2_node(Carve2State* state, uint32_t vertex, uint32_t sheet, int32_t create);
int32_t Carve2_node_update(Carve2State* state, uint32_t vertex, uint32_t sheet, const int32_t* edges, uint32_t n,
                           double forced);
uint32_t Carve2_node_edges(const Carve2State* state, const uint32_t* vertices, uint32_t n, uint32_t sheet,
                           int32_t* out);
// The edges of Carve2_node_edges for the point, segment or triangle of the
// n <= 3 vertices, followed by the selected edges near it that the nodes at
// the listed edges' ends lead to, each within 2.5 offsets of it (the edges
// between the far-apart corners of a long face). At most `room` entries
// (room >= 2n); the count.
uint32_t Carve2_node_edges_near(const Carve2State* state, const uint32_t* vertices, uint32_t n, uint32_t sheet,
                                int32_t* out, uint32_t room);
inline constexpr uint32_t kCarve2NearEdges = 64;
double Carve2_field_crossing(const Carve2State* state, const int32_t* edges, uint32_t n, const double p[3],
                             const double q[3], int32_t start_inside);
int32_t Carve2_set_vertex_source(Carve2State* state, uint32_t vertex, int32_t edge, double parameter);

// ---------------------------------------------------------------- clamp, frames, rows

uint32_t Carve2_clamp_offsets(Carve2State* state);
int32_t Carve2_bands_meet(const Carve2State* state, uint32_t e1, uint32_t e2, double gap, const double p1[3],
                          const double p2[3], double tolerance);
// Nine doubles per end of a selected edge: tangent, side into face 0,
// side into face 1; two records per edge (lo end, hi end).
inline constexpr size_t kCarve2FrameDoubles = 9;
int32_t Carve2_edge_frames(Carve2State* state, double* frames, int32_t* sheet_pairs);
int32_t Carve2_cut_rows(Carve2State* state);
uint32_t Carve2_keep_open_eaten(Carve2State* state);

// ---------------------------------------------------------------- cut pass and refinement

// One byte per face of the cut pass: 1 for a band face.
struct Carve2BandFlags {
  uint8_t* flags;
  uint32_t count;
  uint32_t capacity;
};
// Extends the flags to `count` faces, the new ones `value`. 0 on memory.
int32_t Carve2BandFlags_extend(Carve2BandFlags* flags, uint32_t count, uint8_t value);

// Ear clipping of the polygon `vertices` (n corners, face normal `normal`,
// any length) into `triangles` (3 per triangle, positions in `vertices`,
// room for 3(n - 2)). The triangle count: n - 2, 1 for n = 3, 0 for n < 3
// or on memory.
uint32_t Carve2Mesh_triangulate_face(const Carve2Mesh* mesh, const uint32_t* vertices, uint32_t n, Carve2Vec normal,
                                     uint32_t* triangles);
// Half the length of the polygon's Newell vector; 0 for n = 0.
double Carve2Mesh_polygon_area(const Carve2Mesh* mesh, const uint32_t* vertices, uint32_t n);
// One cut row along the line where the band field is 1. 0 on memory or a
// failed refinement step; the run is then abandoned.
int32_t Carve2_cut_pass(Carve2State* state);
// Indexes the faces added since the last call by their edges. 0 on memory.
int32_t Carve2_cut_index_update(Carve2State* state);
// A new vertex at `point` inserted into every kept face with the edge a-b
// (a triangle becomes two); kCarve2None on memory.
uint32_t Carve2_split_edge(Carve2State* state, uint32_t a, uint32_t b, const double point[3]);
// 1 when a kink vertex split the kept triangle `face` in three; 0 when it
// stays, *failed set when that was for want of memory.
int32_t Carve2_insert_kink(Carve2State* state, uint32_t face, Carve2BandFlags* band, int32_t* failed);

// ---------------------------------------------------------------- band flips, profile mapping, displacement

// Twice the area over the longest squared edge (0 when every edge is zero).
double Carve2_triangle_quality(Carve2Vec p, Carve2Vec q, Carve2Vec r);
// The angle at p between a - p and b - p; 0 for a zero side.
double Carve2_angle_at(Carve2Vec p, Carve2Vec a, Carve2Vec b);
// 1 when the face is a triangle whose corner cycle runs a -> b.
int32_t Carve2Mesh_triangle_has_edge(const Carve2Mesh* mesh, uint32_t face, uint32_t a, uint32_t b);
// Delaunay flips of the flat band (values: per vertex, below 1 in the
// band). The number of flips; 0 also on memory, nothing changed.
uint32_t Carve2_band_flips(Carve2State* state, const double* values);
// The point of the sampled profile at parameter s between the band borders
// PA (s = 0) and PB (s = 1) about the edge point Q.
Carve2Vec Carve2_profile_point(const Carve2State* state, Carve2Vec PA, Carve2Vec Q, Carve2Vec PB, double s);
// Carries `point` of the flat band beside selected edge `edge` onto the
// bevel (side 0: on the edge's face 0, 1: on face 1, 2: neither); 1 with
// the result in `out` (the point itself beyond the band), 0 when the edge
// cannot move it.
int32_t Carve2_displace_point(const Carve2State* state, const double* positions, const double* frames, uint32_t edge,
                              const double point[3], int32_t side, double out[3]);
// Moves the band onto the bevel; on success *undisplaced receives the
// positions at entry (the caller owns them). 0 on memory, positions as
// they were.
int32_t Carve2_displace(Carve2State* state, const double* frames, const int32_t* sheet_pairs, double** undisplaced);

// ---------------------------------------------------------------- tidy, final, checks

uint32_t Carve2_flip_caps(Carve2State* state);
uint32_t Carve2_collapse_needles(Carve2State* state);
uint32_t Carve2_split_concave(Carve2State* state);
// 1 when no half-edge repeats and no generated face leaves an open edge of
// its own; 0 also on memory.
int32_t Carve2_validate(Carve2State* state);
// The debug consistency check (prints only with BRIM_BEVEL_DEBUG set).
void Carve2_check(Carve2State* state, const char* label, int32_t count_eaten);

// ---------------------------------------------------------------- hole loops and runs

// One vertex of a hole loop and the chain it follows.
struct Carve2LoopPoint {
  uint32_t vertex;
  int32_t chain;       // -1 on a junction or with no selected edge near
  int32_t junction;    // the node vertex the point sits on, else -1
  int32_t near_chain;  // the nearest edge's chain even on a junction
  int32_t chain2;      // a second chain about as near, else -1
  uint8_t side;        // 0 left, 1 right of the nearest edge
  uint8_t side2;
  double arc;
  double arc2;
};

// A maximal stretch of a loop with one label: a rail or a junction.
struct Carve2Run {
  uint32_t loop;
  uint32_t first;  // relative to the loop's start
  uint32_t count;  // points (edges + 1); the loop's points when whole
  int32_t chain;
  int32_t junction;
  uint8_t side;
  uint8_t whole;
};

// The borders the eaten faces leave in the kept surface. Owned by the
// strips stage; Carve2HoleSet_free releases every array and map.
struct Carve2HoleSet {
  Carve2LoopPoint* points;
  uint32_t point_count;
  uint32_t point_capacity;
  uint32_t* loop_starts;  // loop_count + 1 entries
  uint32_t loop_count;
  uint32_t loop_capacity;
  Carve2Run* runs;
  uint32_t run_count;
  uint32_t run_capacity;
  Carve2KeyMap kept_half_edges;  // half-edge key -> kept (or strip) face
  Carve2KeyMap open_half_edges;  // kept half-edges with no twin at all -> 1
  uint64_t* insert_keys;
  double* insert_levels;
  uint32_t* insert_vertices;
  uint32_t insert_count;
  uint32_t insert_key_capacity;
  uint32_t insert_level_capacity;
  uint32_t insert_vertex_capacity;
};

void Carve2HoleSet_free(Carve2HoleSet* holes);
// Loops, kept and open half-edges of an empty set, from the state's mesh,
// field, cut-point sources and edge table. 0 on memory or when a loop does
// not close.
int32_t Carve2_hole_loops(Carve2State* state, Carve2HoleSet* holes);
// Appends the runs of every loop; 0 on memory.
int32_t Carve2_loop_runs(Carve2HoleSet* holes);
// The label of the loop edge p -> q (2 chain + side, or a junction with
// bit 31 set), -1 when the two points share none.
int32_t Carve2_loop_label(const Carve2LoopPoint* p, const Carve2LoopPoint* q);
// The boundary map's value for the boundary half-edge after a -> u, turning
// around u through the half-edge map's faces; kCarve2None when none.
uint32_t Carve2_boundary_step(const Carve2Mesh* mesh, const Carve2KeyMap* half_edges, const Carve2KeyMap* boundary,
                              uint32_t a, uint32_t u);
// The nearest selected edge of a vertex (-1 when none) and the foot's
// parameter along it in *level (0 at selected_lo).
int32_t Carve2_nearest_selected_edge(const Carve2State* state, uint32_t vertex, double* level);
// 1 when p lies right of selected edge e at `level` (seen from outside,
// facing increasing arc), else 0.
int32_t Carve2_side_of_edge(const Carve2State* state, uint32_t e, const double p[3], double level);

// ---------------------------------------------------------------- chain strips

// A rail: points of one run in non-decreasing arc along the chain.
struct Carve2RailPoint {
  double arc;
  uint32_t vertex;
};

struct Carve2StripPair {
  uint32_t left;
  uint32_t right;
  double arc;
  uint32_t slot;  // first entry of the pair's cross-section
};

// The process-wide BRIM_BEVEL_CARVE2_DROP_SOFT and BRIM_BEVEL_CARVE2_INS
// switches, each read from the environment once.
int32_t Carve2_drop_soft_enabled();
int32_t Carve2_ins_enabled();

// The strip of `chain` between a left and a right run: 1 when built or
// left out (folded or overlapping), 0 on memory or a point not made.
int32_t Carve2_chain_strip(Carve2State* state, Carve2HoleSet* holes, uint32_t chain, const Carve2Run* left,
                           const Carve2Run* right);
// The run's points ordered by arc along the chain (room for 2 count);
// *forward is 1 when that is the loop's order. The number of points.
uint32_t Carve2_rail(const Carve2HoleSet* holes, const Carve2Run* run, const Carve2Chain* chain, Carve2RailPoint* rail,
                     int32_t* forward);
// The rail's vertex at `arc` (next rail point at position `index`), a new
// point on the kept rail edge, recorded as an insertion, when none is near.
// cache[0] / cache[1]: the last insertion's position and vertex (-1 none).
// -1 on memory.
int64_t Carve2_rail_vertex_at(Carve2State* state, Carve2HoleSet* holes, const Carve2RailPoint* rail, uint32_t count,
                              uint32_t index, int32_t forward, double arc, int64_t cache[2]);
int32_t Carve2_add_insertion(Carve2HoleSet* holes, uint32_t from, uint32_t to, double level, uint32_t vertex);
// The chain's point at arc length `arc`; its direction there in *tangent.
Carve2Vec Carve2_chain_point(const Carve2State* state, uint32_t chain, double arc, Carve2Vec* tangent);
// Unit normal of the kept face holding from -> to (zero when none).
Carve2Vec Carve2_flank_normal(const Carve2State* state, const Carve2HoleSet* holes, uint32_t from, uint32_t to);
// The profile between left and right about chain point Q: segments + 1
// vertex ids in `slots` (inner ones new). 0 on memory.
int32_t Carve2_cross_section(Carve2State* state, uint32_t left, uint32_t right, Carve2Vec Q, Carve2Vec T,
                             Carve2Vec left_normal, Carve2Vec right_normal, uint32_t* slots);
// 1 when a generated face was added, 0 with fewer than three distinct
// corners, -1 on memory.
int32_t Carve2_add_generated_face(Carve2State* state, const uint32_t* vertices, uint32_t n, int32_t source);

// ---------------------------------------------------------------- open hole fill

// Walks the open borders of the kept and generated surface (other than
// `open_half_edges`) into cycles and fills each with generated faces; a
// cycle that does not close stays open, fails its chains and counts in
// strip_counter. 0 on memory or a failed fill.
int32_t Carve2_open_holes(Carve2State* state, Carve2HoleSet* holes);
// Fills one simple border cycle of n >= 5 points (a sphere cap, a
// minimum-weight triangulation up to 400 points, else rings); the new
// faces' half-edges are not added to `half_edges`. 0 on memory.
int32_t Carve2_fill_polygon(Carve2State* state, const uint32_t* vertices, const int32_t* sources, uint32_t n,
                            const Carve2KeyMap* half_edges);
// Minimum-weight triangulation of the cycle, chords along existing
// half-edges refused: 1 when every triangle was added, else 0.
int32_t Carve2_triangulate_hole(Carve2State* state, const uint32_t* vertices, const int32_t* sources, uint32_t n,
                                const Carve2KeyMap* half_edges);
// 1 when the points lie on a sphere (within 3 % of its radius, the radius
// below 4 x their spread), with its centre and radius.
int32_t Carve2_fit_sphere(const Carve2Mesh* mesh, const uint32_t* vertices, uint32_t n, double center[3],
                          double* radius);

// ---------------------------------------------------------------- strips stage

// The strips path's "strips+insertions" stage: hole loops and runs, the
// strips of every chain, the splice of inserted points into kept faces
// and the open hole fill. Rebuilds `edges` first; 0 on failure.
int32_t Carve2_strips(Carve2State* state);
// Puts the inserted points into the kept faces of at most 120 corners
// whose half-edges received them (in level order, each vertex once per
// edge, at most 250 corners from insertions); those faces are replaced.
// 0 on memory.
int32_t Carve2_splice_insertions(Carve2State* state, const Carve2HoleSet* holes);

// ---------------------------------------------------------------- weld of new points

// Merges vertices joined by an edge of at most 0.001 x min_offset with an
// end at or above `first_new` into the smaller id. The number of unions;
// 0 when none, on memory, or when the weld was undone (the mesh then
// exactly as before). `edges` is stale afterwards.
uint32_t Carve2_weld_new_points(Carve2State* state, uint32_t first_new);

// ---------------------------------------------------------------- import and commit

// Weld map: per input point, the working vertex it became.
int32_t Carve2_import(Carve2State* state, const Geometry* geometry, uint32_t* weld_map);
int32_t Carve2_collect_hard_edges(Carve2State* state, const Geometry* geometry, const uint32_t* weld_map);
int32_t Carve2_commit(Carve2State* state, Geometry* geometry, BevelOutput* output);
Vec3 Carve2_sample_channel(const Geometry* geometry, const VectorArray* channel, int32_t per_point, uint32_t face,
                           const double point[3]);

struct Carve2PointRecord {
  float x, y, z;
  uint32_t point;
};
int Carve2_compare_points(const void* a, const void* b);

// ---------------------------------------------------------------- clean-up

uint32_t Carve2_remove_duplicate_faces(Carve2State* state);
uint32_t Carve2_remove_zero_area_faces(Carve2State* state);
uint32_t Carve2_zip_t_junctions(Carve2State* state);
uint32_t Carve2_orient_faces(Carve2State* state);
uint32_t Carve2_split_nonmanifold_fans(Carve2State* state);

// Sort order of the zip's cell table: cell x, y, z, then vertex.
struct Carve2CellEntry {
  int64_t cx, cy, cz;
  uint32_t vertex;
};
int Carve2_compare_keys(const void* a, const void* b);

// ---------------------------------------------------------------- pipeline

// Writes the working mesh as OBJ (groups "kept", "eaten", "generated"); a
// file that cannot be opened is skipped.
void Carve2_dump_obj(const Carve2State* state, const char* path);
void Carve2_write_selection(const Carve2State* state, const char* path);
// The run's scalar settings from the options and profile table (steps 4 to
// 7 of the set-up).
void Carve2_setup(Carve2State* state, const BevelOptions* options, const Vector2Array* profile);

// The stages of the run after the clean-up, reached through one table so
// that tests can script them. Counts follow the stage's own convention.
struct Carve2Stages {
  int32_t (*select_edges)(Carve2State*, const Geometry*, const IntArray*, const uint32_t* weld_map);
  uint32_t (*merge_micro_edges)(Carve2State*);
  int32_t (*revalidate_selection)(Carve2State*);
  uint32_t (*extend_revealed_creases)(Carve2State*);
  uint32_t (*drop_seam_seeds)(Carve2State*);  // seeds dropped
  int32_t (*drop_failed_edges)(Carve2State*);
  int32_t (*build_chains)(Carve2State*);
  int32_t (*build_sheets)(Carve2State*);
  int32_t (*build_field)(Carve2State*);
  uint32_t (*clamp_offsets)(Carve2State*);
  int32_t (*edge_frames)(Carve2State*, void* frames, uint32_t* sheet_ids);
  int32_t (*cut_rows)(Carve2State*, void* frames, uint32_t* sheet_ids);
  int32_t (*displace)(Carve2State*, void* frames, uint32_t* sheet_ids);
  int32_t (*cut_pass)(Carve2State*);
  uint32_t (*keep_open_eaten)(Carve2State*);
  int32_t (*strips)(Carve2State*);
  uint32_t (*weld_new_points)(Carve2State*, uint32_t from);
  uint32_t (*collect_failed_edges)(Carve2State*);
  uint32_t (*check_repeated_half_edges)(Carve2State*);
  uint32_t (*flip_caps)(Carve2State*);
  uint32_t (*collapse_needles)(Carve2State*);
  uint32_t (*split_concave)(Carve2State*);
  int32_t (*validate)(Carve2State*);
  void (*check)(Carve2State*, const char* label, int32_t count_eaten);
  size_t frame_record_size;  // bytes of one frame record pair
};
// The stages in force: the carving stages, or a table a test swapped in.
Carve2Stages Carve2_stages();
// Swaps the table (null puts the real one back); returns the one before.
Carve2Stages Carve2_set_stages_for_test(const Carve2Stages* stages);

// The weld, clean-up and commit of the run with every face kept: 1 when
// the geometry was replaced, 0 with it untouched.
int32_t Carve2_round_trip(Geometry* geometry, const BevelOptions* options, BevelOutput* output);

// Import and clean-up alone, into a zeroed state (tests and benchmarks);
// 0 when the import failed. The caller frees the state.
int32_t Carve2_import_and_clean(Carve2State* state, const Geometry* geometry, uint32_t* weld_map);

// The run on a zeroed state up to the clamp (through_rows 0) or through the
// edge frames and cut rows (1), the state handed back for inspection: 1
// when every stage on the way succeeded. The caller frees the state.
int32_t Carve2_run_for_test(Carve2State* state, Geometry* geometry, const IntArray* selection,
                            const BevelOptions* options, int32_t through_rows);

}  // namespace brim

// Edge bevel: the option records, the dispatcher that picks between the
// uncarved bevel and the two carved ones, the driver of the uncarved bevel
// and of the first carved one, its working state, the unit profile and the
// small geometry helpers the stages share.
//
// Every entry bevels the caller's mesh in place on the caller's thread and
// either leaves a bevelled mesh or the mesh exactly as it was. The caller
// owns the mesh, the edge list, the options, the profile table and the
// optional output; the dispatcher and the driver own their scratch for one
// call only.
//
// Edge indices are indices into the mesh's EdgeTopology (Geometry_edge_topology).
// Switches of the BRIM_BEVEL_ family are looked up on every use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "runtime/math/math.h"

namespace brim {

class HeapRefusalWatch;

// ---------------------------------------------------------------- options

// The internal option record every entry fills.
struct BevelOptions {
  float width;      // must be positive and finite
  uint32_t segments;  // 0 reads as 1, above kBevelMaxSegments as kBevelMaxSegments
  float profile;    // [0, 1]; non-finite reads as 0.5
  int32_t boundary;  // non-zero: edges with one face may be bevelled
  int32_t clamp;     // 0 off, 2 per vertex and iterative, else uniform; non-zero lets the dispatcher narrow
  int32_t miter;     // outer miter style 0..3 (3 automatic)
  const FloatArray* edge_weights;  // per-edge width factors by edge index, or null
  int32_t outer;     // outer miter option 0..2
  int32_t inner;     // inner miter option (1 arc)
  float spread;      // inner miter spread 0..4
  int32_t carve;     // non-zero: carve the band into the faces
  float crease_angle;  // degrees; not a positive finite number reads as 30
};

// The public option record of the exports, as the C header lays it out.
struct BevelEdgesPublicOptions {
  float width;
  uint32_t segments;
  float profile;
  int32_t boundary;
  int32_t clamp;
  int32_t miter;
};

// Faces the bevel added, and their corners face after face.
struct BevelOutput {
  IntArray new_faces;
  IntArray new_face_corners;
};

inline constexpr uint32_t kBevelMaxSegments = 128;

// The record an export passes on: the carving defaults without a public
// record, the converted fields (carving off) with one.
BevelOptions BevelOptions_from_public(const BevelEdgesPublicOptions* options);

// ---------------------------------------------------------------- entries

// The text generator's entry: Bevel_apply_profile without a profile table.
int32_t Bevel_apply(Geometry* geometry, const IntArray* edges, const BevelOptions* options, BevelOutput* output);

// The dispatcher: probe, carve attempts with their fallbacks, then the
// uncarved bevel. 0 when memory ran short on the way: the mesh is then as
// it was at the call and the output lists are empty. Else 1, also when
// nothing was bevelled; nothing happens for a null mesh, edge list or
// options.
int32_t Bevel_apply_profile(Geometry* geometry, const IntArray* edges, const BevelOptions* options,
                            const Vector2Array* profile, BevelOutput* output);

// Driver modes and results.
inline constexpr int32_t kBevelModeProbe = -1;
inline constexpr int32_t kBevelModeUncarved = 0;
inline constexpr int32_t kBevelModeCarveBorder = 1;
inline constexpr int32_t kBevelModeCarve = 2;

inline constexpr int32_t kBevelCarveFailed = 0;
inline constexpr int32_t kBevelFinished = 1;  // also: refused, mesh unchanged
inline constexpr int32_t kBevelNarrower = 2;  // *scale_factor holds a factor below 1
inline constexpr int32_t kBevelBorderFailed = 3;
inline constexpr int32_t kBevelCreasesMarked = 4;
inline constexpr int32_t kBevelNeedsCarving = 5;  // probe only
inline constexpr int32_t kBevelFolded = 6;  // uncarved, one round: points in fold_marks

// The driver of the uncarved bevel and of carve v1. Any result but 1 leaves
// the mesh as it was at the call, and so does a refusal (result 1).
int32_t Bevel_run(Geometry* geometry, const IntArray* edges, const BevelOptions* options, const Vector2Array* profile,
                  BevelOutput* output, int32_t mode, double scale, double* scale_factor, uint8_t* crease_marks);

// Carve v2 on the mesh: non-zero when it replaced the mesh, else the mesh
// is untouched.
int32_t BevelCarve2_run(Geometry* geometry, const IntArray* edges, const BevelOptions* options,
                        const Vector2Array* profile, BevelOutput* output);

// Degenerate-input repair before carving: non-zero when it changed the mesh
// and wrote the remapped selection and weights into the two empty arrays;
// `original` (may be null) then receives the mesh as it was.
int32_t BevelRepair_degenerate(Geometry* geometry, const IntArray* edges, const BevelOptions* options,
                               IntArray* repaired_edges, FloatArray* repaired_weights, Geometry* original = nullptr);
// Appends the edge joining p and q (when there is one) and gives it
// `weight`; 0 only when the append fails.
int32_t BevelRepair_select_edge(const EdgeTopology* topology, uint32_t p, uint32_t q, float weight, IntArray* edges,
                                FloatArray* weights);
// Continues selected chains whose end lost its neighbour in the repair:
// short bridges to another chain end, sharp edges leading to the selection
// and edges as sharp as the chain's. 0 on allocation failure.
int32_t BevelRepair_extend_selection(const Geometry* geometry, const EdgeTopology* topology, IntArray* edges,
                                     FloatArray* weights, float width);

// With BRIM_BEVEL_CARVE_EXPORT naming a folder, writes carvefail_<n>.src.obj,
// .sel.txt and .txt there (n from a process-wide counter); a file whose
// path does not fit kBevelExportPathBytes is skipped. Builds and caches the
// mesh's edge topology.
void BevelExport_carve_failure(Geometry* geometry, const IntArray* edges, const BevelOptions* options);
inline constexpr size_t kBevelExportPathBytes = 1024;

// The dispatcher's four callees. Tests swap them for scripted fakes; a null
// table puts the real ones back. Returns the table in force before.
struct BevelDispatchHooks {
  int32_t (*run)(Geometry*, const IntArray*, const BevelOptions*, const Vector2Array*, BevelOutput*, int32_t mode,
                 double scale, double* scale_factor, uint8_t* crease_marks);
  int32_t (*carve2)(Geometry*, const IntArray*, const BevelOptions*, const Vector2Array*, BevelOutput*);
  int32_t (*repair)(Geometry*, const IntArray*, const BevelOptions*, IntArray*, FloatArray*, Geometry*);
  void (*export_failure)(Geometry*, const IntArray*, const BevelOptions*);
};
BevelDispatchHooks BevelDispatch_set_hooks_for_test(const BevelDispatchHooks* hooks);

// ---------------------------------------------------------------- profile

// Superellipse exponent of a profile parameter: 0.5 gives exactly 2, 0.25
// exactly 1, near 0 gives 0 (concave corner), from 0.95 on 10000 (square).
float BevelProfile_exponent(float p);
// n + 1 points of x^e + y^e = 1 from (0, 1) to (1, 0) with equal chords
// (for e 0 and 10000 the corner polylines with equal segments).
void BevelProfile_sample(int32_t n, float e, double* x, double* y);
// The user table's y at position s, linear between rows; s itself without
// a usable table.
float BevelProfile_evaluate(const Vector2Array* table, float s);

// ---------------------------------------------------------------- utilities

// The fourth corner a + c - b of the parallelogram on a, b, c and the legs
// b - a, b - c; 0 (outputs untouched) for a zero or nearly collinear leg.
int32_t Bevel_parallelogram_corner(Vec3d a, Vec3d b, Vec3d c, Vec3d* corner, Vec3d* leg_a, Vec3d* leg_c);

// One point in the repair's cell grid.
struct BevelCellEntry {
  int64_t cx, cy, cz;  // floor(coordinate / cell size)
  uint64_t point;      // point index in the low 32 bits
};
// qsort-style order by cell (x, then y, then z); points of one cell compare equal.
int BevelRepair_cell_order(const void* a, const void* b);
// Sorts a cell table stably, so that entries of one cell keep their order.
void BevelRepair_sort_cells(BevelCellEntry* cells, uint64_t count);
// The point of the sorted table nearest to `position` within `radius`,
// looking at the 27 cells around it; on a tie the later entry wins. -1
// when none lies within the radius.
int32_t BevelRepair_nearest_point(const Geometry* geometry, const BevelCellEntry* cells, uint64_t count,
                                  double cell_size, Vec3d position, double radius);

// Grows *buffer to hold n elements: the capacity doubles from 64 (or its
// current value); 1 when it holds n afterwards, 0 when memory ran out or
// the capacity would leave 32 bits (buffer and capacity then unchanged).
int32_t Bevel_grow_buffer(void** buffer, uint32_t* capacity, uint64_t n, size_t element_size);
inline constexpr uint64_t kBevelGrowMinimum = 64;

// The hand-over after a bevel's commit, shared by every driver. The named
// attributes of `before` (the input as it was) carried onto the committed g,
// no channel touched; false when the transfer fails.
bool Bevel_carry_attributes(Geometry* g, Geometry* before);
// g's point normals recomputed from its faces and has_normals set; false
// (normals untouched) when they cannot be had.
bool Bevel_fresh_normals(Geometry* g);

// ---------------------------------------------------------------- working state

inline constexpr uint32_t kBevelNone = 0xFFFFFFFFu;

// Time marks of a profiled driver run, in stage order.
enum BevelMark : uint32_t {
  kBevelMarkStart,
  kBevelMarkSelect,
  kBevelMarkFans,
  kBevelMarkPoints,
  kBevelMarkRings,
  kBevelMarkVmesh,
  kBevelMarkEmit,
  kBevelMarkCount
};

// One selected edge.
struct BevelEdgeRecord {
  uint32_t edge;
  uint32_t point_a, point_b;  // as the topology stores them
  uint32_t face_a;  // face running point_a -> point_b, or kBevelNone
  uint32_t face_b;  // face running point_b -> point_a, or kBevelNone
  float width;      // offset along the faces
  uint8_t flat;     // boundary edge, or face normals within 0.9995
};

// The carve v1 record (meshops/bevel/carve1/carve1.h).
struct CarveState;

// One point with at least one active bevel edge, and its slots.
struct BevelVertex {
  uint32_t point;
  uint32_t first_slot, ne;
  uint32_t face_count;  // ne, or ne - 1 for an open fan
  uint32_t nbev;        // active bevel edges among the fan edges
  uint8_t open;
  uint8_t fill;
  uint8_t project_centre;
  uint8_t keeps_point;
  float clamp_scale;  // 1 unclamped
  uint32_t ring_start, nloop;
  uint32_t centre_point;  // kBevelNone when none
  uint32_t grid_start, grid_count;
  uint32_t interior_start;
  uint8_t zipped;
  uint8_t span_inner;
  float need_scale;
};

// One entry of a vertex's ring: a point, the profile it lies on (-1 plain,
// a bevel edge record, or bevel_edge_count + 2 slot (+ 1 for a second leg)
// for a corner profile) and its step on that profile.
struct BevelRingEntry {
  uint32_t point;
  int32_t profile;
  uint32_t param;
};

// The value tables of one carried corner channel (3 floats per entry).
enum BevelChannelTable : uint32_t {
  kBevelChannelEdgeProfile,
  kBevelChannelRing,
  kBevelChannelGrid,
  kBevelChannelVertex,
  kBevelChannelTableCount
};
inline constexpr uint32_t kBevelMaxChannels = 2;

// The working state of one driver call; created zero-filled, released by
// BevelState_free on every exit.
struct BevelState {
  Geometry* geometry;
  EdgeTopology* topology;
  uint32_t mesh_point_count, mesh_face_count, mesh_corner_count, mesh_edge_count;
  const uint32_t* face_offsets;  // borrowed
  const uint32_t* corner_points;  // borrowed
  const uint32_t* corner_edges;  // borrowed from the topology

  uint32_t segments;
  float profile_exponent;
  double profile_x[kBevelMaxSegments + 1];
  double profile_y[kBevelMaxSegments + 1];
  float profile_t[kBevelMaxSegments + 1];
  int32_t profile_nonuniform;
  int32_t miter, clamp, outer, inner_arc;
  double spread;

  Vec3d* face_normals;  // per face; zero for a degenerate Newell vector
  uint8_t* face_degenerate;

  int32_t carve, carve_border;
  double crease_cos;
  uint8_t* edge_class;
  double carve_snap, min_width;
  const int32_t* carve_corner_flags;  // borrowed
  uint8_t* crease_marks;  // borrowed from the dispatcher
  uint8_t* fold_marks;    // uncarved only, borrowed from Bevel_run: per point, 1 where a new edge folded
  const uint8_t* fold_shrink;  // uncarved only, borrowed: per point, how often its vertex's offsets are narrowed
  uint8_t* fold_tally;         // uncarved only, borrowed: per point, the new folded edges at it (at most 255)
  int32_t folded;         // the commit stopped on new folds
  const HeapRefusalWatch* refusals;  // borrowed from Bevel_run: a refusal it saw stops the commit

  uint32_t* edge_bevel;  // per edge: record index or kBevelNone
  BevelEdgeRecord* bevel_edges;
  uint32_t bevel_edge_count, bevel_edge_capacity;
  uint32_t* point_vertex;  // per point: vertex record or kBevelNone
  BevelVertex* vertices;
  uint32_t vertex_count, vertex_capacity;

  // Slots, one per fan edge of a vertex (carve modes: bevelled and crease
  // edges only), contiguous per vertex in fan order. The fan arrays grow
  // together; the points-stage arrays are sized once after the fans.
  uint32_t slot_count, slot_capacity;
  uint32_t* slot_edge;
  uint32_t* slot_face;  // face after the slot's edge; kBevelNone for the last of an open fan
  int32_t* slot_corner;
  uint32_t* slot_face_last;  // last face of the slot's sector
  int32_t* slot_corner_last;
  Vec3d* slot_dir;
  Vec3d* slot_normal;
  uint8_t* slot_offset_kind;  // kBevelOffset*
  uint8_t* slot_reflex;
  uint8_t* slot_profile_kind;  // kBevelCorner*
  Vec3d* slot_end_b;  // corner profile end B, relative to the vertex
  Vec3d* slot_control;
  uint32_t* slot_point_b;
  uint32_t* slot_point_control;
  uint32_t* slot_point_inner;
  uint32_t* slot_step_lo;
  uint32_t* slot_step_hi;
  int32_t* slot_alias;  // slot whose point this one shares, or -1
  Vec3d* slot_offset;   // slot point (end A), relative to the vertex
  uint32_t* slot_point;

  // Cross-sections: segments + 1 point indices per bevel edge end (row
  // 2 record + end, end 0 at point_a), step 0 on face_a's side.
  uint32_t* edge_profile_points;
  Vec3d* edge_profile_centres;  // one per row

  uint32_t new_point_count, new_point_capacity;
  Vec3* new_points;
  uint32_t* new_point_origin;
  uint32_t* point_merge;  // own index for a root

  uint32_t* ring_points;
  int32_t* ring_profile;
  uint32_t* ring_param;
  uint32_t ring_count, ring_capacity;

  int32_t* grid_points;
  int32_t grid_count, grid_capacity;

  int32_t channel_count;
  const VectorArray* channel_source[kBevelMaxChannels];
  uint32_t channel_periodic[kBevelMaxChannels];
  float* channel_values[kBevelChannelTableCount][kBevelMaxChannels];

  CarveState* carve_state;  // owned, carve modes only
  int32_t committed;  // the commit wrote the mesh

  // Stage times (Clock_wall_ms) under BRIM_BEVEL_PROFILE: start, select,
  // fans, points, rings, vmesh, emit; the commit prints their differences.
  int32_t profiling;
  double marks[kBevelMarkCount];
};

// Releases every table the state owns and its carve record; the record
// itself is zeroed for reuse.
void BevelState_free(BevelState* state);
// The carve record of a carve-mode state, created on first use (scale 1,
// failing face -1); null when memory ran out.
CarveState* BevelState_carve(BevelState* state);

// Writes a failed carve v1 run's segments (through their stops once
// walked) and its failing face to an OBJ file; 0 when nothing was written
// (no carve record, or the path does not open).
int32_t Carve_dump_obj(const BevelState* state, const char* path);

// Whether a record is still active (its edge maps back to it).
inline bool BevelState_active(const BevelState* s, uint32_t record) {
  return s->edge_bevel[s->bevel_edges[record].edge] == record;
}

// ---------------------------------------------------------------- driver steps

// Input and option checks, then the state's mesh view, profile and option
// fields. 0 when the driver must refuse (result 1, nothing changed).
int32_t BevelDriver_setup(BevelState* s, Geometry* geometry, const BevelOptions* options, const IntArray* edges,
                          const Vector2Array* profile);
// Per-mesh arrays: face normals, edge_bevel and point_vertex. 0 on failure.
int32_t BevelDriver_mesh_arrays(BevelState* s);
// The selection: one record per usable listed edge, in list order. 0 when
// none was made (or memory ran out before the first).
int32_t BevelDriver_select(BevelState* s, const IntArray* edges, const BevelOptions* options);
// Unit Newell normals and degenerate flags of every face. 0 on failure.
int32_t BevelDriver_face_normals(BevelState* s);
// Faces of every record and its offset width, scaled by `scale`; records
// without a face on either side are deactivated.
void BevelDriver_edge_widths(BevelState* s, double scale);
// Carve settings of modes 1 and 2 (crease angle, edge classes, corner
// flags, smallest width). 0 on failure.
int32_t BevelDriver_carve_settings(BevelState* s, const BevelOptions* options, int32_t mode, uint8_t* crease_marks);
// The exit path: puts carved points back unless the run committed, turns
// 0 into 3 after a border rebuild, reports a carve message; frees the state.
int32_t BevelDriver_finish(BevelState* s, int32_t result);

// ---------------------------------------------------------------- fans and slots

// Orders the faces and edges around point v: edges[k] is face k's outgoing
// edge at v, corners[k] its corner there; an open fan ends with the last
// face's incoming edge. capacity bounds the three lists, scratch holds 4 x
// capacity. 0, with nothing written to the state, when v cannot be
// bevelled (non-manifold, two boundary loops, a face using v twice).
int32_t BevelFans_collect(const BevelState* s, uint32_t v, uint32_t* edges, uint32_t* faces, uint32_t* corners,
                          uint32_t capacity, uint32_t* scratch, uint32_t* ne, uint32_t* face_count, uint8_t* open);
// Carve-mode slots of vertex vx from its fan: bevelled and crease edges
// only, or two side slots for a lone kept edge; sets ne and face_count.
// The slot arrays must hold first_slot + fan ne entries.
void BevelSlots_select_carve(BevelState* s, BevelVertex* vx, const uint32_t* edges, const uint32_t* faces,
                             const uint32_t* corners, uint32_t ne, uint32_t face_count, uint8_t open,
                             uint32_t* scratch);
// The edge_class bytes: not asked yet, a plain edge, an edge kept as a slot.
constexpr uint8_t kBevelEdgeClassUnknown = 0;
constexpr uint8_t kBevelEdgeClassSlot = 2;
// BevelEdge_is_crease for an edge whose class may not be cached yet.
bool BevelEdge_classify_crease(const BevelState* s, uint32_t edge);
// Whether a carve must keep the edge as a slot; cached in edge_class
// (relaxed atomic bytes, so carve stages may ask from several threads).
// The cached answer inline: the carve's walks ask millions of times.
inline bool BevelEdge_is_crease(const BevelState* s, uint32_t edge) {
  const uint8_t known = std::atomic_ref<uint8_t>(s->edge_class[edge]).load(std::memory_order_relaxed);
  if (known != kBevelEdgeClassUnknown) return known == kBevelEdgeClassSlot;
  return BevelEdge_classify_crease(s, edge);
}
// How far the crease at the edge stands out, capped by min_width.
double BevelEdge_crease_height(const BevelState* s, uint32_t edge, uint32_t face_a, uint32_t face_b);
// Unit direction from `point` to the edge's other point (zero for a null edge).
Vec3d BevelEdge_direction(const BevelState* s, uint32_t edge, uint32_t point);
// Dot product of the two face normals of an edge renormalised in single
// precision; 2 unless the edge has exactly two faces.
double BevelEdge_dihedral_cos(const Geometry* g, const EdgeTopology* t, uint32_t edge);

// ---------------------------------------------------------------- slot offsets

inline constexpr uint8_t kBevelOffsetNone = 0;
inline constexpr uint8_t kBevelOffsetBoth = 1;
inline constexpr uint8_t kBevelOffsetNext = 2;
inline constexpr uint8_t kBevelOffsetOwn = 3;
inline constexpr uint8_t kBevelOffsetCoplanar = 4;
inline constexpr uint8_t kBevelCornerArc = 1;
inline constexpr uint8_t kBevelCornerLegs = 2;
// Profiles below this exponent run so close to their legs that the legs of
// neighbouring bands lie side by side into a corner, as the square one.
inline constexpr float kBevelSquareInExponent = 0.5f;
// A polygon whose doubled area is below this share of its squared
// perimeter lies in one line.
inline constexpr double kBevelLineArea = 1e-12;

// The points stage over vertex records [lo, hi): offsets, coplanar runs
// (not in carve modes), pinched pairs and miter profiles.
void BevelOffsets_vertex(BevelState* s, uint64_t lo, uint64_t hi);
void BevelOffsets_slot(BevelState* s, const BevelVertex* vx, uint32_t k);
void BevelOffsets_continue_flat(BevelState* s, const BevelVertex* vx);
void BevelOffsets_merge_coplanar(BevelState* s, const BevelVertex* vx);
void BevelOffsets_merge_pinched(BevelState* s, const BevelVertex* vx);
void BevelOffsets_miter_arcs(BevelState* s, const BevelVertex* vx);

// ---------------------------------------------------------------- corner entries and clamp

// Entry naming the vertex itself; bit kBevelEntryProfile marks a slot's corner profile run.
inline constexpr uint32_t kBevelEntryVertex = 0xFFFFFFFEu;
inline constexpr uint32_t kBevelEntryProfile = 1u << 29;
// The 1 to 3 entries (absolute slots) that replace slot a's corner, along
// its face: edge a+1's side, the slot's own point, edge a's side.
uint32_t BevelSlot_entries(const BevelState* s, const BevelVertex* vx, uint32_t a, uint32_t* out);
// Offset (relative to its vertex, unscaled) of the entry that ends (side 1)
// or starts (side 0) the replacement of corner c; zero when unbevelled. At
// a terminal (fill 2) a corner keeping no offset of its own takes the end
// of its run of the band's cross-section.
Vec3d BevelClamp_corner_offset(const BevelState* s, uint32_t corner, int32_t side);
// clamp_scale of every vertex so that the new points on a face edge never
// pass each other: one factor for all (uniform), per vertex up to 24
// passes (clamp 2), all 1 for clamp 0. With the clamp on, every vertex of
// one bevelled edge is made a terminal first, as the planning will.
void Bevel_clamp(BevelState* s);

// ---------------------------------------------------------------- new points and rings

// Appends one or `count` new points (position zero, their own root); the
// first index, or kBevelNone when memory ran out (table unchanged).
uint32_t Bevel_new_point(BevelState* s, uint32_t origin);
uint32_t Bevel_new_points(BevelState* s, uint32_t count, uint32_t origin);
// Position of a point index, unresolved. Inline: the carve and the emit
// ask for millions of positions.
inline Vec3d Bevel_point_position(const BevelState* s, uint32_t point) {
  if (point < s->mesh_point_count) {
    const VectorArray& v = s->geometry->positions;
    return Vec3d{v.x.data[point], v.y.data[point], v.z.data[point]};
  }
  return Vec3d_of(s->new_points[point - s->mesh_point_count]);
}

// The spacing of floats at the largest coordinate of the bevelled
// vertices: what float can still tell apart anywhere in the bevel.
double Bevel_float_step(const BevelState* s);

// The root of a merge chain (an input point ends it).
inline uint32_t Bevel_resolve(const BevelState* s, uint32_t point) {
  while (point >= s->mesh_point_count) {
    const uint32_t next = s->point_merge[point - s->mesh_point_count];
    if (next == point) break;
    point = next;
  }
  return point;
}
// Appends `count` grid entries set to -1 with zero channel values; 0 when memory ran out.
int32_t BevelGrid_reserve(BevelState* s, uint32_t count);

// Worst-case ring size of one vertex.
inline uint64_t BevelRings_capacity(uint32_t segments, uint32_t max_valence) {
  return (3ull * segments + 6) * (uint64_t{max_valence} + 2) + 16;
}
// The ring of vertex vx in fan order (buffer of BevelRings_capacity); its count.
uint32_t BevelRings_build(const BevelState* s, const BevelVertex* vx, BevelRingEntry* ring);
uint32_t BevelRings_add_edge_profile(const BevelState* s, const BevelVertex* vx, uint32_t record,
                                     BevelRingEntry* ring, uint32_t count);
// Resolves every point and removes repeats and a, b, a spikes; the new count.
uint32_t BevelRings_compact(const BevelState* s, BevelRingEntry* ring, uint32_t count);
struct BevelRingSummary {
  uint32_t runs, plain;
  uint8_t vertex_seen;
  uint32_t first_run;
  uint8_t needs_fill;
};
// Counts of a ring; an open fan's ring that closes on itself loses its last entry.
BevelRingSummary BevelRings_summary(const BevelVertex* vx, BevelRingEntry* ring, uint32_t* count);
Vec3d BevelRings_area(const BevelState* s, const BevelRingEntry* ring, uint32_t count);
// Channel value of a ring entry on a profile, or of a plain point.
Vec3 BevelRings_attribute(const BevelState* s, uint32_t channel, const BevelVertex* vx, int32_t profile,
                          uint32_t param, uint32_t point);
Vec3 BevelRings_point_attribute(const BevelState* s, uint32_t channel, const BevelVertex* vx, uint32_t point);
// Profile steps the fan edges take at a vertex where only the edge at fan
// position a is bevelled (ne entries), and the resolved profile point of a step.
void BevelTerminal_steps(const BevelState* s, const BevelVertex* vx, uint32_t a, uint32_t* steps);
uint32_t BevelTerminal_profile_point(const BevelState* s, const BevelVertex* vx, uint32_t a, uint32_t step);

// ---------------------------------------------------------------- edge profiles

// Slots supplying step 0 and the last step of a record's cross-section at vx (-1 none).
void BevelEdge_side_slots(const BevelState* s, const BevelVertex* vx, uint32_t record, int32_t* first,
                          int32_t* last);
// segments + 1 points from A to B bulging towards the corner K (straight
// when flat, one segment, exponent 1 or a degenerate corner); out[0] = A
// and out[n] = B exactly.
void BevelProfile_place(const BevelState* s, Vec3d a, Vec3d k, Vec3d b, int32_t flat, Vec3d* out);
void BevelEdgeProfile_points(BevelState* s, uint32_t record, uint32_t end);
void BevelEdgeProfile_channels(BevelState* s, uint32_t record, uint32_t end);
// Items [lo, hi) stand for record item / 2, end item % 2.
void BevelEdgeProfile_worker(BevelState* s, uint64_t lo, uint64_t hi);
// A per-corner channel at P, linear over the corner's two face edges.
Vec3 BevelChannel_at_corner(const BevelState* s, const VectorArray* channel, uint32_t face, uint32_t corner, Vec3d p);
// Shifts `last` by the whole number of units that brings it within 0.5 of
// `first`; a non-finite difference leaves it as it is.
float BevelChannel_unwrap(float first, float last);

// ---------------------------------------------------------------- vertex-mesh planning

// Fills of a vertex's hole.
enum BevelFill : uint8_t {
  kBevelFillNone = 0,
  kBevelFillInLine = 1,
  kBevelFillTerminal = 2,
  kBevelFillPolygon = 3,
  kBevelFillFan = 4,
  kBevelFillPatch = 5,
  kBevelFillStrip = 6,
  kBevelFillQuadFan = 7,
  kBevelFillSplit = 8,
};
// Largest side count of a vertex-mesh patch.
inline constexpr uint32_t kBevelPatchMaxSides = 64;

// The ring scratch of the planning passes: two rings of the worst case.
struct BevelPlan {
  BevelRingEntry* ring;  // 2 x capacity entries, the second half for rotations
  uint64_t capacity;
  uint32_t* patches;  // vertices with a patch fill, in vertex order
  uint32_t patch_count;
  uint32_t largest_ring;  // largest stored ring, for the emit buffers
};
// Sizes the ring scratch from the largest vertex fan. 0 when memory ran out.
int32_t BevelPlan_init(const BevelState* s, BevelPlan* plan);
void BevelPlan_free(BevelPlan* plan);
// First pass, before the cross-sections are placed: fill kinds, in-line
// pairs merged, project_centre set.
void BevelPlan_first_pass(BevelState* s, BevelPlan* plan);
// Second pass, after the cross-sections: terminal and degenerate rings,
// zipped patches, the stored rings, grids, interior and centre points.
// 0 when memory ran out.
int32_t BevelPlan_second_pass(BevelState* s, BevelPlan* plan);
// The ring channel tables and the per-vertex values of fan fills. 0 when
// memory ran out.
int32_t BevelPlan_ring_channels(BevelState* s);
// Once every new point is placed: new points of one vertex written at one
// place become one point, and those at the vertex's own place the vertex,
// so that a band narrowed to nothing at an end leaves no point at the
// place of another and no face of no area. A polygon fill whose ring then
// passes one point twice becomes a split fill. 0 on an allocation failure.
int32_t BevelPlan_weld_coincident(BevelState* s);

// ---------------------------------------------------------------- vertex mesh

struct BevelPatchSide {
  Vec3d points[kBevelMaxSegments + 1];
  uint32_t indices[kBevelMaxSegments + 1];
  Vec3d direction;
  Vec3d arc_centre;
  int32_t flat;
};
struct BevelPatch {
  BevelPatchSide* sides;  // kBevelPatchMaxSides
  uint32_t side_count, segments;
  Vec3d centre;
  Vec3d control[kBevelPatchMaxSides];
  Vec3d midpoint[kBevelPatchMaxSides];
  Vec3d sphere_centre;
  double mean_radius;
  double radius[kBevelPatchMaxSides];
  int32_t sphere;
};
// Per-channel side attribute polylines ((n + 1) x 64 x 2 values), the side
// midpoint values and the centre value.
struct BevelPatchAttributes {
  Vec3* sides;  // channel c, side i, step k at (c x 64 + i) x (n + 1) + k
  Vec3 midpoint[kBevelMaxChannels][kBevelPatchMaxSides];
  Vec3 centre[kBevelMaxChannels];
};
// Allocates one patch and its attribute buffer; 0 when memory ran out.
int32_t BevelPatch_alloc(BevelPatch* patch, BevelPatchAttributes* attributes);
void BevelPatch_free(BevelPatch* patch, BevelPatchAttributes* attributes);

Vec3d Bevel_sample_polyline(const Vec3d* points, uint32_t n, double t);
Vec3 Bevel_sample_attribute_polyline(const Vec3* values, uint32_t n, double t);
// Sides, midpoints, sphere and centre of the patch at vertex vx from its
// stored ring; the side count.
uint32_t BevelVertexMesh_boundary(const BevelState* s, const BevelVertex* vx, BevelPatch* patch,
                                  BevelPatchAttributes* attributes);
bool BevelVertexMesh_is_saddle(const BevelPatch* patch);
bool BevelVertexMesh_fit_centre(const BevelPatch* patch, Vec3d* centre);
Vec3d BevelVertexMesh_spoke_point(const BevelPatch* patch, uint32_t side, double t);
Vec3d BevelVertexMesh_interior_point(const BevelPatch* patch, uint32_t side, double x, double y);
Vec3 BevelVertexMesh_interior_attribute(const BevelPatch* patch, const BevelPatchAttributes* attributes,
                                        uint32_t channel, uint32_t side, double x, double y);
// Grid entries, interior points and grid values of patch vertex `vertex`.
// 0 when its smoothing scratch could not grow (grid left as it is).
int32_t BevelVertexMesh_build(BevelState* s, uint32_t vertex, BevelPatch* patch, BevelPatchAttributes* attributes);
// Taubin smoothing of the patch's interior points; 0 when memory ran out.
int32_t BevelVertexMesh_smooth(BevelState* s, const BevelVertex* vx, uint32_t sides);
// Every patch vertex of the plan; 0 when a worker lacked its scratch.
int32_t BevelVertexMesh_run(BevelState* s, const BevelPlan* plan);

// ---------------------------------------------------------------- face builder and emitters

struct BevelEmitJobs;
// One worker's staging of the face being built.
struct BevelFaceBuilder {
  BevelState* state;
  int32_t count_only;
  uint32_t* points;
  float* values[kBevelMaxChannels];  // 3 floats per staged corner
  int32_t* flags;
  uint32_t count, capacity;
  uint64_t faces, corners;  // emitted by the current job
  uint64_t out_face, out_corner;
  uint32_t* out_offsets;
  uint32_t* out_points;
  float* out_values[kBevelMaxChannels];
  int32_t* out_flags;
  int32_t overflow;
  uint32_t* loop;  // ring positions of the loops of a pinched fill ring, as large as the staging
  // Carve mode only: the list built by split insertion, as large as the staging.
  uint32_t* split_points;
  float* split_values[kBevelMaxChannels];
  int32_t* split_flags;
};
// Inserts the split table's points (entries whose snap flag is `snap`)
// into the staged face's edges; the new corner count (unchanged, with the
// overflow flag, when they do not fit).
uint32_t BevelFace_insert_splits(BevelFaceBuilder* b, uint32_t count, uint8_t snap);
// The emit pass over all jobs: input faces, then bands, then vertex fills.
struct BevelEmitJobs {
  BevelState* state;
  int32_t count_pass;
  uint32_t face_jobs, band_jobs, fill_jobs;
  uint64_t* faces;    // per job: count, then start offset
  uint64_t* corners;  // per job: count, then start offset
  uint32_t capacity;
  uint32_t* out_offsets;
  uint32_t* out_points;
  float* out_values[kBevelMaxChannels];
  int32_t* out_flags;
  int32_t corner_flags_present;
  int32_t failed;  // atomic: a worker lacked its staging or overflowed
};
void BevelEmit_worker(BevelEmitJobs* jobs, uint64_t lo, uint64_t hi);
// Stages one corner (values and flag only in the write pass).
void BevelFace_stage(BevelFaceBuilder* b, uint32_t point, const Vec3* values, int32_t flag);
// Closes the staged face: kind 1 for band and fill faces, 0 for rebuilt ones.
void BevelFace_finish(BevelFaceBuilder* b, int32_t kind);
bool BevelFace_quad_is_folded(const BevelFaceBuilder* b, uint32_t i0, uint32_t i1, uint32_t i2, uint32_t i3);
void BevelFace_write(BevelFaceBuilder* b, const uint32_t* list, uint32_t count);
// Ear clipping of the staged face (up to 512 corners); false, with nothing
// written, when it finds no full triangulation.
bool BevelFace_triangulate(BevelFaceBuilder* b, uint32_t count);
void BevelEmit_rebuilt_face(BevelFaceBuilder* b, uint32_t face);
void BevelEmit_band_faces(BevelFaceBuilder* b, uint32_t record);
// Carve mode, once the cut has run: an input face as its kept pieces (or
// whole, unless it is band), and a span's band as quads between its sections.
void BevelEmit_carved_face(BevelFaceBuilder* b, uint32_t face);
void BevelEmit_carved_band_faces(BevelFaceBuilder* b, uint32_t record);
void BevelEmit_fill_faces(BevelFaceBuilder* b, uint32_t vertex);
inline constexpr uint32_t kBevelTerminalMaxSlots = 256;
inline constexpr uint64_t kBevelOutputLimit = 0xFFFFFFF0u;

// Emit and commit: the bevelled mesh into the Geometry. 1 when committed,
// 0 when it stopped with the mesh untouched.
int32_t BevelEmit_commit(BevelState* s, const BevelPlan* plan, BevelOutput* output);

// The emitted faces (offsets into points, numbered as the working state
// numbers points; job_faces the first output face of each emit job) against
// the input, over the region the bevel changes: when they have more edges
// whose two faces part by more than 120 degrees, marks in marks (per input
// point) the bevel vertices that the new folded edges come from, counts
// those edges at each in the state's fold_tally when it has one, and
// returns how many it newly marked; 0 when nothing new folds or no vertex
// is to blame, -1 when memory ran out.
int64_t BevelFoldGuard_mark(const BevelState* s, const uint32_t* offsets, const uint32_t* points, uint64_t faces,
                            const uint64_t* job_faces, uint8_t* marks);

// The emit-and-commit step the driver calls; tests that inspect the
// working state after the stages put a no-op in. Null puts
// BevelEmit_commit back. Returns the step in force before.
using BevelCommitStep = int32_t (*)(BevelState* s, const BevelPlan* plan, BevelOutput* output);
BevelCommitStep BevelDriver_set_commit_for_test(BevelCommitStep step);

// Whether the end profile of the bevelled edge at fan position a lies flat
// inside the sectors where vx keeps its point.
int32_t Carve_flat_corner_profile(const BevelState* s, const BevelVertex* vx, uint32_t a);

// ---------------------------------------------------------------- carve checkpoints

// Carve v1's need stage after the slot points: locates every offset point
// on the surface or lowers the carve's scale; 0 only when a point cannot be
// located or memory ran out. The chain stage after the edge profiles groups
// bevelled edges through pass-through vertices into spans, or lowers the
// scale where neighbouring cross-sections collide; 0 only when memory ran
// out. The pipeline after the vertex meshes is Carve_run (carve1_run.h).
int32_t Carve_need(BevelState* s);
int32_t Carve_build_chains(BevelState* s);

// The driver's stages from the fans to the commit.
int32_t BevelDriver_stages(BevelState* s, const BevelOptions* options, const Vector2Array* profile,
                           BevelOutput* output, int32_t mode, double* scale_factor);

// The stages from the fans to the commit, reached through one hook so that
// tests can script them; null puts BevelDriver_stages back.
using BevelDriverStages = int32_t (*)(BevelState* s, const BevelOptions* options, const Vector2Array* profile,
                                      BevelOutput* output, int32_t mode, double* scale_factor);
BevelDriverStages BevelDriver_set_stages_for_test(BevelDriverStages stages);

}  // namespace brim

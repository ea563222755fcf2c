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

#include <cstddef>
#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "runtime/math/math.h"

namespace brim {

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
void Bevel_apply(Geometry* geometry, const IntArray* edges, const BevelOptions* options, BevelOutput* output);

// The dispatcher: probe, carve attempts with their fallbacks, then the
// uncarved bevel. Nothing happens for a null mesh, edge list or options.
void Bevel_apply_profile(Geometry* geometry, const IntArray* edges, const BevelOptions* options,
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

// The driver of the uncarved bevel and of carve v1. Any result but 1 leaves
// the mesh as it was at the call, and so does a refusal (result 1).
int32_t Bevel_run(Geometry* geometry, const IntArray* edges, const BevelOptions* options, const Vector2Array* profile,
                  BevelOutput* output, int32_t mode, double scale, double* scale_factor, uint8_t* crease_marks);

// Carve v2 on the mesh: non-zero when it replaced the mesh, else the mesh
// is untouched.
int32_t BevelCarve2_run(Geometry* geometry, const IntArray* edges, const BevelOptions* options,
                        const Vector2Array* profile, BevelOutput* output);

// Degenerate-input repair before carving: non-zero when it changed the mesh
// and wrote the remapped selection and weights into the two empty arrays.
int32_t BevelRepair_degenerate(Geometry* geometry, const IntArray* edges, const BevelOptions* options,
                               IntArray* repaired_edges, FloatArray* repaired_weights);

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
  int32_t (*repair)(Geometry*, const IntArray*, const BevelOptions*, IntArray*, FloatArray*);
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

// The carve v1 record, as far as the driver reads it; the carve stages own
// the rest of its life. Points carving moves are logged here with their
// positions at the call, so that an uncommitted run can put them back.
struct CarveState {
  double scale;          // below 1: a narrower bevel is needed (never below 0.02)
  int32_t failing_face;  // -1 when no face is known
  const char* message;   // constant reason text of a failed stage, or null
  uint32_t* small_creases;  // edges to carve through on the next attempt
  uint32_t small_crease_count;
  uint32_t* moved_points;
  double* moved_positions;  // 3 per moved point: its position before the move
  uint32_t moved_count, moved_capacity;
  int32_t border_started;
  uint32_t segment_count, stop_count, span_count, section_count;
};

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

  uint32_t* edge_bevel;  // per edge: record index or kBevelNone
  BevelEdgeRecord* bevel_edges;
  uint32_t bevel_edge_count, bevel_edge_capacity;
  uint32_t* point_vertex;  // per point: vertex record or kBevelNone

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
// Logs point p's current position before carving moves it; 0 when memory ran out.
int32_t CarveState_note_move(CarveState* carve, const Geometry* geometry, uint32_t point);

// Writes the carve v1 run's mesh to an OBJ file for a failed carve; 0 when
// nothing was written. A stand-in that writes nothing until carve v1 lands.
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

// The stages from the fans to the commit, reached through one hook so that
// tests can script them. Until they exist the driver stops there with 1.
using BevelDriverStages = int32_t (*)(BevelState* s, const BevelOptions* options, const Vector2Array* profile,
                                      BevelOutput* output, int32_t mode, double* scale_factor);
BevelDriverStages BevelDriver_set_stages_for_test(BevelDriverStages stages);

}  // namespace brim

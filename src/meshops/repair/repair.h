// Mesh repair: cleaning a mesh in place before operations that need
// well-formed input.
//
// Repair_mesh runs a fixed sequence of stages: it rebuilds broken face
// lists (bad offsets, corners on missing or non-finite points, repeated
// neighbouring corners), welds nearly coincident points, collapses the
// shortest edge of near-degenerate faces and lifts the apex of slivers,
// removes invalid, short, degenerate and duplicate faces, drops unused
// points and recomputes normals, counting what each stage did.
//
// Face quality is one scale-free number: the fan area from the first
// corner, doubled, over the longest edge squared. An equilateral triangle
// scores about 0.866 and a square 2, while needles and slivers tend to 0;
// faces scoring no more than the quality tolerance count as degenerate.
//
// Ownership and threads: the mesh is edited on the calling thread (some
// passes fan out to the pool); results do not depend on the worker count.
// Nothing is kept between calls. The stages that rebuild faces replace the
// mesh wholesale through Geometry_move, so pointers into its arrays do not
// survive a repair. A weld that merges points leaves "merged_vertices" as
// the only selection of the thread's current selection list.
//
// Meshes that carry named attributes are cleaned (faces removed, points
// compacted, attributes carried along) but never welded and never
// edge-collapsed, since those would have to invent attribute values.
//
// An emptied point cloud is intended: with remove_unused_points on, a mesh
// that ends with no face (a bare point cloud included) loses every point.
// Callers that want to keep a point cloud turn remove_unused_points off.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

struct RepairOptions {
  // Weld distance as a fraction of the length of the bounding-box diagonal
  // (of max(1, largest coordinate magnitude) when that diagonal is 0). NaN,
  // infinity or a negative value: no weld.
  float weld_tolerance;
  // Faces whose measure is at or below this are degenerate. Non-finite
  // reads as 1e-6; clamped to [0, 1].
  float quality_tolerance;
  // Restrict the weld to the two ends of a face edge, and skip it unless at
  // least one face edge is within the weld distance.
  int32_t weld_along_edges;
  // Drop faces that repeat an earlier face (same points, same cyclic order,
  // either winding).
  int32_t remove_duplicate_faces;
  // Collapse short edges and lift slivers; also keeps at least two faces on
  // every edge when duplicates are removed.
  int32_t fix_short_edges;
  // Drop points no face uses; every point when no face is left.
  int32_t remove_unused_points;
  // When anything changed, replace the normals by smooth per-point ones.
  int32_t recompute_normals;
};

// What a repair did. Counts saturate at 4,294,967,295.
struct RepairStats {
  uint32_t points_before;
  uint32_t faces_before;
  uint32_t points_after;
  uint32_t faces_after;
  uint32_t faces_repaired;            // kept after dropping repeated neighbouring corners
  uint32_t short_faces_removed;       // under 3 corners, given or left
  uint32_t invalid_faces_removed;     // bad corner range, missing point, non-finite point
  uint32_t degenerate_faces_removed;  // point used twice, measure too low, lost in weld or collapse
  uint32_t duplicate_faces_removed;
  uint32_t welded_points;
  uint32_t collapsed_edges;      // points removed by the short-edge collapse
  uint32_t sliver_points_moved;  // distinct points lifted
  uint32_t unused_points_removed;
  uint32_t changed;  // 1 when a stage changed something or a count differs
  int32_t result;    // what Repair_mesh returned
};

// Defaults: weld 1e-6 of the diagonal, quality 1e-6, every switch on.
// Null is ignored.
void Repair_options_init(RepairOptions* options);

// Repairs g in place. Null options mean the defaults. Returns 1 when every
// stage ran, 0 for null g, a failed face-list rebuild or exhausted memory
// (the stages already done stay done; the mesh is always valid). When
// nothing needed doing the mesh is not touched at all: its normals and
// caches stay. stats, when given, is written in every case (all zero for
// null g).
int Repair_mesh(Geometry* g, const RepairOptions* options, RepairStats* stats);

// ------------------------------------------------------------ stages
// Repair_mesh's stages, callable one by one. tolerance arguments are the
// normalised quality tolerance.

// Validates the face list and rebuilds it when any face is broken: corners
// on missing or non-finite points drop their face, repeated neighbouring
// corners (and a last corner equal to the first) are dropped, faces left
// with under 3 corners or with a point twice go. Counts into stats. When no
// face is kept and remove_unused_points is set, the points go too. 1 when
// valid or rebuilt; 0 when memory ran out (g unchanged).
[[nodiscard]] int Repair_check_topology(Geometry* g, RepairStats* stats, int32_t remove_unused_points);

// The absolute weld distance for a tolerance relative to g's size; 0 for
// no weld.
float Repair_weld_distance(const Geometry* g, float tolerance);

// Face classes of the final sweep.
enum RepairFaceClass : uint8_t {
  kRepairFaceKeep = 0,
  kRepairFaceBadRange = 1,
  kRepairFaceShort = 2,
  kRepairFaceInvalid = 3,
  kRepairFaceDegenerate = 4,
};
// One class per face into classes (face count bytes) and, when hashes is
// given, the order-free hash of each kept face (same points in the same
// cyclic order, either winding, hash alike). Parallel over faces.
void Repair_classify_faces(const Geometry* g, float tolerance, uint8_t* classes, uint64_t* hashes);

// Point at position i of the face's canonical corner order: from the first
// corner holding its smallest point, towards the smaller neighbour (on
// ties, the first differing pair further out decides; forward when none
// differs). Faces equal up to rotation and winding read alike.
uint32_t Repair_canonical_corner(const Geometry* g, uint32_t first, uint32_t count, uint32_t i);

// Builds the deletion list of the final sweep from the classes: bad,
// short and degenerate faces, and duplicates of earlier kept faces.
// With keep_edge_support, a duplicate goes only while every edge of it
// keeps at least two faces. Counts into stats. 0 when memory ran out.
[[nodiscard]] int Repair_collect_faces(const Geometry* g, const uint8_t* classes, const uint64_t* hashes,
                                       int32_t remove_duplicates, int32_t keep_edge_support, IntArray* out,
                                       RepairStats* stats);

// Removes the listed faces (indices past the face count ignored), keeping
// every point, then with compact drops the points no face uses. Channels,
// corner flags and attributes follow the kept faces; channels of neither
// point nor corner length are dropped. 1 also for an empty list (no
// change); 0 when memory ran out (g unchanged).
[[nodiscard]] int Repair_delete_faces(Geometry* g, const IntArray* faces, int32_t compact);

// Gives new_g a copy of old_g's attribute table, re-laid for new_g: point
// attributes keep their first elements, face and corner attributes are
// gathered through the maps (new element -> old element), edge attributes
// come back zeroed at new_g's edge count. An attribute whose length did
// not match its domain comes back zeroed. 0 when memory ran out.
[[nodiscard]] int Repair_carry_attributes(const Geometry* old_g, Geometry* new_g, const uint32_t* face_map,
                                          const uint32_t* corner_map);

// ------------------------------------------------------------ face quality

// Measure of the face on corners [first, end); 0 for faces of under 3
// corners, a point used twice or a zero longest edge. *invalid is set
// (measure 0) when a point is missing or a coordinate is not finite.
double Repair_face_measure(const Geometry* g, uint32_t first, uint32_t end, int* invalid);

// Whether a triangle passes the quality rule (the measure test without
// square roots, in double): with L the largest squared edge and X the
// squared cross product of the edges from a, L > 0, both finite and
// X > L^2 t^2.
bool Repair_triangle_passes(Vec3 a, Vec3 b, Vec3 c, float tolerance);

// 1 when some face is invalid or degenerate, 0 otherwise (no faces too).
int Repair_needs_fix(const Geometry* g, float tolerance);

// Collapses the shortest usable edge of every degenerate face, in up to 8
// passes of independent edges, stopping early once nothing is degenerate or
// a pass removes no point. A face keeps that edge when collapsing it would
// turn a sound face over or fold the faces it moves against their
// neighbours. Returns the points removed.
uint32_t Repair_collapse_short_edges(Geometry* g, float tolerance);

// Lifts the apex of near-flat triangles (measure at or below both the
// tolerance and 1e-5) away from the longest edge along the surface, so the
// triangle gets a small but real height; up to 4 passes, each point moved
// at most once per pass. Nothing when tolerance > 0.001. Returns the
// distinct points moved.
uint32_t Repair_fix_slivers(Geometry* g, float tolerance);

}  // namespace brim

// Shrinkwrap of a mesh onto a target mesh, in place: every point to its
// closest target point (mode 0), along a ray (modes 1 and 2: one direction
// for all points, or one per point from its normal and tangent), or a wrap
// (mode 3) that treats a mesh of closed flat quad straps as bands wrapped
// round the target, and anything else as points pressed onto the target's
// convex hull with flat faces kept flat. Placed points sit `offset` off the
// surface along its normal.
//
// The target is only read, apart from its caches: its triangle tree and, in
// mode 3, its convex hull keyed by the position hash. Both are built outside
// the target's cache lock and installed under it, so calls that share a
// target share them. The per-point passes run on the pool in fixed chunks
// and write only their own entries, so results do not depend on the number
// of workers.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "runtime/math/math.h"

namespace brim {

// Options of Shrinkwrap_run. The fields after `max_distance` drive the
// contact refinement (fitting/contact); the export leaves them at their
// zero defaults apart from two_sided.
struct ShrinkwrapOptions {
  int32_t mode;          // 0 closest, 1 fixed ray, 2 per-point ray, 3 wrap; others: mode 1 unnormalised
  float offset;          // distance off the surface; negative acts as 0 in mode 3
  float direction[3];    // ray of mode 1
  float max_distance;    // travel limit; 0 or less: none
  int32_t direction_kind;  // 0 fixed, 1 tangent, 2 bitangent, 3 normal
  float angle_degrees;   // turn of the per-point direction towards its partner axis
  int32_t two_sided;     // rays both ways, the nearer hit wins
  int32_t self_contact;
  float thickness;
  int32_t iterations;
  float envelope_radius;
  float falloff_start;
  float contact_offset;
  uint32_t pin_boundary;
  const FloatArray* pin_weights;  // one value for all points or one per point; borrowed
  float tighten;
};

// What Shrinkwrap_run reports: done (also when there was nothing to do or
// the inputs were refused), or stopped because an allocation failed.
enum : int32_t {
  kShrinkwrapNoMemory = 0,
  kShrinkwrapDone = 1,
};

// The export's record: mode, offset, direction and max_distance as given,
// two_sided 1, everything else zero or null.
void ShrinkwrapOptions_init(ShrinkwrapOptions* o, int32_t mode, float offset, const float direction[3],
                            float max_distance);

// Moves mesh onto target as the options say. Nothing for missing
// arguments, a mesh without points, a target without faces, mesh == target
// or a non-finite offset or max_distance. Returns kShrinkwrapNoMemory when
// an allocation failed on the way (the mesh then holds what was done
// before), else kShrinkwrapDone.
int32_t Shrinkwrap_run(Geometry* mesh, Geometry* target, const ShrinkwrapOptions* options);
// Shrinkwrap_run with ShrinkwrapOptions_init's record.
int32_t Shrinkwrap_apply(Geometry* mesh, Geometry* target, int32_t mode, float offset, float dx, float dy, float dz,
                         float max_distance);

// One direction per point into out: kind 0 the normalised fixed direction
// (zero stays zero), 1 tangent, 2 bitangent, 3 normal, each turned by the
// angle towards its partner axis. 0 for a kind outside 0..3, a non-finite
// angle (or fixed direction for kind 0), mismatched counts or no memory;
// *no_memory (when given) tells the last apart.
int32_t Shrinkwrap_direction_field(const Geometry* mesh, int32_t kind, float angle_degrees, const float direction[3],
                                   VectorArray* out, int32_t* no_memory = nullptr);

// One point's direction by the general (scalar) path, for checking the
// vector path that kind 3 with no turn takes.
Vec3 Shrinkwrap_direction_scalar(Vec3 normal, Vec3 tangent, int32_t kind, float angle_degrees);

// A mesh made of closed quad straps. Rungs are the edges shared by two
// quads; each band walks its ring of rungs. Arrays are engine-heap owned
// (MeshBands_free).
struct MeshBands {
  Geometry* mesh;               // owner's mesh; borrowed
  EdgeTopology* topology;       // its topology with neighbour lists; borrowed
  void* owner;                  // the solver context using the record, or null
  IntArray rung_points;         // 2 per rung, lower point first; rungs by lower point
  IntArray band_offsets;        // bands + 1, first 0, into `walk`
  IntArray walk;                // rung numbers band after band, in ring order
  VectorArray midpoints;        // per rung (zeros here)
  VectorArray relaxed_midpoints;
  FloatArray arc_lengths;       // rungs + offsets entries (zeros here)
  IntArray point_rung;          // per point its rung, -1 before detection
};

void MeshBands_init(MeshBands* b, Geometry* mesh, EdgeTopology* topology, void* owner);
void MeshBands_free(MeshBands* b);
// 1 with the record filled when the mesh is made of closed quad bands of at
// least three rungs; 0 otherwise with rungs, offsets and walk empty.
// *no_memory (when given) is set when the reason was a failed allocation.
int32_t MeshBands_detect(MeshBands* b, int32_t* no_memory = nullptr);

// Band wrap of mode 3: 1 when every band was wrapped (the only step that
// writes the mesh), 0 when the mesh is not made of suitable flat bands or
// the wrap was refused (mesh unchanged). *no_memory as above.
int32_t Shrinkwrap_bands(Geometry* mesh, Geometry* target, const ShrinkwrapOptions* options,
                         int32_t* no_memory = nullptr);

// The target's cached convex hull (vertex cap 256) with its triangle tree,
// built when missing or stale. Null when it cannot be built; *no_memory as
// above.
Geometry* Shrinkwrap_target_hull(Geometry* target, int32_t* no_memory = nullptr);

// Hull wrap of mode 3 on the starting positions `start` (a copy of the
// mesh's): writes the placed positions. 0 only when memory ran out.
int32_t Shrinkwrap_hull_wrap(Geometry* mesh, Geometry* hull, const VectorArray* start, float offset);

}  // namespace brim

// Triangles from the result faces of a solid boolean. A result face lies
// in the plane of one operand triangle and owns a run of halfedge slots
// that close into loops (outer loops counter-clockwise seen from its
// normal, holes clockwise). Faces of three slots become one triangle, of
// four slots two along the better diagonal, larger faces go through the
// ear triangulator as parallel tasks; then every face writes its own range
// of the output and the slots' partners pair the new halfedges across
// faces.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/geometry/boolean/arrays/arrays.h"
#include "foundation/geometry/boolean/solid/solid.h"

namespace brim_boolean {

// One result halfedge slot: its vertices, the slot of its partner and its
// property vertex.
struct HalfedgeRecord {
  int32_t start, end, paired, prop;
};

// Local slot numbers of one face's loops, in walking order.
struct FaceLoops {
  std::vector<std::vector<int32_t>> loops;
  bool closed = true;  // false when a slot found no slot continuing it
};

// The loops of slots [a, b): each starts at the slot with the smallest
// (start, end) vertex pair left, and a step takes the continuing slot with
// the smallest end vertex, so the walk does not depend on the slots'
// order within the face. Returns absolute slot numbers.
FaceLoops face_loops(const HalfedgeRecord* records, int32_t a, int32_t b);

// Writes out's halfedges, one face normal per triangle (the face's, read
// from out.face_normals, which holds one normal per face on entry) and one
// source per triangle (its face's first slot's). A face whose slots do not
// close gets no triangles; a halfedge without a partner keeps -1. A set
// cancel byte in exec at entry changes nothing; later it leaves out
// half-written. Throws operation_cancelled and std::bad_alloc.
void triangulate_faces(Solid::Impl& out, const Vec<int>& face_starts, const HalfedgeRecord* records,
                       const Vec<TriSource>& sources, bool reserved, const ExecutionContext::Impl* exec);

}  // namespace brim_boolean

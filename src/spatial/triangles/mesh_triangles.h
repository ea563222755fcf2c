// The faces of a Geometry as triangles, without copying anything of the
// mesh: each triangle names three corner slots of the mesh and the face it
// was cut from. A slot leads to the point at that corner and to every
// per-corner attribute. The view is only good until someone edits the
// mesh's faces or corners.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// Owns both arrays (engine heap). A built view has three slots for every
// face entry.
struct MeshTriangles {
  IntArray corners;  // corner-list slots, three per triangle
  IntArray faces;    // the face each triangle was cut from
};

// Both arrays empty; null is ignored.
void MeshTriangles_init(MeshTriangles* t);
// Frees both arrays and leaves them empty; null is ignored.
void MeshTriangles_free(MeshTriangles* t);
// Splits every face into triangles by `method` (as the mesh triangulation
// takes it; values above 2 fan). 1 with the old contents replaced, also for
// a mesh without faces (two empty arrays). 0 for a null argument or when
// the slots and faces do not add up, which means an allocation failed; `t`
// is then left alone.
[[nodiscard]] int MeshTriangles_build(const Geometry* g, uint32_t method, MeshTriangles* t);

}  // namespace brim

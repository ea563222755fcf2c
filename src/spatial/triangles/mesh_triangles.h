// A triangle view of a Geometry: three corner slots (positions in the
// mesh's corner list) and the source face of each triangle. It holds no
// positions; it stays valid while the mesh's faces and corners are
// unchanged. Per-corner data (UVs, colours, normals, flags) is read through
// the slots, the point of a slot is the mesh's corner point index there.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// Owns both arrays (engine heap). After a successful build the corner count
// is three times the face count.
struct MeshTriangles {
  IntArray corners;  // three corner slots per triangle
  IntArray faces;    // source face per triangle
};

// Both arrays empty; null is ignored.
void MeshTriangles_init(MeshTriangles* t);
// Releases both arrays, leaving them empty; null is ignored.
void MeshTriangles_free(MeshTriangles* t);
// Triangulates every face with `method` (0, 1, 2 or any larger value for
// the fan; see meshops/triangulate). 1 with the previous contents replaced;
// 0 for null arguments or when the slots and faces disagree (an allocation
// failed), `t` then untouched. A mesh without faces gives two empty arrays
// and 1.
[[nodiscard]] int MeshTriangles_build(const Geometry* g, uint32_t method, MeshTriangles* t);

}  // namespace brim

// Meshes built in code for the voxeliser, volume scatter and partition tests.
#pragma once

#include "support/shapes.h"

namespace brim::test {

// The box [lo, hi] as TriMesh_cube's twelve outward triangles.
inline TriMesh TriMesh_box(Vec3 lo, Vec3 hi) {
  TriMesh b = TriMesh_cube(0.0f, 1.0f);
  for (Vec3& p : b.points)
    p = Vec3{lo.x + p.x * (hi.x - lo.x), lo.y + p.y * (hi.y - lo.y), lo.z + p.z * (hi.z - lo.z)};
  return b;
}

}  // namespace brim::test

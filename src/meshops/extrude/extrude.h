// Extrusion of faces in place: the selected faces lifted along their
// region's normals in profile-spaced layers, optionally shrunk towards
// their centres, and joined to the rest of the surface by quad walls.
//
// Every array of the result is built before the mesh changes, so a failure
// at any point leaves the mesh as it was. The caps and walls are published
// as "front_faces" and "side_faces" ("back_faces" stays empty) on the
// thread's current selection list.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// Extrudes the listed faces by distance + offset in `segments` layers (0 as
// 1, at most 256) spaced by `profile` (null: evenly), moving layer l a
// fraction l / N of `inset` towards the faces' centres. Whole-mesh
// selections of closed meshes are offset in place; of plain open meshes
// (no UVs, per-corner colours, flags or attributes) copied in whole layers.
// Only a whole-mesh path that declines the mesh hands it on to the general
// one; running out of memory anywhere leaves the mesh as it was.
void MeshOps_extrude_faces_profile(Geometry* g, const IntArray* faces, float distance, float offset, float inset,
                                   uint32_t segments, const Vector2Array* profile);

// What the two whole-mesh extrusions answer besides 1 (done) and 0
// (declined: bad faces, no change): memory ran out, no change. The caller
// must not fall back to another extrusion then, whose result differs.
inline constexpr int kExtrudeNoMemory = -2;

// A closed mesh offset along its point normals (sums of unit face
// normals), each point also moving `inset` times its mean pull towards its
// faces' centres. Faces are untouched; normals become the directions. 1 on
// success, 0 when it declines (bad faces), kExtrudeNoMemory when memory
// runs out (no change either way).
int MeshOps_extrude_closed_offset(Geometry* g, float length, float inset);
// Every face extruded as a whole: N whole copies of the point list, the
// faces moved onto the last, walls on the open sides. 1 on success, -1
// when there is no open side, 0 when it declines, kExtrudeNoMemory when
// memory runs out (no change but on success).
int MeshOps_extrude_all_faces(Geometry* g, float length, float inset, uint32_t n, const float* table);

}  // namespace brim

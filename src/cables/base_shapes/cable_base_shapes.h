// The scene a script builds for itself when the caller gives neither base
// curves nor meshes: base curves by shape, and boxes to lie on for shapes 9,
// 10 and 12. Everything is scaled by the base length and stands in builder
// space with y up.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"
#include "geometry/record/geometry.h"

namespace brim {

// Slot of every base-mesh face.
inline constexpr int64_t kCableBaseMeshSlot = 3;

// Appends the curves of `shape` with length `length`. Shapes 0, 9, 10 and
// any other value append nothing. 0 when memory runs out.
int CableBuilder_base_shape_curves(int32_t shape, float length, Curves* out);
// Appends one curve through `count` points (x, y, z triples). 0 when memory
// runs out.
int CableBuilder_add_polyline(Curves* out, const float* xyz, uint32_t count, int closed);
// The boxes of shape 9, 10 or 12 as quads with per-point normals and UVs and
// "material_slot" 3, the faces cables run over first (`run_faces` of
// them). Other shapes empty the mesh and give 0, as does a memory failure.
int CableBuilder_base_mesh(int32_t shape, float length, Geometry* out, uint32_t* run_faces);

}  // namespace brim

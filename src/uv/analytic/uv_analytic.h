// Exact layouts tried before the general solve: a cylinder or cone that
// goes (almost) all the way round its axis unrolled, a tube of quads laid
// out as a rectangular grid, and a sphere cap or whole sphere by the
// Lambert azimuthal equal-area projection.
//
// Each takes a chart as a list of faces of the working mesh (all with one
// face_chart id), writes u and v of every corner of those faces and returns
// 1, or refuses with 0; a refusal may leave the chart's UVs partly written,
// for the next method to overwrite. With the mesh's unfold_mode set, the
// chart's inner seams must be honoured: a closed tube opens exactly at its
// one seam along the length.
#pragma once

#include <cstdint>

#include "uv/mesh/uv_mesh.h"

namespace brim {

[[nodiscard]] int UvChart_unfold_developable(UvMesh* mesh, const uint32_t* faces, uint32_t count);
[[nodiscard]] int UvChart_unfold_quad_grid(UvMesh* mesh, const uint32_t* faces, uint32_t count);
[[nodiscard]] int UvChart_unfold_sphere(UvMesh* mesh, const uint32_t* faces, uint32_t count);

// Solves the 4x4 system a x = b (row-major, both overwritten) by Gaussian
// elimination with partial pivoting, the first largest pivot on ties. 0 for
// a pivot below 1e-10 in magnitude.
[[nodiscard]] int Uv_solve4(double a[16], double b[4], double x[4]);

}  // namespace brim

// Lays out one chart. A closed-form unfold is tried first where allowed.
// Otherwise the chart is cut until it is a topological disc, turned away if
// it bends too much to lie flat or slit if it is cone-shaped, and solved,
// with one guarded second try. A cut edge is marked as a seam on both its
// corners.
//
// A chart is a list of faces of one face_chart id. An edge is interior to
// it when its corner has a twin, neither corner is a seam and the twin's
// face has the same id; otherwise it is a boundary edge. The UV vertex
// union-find and index map hold one u32 per mesh corner, shared by all
// charts of a mesh (each chart touches only its own corners); the index map
// is kUvNone everywhere between calls.
#pragma once

#include <cstdint>

#include "uv/mesh/uv_mesh.h"

namespace brim {

// 0 failed, 1 solved, 3 laid out analytically. A chart without area is
// laid out by UvChart_lay_out_without_area and counts as solved.
[[nodiscard]] int UvChart_unfold(UvMesh* mesh, const uint32_t* faces, uint32_t count, uint32_t* union_find,
                                 uint32_t* index_map, int32_t analytic_first);
// A chart whose faces all have zero area has no shape to flatten: each
// corner goes on the u axis at its distance from the chart's first corner
// (a point or a sliver of the layout) and 1 is returned. 0 and nothing
// written when some face has area.
int UvChart_lay_out_without_area(UvMesh* mesh, const uint32_t* faces, uint32_t count);
// 1 when the developable, quad-grid or sphere layout passed the distortion
// check (then every edge inside the chart whose two sides' UVs differ is a
// seam), else 0.
[[nodiscard]] int UvChart_try_analytic(UvMesh* mesh, const uint32_t* faces, uint32_t count);
// Every corner its own root, then UV vertices joined across interior edges.
void UvChart_weld_uv_vertices(const UvMesh* mesh, const uint32_t* faces, uint32_t count, uint32_t* union_find);
// 0 fail (a closed sphere, a pinched or broken boundary, an unreachable
// hole), 1 usable as it is (a disc, or holes that are flat), 2 cuts made.
[[nodiscard]] int UvChart_cut_to_disc(UvMesh* mesh, const uint32_t* faces, uint32_t count, uint32_t* union_find,
                                      uint32_t* index_map);
// 1 when a slit was cut from the boundary to the farthest vertex, else 0.
[[nodiscard]] int UvChart_cut_curvature(UvMesh* mesh, const uint32_t* faces, uint32_t count, uint32_t* union_find,
                                        uint32_t* index_map);
// Total angle deficit of the interior vertices; area, boundary length and
// the sum over coarse cells of |cell deficit| go to the pointers given.
double UvChart_measure(const UvMesh* mesh, const uint32_t* faces, uint32_t count, uint32_t* union_find,
                       uint32_t* index_map, double* area, double* boundary_length, double* cell_curvature);

// Range body over a list of charts: unfolds each and stores its status
// byte (0 solved, 2 failed, 3 laid out analytically).
struct UvSolveRange {
  UvMesh* mesh;
  const uint32_t* chart_offsets;  // chart count + 1
  const uint32_t* chart_faces;
  const uint32_t* charts;  // the chart numbers to solve
  uint32_t* union_find;
  uint32_t* index_map;
  uint8_t* status;  // per chart
  int32_t analytic_first;
};
void UvUnwrap_solve_chart_range(void* context, uint32_t worker, uint64_t first, uint64_t end);

// Union-find root of corner c, halving the path on the way.
inline uint32_t UvUnionFind_find(uint32_t* uf, uint32_t c) {
  while (uf[c] != c) {
    uf[c] = uf[uf[c]];
    c = uf[c];
  }
  return c;
}

}  // namespace brim

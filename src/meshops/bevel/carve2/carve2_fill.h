// The carve v2 fill of the open holes the strips leave.
#pragma once

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_holes.h"

namespace brim {

// Walks the open borders of the kept and generated surface (other than
// `open_half_edges`) into cycles and fills each with generated faces; a
// cycle that does not close stays open, fails its chains and counts in
// strip_counter. 0 on memory or a failed fill.
int32_t Carve2_open_holes(Carve2State* state, Carve2HoleSet* holes);
// Fills one simple border cycle of n >= 5 points (a sphere cap, a
// minimum-weight triangulation up to 400 points, else rings); the new
// faces' half-edges are not added to `half_edges`. 0 on memory.
int32_t Carve2_fill_polygon(Carve2State* state, const uint32_t* vertices, const int32_t* sources, uint32_t n,
                            const Carve2KeyMap* half_edges);
// Minimum-weight triangulation of the cycle, chords along existing
// half-edges refused: 1 when every triangle was added, else 0.
int32_t Carve2_triangulate_hole(Carve2State* state, const uint32_t* vertices, const int32_t* sources, uint32_t n,
                                const Carve2KeyMap* half_edges);
// 1 when the points lie on a sphere (within 3 % of its radius, the radius
// below 4 x their spread), with its centre and radius.
int32_t Carve2_fit_sphere(const Carve2Mesh* mesh, const uint32_t* vertices, uint32_t n, double center[3],
                          double* radius);

}  // namespace brim

// The carve v2 displacement of the flat band onto the bevel, with its
// Delaunay flips and profile mapping.
#pragma once

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_geometry.h"

namespace brim {

// 1 when the face is a triangle whose corner cycle runs a -> b.
int32_t Carve2Mesh_triangle_has_edge(const Carve2Mesh* mesh, uint32_t face, uint32_t a, uint32_t b);
// Delaunay flips of the flat band (values: per vertex, below 1 in the
// band). The number of flips; 0 also on memory, nothing changed.
uint32_t Carve2_band_flips(Carve2State* state, const double* values);
// The point of the sampled profile at parameter s between the band borders
// PA (s = 0) and PB (s = 1) about the edge point Q.
Carve2Vec Carve2_profile_point(const Carve2State* state, Carve2Vec PA, Carve2Vec Q, Carve2Vec PB, double s);
// Carries `point` of the flat band beside selected edge `edge` onto the
// bevel (side 0: on the edge's face 0, 1: on face 1, 2: neither); 1 with
// the result in `out` (the point itself beyond the band), 0 when the edge
// cannot move it.
int32_t Carve2_displace_point(const Carve2State* state, const double* positions, const double* frames, uint32_t edge,
                              const double point[3], int32_t side, double out[3]);
// Moves the band onto the bevel; on success *undisplaced receives the
// positions at entry (the caller owns them). 0 on memory, positions as
// they were.
int32_t Carve2_displace(Carve2State* state, const double* frames, const int32_t* sheet_pairs, double** undisplaced);

// Carve2_band_flips (sweeps 1), then with sweeps 2 a second sweep over the
// same half-edge map that takes every band triangle, not only slivers.
uint32_t Carve2_band_flips_sweeps(Carve2State* state, const double* values, uint32_t sweeps);

}  // namespace brim

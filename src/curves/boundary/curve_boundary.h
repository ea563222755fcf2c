// The open border of a polygon mesh as curves: every chain of boundary
// edges (edges with exactly one face) becomes one curve through its points,
// closed when the chain comes back to its start. Points may be pushed along
// the vertex normals by a signed offset. The mesh is only read (its cached
// edge topology may be built).
#pragma once

#include "geometry/curves/curves.h"
#include "geometry/record/geometry.h"

namespace brim {

// Clears out, then appends one curve per chain, in the order the chains'
// first edges have among the boundary edges. A chain starts at a loose end
// when its first edge touches one, else at that edge's lower point; where
// several chains meet, the walk goes on along the lowest-numbered unused
// edge. Offsets of magnitude up to 1e-20 are ignored; otherwise the stored
// per-point normals, or computed vertex normals, carry it. A null, empty or
// closed mesh, or no memory, gives an empty set.
void Curves_create_boundary(Geometry* mesh, float offset, Curves* out);

}  // namespace brim

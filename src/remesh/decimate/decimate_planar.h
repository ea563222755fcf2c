// Planar regions: coplanar groups found, rebuilt as fans and relaxed.
// Only src/remesh/decimate/*.cpp, its tests and its benchmark include this.
#pragma once

#include <cstdint>

#include "remesh/decimate/decimate_edge_lists.h"
#include "remesh/decimate/decimate_internal.h"

namespace brim {

// Coplanar regions: triangle region ids, region_ids per vertex, tight and
// locked marks. 0 when memory runs out.
int Decimate_find_planar_regions(DecimateState* s, const EdgeRecord* edges, uint64_t edge_count,
                                 const double* normals);
// Planar steps (only without colours and with no named attribute but the
// face material slot): small flat disc regions become one fan around a
// moved interior vertex (0 only when scratch cannot be had), and flat
// interior vertices slide towards their ring's centre (vertices moved).
int Decimate_rebuild_planar_regions(DecimateState* s);
uint64_t Decimate_relax_flat_vertices(DecimateState* s);

}  // namespace brim

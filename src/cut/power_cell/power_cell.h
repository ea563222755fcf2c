// The power cell of one fracture site: a convex polyhedron cut from the
// shell's padded box by the bisector planes of the other sites.
//
// A new vertex is placed by intersecting the planes of its sorted generator
// quadruple, not by interpolating the cut edge, so neighbouring cells built
// on different threads compute bit-equal shared corners. Exact ties go to
// the lower site index; of coincident sites only the lower one keeps a cell.
// Only memory fails; an empty cell is a result. Each call writes only the
// caller's cell, spare and scratch, so cells of one shell build in parallel.
#pragma once

#include <cstdint>

#include "cut/fracture_records/fracture_records.h"

namespace brim {

// Builds the cell of site a: first from the shell's k-nearest list, then,
// when that list does not prove it complete, from all sites by distance.
// 1 (cell built, possibly empty) or 0 (out of memory).
int PowerCell_compute(const FractureShell* shell, uint32_t a, PowerCell* cell, PowerCell* spare,
                      PowerClipScratch* scratch);
// Clips the box by the candidates in order; *complete tells whether no
// further site can change the cell. 1, or 0 on memory failure.
int PowerCell_clip_by_list(const PowerDiagram* d, uint32_t a, const uint32_t* candidates, uint64_t count,
                           PowerCell* cell, PowerCell* spare, PowerClipScratch* scratch, int32_t* complete);
int PowerCell_init_box(const PowerDiagram* d, uint32_t a, PowerCell* cell);
// -2 out of memory, -1 nothing (or a degenerate sliver) is left, 0 the plane
// misses the cell (out untouched), 1 the clipped cell is in out.
int PowerCell_clip(const PowerDiagram* d, uint32_t a, uint32_t b, const PowerCell* cell, PowerCell* out,
                   PowerClipScratch* scratch);
int PowerCell_add_facet(PowerCell* cell, uint32_t generator, const uint32_t* corners, uint64_t count);
// Places v (ids already set) between the inside and outside vertex.
void PowerCell_edge_vertex(const PowerDiagram* d, uint32_t a, PowerCellVertex* v, const PowerCellVertex* inside,
                           const PowerCellVertex* outside, double s_in, double s_out);
void PowerCell_update_bounds(PowerCell* cell);
// The plane of generator g seen from site a: normal . x = offset; a site
// pair gives the same plane with the same sign from both sides.
void PowerDiagram_plane(const PowerDiagram* d, uint32_t a, uint32_t g, double normal[3], double* offset);
// The point on three planes; 0 when they are (nearly) dependent or the
// point is not finite.
int Planes3_intersect(const double na[3], double oa, const double nb[3], double ob, const double nc[3], double oc,
                      double out[3]);

}  // namespace brim

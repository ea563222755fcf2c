// The vertices a shard emits and the caps that close its cut surfaces.
//
// Every vertex of a shard (shell points, bisector crossings of shell edges,
// cell edges piercing shell triangles, cell corners and cap lattice points)
// is made once per shard and found again by its identity keys, so the cells
// of a shard share vertices exactly. Keys hold site ids cut to 20 bits; on a
// key match the defining sites are compared too, so shells with 2^20 sites
// or more never mix two vertices up. Everything runs on one worker record.
#pragma once

#include <cstdint>

#include "cut/fracture_records/fracture_records.h"

namespace brim {

// ------------------------------------------------------------ vertex store

// Readies the worker for a new shard of the shell: grows and stamps the
// per-point, per-triangle and per-site arrays, empties the lists and the
// vertex map. 1, or 0 on memory failure.
int FractureWorker_begin_shell(FractureWorker* worker, const FractureShell* shell);
// A fresh map of `slots` slots (the old arrays are freed once the new ones
// exist). 1 or 0.
int FractureVertexMap_reserve(FractureVertexMap* map, uint64_t slots);
// The value slot of (key0, key1): an existing entry whose vertex has the
// given defining sites (`sites` may be null to skip that check), or a new
// entry holding 0xFFFFFFFF with *is_new = 1. Null on memory failure.
uint32_t* FractureVertexMap_find_or_insert(FractureWorker* worker, uint64_t key0, uint64_t key1,
                                           const uint32_t* sites, uint32_t site_count, int32_t* is_new);
// Appends a zeroed vertex with output index -1; its id, or -1.
int32_t FractureWorker_new_vertex(FractureWorker* worker);
int32_t FractureWorker_source_vertex(FractureWorker* worker, const FractureShell* shell, uint32_t point);
int32_t FractureWorker_edge_vertex(FractureWorker* worker, const FractureShell* shell, uint32_t edge, uint32_t a,
                                   uint32_t b);
// Where the cell edge shared by c, p and q pierces shell triangle t, between
// the polygon vertices va and vb with power differences fa and fb.
int32_t FractureWorker_triangle_vertex(FractureWorker* worker, const FractureShell* shell, uint32_t t, uint32_t c,
                                       uint32_t p, uint32_t q, uint32_t va, uint32_t vb, double fa, double fb);
// The vertex of a cell corner (kind 4).
int32_t FractureWorker_corner_vertex(FractureWorker* worker, const PowerDiagram* diagram,
                                     const PowerCellVertex* corner);
// Power distance of the vertex to site i; a defining site reads the cached
// value, so every cell sharing the vertex compares the same number.
double Fracture_vertex_power(const PowerDiagram* diagram, const FractureVertex* vertex, uint32_t site);
// Weights (u of the second corner, v of the third) of point x in shell
// triangle t; 1/3 each for a degenerate triangle.
void Fracture_triangle_barycentric(const FractureShell* shell, uint32_t t, const double x[3], float* u, float* v);

// ------------------------------------------------------------ cell caps

// Caps every facet that cell a shares with a cell of another shard: the
// surface's trace on the facet (cap segments [s0, s1)) joined with the
// inside stretches of the facet's edges (split at the pierce points
// [p0, p1)), then FractureCaps_triangulate_facet. Box facets and facets
// inside the shard stay open. 1, or 0 on failure.
int FractureCaps_build_cell(FractureWorker* worker, const FractureShell* shell, uint32_t a, const PowerCell* cell,
                            uint64_t p0, uint64_t p1, uint64_t s0, uint64_t s1);
// Adds the stretch P -> Q of the cell edge of sites a, b, c to the facet
// boundary, split at the edge lattice (spacing = the refinement length) so
// every shard that shares the edge splits it at the same points.
int FractureCaps_add_edge_segment(FractureWorker* worker, const FractureShell* shell, uint32_t a, uint32_t b,
                                  uint32_t c, uint32_t start, uint32_t end);
// Appends (start, end) to the facet boundary; equal ends are ignored.
int FractureCaps_add_segment(FractureWorker* worker, uint32_t start, uint32_t end);

// ------------------------------------------------------------ facet caps

// Caps the facet between cells a and b from the worker's facet segments
// (start, end vertex pairs): constrained Delaunay in the facet plane with an
// interior lattice when the shell has a refinement length, ear clipping
// when that fails. Triangles face from a towards b. 1, or 0 on failure.
int FractureCaps_triangulate_facet(FractureWorker* worker, const FractureShell* shell, uint32_t a, uint32_t b,
                                   uint32_t facet);
// Even-odd inside test of (pu, pv) against the segments (pairs of indices
// into u, v); *distance2 gets the squared distance to the nearest segment.
int FractureCaps_point_in_facet(const double* u, const double* v, const uint32_t* segments, uint64_t segment_count,
                                double pu, double pv, double* distance2);
// Stable sort of local point indices by their vertices' (first key, second
// key), unsigned; scratch has count entries.
void FractureCaps_sort_points(const FractureWorker* worker, uint32_t* order, uint64_t count, uint32_t* scratch);
// Appends a cap triangle (nothing for a repeated id). 1 or 0.
int FractureCaps_emit_triangle(FractureWorker* worker, uint32_t a, uint32_t b, uint32_t c, uint32_t facet);
// Ear-clips loops (first index and size into ids, u, v); counter-clockwise
// loops are outer, clockwise ones holes of the innermost outer loop holding
// their first point. 1, or 0 on memory failure or a failed emit.
int FractureCaps_fallback(FractureWorker* worker, const uint32_t* loop_first, const uint32_t* loop_size,
                          uint64_t loop_count, const double* u, const double* v, const uint32_t* ids, uint32_t facet);

}  // namespace brim

// The border stage's zip step and the rebuild of one region from its rails
// or loops.
#pragma once

#include <cstdint>

#include "meshops/bevel/carve1/carve1_zipper.h"

namespace brim {

// Whether a loop half-edge (piece x 2^32 + corner) is a C edge.
int32_t CarveBorder_is_rail_edge(const CarveState* carve, const CarveBorder* border, uint64_t half_edge);
// Positions and lead-face normals of rail points.
void CarveBorder_fill_rail_geometry(const BevelState* s, RailPoint* points, uint32_t n);
// Appends the rail points of `steps` C edges of a loop from `first` (and,
// with with_start, the first edge's start): each edge's added points, then
// its end unless that stop was dropped. 0 on a non-C edge or allocation failure.
int32_t CarveBorder_loop_points(const BevelState* s, const CarveState* carve, const CarveBorder* border,
                                const uint64_t* half_edges, uint32_t count, uint32_t first, uint32_t steps,
                                int32_t with_start, RailPoint** out, uint32_t* out_count, uint32_t* out_capacity);
// An annulus region's two loops: the carve loop (the first, when its first
// half-edge is a C edge, else the second) has its rail points put in
// work->loop (*n of them); the mesh loop's half-edges and their count come
// back. 0 when the region has fewer than two loops or the points cannot be had.
int32_t CarveBorder_annulus_carve_points(const BevelState* s, const CarveState* carve, const CarveBorder* border,
                                         ZipWork* work, uint32_t region, const uint64_t** mesh_list,
                                         uint32_t* mesh_count, uint32_t* n);
// A run region's rails in work: A along its carve-line run, B back along
// the rest of its loop, both from the run's start to its end.
int32_t CarveBorder_run_rails(const BevelState* s, const CarveState* carve, const CarveBorder* border, ZipWork* work,
                              uint32_t region, uint32_t* n_a_out, uint32_t* n_b_out);
// The zipper's cell weight: 1 / (region area / rail length)^2.
double CarveBorder_zip_weight(const BevelState* s, const CarveState* carve, const CarveBorder* border,
                              uint32_t region, const RailPoint* rail, uint32_t n);
// Writes a region's new faces by its kind (closed: loop fill; run: zipper,
// else loop fill; annulus: zipper from four quarter turns). 0 when it
// cannot be rebuilt.
int32_t CarveBorder_zip_region(BevelState* s, CarveState* carve, CarveBorder* border, ZipWork* work, uint32_t region);
// The zip step: marks the regions of dropped stops, sorts the added points
// (stop, fwd, point), runs the snapping pass unless BRIM_BEVEL_NO_SNAP, lists
// the insertions of pieces that stay (piece, corner, t, point) and rebuilds
// every marked region. 0 with "border: rail point off the pieces" or
// "border: no valid zipper" (failing_face its region's face).
int32_t CarveBorder_zip(BevelState* s, CarveState* carve, CarveBorder* border);
// Test hook: while on, the zip step fails at once with "border: no valid
// zipper" (the retry path). Returns the setting before.
int32_t CarveBorder_fail_zip_for_test(int32_t on);
// The region's loops as OBJ-like lines on standard error.
void CarveBorder_dump_region(const BevelState* s, const CarveState* carve, const CarveBorder* border,
                             uint32_t region);

}  // namespace brim

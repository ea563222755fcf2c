// The snapping pass of border regions whose carve side runs along their
// mesh side.
#pragma once

#include <cstdint>

#include "meshops/bevel/carve1/carve1_zipper.h"

namespace brim {

// The result of matching rail A (carve side) against rail B (mesh side);
// its arrays are freed by SnapMatch_free.
struct SnapMatch {
  double* a_param;         // per A point: arc length along rail B of its target
  Vec3d* a_target;         // per A point: closest point of rail B (or welded B point)
  uint8_t* a_snapped;      // per A point: moved onto rail B
  uint8_t* a_edge_on_mesh; // per A edge: lies along rail B
  uint32_t* a_weld;        // per A point: the B point it merges with, or all ones
  double* b_param;         // per B point (one more): arc length along rail B
  double period;           // rail B's length (of the loop when closed)
  uint32_t on_mesh_count;
};
void SnapMatch_free(SnapMatch* match);
// The snapping pass: per run and annulus region, whether part of its carve
// side lies along its mesh side (snap and zip flags). 0 only when the flags
// cannot be allocated.
int32_t CarveBorder_snap(BevelState* s, CarveState* carve, CarveBorder* border, ZipWork* work);
// Rebuilds a snapped region: 1 done, 0 failure, -1 snapping does not apply.
int32_t CarveBorder_snap_region(BevelState* s, CarveState* carve, CarveBorder* border, ZipWork* work, uint32_t region);
// An annulus region's carve loop (work's loop, n points) and mesh loop
// (work's rail_b, m points, in its own loop order); 0 when either is short.
int32_t CarveBorder_annulus_loops(BevelState* s, CarveState* carve, CarveBorder* border, ZipWork* work,
                                  uint32_t region, uint32_t* n_out, uint32_t* m_out);
// Matches rail A against rail B (a closed rail B is reversed in place to
// run with A): the number of A edges along rail B, or 0 with no arrays.
uint32_t CarveBorder_match_snap(const BevelState* s, RailPoint* rail_a, uint32_t n_a, RailPoint* rail_b,
                                uint32_t n_b, int32_t closed, SnapMatch* match);
// Zips the stretches between snapped edges, requests the insertions both
// sides need and moves or merges the snapped points: 1, 0 on failure, -1
// (its faces taken back) when a stretch cannot be closed.
int32_t CarveBorder_apply_snap(BevelState* s, CarveState* carve, CarveBorder* border, ZipWork* work,
                               uint32_t source_face, double weight, const RailPoint* rail_a, uint32_t n_a,
                               const RailPoint* rail_b, uint32_t n_b, int32_t closed, const SnapMatch* match);
// The B points (indices into bp, n_b parameters along a closed rail B of
// the period) strictly inside the parameter range s0 .. s1 going forwards
// around the loop, without skip_a and skip_b, in scan order from the first
// above s0; written to out, their count returned. ascending: bp ascends
// from 0 to at most the period.
uint32_t CarveBorder_closed_between(const double* bp, uint32_t n_b, double period, bool ascending, double s0, double s1,
                                    uint32_t skip_a, uint32_t skip_b, uint32_t* out);
// Distance from a position to a polyline of k points, with the arc length
// and position of the closest point (the first on ties).
double CarveBorder_polyline_distance(Vec3d point, const RailPoint* polyline, uint32_t k, double* param_out,
                                     Vec3d* closest_out);

}  // namespace brim

// The wrap solver: per-job bundle set-up and the packing of a bundle's
// cross-section under its wrap, then the sleeve or the tape bands with their
// holds and cinch records.
#pragma once

#include <cstdint>

#include "cables/wrap/cable_wrap.h"
#include "cables/wrap_cinch/cable_wrap_cinch.h"
#include "cables/wrap_commit/cable_wrap_commit.h"
#include "cables/wrap_grid/cable_wrap_grid.h"
#include "cables/wrap_holds/cable_wrap_holds.h"
#include "cables/wrap_plan/cable_wrap_plan.h"
#include "cables/wrap_profiles/cable_wrap_profiles.h"
#include "cables/wrap_rings/cable_wrap_rings.h"

namespace brim {

// Most lanes one section packs (the wrap's site limit).
inline constexpr uint32_t kCableWrapPackMax = 64;

// Packs `count` (at most 64, more are ignored) 2D circle centres (u, v) of
// the given radii in place: free centres drawn together and held ones kept,
// then parted so no two overlap; `tightness` 0 leaves free centres where
// they were, 1 takes the packed arrangement. Centres at one place part along
// a direction drawn from `seed` and their indices.
void CableWrap_pack_section(float* u, float* v, const float* radius, const uint8_t* held, uint32_t count,
                            float tightness, uint64_t seed);

// Most samples per lane a job has, and the work area's arrays.
inline constexpr uint32_t kCableWrapSolveSamples = 2048;
inline constexpr uint32_t kCableWrapSolveArrays = 16;
// Ring points one section projects.
inline constexpr uint32_t kCableWrapSolveRingPoints = 1024;
// Sleeve rings: points per ring and most rings; bands: points per ring.
inline constexpr uint32_t kCableWrapSleeveRing = 64;
inline constexpr uint32_t kCableWrapSleeveMaxRings = 400;
inline constexpr uint32_t kCableWrapBandRing = 40;

// A solver worker's scratch: the query scratch, the work area (16 arrays of
// 2048 floats), the ring-point buffer (1024 x, y pairs) and the gathered
// fixed points. Owned; CableWrap_solve_scratch_free.
struct CableWrapSolveScratch {
  CableWrapScratch query;
  float* work;
  float* ring_points;
  CableWrapFixedPoints fixed;
};
// Sizes the query arrays for `curve_count` curves and, with `work_area`,
// the work area and the ring-point buffer; 0 when any allocation fails (the
// record then owns nothing).
int CableWrap_solve_scratch_init(CableWrapSolveScratch* scratch, uint64_t curve_count, int work_area);
void CableWrap_solve_scratch_free(CableWrapSolveScratch* scratch);

// What one job leaves: its new strands, its hold spans (no heads) and its
// cinch records. Owned; CableWrapSolveResult_free.
struct CableWrapSolveResult {
  CableWrapStrands strands;
  CableWrapHolds holds;
  CableWrapCinch* cinch;
  uint64_t cinch_count;
  uint64_t cinch_capacity;
};
void CableWrapSolveResult_free(CableWrapSolveResult* result);

// What the solver bodies read; each writes only results[job]; failed is
// set to 1 (relaxed atomic store) by any failing body.
struct CableWrapSolveContext {
  const CableWrapCurves* view;
  const CableWrapJobList* jobs;
  const CableWrapOptions* options;  // clamped
  const Curves* curves;
  const CableScene* scene;  // may be null
  float up[3];
  int32_t sleeve;  // options type 1
  int32_t stats;
  const CableWrapRings* rings;
  const CableWrapGrid* grid;
  const uint32_t* point_curve;
  CableWrapSolveResult* results;  // one per job, zero-filled
  int32_t* failed;
};

// Loop body over jobs [lo, hi): one scratch per call, each job solved into
// its own result.
void CableWrap_solve_body(void* context, uint32_t worker, uint64_t lo, uint64_t hi);
// Solves one job into `result`: the bundle's samples, centreline, frames and
// packed section, the lane holds, then the sleeve or the bands. true also
// when nothing came out; false on an allocation failure or a degenerate
// hull (what was appended stays in the result).
bool CableWrap_solve(const CableWrapSolveContext* context, CableWrapSolveScratch* scratch, uint64_t job,
                     CableWrapSolveResult* result);

// Appends a cinch record: frame, half-length, falloff (at least 0.001),
// offset and three rings of n (at most 40) points given in space (ring r's
// point i at ring_points[3 (40 r + i)]), stored in (N, B) coordinates about
// the origin. false only when the list cannot grow.
bool CableWrap_cinch_append(CableWrapCinch** list, uint64_t* count, uint64_t* capacity, const float origin[3],
                            const float N[3], const float B[3], const float T[3], float half_length, float falloff,
                            const float* ring_points, uint32_t n, float offset);

// The set-up one job hands to its sleeve or band path: the shaped
// centreline with its frames (work-area arrays of Y samples), the per-sample
// lane positions, held flags and radii (lane-major, m Y + i), the packed
// section (u, v) of the lanes and the bundle radius.
struct CableWrapBundle {
  const CableWrapSolveContext* context;
  CableWrapSolveScratch* scratch;
  const CableWrapJob* job;
  uint64_t job_index;
  uint32_t lanes;    // L
  uint32_t samples;  // Y
  const uint32_t* lane_curve;
  const float* centre[3];
  const float* tangent[3];
  const float* normal[3];
  const float* lane_position;  // three per sample
  const uint8_t* lane_held;
  const float* lane_radius;
  float u[kCableWrapPackMax];
  float v[kCableWrapPackMax];
  float radius;  // R
  float thickness;
};
// The section at fractional sample b (clamped): centre, unit T, N and B,
// and per lane its in-plane x, y (held lanes where they are, free ones
// packed) and radius.
void CableWrap_bundle_section(const CableWrapBundle* bundle, float b, float centre[3], float T[3], float N[3],
                              float B[3], float* x, float* y, float* radius);
// The second halves of the solve.
bool CableWrap_solve_sleeve(const CableWrapBundle* bundle, CableWrapSolveResult* result);
bool CableWrap_solve_bands(const CableWrapBundle* bundle, CableWrapSolveResult* result);

// The lattice value noise of wrinkles and band edges: smooth between the
// seeded values in [-1, 1) at the integers around x.
float CableWrap_value_noise(float x, uint64_t key);

}  // namespace brim

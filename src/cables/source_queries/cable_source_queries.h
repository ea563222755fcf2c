// Read-only lookups on a snapshot of source cables, made often and from
// any thread: the other sources running close to a point (a spatial hash over all snapshot
// points), the hinted closest point on one source, and where points sit in
// a source's own coordinates.
#pragma once

#include "cables/sources/cable_sources.h"

namespace brim {

// A spatial hash of every snapshot point; immutable once built. Its arrays
// are engine-heap blocks owned by whoever holds the record
// (CableSourceGrid_free).
// One point of the grid in bucket order, so that a bucket's points are
// read from one run of memory.
struct CableSourceGridEntry {
  float x, y, z;
  uint32_t source;
};

struct CableSourceGrid {
  float cell;      // 2 x largest source radius + reach + 0.0001
  float inv_cell;
  float reach;     // largest gap at which another source is still close
  uint32_t mask;   // table size - 1
  uint32_t* cell_start;    // table size + 2 bucket offsets into points
  uint32_t* points;        // snapshot point indices by bucket
  uint32_t* point_source;  // source of every snapshot point
  CableSourceGridEntry* entries;  // beside points: each one's position and source
};

// One source near a query: the distance along it of its point nearest the
// query and the surface-to-surface gap.
struct CableNearSource {
  uint32_t source;
  float at;
  float gap;
};

// 1 built; 0 (record zeroed, no arrays) without points, past 2^30 points or
// when memory runs out.
int32_t CableSourceGrid_build(CableSourceGrid* grid, const CableSources* sources, float reach);
void CableSourceGrid_free(CableSourceGrid* grid);
// Every source but `exclude` whose surface lies no farther than the grid's
// reach from a sphere of `radius` at `point`, nearest gap first (equal gaps
// in source order), at most `max`; the count written to `out`.
uint32_t CableSourceGrid_nearby(const CableSourceGrid* grid, const CableSources* sources, const float point[3],
                                float radius, uint32_t exclude, CableNearSource* out, uint32_t max);
// For polyline points first .. last-1 (per-point radii), each one's
// distance along `source`, angle around it (radians, from its normal toward
// its binormal) and height above its surface, written from index 0. A point
// on the axis gets angle 0 and the largest float as height.
void CableBuilder_sources_project(const CableSources* sources, uint64_t source, const float* x, const float* y,
                                  const float* z, const float* radius, uint64_t first, uint64_t last, float* out_at,
                                  float* out_angle, float* out_height);

// Distance along `source` of its point nearest `point`, found by walking a
// window of segments from the distance `hint`: the local minimum reached
// from there. Writes that point and the source radius there.
float CableBuilder_sources_closest(const CableSources* sources, uint64_t source, const float point[3], float hint,
                                   float out_point[3], float* out_radius);

}  // namespace brim

// The collider queries every cable section may ask of its scene: point and
// segment tests against obstacles and magnets, the zones cables stay in,
// and the pass that fits a batch of new cables to magnets, cutters and
// zones. A run of the exported builder never fills the scene's collider
// list, so there every query answers as for a scene without colliders.
#pragma once

#include <cstdint>

#include "cables/batch/cable_batch.h"
#include "cables/run/cable_run.h"
#include "spatial/bvh/bvh.h"

namespace brim {

enum : uint32_t {
  kCableColliderZone = 2,      // cables stay inside it
  kCableColliderObstacle = 3,  // cables keep margin x strength off its surface
  kCableColliderMagnet = 4,    // cables are drawn to its surface, never in
  kCableColliderCutter = 5,    // a cable ends where it enters it
};

// One collider of a scene's list. Any other kind is ignored by every query.
struct CableCollider {
  uint32_t kind;
  const float* grid;         // signed distances, x fastest, then y, then z; null without
  uint32_t grid_size[3];     // nx, ny, nz
  float grid_origin[3];      // position of sample (0, 0, 0)
  float cell_size;           // spacing of the samples
  const Bvh* bvh;            // triangle tree of its mesh; null without a mesh
  uint32_t solid;            // non-zero: closed mesh, behind the surface is inside
  float margin;              // non-finite counts as 0; 0 .. 1e6 where used
  float strength;            // non-finite counts as 1; 0 .. 10 where used
  float box[6];              // mesh bounds: min x, y, z, max x, y, z
};

// ------------------------------------------------------------ primitives

// x + margin x strength for an obstacle, 1.02 x for any other kind.
float CableCollider_query_radius(const CableCollider* collider, float x);
// Trilinear distance and its gradient (per unit length) at the point; 0 when
// the point is not strictly inside the grid (a sample at u = size - 1 on an
// axis is outside), the grid is missing or the cell size is not positive.
int32_t CableCollider_sample_field(const CableCollider* collider, const float point[3], float* out_distance,
                                   float out_gradient[3]);
// The closest surface point within max_distance (negative: unlimited), its
// unit normal ((0, 1, 0) for a degenerate one) and |point - closest|; 0
// without a mesh or a hit.
int32_t CableCollider_closest_point(const CableCollider* collider, const float point[3], float max_distance,
                                    float out_closest[3], float out_normal[3], float* out_distance);

// ------------------------------------------------------------ scene predicates

// A zone, obstacle or magnet with a mesh.
int32_t CableBuilder_scene_has_colliders(const CableScene* scene);
// A zone, obstacle or magnet, with or without a mesh.
int32_t CableBuilder_scene_has_any_collider(const CableScene* scene);
// A magnet with a mesh and a strength above 0.
int32_t CableBuilder_scene_has_magnets(const CableScene* scene);

// ------------------------------------------------------------ point and segment queries

// The largest clearance violation among obstacles with a mesh, at least 0.
float CableBuilder_collider_clearance(const CableScene* scene, const float point[3], float x);
// 1 when the point is within 0.9 x of an obstacle or magnet surface, or
// inside a solid one.
int32_t CableBuilder_point_near_collider(const CableScene* scene, const float point[3], float x);
// 1 when the box [low, high] may touch an obstacle or a magnet.
int32_t CableBuilder_segment_hits_collider(const CableScene* scene, const float low[3], const float high[3],
                                           float x);
// The summed pull toward the magnets.
void CableBuilder_magnet_pull(const CableScene* scene, const float point[3], float x, float out[3]);
// A unit sideways direction leading the polyline away from the obstacles
// and magnets it passes (zero when it passes none).
void CableBuilder_collider_side(const CableScene* scene, const float* x, const float* y, const float* z,
                                uint32_t count, int32_t closed, float slack, float out[3]);
// Steering for a cable end at a heading to b: away from obstacles, toward
// magnets, back toward the nearest zone when b lies outside every zone.
void CableBuilder_collider_avoid_vector(const CableScene* scene, const float a[3], const float b[3], float x,
                                        float out[3]);
// The displacement that moves the point out of the obstacles' clearance and
// off the magnets' surfaces, never below ground_limit along up (-inf: no
// limit). out_direction is the last push direction (zero when nothing
// moved); out_gap the smallest free distance (from the largest float).
// hints holds one seed triangle for each of the first 4 colliders (-1:
// none); the caller owns it. side is used when its squared length is above
// 0.5.
void CableBuilder_collider_query(const CableScene* scene, const float point[3], float x, float ground_limit,
                                 float out_direction[3], float* out_gap, int32_t hints[4], float slack,
                                 const float side[3], float out_displacement[3]);

// ------------------------------------------------------------ zones

// 1 when the point counts as inside some zone, or when no zone with a mesh
// exists; 0 outside every zone, out then going to the nearest zone's
// closest surface point (zero otherwise).
int32_t CableBuilder_point_in_zone(const CableScene* scene, const float point[3], float slack, float out[3]);
// The move to depth margin + x inside the zone that needs the smallest move.
void CableBuilder_zone_pull(const CableScene* scene, const float point[3], float x, float out[3]);
// Replaces the values by their upper concave envelope over the increasing
// positions (the first value 0; the last 0 when open, the largest when
// closed). scratch: count indices.
void CableBuilder_upper_envelope(const float* positions, float* values, uint32_t count, int32_t closed,
                                 uint32_t* scratch);
// The summed squared zone pulls at every stride-th interior point blended
// toward the chord.
float CableBuilder_zone_pull_cost(const CableScene* scene, float x, const float* px, const float* py,
                                  const float* pz, const float* arc, uint32_t count, uint32_t stride, float blend);
// Straightens and bends the polyline into its zones; 1 when it changed.
// Past 160 points it needs heap scratch and without it stays unchanged.
int32_t CableBuilder_pull_into_zones(const CableScene* scene, float x, float* px, float* py, float* pz,
                                     uint32_t count, int32_t closed);

// ------------------------------------------------------------ older forms

// The forms the laying, draping and relaxing code asks for, forwarding to
// the queries above.
// CableBuilder_scene_has_magnets.
int32_t CableBuilder_scene_has_push_colliders(const CableScene* scene);
// CableBuilder_magnet_pull.
void CableBuilder_collider_push(const CableScene* scene, const float point[3], float radius, float out[3]);
// CableBuilder_collider_side of the open polyline with the radius as slack;
// the free-end flag changes nothing.
void CableBuilder_collider_centroid(const CableScene* scene, const float* x, const float* y, const float* z,
                                    uint32_t n, int32_t free_end, float radius, float out[3]);
// CableBuilder_pull_into_zones of the open polyline; the up vector and the
// free-end flag are not read.
int32_t CableBuilder_avoid_colliders(const CableScene* scene, const float up[3], float radius, float* x, float* y,
                                     float* z, uint32_t n, int32_t free_end);

// ------------------------------------------------------------ batch resolve

// What the parallel body of the batch pass reads.
struct CableBatchResolve {
  const CableScene* scene;
  CableBatch* batch;
  const uint8_t* pin_mask;  // one byte per point, non-zero pinned; null: the pin values
  int32_t keep, cut, push;
};

// Pushes points off magnets, cuts cables at cutters and keeps their longest
// stretch inside zones, writing each cable's count into used_points
// (allocated here when missing). 1, or 0 when that array cannot be made.
int32_t CableBuilder_batch_resolve_colliders(const CableScene* scene, CableBatch* batch, const uint8_t* pin_mask);
// The body over cables lo .. hi; context is a CableBatchResolve.
void CableBuilder_batch_resolve_range(void* context, uint32_t worker, uint64_t lo, uint64_t hi);

}  // namespace brim

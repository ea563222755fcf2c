// The collider queries every cable section may ask of its scene. A run of
// the exported builder never fills the scene's collider list, so for now
// every query answers as for a scene without colliders of its kind: no
// collider, the zero vector, no change.
#pragma once

#include <cstdint>

#include "cables/batch/cable_batch.h"
#include "cables/run/cable_run.h"
#include "spatial/bvh/bvh.h"

namespace brim {

// One collider of a scene's list (kinds 2 to 5).
struct CableCollider {
  int32_t kind;
  const Bvh* bvh;   // closest-point tree of its mesh; null without a mesh
  float margin;     // 0 .. 1000000
  float strength;   // 0 .. 10
  float bounds_min[3];
  float bounds_max[3];
};

// Per-point memory of one collider query, owned by the caller.
struct CableColliderCache {
  int32_t primitive;
};

// 1 for a kind 2, 3 or 4 collider with a mesh.
int32_t CableBuilder_scene_has_colliders(const CableScene* scene);
// 1 for a kind 2, 3 or 4 collider, with or without a mesh.
int32_t CableBuilder_scene_has_any_collider(const CableScene* scene);
// 1 when the point is near an obstacle or magnet surface; answers for an
// empty collider list, so always 0.
int32_t CableBuilder_point_near_collider(const CableScene* scene, const float point[3], float radius);
// 1 for a kind 4 collider with a mesh and a positive strength.
int32_t CableBuilder_scene_has_push_colliders(const CableScene* scene);
// Re-routes the polyline round the kind 2 colliders; 1 when a point moved.
int32_t CableBuilder_avoid_colliders(const CableScene* scene, const float up[3], float radius, float* x, float* y,
                                     float* z, uint32_t n, int32_t free_end);
// Adjusts every cable of the batch against kinds 2, 4 and 5; 1 unless its
// used-points array cannot be made.
int32_t CableBuilder_batch_resolve_colliders(const CableScene* scene, CableBatch* batch, uint8_t* states);
// The largest reach of the kind 3 colliders around the point; 0 when none.
float CableBuilder_collider_clearance(const CableScene* scene, const float point[3], float radius);
// The summed push of the kind 4 colliders on the point.
void CableBuilder_collider_push(const CableScene* scene, const float point[3], float radius, float out[3]);
// The displacement out of the colliders' margins and the distance within
// which the point stays free of them.
void CableBuilder_collider_query(const CableScene* scene, const float point[3], float radius, float end_allowance,
                                 float floor_height, float search, const float centroid[3],
                                 CableColliderCache* cache, float out_displacement[3], float* out_free);
// 1 when the box comes within reach of a kind 3 or pushing kind 4 collider.
int32_t CableBuilder_segment_hits_collider(const CableScene* scene, const float box_min[3], const float box_max[3],
                                           float radius);
// A direction hint toward the kind 3 and 4 colliders the cable passes near.
void CableBuilder_collider_centroid(const CableScene* scene, const float* x, const float* y, const float* z,
                                    uint32_t n, int32_t free_end, float radius, float out[3]);
// Repulsion away from the colliders near the segment from-to.
void CableBuilder_collider_avoid_vector(const CableScene* scene, const float from[3], const float to[3],
                                        float radius, float out[3]);

}  // namespace brim

// The collider queries over the scene's list. The list is never filled
// yet, so the queries that would read collider meshes give the answers of
// an empty list; the kind tests read the list as it stands.
#include "cables/colliders/cable_colliders.h"

#include <cfloat>

namespace brim {
namespace {

const CableCollider* list(const CableScene* scene) {
  return scene ? static_cast<const CableCollider*>(scene->colliders) : nullptr;
}

template <class Pred>
int32_t any(const CableScene* scene, Pred pred) {
  const CableCollider* c = list(scene);
  if (!c) return 0;
  for (uint32_t i = 0; i < scene->collider_count; ++i)
    if (pred(c[i])) return 1;
  return 0;
}

void zero(float* out) { out[0] = out[1] = out[2] = 0.0f; }

}  // namespace

int32_t CableBuilder_scene_has_colliders(const CableScene* scene) {
  return any(scene, [](const CableCollider& c) { return c.kind >= 2 && c.kind <= 4 && c.bvh; });
}

int32_t CableBuilder_scene_has_any_collider(const CableScene* scene) {
  return any(scene, [](const CableCollider& c) { return c.kind >= 2 && c.kind <= 4; });
}

int32_t CableBuilder_point_near_collider(const CableScene*, const float*, float) { return 0; }

int32_t CableBuilder_scene_has_push_colliders(const CableScene* scene) {
  return any(scene, [](const CableCollider& c) { return c.kind == 4 && c.bvh && c.strength > 0.0f; });
}

int32_t CableBuilder_avoid_colliders(const CableScene*, const float*, float, float*, float*, float*, uint32_t,
                                     int32_t) {
  return 0;
}

int32_t CableBuilder_batch_resolve_colliders(const CableScene*, CableBatch*, uint8_t*) { return 1; }

float CableBuilder_collider_clearance(const CableScene*, const float*, float) { return 0.0f; }

void CableBuilder_collider_push(const CableScene*, const float*, float, float out[3]) { zero(out); }

void CableBuilder_collider_query(const CableScene*, const float*, float, float, float, float, const float*,
                                 CableColliderCache*, float out_displacement[3], float* out_free) {
  zero(out_displacement);
  if (out_free) *out_free = FLT_MAX;
}

int32_t CableBuilder_segment_hits_collider(const CableScene*, const float*, const float*, float) { return 0; }

void CableBuilder_collider_centroid(const CableScene*, const float*, const float*, const float*, uint32_t, int32_t,
                                    float, float out[3]) {
  zero(out);
}

void CableBuilder_collider_avoid_vector(const CableScene*, const float*, const float*, float, float out[3]) {
  zero(out);
}

}  // namespace brim

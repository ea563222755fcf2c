// The collider queries over an empty list answer as for no collider; the
// kind tests read the list.
#include <gtest/gtest.h>

#include "cables/colliders/cable_colliders.h"

namespace brim {
namespace {

TEST(CableColliders, AnEmptyListAnswersAsNoCollider) {
  CableScene scene;
  CableScene_init(&scene);
  const float p[3] = {1, 2, 3}, lo[3] = {-1e9f, -1e9f, -1e9f}, hi[3] = {1e9f, 1e9f, 1e9f};
  EXPECT_EQ(CableBuilder_scene_has_colliders(&scene), 0);
  EXPECT_EQ(CableBuilder_scene_has_any_collider(&scene), 0);
  EXPECT_EQ(CableBuilder_scene_has_push_colliders(&scene), 0);
  EXPECT_EQ(CableBuilder_scene_has_colliders(nullptr), 0);
  EXPECT_EQ(CableBuilder_segment_hits_collider(&scene, lo, hi, 1.0f), 0);
  EXPECT_EQ(CableBuilder_collider_clearance(&scene, p, 1.0f), 0.0f);
  float v[3] = {9, 9, 9};
  CableBuilder_collider_push(&scene, p, 1.0f, v);
  EXPECT_EQ(v[0] == 0 && v[1] == 0 && v[2] == 0, true);
  v[0] = 9;
  CableBuilder_collider_avoid_vector(&scene, p, p, 1.0f, v);
  EXPECT_EQ(v[0], 0.0f);
  v[0] = 9;
  float xs[3] = {0, 1, 2}, ys[3] = {0, 0, 0}, zs[3] = {0, 0, 0};
  CableBuilder_collider_centroid(&scene, xs, ys, zs, 3, 0, 1.0f, v);
  EXPECT_EQ(v[0], 0.0f);
  float free_distance = 0;
  v[0] = 9;
  CableColliderCache cache{-1};
  CableBuilder_collider_query(&scene, p, 1.0f, 0.0f, 0.0f, 3.0f, v, &cache, v, &free_distance);
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_GT(free_distance, 1e30f);
  EXPECT_EQ(CableBuilder_avoid_colliders(&scene, scene.up, 1.0f, xs, ys, zs, 3, 0), 0);
  EXPECT_EQ(xs[1], 1.0f);
  CableBatch batch{};
  EXPECT_EQ(CableBuilder_batch_resolve_colliders(&scene, &batch, nullptr), 1);
  EXPECT_EQ(CableBuilder_batch_resolve_colliders(nullptr, &batch, nullptr), 1);
  // A kind 4 collider with a mesh and strength is a push collider.
  CableCollider c{4, reinterpret_cast<const Bvh*>(&scene), 0.0f, 1.0f, {0, 0, 0}, {1, 1, 1}};
  scene.colliders = &c;
  scene.collider_count = 1;
  EXPECT_EQ(CableBuilder_scene_has_push_colliders(&scene), 1);
  EXPECT_EQ(CableBuilder_scene_has_colliders(&scene), 1);
  c.kind = 5;
  EXPECT_EQ(CableBuilder_scene_has_any_collider(&scene), 0);
}

}  // namespace
}  // namespace brim

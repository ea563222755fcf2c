// The skeleton binding of a scene: placements of skeleton roots, rest
// poses in scene space, what each node is driven by, and skin matrices.
#include <cstring>

#include "io/export/support/support.h"
#include "io/motion/motion.h"
#include "runtime/math/math.h"

namespace brim {

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// With parents {-1, 0, 1}, joint 2 walks to 1 and then to 0, where the negative parent stops it.
// The caller must pass a valid index, as j is used unchecked.
int32_t Root_of(const std::vector<int32_t>& parents, int32_t j) {
  // A forest: following parents ends at a negative one. The step bound
  // keeps a malformed cycle from hanging the writer.
  for (size_t steps = 0; steps <= parents.size() && parents[j] >= 0; ++steps) j = parents[j];
  return j;
}

}  // namespace

// Works on copies and writes out last, so out may be the same array as a or b.
void ObjectsIO_mat4_mul(const float* a, const float* b, float* out) {
  Mat4 x, y, r;
  std::memcpy(x.m, a, sizeof(x.m));
  std::memcpy(y.m, b, sizeof(y.m));
  Mat4_mul(x, y, &r);
  std::memcpy(out, r.m, sizeof(r.m));
}

void ObjectsIO_pose_matrix(const JointPose& pose, float out[16]) {
  Xform3x4 x;
  Xform_from_trs(pose.translation, pose.rotation, pose.scale, &x);
  Xform_to_mat4(&x, out);
}

void SkeletonBinding_init(SkeletonBinding* b) { *b = SkeletonBinding{}; }

void SkeletonBinding_free(SkeletonBinding* b) { *b = SkeletonBinding{}; }

// Steps depend on one another: root placements come first, rest_world is built from them, and
// joint-driven nodes then invert rest_world. ready is set at the very end, so a scene without
// joints leaves through the early return before reaching it.
void SkeletonBinding_prepare(const ObjectsIOScene* scene, SkeletonBinding* b) {
  *b = SkeletonBinding{};
  const ObjectsIOMotion* motion = scene->motion;
  if (!motion || motion->joint_count == 0) return;
  const uint32_t J = motion->joint_count;
  b->joint_count = J;
  b->parents.assign(motion->parents, motion->parents + J);
  std::vector<Xform3x4> world(J);
  Skel_world_transforms(motion, motion->rest_poses, world.data());
  const size_t N = scene->nodes.size();
  b->node_skin.assign(N, -1);
  b->node_joint.assign(N, -1);
  b->node_blend_set.assign(N, -1);
  b->node_matrices.resize(16 * N);
  for (size_t i = 0; i < N; ++i) std::memcpy(&b->node_matrices[16 * i], kIdentity, sizeof(kIdentity));
  b->skin_matrices.assign(N, {});
  b->placements.resize(16 * J);
  // The scene's root transform is the default placement, kept by roots that no skinned node
  // claims.
  for (uint32_t j = 0; j < J; ++j) std::memcpy(&b->placements[16 * j], scene->root_transform, 16 * sizeof(float));
  std::vector<uint8_t> placed(J, 0);
  for (size_t i = 0; i < N; ++i) {
    const ObjectsIOSceneNode& node = scene->nodes[i];
    const int32_t bi = node.motion_binding;
    if (bi < 0 || static_cast<uint64_t>(bi) >= motion->shape_set_count) continue;
    const MeshMotionBinding& binding = motion->shape_sets[bi];
    const ObjectsIOSceneMesh& mesh = scene->meshes[node.mesh];
    // A skin needs a valid index, a mesh with influences and at least one joint. If any of these
    // fails, the node may still follow a single joint.
    const bool skin_ok = binding.skin >= 0 && static_cast<uint64_t>(binding.skin) < motion->skin_count &&
                         mesh.influences != 0 && motion->skins[binding.skin].joint_count > 0;
    if (skin_ok) {
      b->node_skin[i] = binding.skin;
      int32_t first = motion->skins[binding.skin].joints[0];
      // An out-of-range first joint falls back to joint 0 before it is used to index parents.
      if (first < 0 || static_cast<uint32_t>(first) >= J) first = 0;
      const int32_t r = Root_of(b->parents, first);
      // The first skinned node under a root decides its placement, and later nodes sharing that
      // root leave it alone.
      if (!placed[r]) {
        std::memcpy(&b->placements[16 * r], node.transform_baked ? mesh.baked_transform : node.transform,
                    16 * sizeof(float));
        placed[r] = 1;
      }
    } else if (binding.follow_joint >= 0 && static_cast<uint32_t>(binding.follow_joint) < J) {
      b->node_joint[i] = binding.follow_joint;
    }
    // Independent of the skin or joint choice above, so a node can be skinned and blended
    // together.
    if (binding.weight_group >= 0 && static_cast<uint32_t>(binding.weight_group) < motion->weight_group_count &&
        !mesh.morph_positions.empty()) {
      b->node_blend_set[i] = binding.weight_group;
    }
  }
  b->rest_world.resize(16 * J);
  for (uint32_t j = 0; j < J; ++j) {
    float w[16];
    Xform_to_mat4(&world[j], w);
    ObjectsIO_mat4_mul(&b->placements[16 * Root_of(b->parents, static_cast<int32_t>(j))], w, &b->rest_world[16 * j]);
  }
  for (size_t i = 0; i < N; ++i) {
    const ObjectsIOSceneNode& node = scene->nodes[i];
    if (b->node_joint[i] >= 0) {
      float inv[16];
      Mat4_inverse(&b->rest_world[16 * b->node_joint[i]], inv);
      // Expresses the node relative to its joint at rest, so that rest_world times this matrix
      // gives back the node's transform. Baked nodes use the identity, since their points already
      // include it.
      ObjectsIO_mat4_mul(inv, node.transform_baked ? kIdentity : node.transform, &b->node_matrices[16 * i]);
    }
    if (b->node_skin[i] >= 0) {
      const MotionSkin& skin = motion->skins[b->node_skin[i]];
      float g[16];
      // The mesh's baked transform is undone before the inverse bind is applied, hence bind on the
      // left and g on the right.
      Mat4_inverse(scene->meshes[node.mesh].baked_transform, g);
      std::vector<float>& out = b->skin_matrices[i];
      out.resize(16 * skin.joint_count);
      for (uint32_t k = 0; k < skin.joint_count; ++k) {
        float bind[16];
        Xform_to_mat4(&skin.inverse_binds[k], bind);
        ObjectsIO_mat4_mul(bind, g, &out[16 * k]);
      }
    }
  }
  b->ready = 1;
}

}  // namespace brim

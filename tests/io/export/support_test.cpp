// Writer support: rotation keys densified against scipy's Slerp, unique
// names, texture transforms, light and count queries, and the skeleton
// binding's placement, followed joints and skin matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "export_test_support.h"
#include "io/export/support/support.h"
#include "io/motion/motion.h"

using namespace brim;

namespace {

// The track borrows the storage of both vectors: they must outlive it and must not be resized
// while it is in use. The key count comes from times alone, so values has to hold a matching
// number of floats.
AnimTrack Track(uint8_t kind, uint8_t interpolation, uint16_t comps, std::vector<float>& times,
                std::vector<float>& values) {
  AnimTrack t{};
  t.kind = kind;
  t.interpolation = interpolation;
  t.components = comps;
  t.key_count = static_cast<uint32_t>(times.size());
  t.times = times.data();
  t.values = values.data();
  return t;
}

}  // namespace

TEST(support, DensifyNinetyDegreesAtSeven) {
  const float h = std::sqrt(0.5f);
  std::vector<float> times{0.0f, 2.0f};
  std::vector<float> values{0, 0, 0, 1, 0, 0, h, h};  // identity, then 90 degrees about z
  AnimTrack t = Track(1, 1, 4, times, values);
  std::vector<float> ot, ov;
  // 90 / 7 = 12.86 rounds up to 13 steps of about 6.9 degrees, hence 14 keys and 14 x 4 = 56
  // values.
  ObjectsIO_densify_rotation_keys(&t, 7.0f, &ot, &ov);
  ASSERT_EQ(ot.size(), 14u) << "n = 13: 12 keys between the two";
  ASSERT_EQ(ov.size(), 56u);
  // The end keys keep their times exactly, so the clip's length does not drift.
  EXPECT_EQ(ot.front(), 0.0f);
  EXPECT_EQ(ot.back(), 2.0f);
#if defined(BRIM_TEST_PYTHON_ORACLES)
  std::ostringstream script;
  // Seventeen digits let Python read back the very same numbers, so rounding in the script can't
  // cause a mismatch.
  script << std::setprecision(17);
  script << "from scipy.spatial.transform import Rotation as R, Slerp\n"
            "s = Slerp([0, 2], R.from_quat([[0, 0, 0, 1], [0, 0, "
         << h << ", " << h << "]]))\nfor t in [";
  for (float x : ot) script << x << ",";
  script << "]:\n  print(' '.join(repr(float(v)) for v in s([t]).as_quat()[0]))\n";
  const std::string py = export_test::Scratch("slerp.py").string();
  export_test::Write_file(py, script.str());
  std::istringstream out(export_test::Run(std::string(BRIM_PYTHON) + " " + py));
  for (size_t k = 0; k < ot.size(); ++k) {
    double q[4];
    // Stops the test when Python printed too little or failed, before q is used unset.
    for (double& x : q) ASSERT_TRUE(out >> x);
    // scipy may hand back -q; the rotation is the same.
    const double dot = q[0] * ov[4 * k] + q[1] * ov[4 * k + 1] + q[2] * ov[4 * k + 2] + q[3] * ov[4 * k + 3];
    // For unit quaternions the dot product is the cosine of half the angle between the rotations,
    // so 1e-6 allows about 0.16 degrees, far less than one step.
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-6) << "key " << k;
    EXPECT_NEAR(ot[k], 2.0 * k / 13.0, 1e-6);
  }
#endif
}

// Tracks that need no extra keys must come back unchanged, value for value. The pair q and -q is
// one rotation, so its angle is 0 and not a full turn. The cubic track stores three quaternions
// per key, 24 floats for two keys, which must not be read as plain rotations.
TEST(support, DensifyCopiesOtherTracks) {
  const float h = std::sqrt(0.5f);
  struct Case {
    const char* name;
    uint8_t kind, interpolation;
    uint16_t comps;
    std::vector<float> values;
  };
  const std::vector<Case> cases = {
      {"q and -q", 1, 1, 4, {0, 0, h, h, 0, 0, -h, -h}},
      {"step", 1, 0, 4, {0, 0, 0, 1, 0, 0, h, h}},
      {"cubic", 1, 2, 4, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, h, h, 0, 0, 0, 0}},
      {"translation", 0, 1, 3, {0, 0, 0, 50, 0, 0}},
  };
  for (const Case& c : cases) {
    // Track takes non-const references, so the constant case needs a copy; the originals stay for
    // the comparison.
    std::vector<float> times{0.0f, 1.0f}, values = c.values;
    AnimTrack t = Track(c.kind, c.interpolation, c.comps, times, values);
    std::vector<float> ot, ov;
    // At 5 degrees the step case's quarter turn would be cut into 18 pieces if it were treated as
    // linear.
    ObjectsIO_densify_rotation_keys(&t, 5.0f, &ot, &ov);
    EXPECT_EQ(ot, times) << c.name;
    EXPECT_EQ(ov, c.values) << c.name;
  }
}

TEST(support, UniqueNames) {
  // The second "a" takes "a_1" first, so the name that was "a_1" from the start has to move on to
  // "a_1_1". Suffixes are checked against names already given out.
  EXPECT_EQ(ObjectsIO_unique_names({"a", "a", "a_1"}, nullptr), (std::vector<std::string>{"a", "a_1", "a_1_1"}));
  EXPECT_EQ(ObjectsIO_unique_names({"", ""}, "mesh"), (std::vector<std::string>{"mesh", "mesh_1"}));
  // Each space, #, quote, backslash and tab becomes one underscore.
  EXPECT_EQ(ObjectsIO_unique_names({"my part#2", "x\"y\\z\tw"}, nullptr),
            (std::vector<std::string>{"my_part_2", "x_y_z_w"}));
  EXPECT_EQ(ObjectsIO_sanitize_name("", nullptr), "item");
  EXPECT_EQ(ObjectsIO_sanitize_name("\xc3\xa9t\xc3\xa9", nullptr), "\xc3\xa9t\xc3\xa9") << "UTF-8 stays";
}

TEST(support, SmallQueries) {
  MaterialSlot slot{};
  EXPECT_TRUE(ObjectsIO_texture_transform_is_identity(nullptr));
  EXPECT_TRUE(ObjectsIO_texture_transform_is_identity(&slot)) << "scales (0, 0) count as (1, 1)";
  // Zero stands for "not set" only when both scales are zero; a single zero is a real scale and no
  // identity.
  slot.texture_scale[1] = 1.0f;
  EXPECT_FALSE(ObjectsIO_texture_transform_is_identity(&slot)) << "scales (0, 1)";
  slot.texture_scale[0] = 1.0f;
  EXPECT_TRUE(ObjectsIO_texture_transform_is_identity(&slot));
  // NaN makes a test such as fabs(r) > limit false, which would let it through as identity.
  slot.texture_rotation = std::nanf("");
  EXPECT_FALSE(ObjectsIO_texture_transform_is_identity(&slot));
  ObjectsIOSceneLight light{};
  light.kind = 2;
  light.two_sided = 1;
  // Together with 0.11 below this brackets the cutoff: 0.1001 still counts as a point, 0.11 does
  // not.
  light.width = 0.1001f;
  EXPECT_TRUE(ObjectsIO_light_is_point_like(&light));
  light.width = 0.11f;
  EXPECT_FALSE(ObjectsIO_light_is_point_like(&light));
  ObjectsIOSceneMesh mesh;
  ObjectsIO_scene_mesh_init(&mesh);
  EXPECT_EQ(ObjectsIO_mesh_face_count(&mesh), 0u);
  // Offsets hold one entry more than there are faces: 0 to 3 is a triangle, 3 to 7 a quad.
  mesh.face_offsets = {0, 3, 7};
  EXPECT_EQ(ObjectsIO_mesh_face_count(&mesh), 2u);
  ObjectsIOSceneCurves curves;
  EXPECT_EQ(ObjectsIO_curve_count(&curves), 0u);
  EXPECT_FLOAT_EQ(ObjectsIO_material_component(nullptr, 8, 0), 1.5f) << "specular_ior's default";
  EXPECT_EQ(ObjectsIO_material_component(nullptr, 42, 0), 0.0f);
  ObjectsIOScene scene;
  ObjectsIO_scene_init(&scene);
  scene.materials.resize(3);
  scene.nodes.resize(2);
  scene.nodes[0].material = 2;
  scene.nodes[1].material = -1;
  // One flag per material, not per node: only index 2 is used, and the node with -1 must not mark
  // or index anything.
  EXPECT_EQ(ObjectsIO_materials_used(&scene), (std::vector<uint8_t>{0, 0, 1}));
  ObjectsIO_scene_free(&scene);
}

namespace {

// Two joints (root 0 at x = 1, child 1 one up from it), one skin over both,
// and the scene's nodes and meshes; everything owned here.
struct Rig {
  std::vector<int32_t> parents{-1, 0};
  std::vector<JointPose> poses{JointPose{{1, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}},
                               JointPose{{0, 1, 0}, {0, 0, 0, 1}, {1, 1, 1}}};
  // Reversed on purpose of the checks below: skin slot 0 is joint 1, so mixing up slot order and
  // joint order gives wrong matrices.
  std::vector<int32_t> skin_joints{1, 0};
  // Listed by skin slot, with the translation in the last column. The first undoes joint 1's rest
  // position (1, 1, 0); the second, for joint 0, is a plain scale by 2.
  std::vector<Xform3x4> binds{Xform3x4{{{1, 0, 0, -1}, {0, 1, 0, -1}, {0, 0, 1, 0}}},
                              Xform3x4{{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}}}};
  std::vector<MotionSkin> skins;
  std::vector<MeshMotionBinding> bindings;
  ObjectsIOMotion motion{};
  ObjectsIOScene scene;
  // Links the members by raw pointers, so a Rig must not be copied or moved, and its vectors must
  // not grow afterwards.
  Rig() {
    skins.push_back(MotionSkin{nullptr, 2, skin_joints.data(), binds.data()});
    MeshMotionBinding b{};
    // The followed joint is set even on the skinned binding, so the test can show that a valid
    // skin wins over it.
    b.skin = 0, b.follow_joint = 1, b.weight_group = -1;
    bindings.push_back(b);  // 0: skinned
    // Only one skin exists, so index 5 is out of range; the followed joint stays 1 from above.
    b.skin = 5;
    bindings.push_back(b);  // 1: invalid skin, follows joint 1
    motion.joint_count = 2;
    motion.parents = parents.data();
    motion.rest_poses = poses.data();
    motion.skins = skins.data();
    motion.skin_count = 1;
    // Taken after both push_backs, since growing the vector may move its storage.
    motion.shape_sets = bindings.data();
    motion.shape_set_count = bindings.size();
    ObjectsIO_scene_init(&scene);
    scene.motion = &motion;
    scene.meshes.resize(1);
    ObjectsIO_scene_mesh_init(&scene.meshes[0]);
    scene.meshes[0].influences = 4;
    scene.meshes[0].baked_transform[0] = 2.0f;  // a baked scale of 2 in x
  }
  // A failed ASSERT returns from the test early; the destructor still frees the scene then.
  ~Rig() { ObjectsIO_scene_free(&scene); }
  void Add_node(int32_t binding, float tx, uint8_t baked) {
    ObjectsIOSceneNode n{};
    n.mesh = 0;
    n.motion_binding = binding;
    n.material = -1;
    // Translation sits in elements 12 to 14, the layout the binding's matrices are checked in.
    const float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, tx, 0, 0, 1};
    std::memcpy(n.transform, id, sizeof(id));
    n.transform_baked = baked;
    scene.nodes.push_back(n);
  }
};

}  // namespace

TEST(support, SkeletonBindingWithoutMotion) {
  ObjectsIOScene scene;
  ObjectsIO_scene_init(&scene);
  SkeletonBinding b;
  SkeletonBinding_init(&b);
  SkeletonBinding_prepare(&scene, &b);
  // Without motion the arrays stay empty, so callers must look at ready before they index.
  EXPECT_EQ(b.ready, 0);
  EXPECT_EQ(b.joint_count, 0u);
  EXPECT_TRUE(b.node_skin.empty() && b.placements.empty() && b.skin_matrices.empty());
  SkeletonBinding_free(&b);
  ObjectsIO_scene_free(&scene);
}

TEST(support, SkeletonBindingPlacesByTheFirstSkinnedNode) {
  Rig rig;
  rig.Add_node(0, 5.0f, 0);  // skinned, placed at x = 5
  rig.Add_node(0, 9.0f, 0);  // skinned too; does not move the skeleton
  rig.Add_node(1, 3.0f, 0);  // invalid skin: follows joint 1
  rig.Add_node(7, 0.0f, 0);  // binding out of range
  SkeletonBinding b;
  SkeletonBinding_init(&b);
  SkeletonBinding_prepare(&rig.scene, &b);
  ASSERT_EQ(b.ready, 1);
  // One entry per node, -1 where no skin applies; index 5 and binding 7 must both end up so rather
  // than being looked up.
  EXPECT_EQ(b.node_skin, (std::vector<int32_t>{0, 0, -1, -1}));
  EXPECT_EQ(b.node_joint, (std::vector<int32_t>{-1, -1, 1, -1}));
  EXPECT_EQ(b.node_blend_set, (std::vector<int32_t>{-1, -1, -1, -1}));
  EXPECT_EQ(b.placements[12], 5.0f) << "the first skinned node places the root";
  // Joint 1 rests at placement (5) + root (1) + 0 in x, 1 in y.
  EXPECT_EQ(b.rest_world[16 + 12], 6.0f);
  EXPECT_EQ(b.rest_world[16 + 13], 1.0f);
  // Node 2 relative to joint 1: translate(-6, -1) then its own x = 3.
  EXPECT_EQ(b.node_matrices[2 * 16 + 12], -3.0f);
  EXPECT_EQ(b.node_matrices[2 * 16 + 13], -1.0f);
  // Skin matrices: bind k times the inverse of the baked x scale of 2.
  ASSERT_EQ(b.skin_matrices[0].size(), 32u);
  // Slot 0 is joint 1's bind: x scale 1 x 0.5 = 0.5, while its translation of -1 is untouched, as
  // the inverse bake is applied first. Slot 1 gives 2 x 0.5 = 1 in x and keeps 2 in y.
  EXPECT_EQ(b.skin_matrices[0][0], 0.5f);
  EXPECT_EQ(b.skin_matrices[0][12], -1.0f);
  EXPECT_EQ(b.skin_matrices[0][16 + 0], 1.0f);
  EXPECT_EQ(b.skin_matrices[0][16 + 5], 2.0f);
  EXPECT_TRUE(b.skin_matrices[2].empty());
  SkeletonBinding_free(&b);
}

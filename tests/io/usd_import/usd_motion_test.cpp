// The motion import over hand-written UsdSkel stages: skeleton joints,
// skins, blend shapes, clips and animated nodes. Joint world transforms are
// checked against the products of the matrices the fixtures author.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/usd_import/usd_import.h"
#include "runtime/attributes/attributes.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "usd/stage_api/stage_api.h"
#include "usd/world_build/world_build.h"

namespace brim {
namespace {

std::string Fixture(const char* name) { return std::string(BRIM_USD_IMPORT_FIXTURES) + "/" + name; }

// A stage, its world, one mesh entry per world instance (its own points)
// and the motion record built over them.
struct MotionScene {
  brimusd::Stage* stage = nullptr;
  BrimUsdWorld* world = nullptr;
  std::vector<ObjectsIOAssetMesh> entries;
  std::vector<UsdMotionMeshRef> refs;
  ObjectsIOMotion* motion = nullptr;

  explicit MotionScene(const char* name) {
    EXPECT_EQ(BrimUsdStage_open(Fixture(name).c_str(), nullptr, &stage), 1) << BrimUsdStage_last_error();
    if (!stage) return;
    BrimUsdWorldOptions options;
    BrimUsdWorldOptions_init(&options);
    EXPECT_EQ(BrimUsdWorld_build(stage, &options, &world), 1) << BrimUsdWorld_last_error();
    if (!world) return;
    const BrimUsdMeshInstance* instances = BrimUsdWorld_instances(world);
    const BrimUsdMeshRecord* meshes = BrimUsdWorld_meshes(world);
    for (uint64_t i = 0; i < BrimUsdWorld_instance_count(world); ++i) {
      const BrimUsdMeshRecord& mesh = meshes[instances[i].mesh];
      ObjectsIOAssetMesh e{};
      Geometry_init(&e.geometry);
      EXPECT_TRUE(VectorArray_resize(&e.geometry.positions, mesh.point_count));
      for (uint32_t p = 0; p < mesh.point_count; ++p) {
        e.geometry.positions.x.data[p] = mesh.points[3 * p];
        e.geometry.positions.y.data[p] = mesh.points[3 * p + 1];
        e.geometry.positions.z.data[p] = mesh.points[3 * p + 2];
      }
      std::memcpy(e.world_matrix, instances[i].world_transform, sizeof e.world_matrix);
      entries.push_back(e);
      refs.push_back(UsdMotionMeshRef{mesh.prim, instances[i].node, nullptr});
    }
  }
  ObjectsIOMotion* Import() {
    BrimUsdWorldInfo info{};
    BrimUsdWorld_info(world, &info);
    motion = ObjectsIO_read_usd_motion(stage, world, info.unit_scale, info.z_up_converted != 0, 0.0, 24.0,
                                       refs.data(), entries.data(), entries.size());
    return motion;
  }
  const ObjectsIOAssetMesh* Entry(const char* prim_name) const {
    for (size_t i = 0; i < entries.size(); ++i)
      if (std::strcmp(BrimUsdStage_token_text(stage, BrimUsdStage_prim_name(stage, int32_t(refs[i].mesh_prim))),
                      prim_name) == 0)
        return &entries[i];
    return nullptr;
  }
  size_t EntryIndex(const char* prim_name) const { return size_t(Entry(prim_name) - entries.data()); }
  ~MotionScene() {
    if (motion) {
      ObjectsIO_motion_free(motion);
      std::free(motion);
    }
    for (auto& e : entries) Geometry_free(&e.geometry);
    BrimUsdWorld_free(world);
    BrimUsdStage_close(stage);
  }
};

const float* Attribute(const ObjectsIOAssetMesh* e, const char* name) {
  const AttributeTable& t = e->geometry.attributes;
  for (uint64_t i = 0; i < t.count; ++i)
    if (t.entries[i].name && std::strcmp(t.entries[i].name, name) == 0) return static_cast<const float*>(t.entries[i].data);
  return nullptr;
}

// Column-vector 4x4 doubles: T(t) Rz(degrees).
struct M4 {
  double a[4][4];
};
M4 Tz(double x, double y, double z, double degrees) {
  const double r = degrees * M_PI / 180;
  M4 m = {{{std::cos(r), -std::sin(r), 0, x}, {std::sin(r), std::cos(r), 0, y}, {0, 0, 1, z}, {0, 0, 0, 1}}};
  return m;
}
M4 Mul(const M4& a, const M4& b) {
  M4 c{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) c.a[i][j] += a.a[i][k] * b.a[k][j];
  return c;
}
void ExpectXform(const Xform3x4& x, const M4& want, const char* what) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(x.m[r][c], want.a[r][c], 1e-5) << what << " " << r << c;
}

const AnimClip* ClipNamed(const ObjectsIOMotion* m, const char* name) {
  for (uint64_t i = 0; i < m->clip_count; ++i)
    if (m->clips[i].name && std::strcmp(m->clips[i].name, name) == 0) return &m->clips[i];
  return nullptr;
}

TEST(UsdMotionImport, ArmSkeletonSkinsShapesAndClips) {
  MotionScene scene("skel_arm.usda");
  ASSERT_NE(scene.world, nullptr);
  ASSERT_TRUE(ObjectsIO_usd_has_motion(scene.stage));
  setenv("BRIM_USD_MOTION_DEBUG", "", 1);
  testing::internal::CaptureStderr();
  ObjectsIOMotion* m = scene.Import();
  const std::string report = testing::internal::GetCapturedStderr();
  unsetenv("BRIM_USD_MOTION_DEBUG");
  ASSERT_NE(m, nullptr);
  EXPECT_NE(report.find("[usd_motion] skeletons=1 joints=2 skins=2 clips=2 skinned=2 shaped=1 follow=0 ok=1\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("[usd_motion] clip 0 'Walk' 0.000..0.083 s tracks=7\n"), std::string::npos) << report;
  EXPECT_NE(report.find("[usd_motion] clip 1 'Run' 0.000..0.500 s tracks=1\n"), std::string::npos) << report;

  ASSERT_EQ(m->joint_count, 2u);
  EXPECT_STREQ(m->names[0], "arm");
  EXPECT_STREQ(m->names[1], "fore");
  EXPECT_EQ(m->parents[0], -1);
  EXPECT_EQ(m->parents[1], 0);
  EXPECT_NEAR(m->rest_poses[1].translation[0], 2.0f, 1e-6);

  // Joint world transforms at every Walk key against the authored
  // channels: arm = T(0, 1 + k/2, 0) Rz(45k), fore = arm T(2, 0, 0) Rz(30k).
  const AnimClip* walk = ClipNamed(m, "Walk");
  ASSERT_NE(walk, nullptr);
  EXPECT_EQ(walk, &m->clips[0]);
  SkelPose pose;
  SkelPose_init(&pose);
  for (int k = 0; k <= 2; ++k) {
    ASSERT_EQ(AnimTrack_pose_copy(&pose, m), 1);
    AnimTrack_sample_all(&pose, m, walk, float(k) / 24.0f);
    Xform3x4 world[2];
    Skel_world_transforms(m, pose.poses, world);
    const M4 arm = Tz(0, 1 + 0.5 * k, 0, 45.0 * k);
    ExpectXform(world[0], arm, "arm");
    ExpectXform(world[1], Mul(arm, Tz(2, 0, 0, 30.0 * k)), "fore");
    ASSERT_EQ(pose.weight_count, 2u);
    EXPECT_EQ(pose.weights[0], 0.0f);  // smile is not animated
    EXPECT_NEAR(pose.weights[1], 0.5f * k, 1e-6);
  }
  SkelPose_free(&pose);
  const AnimClip* run = ClipNamed(m, "Run");
  ASSERT_NE(run, nullptr);
  ASSERT_EQ(run->track_count, 1u);  // the ghost joint has no track
  EXPECT_EQ(run->tracks[0].target, 1u);
  EXPECT_EQ(run->tracks[0].values[3], 4.0f);

  // Skins: vertex influences, merged and normalised, at most 8, summing to 1.
  const ObjectsIOAssetMesh* arm = scene.Entry("Arm");
  ASSERT_NE(arm, nullptr);
  const MeshMotionBinding& ab = m->shape_sets[scene.EntryIndex("Arm")];
  ASSERT_EQ(ab.valid, 1);
  ASSERT_GE(ab.skin, 0);
  const MotionSkin& skin = m->skins[ab.skin];
  ASSERT_EQ(skin.joint_count, 2u);
  EXPECT_EQ(skin.joints[0], 0);
  EXPECT_EQ(skin.joints[1], 1);
  // geom bind T(0, 3, 0) (the primvar spelling wins) times inverse bind.
  EXPECT_NEAR(skin.inverse_binds[0].m[1][3], 2.0f, 1e-6);
  EXPECT_NEAR(skin.inverse_binds[1].m[0][3], -2.0f, 1e-6);
  EXPECT_NEAR(skin.inverse_binds[1].m[1][3], 2.0f, 1e-6);
  EXPECT_EQ(arm->world_matrix[14], 1.0f);  // the skeleton's world matrix
  const float* joints = Attribute(arm, "skin_joints_0");
  const float* weights = Attribute(arm, "skin_weights_0");
  ASSERT_NE(joints, nullptr);
  ASSERT_NE(weights, nullptr);
  EXPECT_EQ(Attribute(arm, "skin_joints_1"), nullptr);
  const float want_joints[6][2] = {{0, 0}, {0, 1}, {1, 0}, {0, 1}, {1, 0}, {0, 0}};
  const float want_weights[6][2] = {{1, 0}, {0.5f, 0.5f}, {1, 0}, {0.5f, 0.5f}, {1, 0}, {0, 0}};
  for (int p = 0; p < 6; ++p) {
    float sum = 0;
    for (int s = 0; s < 4; ++s) sum += weights[p * 4 + s];
    if (p != 5) {
      EXPECT_NEAR(sum, 1.0f, 1e-6) << p;
    }
    for (int s = 0; s < 2; ++s) {
      EXPECT_EQ(joints[p * 4 + s], want_joints[p][s]) << p;
      EXPECT_NEAR(weights[p * 4 + s], want_weights[p][s], 1e-6) << p;
    }
  }

  // Blend shapes: point indices, normal offsets on the first target only.
  EXPECT_EQ(ab.morph_count, 2u);
  EXPECT_STREQ(ab.morph_names[0], "smile");
  EXPECT_STREQ(ab.morph_names[1], "blink");
  EXPECT_EQ(ab.weight_group, 0);
  const float* smile = Attribute(arm, "morph_position_0");
  const float* smile_n = Attribute(arm, "morph_normal_0");
  const float* blink = Attribute(arm, "morph_position_1");
  ASSERT_NE(smile, nullptr);
  ASSERT_NE(smile_n, nullptr);
  ASSERT_NE(blink, nullptr);
  EXPECT_EQ(Attribute(arm, "morph_normal_1"), nullptr);
  EXPECT_EQ(smile[1 * 3 + 1], 1.0f);
  EXPECT_EQ(smile[3 * 3 + 1], 2.0f);
  EXPECT_EQ(smile[2 * 3 + 1], 0.0f);
  EXPECT_EQ(smile_n[3 * 3 + 2], 1.0f);
  EXPECT_NEAR(blink[5 * 3 + 2], 0.5f, 1e-6);

  // Constant influences through a skel:joints remap, bound by the SkelRoot.
  const ObjectsIOAssetMesh* hand = scene.Entry("Hand");
  ASSERT_NE(hand, nullptr);
  const MeshMotionBinding& hb = m->shape_sets[scene.EntryIndex("Hand")];
  ASSERT_GE(hb.skin, 0);
  const MotionSkin& hs = m->skins[hb.skin];
  ASSERT_EQ(hs.joint_count, 2u);
  EXPECT_EQ(hs.joints[0], 0);  // arm, weight 0.75, after the remap
  EXPECT_EQ(hs.joints[1], 1);
  EXPECT_NEAR(hs.inverse_binds[0].m[2][3], 5.0f, 1e-6);  // skel:geomBindTransform
  const float* hw = Attribute(hand, "skin_weights_0");
  ASSERT_NE(hw, nullptr);
  for (int p = 0; p < 3; ++p) {
    EXPECT_NEAR(hw[p * 4], 0.75f, 1e-6);
    EXPECT_NEAR(hw[p * 4 + 1], 0.25f, 1e-6);
  }
  EXPECT_EQ(hb.weight_group, -1);
}

TEST(UsdMotionImport, TwoSkeletonsShareOneClipNamedAfterTheDefaultPrim) {
  MotionScene scene("skel_pair.usda");
  ASSERT_NE(scene.world, nullptr);
  ObjectsIOMotion* m = scene.Import();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->joint_count, 5u);
  const int32_t parents[5] = {-1, 0, 1, -1, -1};  // x/y is listed before x
  for (int j = 0; j < 5; ++j) EXPECT_EQ(m->parents[j], parents[j]) << j;
  EXPECT_STREQ(m->names[2], "c");
  EXPECT_STREQ(m->names[3], "y");
  ASSERT_EQ(m->clip_count, 1u);
  EXPECT_STREQ(m->clips[0].name, "Pair");
  ASSERT_EQ(m->clips[0].track_count, 2u);
  EXPECT_EQ(m->clips[0].tracks[0].target, 0u);
  EXPECT_EQ(m->clips[0].tracks[1].target, 4u);
  // The mesh under the SkelRoot binds to the first skeleton.
  ASSERT_EQ(m->skin_count, 1u);
  EXPECT_EQ(m->skins[0].joints[0], 2);
}

// No skeleton: the animated Xform, the static mesh's node below it and
// their ancestor become joints; the mesh follows its node's joint.
TEST(UsdMotionImport, AnimatedXformOverAStaticMesh) {
  MotionScene scene("xform_mover.usda");
  ASSERT_NE(scene.world, nullptr);
  ObjectsIOMotion* m = scene.Import();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->joint_count, 3u);
  EXPECT_STREQ(m->names[0], "World");
  EXPECT_STREQ(m->names[1], "Mover");
  EXPECT_STREQ(m->names[2], "Box");
  EXPECT_EQ(m->parents[1], 0);
  EXPECT_EQ(m->parents[2], 1);
  const MeshMotionBinding& box = m->shape_sets[scene.EntryIndex("Box")];
  EXPECT_EQ(box.valid, 1);
  EXPECT_EQ(box.skin, -1);
  EXPECT_EQ(box.follow_joint, 2);
  const MeshMotionBinding& rock = m->shape_sets[scene.EntryIndex("Rock")];
  EXPECT_EQ(rock.valid, 0);
  EXPECT_EQ(rock.follow_joint, -1);
  ASSERT_EQ(m->clip_count, 1u);
  const AnimClip& clip = m->clips[0];
  EXPECT_STREQ(clip.name, "World");
  ASSERT_EQ(clip.track_count, 3u);
  const float want_x[4] = {0, 2, 4, 4}, want_deg[4] = {0, 0, 45, 90};
  for (uint32_t t = 0; t < 3; ++t) {
    EXPECT_EQ(clip.tracks[t].target, 1u);
    EXPECT_EQ(clip.tracks[t].kind, t);
    ASSERT_EQ(clip.tracks[t].key_count, 4u);
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(clip.tracks[t].times[k], float(k) / 24.0f);
  }
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(clip.tracks[0].values[k * 3], want_x[k], 1e-5) << k;
    const double half = want_deg[k] * M_PI / 360;
    EXPECT_NEAR(std::fabs(clip.tracks[1].values[k * 4 + 2]), std::sin(half), 1e-5) << k;
    EXPECT_NEAR(std::fabs(clip.tracks[1].values[k * 4 + 3]), std::cos(half), 1e-5) << k;
  }
}

// A short rotation sample gives no key; a default translation gives one
// key at 0 s; a node under a parent whose world transform is singular keeps
// its world transform as its local one for that key.
TEST(UsdMotionImport, ShortSamplesDefaultsAndSingularParents) {
  MotionScene scene("anim_rules.usda");
  ASSERT_NE(scene.world, nullptr);
  ObjectsIOMotion* m = scene.Import();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->joint_count, 5u);  // Anim, Flat, Kid, Pebble, then the skeleton's j
  EXPECT_STREQ(m->names[1], "Flat");
  EXPECT_STREQ(m->names[2], "Kid");
  EXPECT_STREQ(m->names[4], "j");
  EXPECT_EQ(m->shape_sets[0].follow_joint, 3);
  ASSERT_EQ(m->clip_count, 1u);
  const AnimClip& clip = m->clips[0];
  EXPECT_STREQ(clip.name, "Anim");  // node tracks were made
  ASSERT_EQ(clip.track_count, 8u);
  const AnimTrack& move = clip.tracks[0];
  EXPECT_EQ(move.target, 4u);
  ASSERT_EQ(move.key_count, 1u);
  EXPECT_EQ(move.times[0], 0.0f);
  EXPECT_EQ(move.values[2], 3.0f);
  const AnimTrack& turn = clip.tracks[1];
  ASSERT_EQ(turn.key_count, 2u);  // time code 1 holds no rotation
  EXPECT_FLOAT_EQ(turn.times[1], 2.0f / 24.0f);
  const AnimTrack& kid = clip.tracks[5];
  EXPECT_EQ(kid.target, 2u);
  EXPECT_EQ(kid.kind, 0);
  ASSERT_EQ(kid.key_count, 2u);
  EXPECT_NEAR(kid.values[0], 1.0f, 1e-6);  // T(1, 0, 0) under the unit scale
  EXPECT_NEAR(kid.values[3], 0.0f, 1e-6);  // world T(2,0,0) S(0): translation 0
  EXPECT_EQ(clip.tracks[7].values[3], 0.0f);  // and scale 0
}

// Every engine-heap allocation of the import refused in turn: each round
// either returns a whole record or null with nothing leaked, and changes
// already made to the mesh entries stay when it fails.
TEST(UsdMotionImport, RefusedAllocationsFailWholeAndKeepEntryChanges) {
  const int32_t was_serial = Parallel_set_serial(1);
  int failed = 0, failed_after_skin = 0;
  for (uint64_t n = 1; n < 2000; ++n) {
    MotionScene scene("skel_arm.usda");
    ASSERT_NE(scene.world, nullptr);
    Heap_fail_nth(n);
    ObjectsIOMotion* m = scene.Import();
    const bool untouched = Heap_fail_pending() != 0;
    Heap_fail_nth(0);
    if (untouched) {
      ASSERT_NE(m, nullptr);
      break;
    }
    if (!m) {
      ++failed;
      if (Attribute(scene.Entry("Arm"), "skin_joints_0")) ++failed_after_skin;
    } else {
      EXPECT_EQ(m->joint_count, 2u) << n;
    }
  }
  Parallel_set_serial(was_serial);
  EXPECT_GT(failed, 0);
  EXPECT_GT(failed_after_skin, 0);
}

}  // namespace
}  // namespace brim

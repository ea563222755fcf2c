// Skin conversion on hand-built bindings (sorting, the cap of eight,
// merging, normalising, coverage) and the motion import's handling of split
// and instanced entries and of stages without motion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/usd_import/usd_import.h"
#include "runtime/attributes/attributes.h"
#include "runtime/os/os.h"
#include "usd/stage_api/stage_api.h"
#include "usd/world_build/world_build.h"

namespace brim {
namespace {

// Checks skin conversion and motion reading by building small inputs, running one call and
// comparing the attributes and records it leaves behind. The early cases pair a made-up skeleton
// with a hand-filled binding, pass both to UsdMotion_add_skin and read the results back from the
// entry by name; one case calls Skin_normalize_weights on plain arrays. The driver cases open a
// stage, build a world from it, cut entries out of a mesh record and hand them to
// ObjectsIO_read_usd_motion.
struct SkinCase {
  ObjectsIOAssetMesh entry{};
  std::vector<MotionSkin> skins;
  explicit SkinCase(uint64_t points) {
    Geometry_init(&entry.geometry);
    EXPECT_TRUE(VectorArray_resize(&entry.geometry.positions, points));
  }
  ~SkinCase() {
    for (MotionSkin& s : skins) {
      std::free(s.joints);
      std::free(s.inverse_binds);
    }
    Geometry_free(&entry.geometry);
  }
  const float* Attr(const char* name) const {
    const AttributeTable& t = entry.geometry.attributes;
    for (uint64_t i = 0; i < t.count; ++i)
      if (t.entries[i].name && std::strcmp(t.entries[i].name, name) == 0) return static_cast<const float*>(t.entries[i].data);
    return nullptr;
  }
};

// Builds parentless joints whose bind translation equals their index, so an inverse bind read back
// tells which joint it came from. first shifts the numbers a skin stores: with first = 10, joint 3
// appears as 13.
UsdSkeletonInfo Skeleton(int joints, int first) {
  UsdSkeletonInfo s;
  for (int j = 0; j < joints; ++j) s.joints.push_back(uint32_t(100 + j));
  s.parents.assign(joints, -1);
  s.bind.assign(joints, UsdMat4d_identity());
  s.rest.assign(joints, UsdMat4d_identity());
  s.first_joint = first;
  for (int j = 0; j < joints; ++j) s.bind[j].m[12] = double(j);  // joint j bound at x = j
  return s;
}

TEST(UsdSkin, ConstantBindingSortsByWeight) {
  const UsdSkeletonInfo skel = Skeleton(4, 10);
  UsdSkinBindingInfo b;
  b.constant = 1;
  // A constant binding holds one set of element_size influences for the whole mesh, so two indices
  // and two weights serve all three points.
  b.element_size = 2;
  b.joint_indices = {1, 3};
  b.weights = {0.25f, 0.75f};
  b.has_weights = 1;
  SkinCase c(3);
  ASSERT_EQ(UsdMotion_add_skin(&b, &skel, 2.0, nullptr, &c.entry, &c.skins, 3), 0);
  const MotionSkin& s = c.skins[0];
  ASSERT_EQ(s.joint_count, 2u);
  EXPECT_EQ(s.joints[0], 13);
  EXPECT_EQ(s.joints[1], 11);
  // inverse(bind) of joint 3 translates by -3, scaled by 2.
  EXPECT_FLOAT_EQ(s.inverse_binds[0].m[0][3], -6.0f);
  // Both attributes hold four floats per point, and the joint values index the skin's own joints
  // array, not the skeleton. Joint 3 is the heavier one and so becomes skin joint 0.
  const float* j = c.Attr("skin_joints_0");
  const float* w = c.Attr("skin_weights_0");
  ASSERT_TRUE(j && w);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(j[p * 4], 0.0f);
    EXPECT_EQ(j[p * 4 + 1], 1.0f);
    EXPECT_FLOAT_EQ(w[p * 4], 0.75f);
    EXPECT_FLOAT_EQ(w[p * 4 + 1], 0.25f);
  }
}

TEST(UsdSkin, TenInfluencesKeepTheEightHeaviest) {
  const UsdSkeletonInfo skel = Skeleton(12, 0);
  UsdSkinBindingInfo b;
  b.element_size = 10;
  for (int i = 0; i < 10; ++i) {
    b.joint_indices.push_back(i);
    b.weights.push_back(float(i + 1));  // 1 .. 10: joints 0 and 1 are the lightest
  }
  b.has_weights = 1;
  SkinCase c(1);
  ASSERT_EQ(UsdMotion_add_skin(&b, &skel, 1.0, nullptr, &c.entry, &c.skins, 1), 0);
  const float* j0 = c.Attr("skin_joints_0");
  const float* w0 = c.Attr("skin_weights_0");
  const float* j1 = c.Attr("skin_joints_1");
  const float* w1 = c.Attr("skin_weights_1");
  ASSERT_TRUE(j0 && w0 && j1 && w1);
  double sum = 0;
  // The weights 1 and 2 are dropped before normalising, so the divisor is 52 and not 55. The
  // heaviest influence ends at 10 / 52, about 0.192.
  const float total = 3 + 4 + 5 + 6 + 7 + 8 + 9 + 10;
  for (int s = 0; s < 8; ++s) {
    const float joint = s < 4 ? j0[s] : j1[s - 4];
    const float weight = s < 4 ? w0[s] : w1[s - 4];
    sum += weight;
    // Skin joints are numbered by first use, heaviest first: skeleton joint
    // 9 - s is skin joint s.
    EXPECT_EQ(joint, float(s));
    EXPECT_EQ(c.skins[0].joints[s], 9 - s);
    EXPECT_NEAR(weight, (10 - s) / total, 1e-6);
  }
  EXPECT_NEAR(sum, 1.0, 1e-6);
  EXPECT_EQ(c.skins[0].joint_count, 8u);
}

TEST(UsdSkin, ShortIndicesGiveNoSkinAndZeroWeightsStayEmpty) {
  const UsdSkeletonInfo skel = Skeleton(2, 0);
  UsdSkinBindingInfo b;
  b.element_size = 4;
  b.joint_indices = {0, 1, 0, 1, 0, 1, 0};  // 7 < 2 points x 4
  b.weights = {1, 0, 0, 0, 1, 0, 0};
  SkinCase c(2);
  // Two points with four influences each need 8 indices. With 7 the call returns -1 and leaves
  // neither an attribute nor a skin behind.
  EXPECT_EQ(UsdMotion_add_skin(&b, &skel, 1.0, nullptr, &c.entry, &c.skins, 2), -1);
  EXPECT_EQ(c.entry.geometry.attributes.count, 0u);
  EXPECT_TRUE(c.skins.empty());

  b.joint_indices.push_back(1);
  b.weights = {0, 0, 0, 0, 0.4f, 0.1f, 0, 0};
  b.joint_indices = {0, 1, 0, 1, 1, 0, 0, 0};
  SkinCase d(2);
  ASSERT_EQ(UsdMotion_add_skin(&b, &skel, 1.0, nullptr, &d.entry, &d.skins, 2), 0);
  const float* w = d.Attr("skin_weights_0");
  const float* j = d.Attr("skin_joints_0");
  for (int s = 0; s < 4; ++s) EXPECT_EQ(w[s], 0.0f);  // point 0: all weights 0
  for (int s = 0; s < 4; ++s) EXPECT_EQ(j[s], 0.0f);
  // Point 1 has 0.4 and 0.1, a sum of 0.5, which scales to 0.8 and 0.2. Point 0 sums to zero and
  // cannot be scaled.
  EXPECT_FLOAT_EQ(w[4], 0.8f);
  EXPECT_FLOAT_EQ(w[5], 0.2f);
}

TEST(UsdSkin, RemapAndLaterSourcePointsOverwrite) {
  const UsdSkeletonInfo skel = Skeleton(3, 0);
  UsdSkinBindingInfo b;
  b.element_size = 1;
  b.joint_indices = {0, 1, 2};
  b.weights = {1, 1, 1};
  const int32_t remap[3] = {1, -1, 1};  // source 0 and 2 land on entry point 1
  const UsdMotionMeshRef ref{0, 0, remap};
  SkinCase c(2);
  // The last argument counts source points. The entry has only 2, and remap decides which of them
  // a source writes, with -1 dropping source 1.
  ASSERT_EQ(UsdMotion_add_skin(&b, &skel, 1.0, &ref, &c.entry, &c.skins, 3), 0);
  const float* j = c.Attr("skin_joints_0");
  const float* w = c.Attr("skin_weights_0");
  EXPECT_EQ(w[0], 0.0f);           // entry point 0 receives nothing
  // Source 0 claims skin joint 0 for skeleton joint 0 before source 2 overwrites the point, so
  // skeleton joint 2 gets number 1. Index 4 is the first of the four floats of entry point 1.
  EXPECT_EQ(j[4], 1.0f);           // skin joint 1 = skeleton joint 2, the later source
  EXPECT_EQ(c.skins[0].joints[1], 2);
  EXPECT_EQ(w[4], 1.0f);
}

TEST(UsdSkin, NormalizeMergesEqualJoints) {
  // point 0: joint 5 twice (0.3, 0.2) and joint 2 (0.5); point 1: nothing.
  float j0[8] = {5, 2, 5, 0, 0, 0, 0, 0}, w0[8] = {0.3f, 0.5f, 0.2f, 0, 0, 0, 0, 0};
  // Only point 0 has weight, so the returned count is 1. Its 0.3 and 0.2 for joint 5 add up to
  // 0.5, level with joint 2, and the third place is zeroed.
  EXPECT_EQ(Skin_normalize_weights(2, j0, w0, nullptr, nullptr, 8), 1u);
  EXPECT_EQ(j0[0], 5.0f);  // 0.5 merged, ties keep their order
  EXPECT_FLOAT_EQ(w0[0], 0.5f);
  EXPECT_EQ(j0[1], 2.0f);
  EXPECT_FLOAT_EQ(w0[1], 0.5f);
  EXPECT_EQ(w0[2], 0.0f);
  float z[4] = {0, 0, 0, 0}, zw[4] = {0, 0, 0, 0};
  EXPECT_EQ(Skin_normalize_weights(1, z, zw, nullptr, nullptr, 8), 0u);
  // A cap of 2 keeps the two heaviest of four.
  float j[4] = {1, 2, 3, 4}, w[4] = {0.1f, 0.4f, 0.2f, 0.3f};
  EXPECT_EQ(Skin_normalize_weights(1, j, w, nullptr, nullptr, 2), 1u);
  EXPECT_EQ(j[0], 2.0f);
  EXPECT_EQ(j[1], 4.0f);
  // The kept weights 0.4 and 0.3 sum to 0.7, which gives 4 / 7, about 0.571, for joint 2; the
  // third place is cleared.
  EXPECT_FLOAT_EQ(w[0], 4.0f / 7.0f);
  EXPECT_EQ(w[2], 0.0f);
}

// ------------------------------------------------------------ driver cases

std::string Fixture(const char* name) { return std::string(BRIM_USD_IMPORT_FIXTURES) + "/" + name; }

struct Opened {
  brimusd::Stage* stage = nullptr;
  BrimUsdWorld* world = nullptr;
  explicit Opened(const std::string& path) {
    // Open and build report success as 1. A constructor cannot use the ASSERT macros, so a failure
    // here does not stop the test, and the cases check world for null themselves.
    EXPECT_EQ(BrimUsdStage_open(path.c_str(), nullptr, &stage), 1);
    BrimUsdWorldOptions options;
    BrimUsdWorldOptions_init(&options);
    EXPECT_EQ(BrimUsdWorld_build(stage, &options, &world), 1);
  }
  ~Opened() {
    BrimUsdWorld_free(world);
    BrimUsdStage_close(stage);
  }
  const BrimUsdMeshRecord* Mesh(const char* name) const {
    for (uint64_t i = 0; i < BrimUsdWorld_mesh_count(world); ++i) {
      const BrimUsdMeshRecord& m = BrimUsdWorld_meshes(world)[i];
      if (std::strcmp(BrimUsdStage_token_text(stage, BrimUsdStage_prim_name(stage, int32_t(m.prim))), name) == 0)
        return &m;
    }
    return nullptr;
  }
};

ObjectsIOAssetMesh EntryOf(const BrimUsdMeshRecord* mesh, const std::vector<int>& points) {
  ObjectsIOAssetMesh e{};
  Geometry_init(&e.geometry);
  EXPECT_TRUE(VectorArray_resize(&e.geometry.positions, points.size()));
  // Points are packed as x, y, z, so point i starts at 3 * i; only x is copied. For the list {2,
  // 3, 4, 5}, entry point 0 takes mesh->points[6].
  for (size_t i = 0; i < points.size(); ++i) e.geometry.positions.x.data[i] = mesh->points[3 * points[i]];
  e.world_matrix[0] = e.world_matrix[5] = e.world_matrix[10] = e.world_matrix[15] = 1;
  return e;
}

const float* AttrOf(const ObjectsIOAssetMesh& e, const char* name) {
  const AttributeTable& t = e.geometry.attributes;
  for (uint64_t i = 0; i < t.count; ++i)
    if (t.entries[i].name && std::strcmp(t.entries[i].name, name) == 0) return static_cast<const float*>(t.entries[i].data);
  return nullptr;
}

// The arm mesh split into two entries over points 0-3 and 2-5, plus an
// instance of the first: one binding and one weight group for all three,
// each its own skin and morphs; the instance gets its own geometry.
TEST(UsdSkin, SplitAndInstancedEntriesShareOneBinding) {
  Opened o(Fixture("skel_arm.usda"));
  ASSERT_NE(o.world, nullptr);
  const BrimUsdMeshRecord* arm = o.Mesh("Arm");
  ASSERT_NE(arm, nullptr);
  std::vector<ObjectsIOAssetMesh> entries = {EntryOf(arm, {0, 1, 2, 3}), EntryOf(arm, {2, 3, 4, 5}), ObjectsIOAssetMesh{}};
  // The instance starts with an initialised but empty geometry; prototype = 1 names the first
  // entry by a one-based number, leaving 0 for an entry with geometry of its own.
  Geometry_init(&entries[2].geometry);
  entries[2].prototype = 1;
  // Indexed by USD point, each value is the point in the entry, or -1 if the entry lacks it. USD
  // point 2 is point 2 of the first entry but point 0 of the second.
  const int32_t first[6] = {0, 1, 2, 3, -1, -1}, second[6] = {-1, -1, 0, 1, 2, 3};
  const std::vector<UsdMotionMeshRef> refs = {{arm->prim, -1, first}, {arm->prim, -1, second}, {arm->prim, -1, first}};
  ObjectsIOMotion* m = ObjectsIO_read_usd_motion(o.stage, o.world, 1.0f, false, 0.0, 24.0, refs.data(), entries.data(), 3);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->skin_count, 3u);
  EXPECT_EQ(m->weight_group_count, 1u);
  for (int e = 0; e < 3; ++e) {
    EXPECT_EQ(m->shape_sets[e].weight_group, 0) << e;
    EXPECT_EQ(m->shape_sets[e].skin, e) << e;
    EXPECT_EQ(m->shape_sets[e].morph_count, 2u);
  }
  // Skin and morph attributes are stored per point, so the read has to give the instance its own
  // four points and clear its reference to the first entry.
  EXPECT_EQ(entries[2].prototype, 0);
  EXPECT_EQ(VectorArray_length(&entries[2].geometry.positions), 4u);
  // The smile moves USD points 1 and 3: entry points 1, 3 of the first and
  // 1 of the second.
  const float* a = AttrOf(entries[0], "morph_position_0");
  const float* b = AttrOf(entries[1], "morph_position_0");
  ASSERT_TRUE(a && b);
  // Morph offsets are three floats per point, so p * 3 + 1 is the y of point p. USD point 3 moves
  // by 2.0, at point 1 in the second entry.
  EXPECT_EQ(a[1 * 3 + 1], 1.0f);
  EXPECT_EQ(a[3 * 3 + 1], 2.0f);
  EXPECT_EQ(b[1 * 3 + 1], 2.0f);
  EXPECT_EQ(b[0 * 3 + 1], 0.0f);
  // Influences follow the remap: the second entry's point 0 is USD point 2.
  const float* w = AttrOf(entries[1], "skin_weights_0");
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(w[0], 1.0f);
  // The first call releases what the record holds and the second the record itself, so the order
  // matters.
  ObjectsIO_motion_free(m);
  std::free(m);
  for (auto& e : entries) Geometry_free(&e.geometry);
}

// endTimeCode equal to startTimeCode: sampled xformOps move nothing, and
// without skeletons there is no record and no report.
TEST(UsdSkin, NoTimeRangeNoSkeletonGivesNoRecord) {
  const std::string dir = testing::TempDir();
  std::string text;
  {
    FILE* f = std::fopen(Fixture("xform_mover.usda").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  const size_t at = text.find("endTimeCode = 3");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 15, "endTimeCode = 0");
  const std::string path = dir + "usd_skin_static_" + std::to_string(Os_process_id()) + ".usda";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  {
    // The inner scope closes the stage before the file is removed at the end.
    Opened o(path);
    ASSERT_NE(o.world, nullptr);
    EXPECT_FALSE(ObjectsIO_usd_has_motion(o.stage));
    const BrimUsdMeshRecord* box = o.Mesh("Box");
    ASSERT_NE(box, nullptr);
    std::vector<ObjectsIOAssetMesh> entries = {EntryOf(box, {0, 1, 2})};
    const UsdMotionMeshRef ref{box->prim, 2, nullptr};
    setenv("BRIM_USD_MOTION_DEBUG", "1", 1);
    testing::internal::CaptureStderr();
    ObjectsIOMotion* m = ObjectsIO_read_usd_motion(o.stage, o.world, 1.0f, false, 0.0, 0.0, &ref, entries.data(), 1);
    const std::string report = testing::internal::GetCapturedStderr();
    unsetenv("BRIM_USD_MOTION_DEBUG");
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(report, "");
    for (auto& e : entries) Geometry_free(&e.geometry);
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace brim

// USD skeleton export: the files read back through our USD stage (joints'
// rest matrices, joint indices and weights, animation samples) and printed
// by tinyusdz (npm, in node) for prim paths, types, joint tokens and blend
// shape tokens; the clip sampling times against hand-worked lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "io/export/usd_export/usd_export.h"
#include "rig_test_support.h"
#include "usd/stage_api/stage_api.h"

namespace {

using namespace brim;
using brim::ObjectsIOSceneMesh;
using export_test::Scratch;
using rig_test::Binding;
using rig_test::Clip;
using rig_test::Rig;
using rig_test::Track;

// Format arguments for ObjectsIO_write_usd: binary and text. Tests that search the file directly
// use the text one.
constexpr uint32_t kUsdc = 6, kUsda = 7;

void Set_env(const char* name, const char* value) {
#if defined(_WIN32)
  // An empty value removes the variable on Windows, which matches unsetenv below.
  _putenv_s(name, value ? value : "");
#else
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

// Sets the export preset for one scope. The destructor removes the variable even when a failed
// ASSERT leaves the test early, so the preset does not reach later tests. It does not bring back
// an earlier value.
struct Profile {
  explicit Profile(const char* value) { Set_env("BRIM_USD_PROFILE", value); }
  ~Profile() { Set_env("BRIM_USD_PROFILE", nullptr); }
};

// Owns one open stage and closes it on destruction; copying is deleted because two owners would
// close the same handle. Tests check that result is 1 before they read anything.
struct Stage {
  brimusd::Stage* stage = nullptr;
  int result = 0;
  explicit Stage(const std::string& path) { result = BrimUsdStage_open(path.c_str(), nullptr, &stage); }
  ~Stage() { BrimUsdStage_close(stage); }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;
  int32_t prim(const char* path) const { return BrimUsdStage_find_prim(stage, path); }
  // Returns an empty vector when the attribute cannot be read, so callers assert the size before
  // they index. The time is in time codes, 60 to the second in these files. Reads of animated
  // samples pass flags 0 in place of the default.
  std::vector<double> values(const char* path, const char* name, double time = 0.0, int flags = 1) const {
    BrimUsdValue v;
    if (BrimUsdStage_read_attribute(stage, prim(path), BrimUsdStage_find_token(stage, name), time, flags, &v) != 1)
      return {};
    // Reserves 16 doubles per element, enough for a 4x4 matrix, plus 16 spare, then shrinks to
    // what was written. A count of 6 reserves 112, and six matrices leave 96.
    std::vector<double> out(v.count * 16 + 16);
    out.resize(BrimUsdValue_to_doubles(&v, out.data(), out.size()));
    return out;
  }
  std::vector<double> times(const char* path, const char* name) const {
    const double* t = nullptr;
    const uint32_t n = BrimUsdStage_time_samples(stage, prim(path), BrimUsdStage_find_token(stage, name), &t);
    // Copies the samples out, so the result does not depend on the stage staying open. With no
    // samples the range is empty.
    return std::vector<double>(t, t + n);
  }
  std::string type(const char* path) const {
    const int32_t p = prim(path);
    // A missing prim has a negative index and yields a readable marker, so a failed comparison
    // shows that the path was absent.
    return p < 0 ? "<none>" : BrimUsdStage_token_text(stage, BrimUsdStage_prim_type(stage, p));
  }
  std::vector<std::string> targets(const char* path, const char* name) const {
    const BrimUsdTarget* t = nullptr;
    const uint64_t n = BrimUsdStage_relationship_targets(stage, prim(path), BrimUsdStage_find_token(stage, name), &t);
    std::vector<std::string> out;
    for (uint64_t i = 0; i < n; ++i) {
      char buffer[512];
      BrimUsdStage_target_path(stage, &t[i], buffer, sizeof(buffer));
      out.push_back(buffer);
    }
    return out;
  }
};

// Joints hip, hip (hip_1), 1st under hip (joint1st), "L arm" under hip_1,
// an unnamed one under hip, 1st under hip_1.
void Add_joints(Rig* rig) {
  rig->Add_joint(-1, "hip");
  // Same name and same level as joint 0, so its token gets a suffix. The two joints called "1st"
  // have different parents and both keep joint1st.
  rig->Add_joint(-1, "hip", rig_test::Pose(5, 0, 0));
  rig->Add_joint(0, "1st", rig_test::Pose(0, 1, 0));
  // Parented to joint 1 at x = 5, so its rest position in the world is (5, 2, 0); the bind matrix
  // and follower checks rely on this.
  rig->Add_joint(1, "L arm", rig_test::Pose(0, 2, 0));
  // The null name makes the exporter fall back to "joint", giving the token hip/joint.
  rig->Add_joint(0, "\x01", rig_test::Pose(0, 0, 1));
  rig->Add_joint(1, "1st", rig_test::Pose(1, 0, 0));
}

// One skinned node "Body" (100 points, 4 influences, a skin naming joints
// 0, 2, 4 and the missing 9) placed at z = 2; a clip of 5,000 distinct
// translation keys on joint 0 over 0..10 s.
struct BodyFixture {
  // The scene's motion pointer leads into this rig, so the two must live together and the fixture
  // is used in place, not copied.
  Rig rig;
  writers_test::Scene sc;
  BodyFixture() {
    Add_joints(&rig);
    // Vertices refer to positions in this list: position 2 means joint 4. Joint 9 does not exist
    // in the six-joint skeleton, which tests how a bad entry is dropped.
    rig.skins.push_back({{0, 2, 4, 9}, {}});
    rig.bindings.push_back(Binding{0, -1, -1, {}});
    std::vector<float> xyz;
    std::vector<std::vector<uint32_t>> faces;
    // A 10 by 10 grid in row order: point 23 lies at x = 3, y = 2.
    for (uint32_t i = 0; i < 100; ++i) xyz.insert(xyz.end(), {static_cast<float>(i % 10), static_cast<float>(i / 10), 0});
    // Nine by nine quads, each listing its corners around the edge; the first is 0, 1, 11, 10.
    for (uint32_t y = 0; y < 9; ++y)
      for (uint32_t x = 0; x < 9; ++x) faces.push_back({y * 10 + x, y * 10 + x + 1, y * 10 + x + 11, y * 10 + x + 10});
    ObjectsIOSceneMesh m = writers_test::Mesh_of(xyz, faces);
    brim::ObjectsIO_scene_mesh_update_bounds(&m);
    std::vector<uint16_t> j;
    std::vector<float> w;
    for (uint32_t v = 0; v < 100; ++v) {
      // The first influence cycles through positions 0 to 4. Position 3 is the missing joint and
      // position 4 lies past the end of the skin's list, so two vertices in five have an influence
      // that must lose its weight.
      j.insert(j.end(), {static_cast<uint16_t>(v % 5), 1, 2, 0});
      w.insert(w.end(), {0.4f, 0.3f, 0.2f, 0.1f});
    }
    rig_test::Set_influences(&m, 4, j, w);
    sc.s.meshes = {m};
    sc.s.nodes = {rig_test::Node("Body", 0, 0)};
    // Element 14 is the z translation of the 16-element node matrix.
    sc.s.nodes[0].transform[14] = 2;
    Clip c;
    c.name = "run";
    c.end = 10;
    Track t{0, 0, 1, 3, {}, {}};
    for (int k = 0; k < 5000; ++k) {
      // Dividing by 4999, not 5000, puts the last of the 5,000 keys exactly at 10 s.
      const float time = 10.0f * static_cast<float>(k) / 4999.0f;
      t.times.push_back(time);
      // The x value equals the key's time, so a sample taken at any time has a known result
      // without working out which keys surround it.
      t.values.insert(t.values.end(), {time, 0, 0});
    }
    c.tracks.push_back(t);
    rig.clips.push_back(c);
    // Build comes last, when the skins, bindings and clips are complete, because the record points
    // into their storage.
    sc.s.motion = rig.Build();
  }
};

TEST(usd_rig, SkinnedBodyReadsBack) {
  BodyFixture f;
  const std::string path = Scratch("body.usdc").string();
  ASSERT_EQ(brim::ObjectsIO_write_usd(&f.sc.s, path.c_str(), kUsdc, nullptr), 1) << brim::ObjectsIO_last_error();
  Stage st(path);
  ASSERT_EQ(st.result, 1) << BrimUsdStage_last_error();
  EXPECT_EQ(st.type("/Root/Body"), "SkelRoot") << "one skinned node names the skeleton root";
  EXPECT_EQ(st.type("/Root/Body/Skeleton"), "Skeleton");
  EXPECT_EQ(st.type("/Root/Body/Skeleton/Animation"), "SkelAnimation");
  EXPECT_EQ(st.type("/Root/Body/Body"), "Mesh");
  EXPECT_EQ(st.targets("/Root/Body/Body", "skel:skeleton"), std::vector<std::string>{"/Root/Body/Skeleton"});
  EXPECT_EQ(st.targets("/Root/Body/Skeleton", "skel:animationSource"),
            std::vector<std::string>{"/Root/Body/Skeleton/Animation"});
  // Rest matrices: roots carry the placement (the node's z = 2).
  const std::vector<double> rest = st.values("/Root/Body/Skeleton", "restTransforms");
  // Six joints with 16 numbers each. Translation sits in elements 12 to 14 of a matrix, so joint
  // j's x, y and z are at 16 * j + 12, 13 and 14.
  ASSERT_EQ(rest.size(), 6u * 16);
  EXPECT_EQ(rest[14], 2.0);
  EXPECT_EQ(rest[16 + 12], 5.0);
  EXPECT_EQ(rest[16 + 14], 0.0) << "the skin places only the root of its first joint";
  EXPECT_EQ(rest[32 + 13], 1.0) << "a child's rest is its own pose";
  // Bind matrices: the skin's joints (0, 2, 4) from its inverse binds (the
  // identity here), the others their rest world matrix (hip_1 at x = 5).
  const std::vector<double> bind = st.values("/Root/Body/Skeleton", "bindTransforms");
  ASSERT_EQ(bind.size(), 6u * 16);
  EXPECT_EQ(bind[14], 0.0) << "joint 0: the skin's bind, not its placement";
  EXPECT_EQ(bind[32 + 13], 0.0) << "joint 2 is listed by the skin";
  EXPECT_EQ(bind[16 + 12], 5.0);
  // Joint 3 is not in the skin, so its bind is its rest in the world: x = 5 from its parent and y
  // = 2 of its own.
  EXPECT_EQ(bind[48 + 12], 5.0);
  EXPECT_EQ(bind[48 + 13], 2.0) << "L arm: two up from hip_1";
  // Joint indices through the skin; slots on the missing joint 9 and past
  // the skin's four joints keep index 0 with no weight.
  const std::vector<double> idx = st.values("/Root/Body/Body", "primvars:skel:jointIndices");
  const std::vector<double> wts = st.values("/Root/Body/Body", "primvars:skel:jointWeights");
  ASSERT_EQ(idx.size(), 400u);
  ASSERT_EQ(wts.size(), 400u);
  // Indexed by v % 5. Positions 0, 1 and 2 map to joints 0, 2 and 4; position 3 (missing joint)
  // and position 4 (past the list) both fall back to index 0.
  const double want_index[5] = {0, 2, 4, 0, 0};
  // The float literals widen to the same doubles as the weights read from the file, so the exact
  // comparison holds; a plain 0.4 would differ.
  const double want_weight[5] = {0.4f, 0.4f, 0.4f, 0, 0};
  // Ten vertices cover each of the five cases twice.
  for (uint32_t v = 0; v < 10; ++v) {
    EXPECT_EQ(idx[4 * v], want_index[v % 5]) << v;
    EXPECT_EQ(wts[4 * v], want_weight[v % 5]) << v;
    // The second influence is position 1 for every vertex, which the skin maps to joint 2.
    EXPECT_EQ(idx[4 * v + 1], 2) << v;
    // The remaining weights are not rescaled when another influence is dropped: vertex 3 loses its
    // 0.4 and still has 0.2 here.
    EXPECT_EQ(wts[4 * v + 2], 0.2f) << v;
  }
  // 5,000 distinct key times become 601 samples at k / 60 s.
  const std::vector<double> times = st.times("/Root/Body/Skeleton/Animation", "translations");
  ASSERT_EQ(times.size(), 601u);
  // The expected value repeats the float division before scaling to time codes in double. At k =
  // 100 the time 100/60 is rounded to a float, so the product need not be exactly 100.
  for (size_t k = 0; k < times.size(); k += 100)
    EXPECT_EQ(times[k], static_cast<double>(static_cast<float>(k) / 60.0f) * 60.0) << k;
  // Joint 0's translation track is t itself; its root placement (z = 2)
  // is folded in.
  const std::vector<double> at5 = st.values("/Root/Body/Skeleton/Animation", "translations", 300.0, 0);
  // Three numbers for each of six joints, read at time code 300, which is 5 s into the clip.
  ASSERT_EQ(at5.size(), 18u);
  EXPECT_NEAR(at5[0], 5.0, 1e-5);
  EXPECT_NEAR(at5[2], 2.0, 1e-6);
  EXPECT_NEAR(at5[3 * 2 + 1], 1.0, 1e-6) << "joint 2 keeps its rest";
}

// Shaped nodes Face, Face and Head (no skin), and a mesh following "L arm".
struct ShapeFixture {
  Rig rig;
  writers_test::Scene sc;
  ShapeFixture() {
    Add_joints(&rig);
    // The three groups get indices 0, 1 and 2. Their default weights differ, so a value that lands
    // in the wrong slot shows up in the weights check.
    const int32_t g0 = rig.Add_group({0.25f}), g1 = rig.Add_group({0.5f}), g2 = rig.Add_group({0.75f, 0});
    rig.bindings.push_back(Binding{-1, -1, g0, {"smile"}});
    rig.bindings.push_back(Binding{-1, -1, g1, {"smile"}});
    // The first shape's name is null and should be written as shape_0, after its position in the
    // mesh.
    rig.bindings.push_back(Binding{-1, -1, g2, {"\x01", "blink"}});
    // Follows joint 3 and has neither a skin nor shapes, so it is exported as a moving mesh
    // outside the skeleton root.
    rig.bindings.push_back(Binding{-1, 3, -1, {}});
    ObjectsIOSceneMesh face = rig_test::Quad();
    // Three offsets for each of the quad's four points.
    face.morph_positions = {std::vector<float>(12, 0.5f)};
    face.morph_normals = {std::vector<float>(12, 0.0f)};
    ObjectsIOSceneMesh head = rig_test::Quad();
    // The two shapes have different offsets, so the test can tell that blink received the second
    // list.
    head.morph_positions = {std::vector<float>(12, 1.0f), std::vector<float>(12, 2.0f)};
    sc.s.meshes = {face, head, rig_test::Quad()};
    // Both Face nodes share mesh 0 but use separate bindings, which gives each its own default
    // weight and forces the second weight token to be made unique.
    sc.s.nodes = {rig_test::Node("Face", 0, 0), rig_test::Node("Face", 0, 1), rig_test::Node("Head", 1, 2),
                  rig_test::Node("Follower", 2, 3)};
    Clip c;
    c.name = "nod";
    // Moves joint 1 from its rest at (5, 0, 0) to (5, 3, 0) in one second; joint 3 and the mesh
    // that follows it are carried along.
    c.tracks.push_back(Track{1, 0, 1, 3, {0, 1}, {5, 0, 0, 5, 3, 0}});
    // Two weights per key for the Head's group: (0, 0) at 0 s and (1, 0.5) at 1 s. Halfway, the
    // test expects 0.5 and 0.25.
    c.tracks.push_back(Track{static_cast<uint32_t>(g2), 3, 1, 2, {0, 1}, {0, 0, 1, 0.5f}});
    rig.clips.push_back(c);
    Clip second;
    // Starts with a digit and contains a space, so the prim name gets the Clip prefix and an
    // underscore.
    second.name = "2nd take";
    second.tracks.push_back(Track{0, 0, 1, 3, {0}, {0, 0, 0}});
    rig.clips.push_back(second);
    sc.s.motion = rig.Build();
  }
};

TEST(usd_rig, BlendShapesFollowersAndClips) {
  ShapeFixture f;
  const std::string path = Scratch("shapes.usda").string();
  ASSERT_EQ(brim::ObjectsIO_write_usd(&f.sc.s, path.c_str(), kUsda, nullptr), 1) << brim::ObjectsIO_last_error();
  Stage st(path);
  ASSERT_EQ(st.result, 1) << BrimUsdStage_last_error();
  EXPECT_EQ(st.type("/Root/Rig"), "SkelRoot") << "several shaped nodes: Rig";
  EXPECT_EQ(st.type("/Root/Rig/Head/shape_0"), "BlendShape");
  EXPECT_EQ(st.type("/Root/Rig/Face/smile"), "BlendShape");
  EXPECT_EQ(st.targets("/Root/Rig/Head", "skel:blendShapeTargets"),
            (std::vector<std::string>{"/Root/Rig/Head/shape_0", "/Root/Rig/Head/blink"}));
  // Twelve values of 2: the second shape's list for four points.
  EXPECT_EQ(st.values("/Root/Rig/Head/blink", "offsets"), std::vector<double>(12, 2.0));
  EXPECT_EQ(st.type("/Root/Rig/Skeleton/Clip2nd_take"), "SkelAnimation");
  // Blend-shape weights in token order: Face_smile, Face_smile_1,
  // Head_shape_0, Head_blink; only Head's set is animated.
  const std::vector<double> w = st.values("/Root/Rig/Skeleton/Animation", "blendShapeWeights", 30.0, 0);
  // One weight for each Face and two for Head, read at time code 30, halfway through the
  // one-second clip. The first two have no track and keep their defaults.
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0], 0.25);
  EXPECT_EQ(w[1], 0.5);
  EXPECT_NEAR(w[2], 0.5, 1e-6);
  EXPECT_NEAR(w[3], 0.25, 1e-6);
  // The follower sits under the root prim and moves with "L arm": joint
  // 1's track lifts it by 3 over the clip.
  EXPECT_EQ(st.type("/Root/Follower"), "Mesh");
  const std::vector<double> xt = st.times("/Root/Follower", "xformOp:transform");
  ASSERT_GE(xt.size(), 2u);
  EXPECT_EQ(xt.front(), 0.0);
  // One second at 60 time codes per second. The clip's own end was left at 0, so this span comes
  // from the keys.
  EXPECT_EQ(xt.back(), 60.0);
  const std::vector<double> end = st.values("/Root/Follower", "xformOp:transform", 60.0, 0);
  ASSERT_EQ(end.size(), 16u);
  // Element 13 is the y translation. The expected 3 is the joint's movement away from its rest,
  // not its height in the world, which is 5 by then (3 from joint 1 and 2 from its own pose).
  EXPECT_NEAR(end[13], 3.0, 1e-5);
}

TEST(usd_rig, ClipTimes) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // start is the clip's start time; count, first and last describe the list of sample times that
  // should come back.
  struct Case {
    const char* what;
    std::vector<float> times;
    float start;
    size_t count;
    float first, last;
  };
  std::vector<float> dense, far;
  for (int k = 0; k < 5000; ++k) dense.push_back(10.0f * static_cast<float>(k) / 4999.0f);
  // Keys 200 s apart end at 999,800 s. At 60 samples per second that would need about 60 million
  // samples, far above 2^24 (16,777,216), so the 5,000 keys are expected unchanged.
  for (int k = 0; k < 5000; ++k) far.push_back(200.0f * static_cast<float>(k));
  const Case cases[] = {
      {"NaN and infinite keys are left out", {0, nan, 1, inf, -inf}, 0, 2, 0, 1},
      {"keys within 1e-5 merge", {0, 0.000005f, 1}, 0, 2, 0, 1},
      {"5000 keys over 10 s: 601 samples", dense, 0, 601, 0, 10},
      {"a grid past 2^24 samples keeps the keys", far, 0, 5000, 0, 999800},
      {"no finite key: the start", {nan}, 1.5f, 1, 1.5f, 1.5f},
  };
  for (const Case& c : cases) {
    brim::AnimTrack t{};
    t.kind = 0, t.interpolation = 1, t.components = 1;
    // One zero per key, to match the single component; only the times matter to this test.
    std::vector<float> values(c.times.size(), 0.0f);
    t.key_count = static_cast<uint32_t>(c.times.size());
    t.times = const_cast<float*>(c.times.data());
    t.values = values.data();
    brim::AnimClip clip{};
    // The start decides the result only in the last case, where no finite key is left and 1.5 is
    // the single time returned.
    clip.start = c.start;
    clip.tracks = &t;
    clip.track_count = 1;
    const std::vector<float> got = brim::ObjectsIO_usd_clip_times(&clip, 10.0f);
    // Must stop the test on a mismatch, because front and back below need a list that is not
    // empty.
    ASSERT_EQ(got.size(), c.count) << c.what;
    EXPECT_EQ(got.front(), c.first) << c.what;
    EXPECT_EQ(got.back(), c.last) << c.what;
  }
}

TEST(usd_rig, PrimNames) {
  // A leading digit puts the fallback in front of the name, while null and empty texts are
  // replaced by it. Replacement works byte by byte: the é takes two bytes in UTF-8 and so becomes
  // two underscores.
  const struct {
    const char* text;
    const char* fallback;
    const char* want;
  } cases[] = {{"3D", "joint", "joint3D"}, {"L arm", "joint", "L_arm"}, {nullptr, "Clip", "Clip"},
               {"", "shape_0", "shape_0"}, {"héllo", "x", "h__llo"}, {"ok_1", "x", "ok_1"}};
  for (const auto& c : cases) EXPECT_EQ(brim::ObjectsIO_usd_prim_name(c.text, c.fallback), c.want) << c.want;
}

TEST(usd_rig, NothingUnderAKnownPresetOrWithoutMotion) {
  {
    // Declared before the write so that the exporter sees the preset. The block ends its life, so
    // the second half of the test runs without one.
    Profile preset("blender");
    BodyFixture f;
    const std::string path = Scratch("preset.usda").string();
    ASSERT_EQ(brim::ObjectsIO_write_usd(&f.sc.s, path.c_str(), kUsda, nullptr), 1) << brim::ObjectsIO_last_error();
    const std::string text = export_test::Read_file(path);
    // The scene still has its skin and clip here, so the absence of a skeleton root is due to the
    // preset alone.
    EXPECT_EQ(text.find("SkelRoot"), std::string::npos);
    EXPECT_NE(text.find("def Mesh \"Body\""), std::string::npos) << "written as a plain mesh";
  }
  BodyFixture f;
  // Only the motion record is removed; the node still has binding 0, which must then have no
  // effect on the output.
  f.sc.s.motion = nullptr;
  const std::string path = Scratch("plain.usda").string();
  ASSERT_EQ(brim::ObjectsIO_write_usd(&f.sc.s, path.c_str(), kUsda, nullptr), 1);
  const std::string text = export_test::Read_file(path);
  // The capitalised search covers SkelRoot, Skeleton and SkelAnimation at once. Skinning
  // attributes are spelled in lower case and need the separate check below.
  EXPECT_EQ(text.find("Skel"), std::string::npos);
  EXPECT_EQ(text.find("primvars:skel"), std::string::npos);
}

TEST(usd_rig, SameBytesAtAnyWorkerCount) {
  ShapeFixture f;
  // Both formats are compared, since text and binary output are separate cases.
  for (uint32_t format : {kUsda, kUsdc}) {
    const std::string ext = format == kUsda ? ".usda" : ".usdc";
    const std::string pool = Scratch("pool" + ext).string(), serial = Scratch("serial" + ext).string();
    ASSERT_EQ(brim::ObjectsIO_write_usd(&f.sc.s, pool.c_str(), format, nullptr), 1);
    {
      // Lives just for the second write, so the first file is written under the default worker
      // setup.
      export_test::Serial one;
      ASSERT_EQ(brim::ObjectsIO_write_usd(&f.sc.s, serial.c_str(), format, nullptr), 1);
    }
    EXPECT_EQ(export_test::Read_file(pool), export_test::Read_file(serial)) << ext;
  }
}

#if defined(BRIM_TINYUSDZ_MODULES) && defined(BRIM_NODE_PROGRAM)
TEST(usd_rig, TinyusdzAgreesOnPathsAndTypes) {
  const std::string modules = BRIM_TINYUSDZ_MODULES;
  // Without the npm module the test is skipped, not failed.
  if (!std::filesystem::exists(modules + "/tinyusdz/tinyusdz.wasm"))
    GTEST_SKIP() << "npm install --prefix build/npm tinyusdz@0.9.0-rc10";
  BodyFixture body;
  ShapeFixture shapes;
  const std::string a = Scratch("body.usdc").string(), b = Scratch("shapes.usdc").string();
  ASSERT_EQ(brim::ObjectsIO_write_usd(&body.sc.s, a.c_str(), kUsdc, nullptr), 1);
  ASSERT_EQ(brim::ObjectsIO_write_usd(&shapes.sc.s, b.c_str(), kUsdc, nullptr), 1);
  const std::string out = Scratch("tinyusdz").string();
  // The script's output directory has to exist before the script runs.
  std::filesystem::create_directories(out);
  // Error output is merged into the log, so the assertions below can show why the script produced
  // nothing.
  const std::string log = export_test::Run(std::string(BRIM_NODE_PROGRAM) + " " + BRIM_RIG_SCRIPTS +
                                           "/../../../usd/usda/oracle/tinyusdz_dump.mjs '" + modules + "' '" + out +
                                           "' '" + a + "' '" + b + "' 2>&1");
  // The printed files are numbered in argument order: 0 is the body scene and 1 is the shapes
  // scene.
  const std::string body_text = export_test::Read_file(out + "/0.usda");
  const std::string shape_text = export_test::Read_file(out + "/1.usda");
  ASSERT_FALSE(body_text.empty()) << log;
  ASSERT_FALSE(shape_text.empty()) << log;
  // The joint tokens are full paths in joint index order, so this one string checks the order, the
  // parents, the suffix for the repeated hip and the fallback for the unnamed joint. The
  // elementSize of 4 is the number of influences per point.
  for (const char* want :
       {"def SkelRoot \"Body\"", "def Skeleton \"Skeleton\"", "def SkelAnimation \"Animation\"",
        "\"hip\", \"hip_1\", \"hip/joint1st\", \"hip_1/L_arm\", \"hip/joint\", \"hip_1/joint1st\"",
        "primvars:skel:jointIndices", "elementSize = 4", "def Mesh \"Body\""})
    EXPECT_NE(body_text.find(want), std::string::npos) << want << "\n" << body_text.substr(0, 3000);
  // The weight tokens join node and shape names; the second Face_smile gets a suffix because
  // tokens must differ across the whole animation.
  for (const char* want : {"def SkelRoot \"Rig\"", "def BlendShape \"smile\"", "def BlendShape \"shape_0\"",
                           "\"Face_smile\", \"Face_smile_1\", \"Head_shape_0\", \"Head_blink\"",
                           "def SkelAnimation \"Clip2nd_take\"", "def Mesh \"Follower\""})
    EXPECT_NE(shape_text.find(want), std::string::npos) << want << "\n" << shape_text.substr(0, 3000);
}
#endif

}  // namespace

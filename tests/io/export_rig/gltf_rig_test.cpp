// glTF skins, morph targets and animations: the documents read back with
// nlohmann-json and their buffers by hand, the staged influences against
// hand-worked values, key spacing against an angle computed here, and the
// glTF validator (npm, in node) over every fixture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "io/export/gltf/gltf.h"
#include "rig_test_support.h"

namespace {

using brim::ObjectsIOSceneMesh;
using export_test::Scratch;
using json = nlohmann::json;
using rig_test::Binding;
using rig_test::Clip;
using rig_test::Rig;
using rig_test::Track;

struct Glb {
  json doc;
  std::string bin;

  // The floats (or u16 widened) of an accessor, element after element.
  std::vector<float> Floats(int accessor) const {
    const json& a = doc["accessors"][accessor];
    const json& v = doc["bufferViews"][a["bufferView"].get<int>()];
    const size_t offset = v["byteOffset"].get<size_t>();
    static const std::map<std::string, int> kWidth{{"SCALAR", 1}, {"VEC3", 3}, {"VEC4", 4}, {"MAT4", 16}};
    const size_t n = a["count"].get<size_t>() * kWidth.at(a["type"].get<std::string>());
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) {
      if (a["componentType"] == 5123) {
        uint16_t u;
        std::memcpy(&u, bin.data() + offset + 2 * i, 2);
        out[i] = u;
      } else {
        std::memcpy(&out[i], bin.data() + offset + 4 * i, 4);
      }
    }
    return out;
  }
};

Glb Read_glb(const std::string& path) {
  const std::string f = export_test::Read_file(path);
  Glb g;
  uint32_t json_length = 0, bin_length = 0;
  std::memcpy(&json_length, f.data() + 12, 4);
  g.doc = json::parse(f.substr(20, json_length));
  if (f.size() > 28 + json_length) {
    std::memcpy(&bin_length, f.data() + 20 + json_length, 4);
    g.bin = f.substr(28 + json_length, bin_length);
  }
  return g;
}

// The rig of most tests: root "hip" with an unnamed child and "hand" below
// it, a second, unnamed root; two skinned nodes (8 and 3 influences), a
// shaped node following "hand", an unbound mesh with one target; three
// clips (the second only targets a missing joint, the third is unnamed).
struct ArmFixture {
  Rig rig;
  writers_test::Scene sc;

  ArmFixture() {
    rig.Add_joint(-1, "hip");
    rig.Add_joint(0, "\x01", rig_test::Pose(0, 1, 0));
    rig.Add_joint(1, "hand", rig_test::Pose(0, 1, 0));
    rig.Add_joint(-1, "\x01", rig_test::Pose(3, 0, 0));
    const int32_t group = rig.Add_group({0.25f, 0.5f});
    rig.skins.push_back({{0, 1, 2}, {}});
    rig.bindings.push_back(Binding{0, -1, -1, {}});
    rig.bindings.push_back(Binding{-1, 2, group, {"smile", "\x01"}});

    Clip walk;
    walk.name = "walk";
    walk.end = 1;
    const std::vector<float> q0 = rig_test::Turn(0, 0, 1, 0), q1 = rig_test::Turn(0, 0, 1, 90);
    std::vector<float> turn(q0);
    turn.insert(turn.end(), q1.begin(), q1.end());
    walk.tracks.push_back(Track{1, 1, 1, 4, {0, 1}, turn});
    walk.tracks.push_back(Track{0, 0, 1, 3, {0, 1}, {0, 0, 0, 0, 2, 0}});
    walk.tracks.push_back(Track{0, 0, 1, 3, {0, 1}, {5, 5, 5, 6, 6, 6}});  // same joint and path: skipped
    walk.tracks.push_back(Track{2, 2, 1, 3, {0, 1}, {1, 1, 1, 2, 2, 2}});
    walk.tracks.push_back(Track{2, 1, 0, 4, {0, 1}, turn});
    walk.tracks.push_back(Track{static_cast<uint32_t>(group), 3, 1, 2, {0, 0.5f}, {0, 0, 1, 0.5f}});
    rig.clips.push_back(walk);
    Clip missing;
    missing.name = "missing";
    missing.tracks.push_back(Track{99, 0, 1, 3, {0, 1}, {0, 0, 0, 1, 1, 1}});
    rig.clips.push_back(missing);
    Clip unnamed;
    unnamed.has_name = false;
    unnamed.tracks.push_back(Track{3, 0, 2, 3, {0, 1}, {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0}});
    rig.clips.push_back(unnamed);

    ObjectsIOSceneMesh eight = rig_test::Quad();
    std::vector<uint16_t> j8;
    std::vector<float> w8;
    for (int v = 0; v < 4; ++v) {
      j8.insert(j8.end(), {0, 1, 2, 0, 1, 2, 0, 1});
      w8.insert(w8.end(), {0.5f, 0.25f, 0.25f, 0, 0, 0, 0, 0});
    }
    rig_test::Set_influences(&eight, 8, j8, w8);
    ObjectsIOSceneMesh three = rig_test::Quad();
    std::vector<uint16_t> j3;
    std::vector<float> w3;
    for (int v = 0; v < 4; ++v) j3.insert(j3.end(), {1, 2, 0}), w3.insert(w3.end(), {0.5f, 0.25f, 0.25f});
    rig_test::Set_influences(&three, 3, j3, w3);
    ObjectsIOSceneMesh face = rig_test::Quad();
    face.morph_positions = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 0.5f, 1.5f, 2.5f}, std::vector<float>(12, 0.0f)};
    face.morph_normals = {{}, std::vector<float>(12, 0.0f)};
    face.normal_x.assign(4, 0.0f), face.normal_y.assign(4, 0.0f), face.normal_z.assign(4, 1.0f);
    ObjectsIOSceneMesh bare = rig_test::Quad();
    bare.morph_positions = face.morph_positions;
    bare.morph_normals = face.morph_normals;
    ObjectsIOSceneMesh plain = rig_test::Quad();
    plain.morph_positions = {{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}};
    sc.s.meshes = {eight, three, face, plain, bare};
    sc.s.nodes = {rig_test::Node("Body", 0, 0, 2), rig_test::Node("Arm", 1, 0), rig_test::Node("Face", 2, 1),
                  rig_test::Node("Plain", 3, -1), rig_test::Node("Bare", 4, -1)};
    sc.s.motion = rig.Build();
  }
};

TEST(gltf_rig, NothingWithoutAMotionRecord) {
  ArmFixture f;
  f.sc.s.motion = nullptr;
  const std::string path = Scratch("none.glb").string();
  ASSERT_EQ(brim::ObjectsIO_write_gltf(&f.sc.s, path.c_str(), 1, 0), 1);
  const std::string text = Read_glb(path).doc.dump();
  for (const char* key : {"JOINTS_0", "WEIGHTS_0", "targets", "skins", "animations", "hip"})
    EXPECT_EQ(text.find(key), std::string::npos) << key;
}

TEST(gltf_rig, SkinsJointsAndRigNodes) {
  ArmFixture f;
  const std::string path = Scratch("arm.glb").string();
  ASSERT_EQ(brim::ObjectsIO_write_gltf(&f.sc.s, path.c_str(), 1, 0), 1);
  const Glb g = Read_glb(path);
  const json& d = g.doc;
  // Nodes: 5 scene nodes, joints 5..8, rig nodes 9 and 10. "Face" follows
  // "hand" and is no scene root.
  EXPECT_EQ(d["scenes"][0]["nodes"], json::parse("[0,1,3,4,9,10]"));
  ASSERT_EQ(d["nodes"].size(), 11u);
  EXPECT_EQ(d["nodes"][5]["name"], "hip");
  EXPECT_EQ(d["nodes"][6]["name"], "joint_1");
  EXPECT_EQ(d["nodes"][8]["name"], "joint_3");
  EXPECT_EQ(d["nodes"][5]["children"], json::parse("[6]"));
  EXPECT_EQ(d["nodes"][7]["children"], json::parse("[2]"));
  EXPECT_EQ(d["nodes"][6]["translation"], json::parse("[0,1,0]"));
  EXPECT_EQ(d["nodes"][9]["name"], "hip_rig");
  EXPECT_EQ(d["nodes"][9]["matrix"][12], 2) << "the first skinned node places the skeleton";
  EXPECT_EQ(d["nodes"][10]["name"], "root_rig");
  EXPECT_FALSE(d["nodes"][10].contains("matrix")) << "an identity rig matrix is left out";
  EXPECT_EQ(d["nodes"][10]["children"], json::parse("[8]"));
  // "Face" sits at joint "hand" (y = 2 in the rig at x = 2): its matrix
  // relative to the joint undoes that.
  ASSERT_TRUE(d["nodes"][2].contains("matrix"));
  EXPECT_EQ(d["nodes"][2]["matrix"][12], -2);
  EXPECT_EQ(d["nodes"][2]["matrix"][13], -2);
  // One skin per skinned node.
  EXPECT_EQ(d["nodes"][0]["skin"], 0);
  EXPECT_EQ(d["nodes"][1]["skin"], 1);
  EXPECT_FALSE(d["nodes"][2].contains("skin"));
  ASSERT_EQ(d["skins"].size(), 2u);
  EXPECT_EQ(d["skins"][1]["joints"], json::parse("[5,6,7]"));
  const std::vector<float> ibm = g.Floats(d["skins"][0]["inverseBindMatrices"].get<int>());
  ASSERT_EQ(ibm.size(), 48u);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(ibm[i], (i % 16) % 5 == 0 ? 1.0f : 0.0f) << i;
}

TEST(gltf_rig, InfluenceSetsAndMorphTargets) {
  ArmFixture f;
  const std::string path = Scratch("sets.glb").string();
  ASSERT_EQ(brim::ObjectsIO_write_gltf(&f.sc.s, path.c_str(), 1, 0), 1);
  const Glb g = Read_glb(path);
  const json& meshes = g.doc["meshes"];
  const json& eight = meshes[0]["primitives"][0]["attributes"];
  EXPECT_TRUE(eight.contains("JOINTS_1") && eight.contains("WEIGHTS_1")) << "8 influences: two sets";
  const std::vector<float> j1 = g.Floats(eight["JOINTS_1"].get<int>()), w1 = g.Floats(eight["WEIGHTS_1"].get<int>());
  EXPECT_EQ(std::vector<float>(j1.begin(), j1.begin() + 4), (std::vector<float>{1, 2, 0, 1}));
  EXPECT_EQ(std::vector<float>(w1.begin(), w1.begin() + 4), (std::vector<float>{0, 0, 0, 0}));
  const json& three = meshes[1]["primitives"][0]["attributes"];
  EXPECT_FALSE(three.contains("JOINTS_1"));
  const std::vector<float> j0 = g.Floats(three["JOINTS_0"].get<int>()), w0 = g.Floats(three["WEIGHTS_0"].get<int>());
  ASSERT_EQ(j0.size(), 16u);
  for (int v = 0; v < 4; ++v) {
    EXPECT_EQ(j0[4 * v + 3], 0) << "padded slot";
    EXPECT_EQ(w0[4 * v + 3], 0) << "padded slot";
    EXPECT_EQ(w0[4 * v], 0.5f);
  }
  EXPECT_FALSE(meshes[2]["primitives"][0]["attributes"].contains("JOINTS_0"));
  // Face: two targets, the first all positive (min not clamped to 0), the
  // second with normals; defaults and names from its binding.
  const json& face = meshes[2];
  ASSERT_EQ(face["primitives"][0]["targets"].size(), 2u);
  const json& a0 = g.doc["accessors"][face["primitives"][0]["targets"][0]["POSITION"].get<int>()];
  EXPECT_EQ(a0["min"], json::parse("[0.5,1.5,2.5]"));
  EXPECT_EQ(a0["max"], json::parse("[7,8,9]"));
  EXPECT_FALSE(face["primitives"][0]["targets"][0].contains("NORMAL"));
  EXPECT_TRUE(face["primitives"][0]["targets"][1].contains("NORMAL"));
  EXPECT_EQ(face["weights"], json::parse("[0.25,0.5]"));
  EXPECT_EQ(face["extras"]["targetNames"], json::parse(R"(["smile","target_1"])"));
  EXPECT_EQ(meshes[3]["weights"], json::parse("[0]"));
  EXPECT_FALSE(meshes[4]["primitives"][0]["targets"][1].contains("NORMAL")) << "no base NORMAL to displace";
  EXPECT_FALSE(meshes[3].contains("extras")) << "no binding: zero weights, no names";
}

double Angle_degrees(const float* p, const float* q) {
  double d = 0;
  for (int i = 0; i < 4; ++i) d += static_cast<double>(p[i]) * q[i];
  return 2.0 * std::acos(std::min(1.0, std::fabs(d))) * 180.0 / 3.14159265358979323846;
}

TEST(gltf_rig, AnimationsShareInputsAndDensifyRotations) {
  ArmFixture f;
  const std::string path = Scratch("anim.glb").string();
  ASSERT_EQ(brim::ObjectsIO_write_gltf(&f.sc.s, path.c_str(), 1, 0), 1);
  const Glb g = Read_glb(path);
  const json& anims = g.doc["animations"];
  ASSERT_EQ(anims.size(), 2u) << "the clip on a missing joint has no entry";
  EXPECT_EQ(anims[0]["name"], "walk");
  EXPECT_EQ(anims[1]["name"], "clip_2");
  const json& walk = anims[0];
  ASSERT_EQ(walk["channels"].size(), 5u) << "the second translation of joint 0 is skipped";
  ASSERT_EQ(walk["samplers"].size(), 5u);
  EXPECT_EQ(walk["channels"][0]["target"], json::parse(R"({"node":6,"path":"rotation"})"));
  EXPECT_EQ(walk["channels"][4]["target"], json::parse(R"({"node":2,"path":"weights"})"));
  const json& s = walk["samplers"];
  EXPECT_EQ(s[1]["input"], s[2]["input"]) << "equal key times share one accessor";
  EXPECT_EQ(s[1]["input"], s[3]["input"]);
  EXPECT_NE(s[0]["input"], s[1]["input"]);
  EXPECT_EQ(s[3]["interpolation"], "STEP");
  EXPECT_EQ(anims[1]["samplers"][0]["interpolation"], "CUBICSPLINE");
  // Linear rotation: keys no more than 10 degrees apart, ends kept; the
  // step one keeps its two keys.
  const std::vector<float> times = g.Floats(s[0]["input"].get<int>()), q = g.Floats(s[0]["output"].get<int>());
  ASSERT_EQ(q.size(), 4 * times.size());
  EXPECT_EQ(times.size(), 10u);  // ceil(90 / 10) pieces
  for (size_t k = 1; k < times.size(); ++k) {
    EXPECT_GT(times[k], times[k - 1]);
    EXPECT_LE(Angle_degrees(&q[4 * k - 4], &q[4 * k]), 10.0 + 1e-3);
  }
  EXPECT_NEAR(Angle_degrees(&q[0], &q[q.size() - 4]), 90.0, 1e-3);
  EXPECT_EQ(g.Floats(s[3]["input"].get<int>()).size(), 2u);
  EXPECT_EQ(g.Floats(s[4]["output"].get<int>()).size(), 4u) << "two keys of two weights";
  EXPECT_EQ(g.doc["accessors"][anims[1]["samplers"][0]["output"].get<int>()]["count"], 6);
}

// Influences a skin of two joints makes invalid: joint 5, a joint named
// twice, negative and NaN weights, sums off 1; and two valid vertices.
struct MendFixture {
  Rig rig;
  writers_test::Scene sc;
  MendFixture() {
    rig.Add_joint(-1, "a");
    rig.Add_joint(0, "b", rig_test::Pose(0, 1, 0));
    rig.skins.push_back({{0, 1}, {}});
    rig.bindings.push_back(Binding{0, -1, -1, {}});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ObjectsIOSceneMesh m = writers_test::Mesh_of(
        {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0}, {{0, 1, 2}, {0, 2, 3}, {1, 4, 2}});
    brim::ObjectsIO_scene_mesh_update_bounds(&m);
    rig_test::Set_influences(&m, 4, {0, 5, 1, 1, /**/ 1, 1, 0, 0, /**/ 0, 1, 0, 0, /**/ 1, 0, 0, 0, /**/ 0, 1, 0, 0},
                             {0.5f, 0.2f, 0.3f, 0, /**/ 0.25f, 0.25f, 0.5f, 0, /**/ -1, nan, 0, 0, /**/ 0.7f, 0.3f, 0, 0,
                              /**/ 0.5f, 0.5000001f, 0, 0});
    sc.s.meshes = {m};
    sc.s.nodes = {rig_test::Node("Body", 0, 0)};
    Clip c;
    c.name = "c";
    c.tracks.push_back(Track{1, 0, 1, 3, {0, 1}, {0, 1, 0, 0, 2, 0}});
    c.tracks.push_back(Track{1, 0, 0, 3, {0, 2}, {0, 1, 0, 0, 3, 0}});  // joint 1 translation again
    rig.clips.push_back(c);
    sc.s.motion = rig.Build();
  }
};

TEST(gltf_rig, InfluencesAreStagedValid) {
  MendFixture f;
  const std::string path = Scratch("mend.glb").string();
  ASSERT_EQ(brim::ObjectsIO_write_gltf(&f.sc.s, path.c_str(), 1, 0), 1);
  const Glb g = Read_glb(path);
  const json& at = g.doc["meshes"][0]["primitives"][0]["attributes"];
  const std::vector<float> j = g.Floats(at["JOINTS_0"].get<int>()), w = g.Floats(at["WEIGHTS_0"].get<int>());
  struct Case {
    const char* what;
    std::vector<float> joints, weights;
  };
  const Case cases[] = {
      {"joint 5 of a two-joint skin: nothing; the rest divided by 0.8", {0, 0, 1, 1}, {0.625f, 0, 0.375f, 0}},
      {"joint 1 twice: one slot of 0.5", {1, 0, 0, 0}, {0.5f, 0.5f, 0, 0}},
      {"negative and NaN weights: all on joint 0", {0, 1, 0, 0}, {1, 0, 0, 0}},
      {"valid: unchanged", {1, 0, 0, 0}, {0.7f, 0.3f, 0, 0}},
      {"a sum within the allowance: unchanged", {0, 1, 0, 0}, {0.5f, 0.5000001f, 0, 0}},
  };
  for (size_t v = 0; v < 5; ++v) {
    const Case& c = cases[v];
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(j[4 * v + i], c.joints[i]) << c.what << " slot " << i;
      EXPECT_FLOAT_EQ(w[4 * v + i], c.weights[i]) << c.what << " slot " << i;
    }
  }
  // Valid vertices keep their bits.
  EXPECT_EQ(std::memcmp(&w[12], &f.sc.s.meshes[0].weights[12], 8), 0);
  EXPECT_EQ(std::memcmp(&w[16], &f.sc.s.meshes[0].weights[16], 8), 0);
  ASSERT_EQ(g.doc["animations"][0]["channels"].size(), 1u) << "a second channel on one node and path is skipped";
}

// Mesh count m, grid of n x n vertices with 4 influences over 3 joints.
void Add_big_skinned(writers_test::Scene* sc, uint32_t n) {
  std::vector<float> xyz;
  std::vector<std::vector<uint32_t>> faces;
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) xyz.insert(xyz.end(), {static_cast<float>(x), static_cast<float>(y), 0});
  for (uint32_t y = 0; y + 1 < n; ++y)
    for (uint32_t x = 0; x + 1 < n; ++x) faces.push_back({y * n + x, y * n + x + 1, (y + 1) * n + x + 1, (y + 1) * n + x});
  ObjectsIOSceneMesh m = writers_test::Mesh_of(xyz, faces);
  brim::ObjectsIO_scene_mesh_update_bounds(&m);
  std::vector<uint16_t> j;
  std::vector<float> w;
  for (uint32_t v = 0; v < n * n; ++v) {
    j.insert(j.end(), {static_cast<uint16_t>(v % 3), static_cast<uint16_t>((v + 1) % 3), static_cast<uint16_t>(v % 7), 0});
    w.insert(w.end(), {0.5f, 0.3f, v % 5 ? 0.2f : -0.2f, 0});
  }
  rig_test::Set_influences(&m, 4, j, w);
  m.morph_positions = {std::vector<float>(3 * n * n, 0.25f)};
  sc->s.meshes.push_back(m);
  sc->s.nodes.push_back(rig_test::Node("Big", static_cast<uint32_t>(sc->s.meshes.size() - 1), 0));
}

TEST(gltf_rig, SameBytesAtAnyWorkerCount) {
  ArmFixture f;
  Add_big_skinned(&f.sc, 300);
  const std::string pool = Scratch("pool.glb").string(), serial = Scratch("serial.glb").string();
  ASSERT_EQ(brim::ObjectsIO_write_gltf(&f.sc.s, pool.c_str(), 1, 0), 1);
  {
    export_test::Serial one;
    ASSERT_EQ(brim::ObjectsIO_write_gltf(&f.sc.s, serial.c_str(), 1, 0), 1);
  }
  EXPECT_EQ(export_test::Read_file(pool), export_test::Read_file(serial));
}

#if defined(BRIM_NODE_PROGRAM)
TEST(gltf_rig, ValidatorReportsNoErrors) {
  const std::string module = std::string(BRIM_GLTF_VALIDATOR_MODULES) + "/gltf-validator";
  if (!std::filesystem::exists(module)) GTEST_SKIP() << "gltf-validator not installed under " << module;
  std::vector<std::string> files;
  auto write = [&](const brim::ObjectsIOScene* scene, const std::string& stem) {
    for (int glb : {0, 1}) {
      const std::string path = Scratch(stem + (glb ? ".glb" : ".gltf")).string();
      ASSERT_EQ(brim::ObjectsIO_write_gltf(scene, path.c_str(), glb, 0), 1) << path;
      files.push_back(path);
    }
  };
  {
    ArmFixture f;
    write(&f.sc.s, "arm");
  }
  {
    MendFixture f;
    write(&f.sc.s, "mend");
  }
  {
    ArmFixture f;
    Add_big_skinned(&f.sc, 40);
    write(&f.sc.s, "big");
  }
  const std::string out = export_test::Expect_gltf_files_valid(
      BRIM_NODE_PROGRAM, BRIM_GLTF_VALIDATOR_MODULES, std::string(BRIM_WRITERS_SCRIPTS) + "/gltf_validate.js", files);
  std::cout << out;
}
#endif

}  // namespace

// The Blender fixtures: one rig written as GLB and as FBX, and the record
// Blender 3.4 made of them (tests/io/export_rig/fixtures/blender_rig.json,
// made by bench/io_export_rig_blender.sh). The test checks that the
// writers still give the bytes Blender read and that Blender read the
// bones, parents, shape keys, key counts and frame rate the rig was built
// with. BRIM_RIG_FIXTURE_DIR set: the files are also written there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "io/export/entry/entry.h"
#include "rig_test_support.h"

namespace {

using namespace brim;
using export_test::Scratch;
using rig_test::Binding;
using rig_test::Clip;
using rig_test::Rig;
using rig_test::Track;

// hip -> knee -> foot skinning "Body" (4 influences); "Face" with targets
// smile and frown following the foot; clip "walk" on 1/30 s keys: a knee
// turn of 90 degrees over 1 s and the face weights.
struct BlenderRig {
  Rig rig;
  writers_test::Scene sc;
  BlenderRig() {
    rig.Add_joint(-1, "hip");
    rig.Add_joint(0, "knee", rig_test::Pose(0, 1, 0));
    rig.Add_joint(1, "foot", rig_test::Pose(0, 1, 0));
    rig.skins.push_back({{0, 1, 2}, {}});
    rig.skins[0].inverse_binds.assign(3, rig_test::Identity_xform());
    for (uint32_t j = 0; j < 3; ++j) rig.skins[0].inverse_binds[j].m[1][3] = -static_cast<float>(j);
    const int32_t g = rig.Add_group({0, 0});
    rig.bindings.push_back(Binding{0, -1, -1, {}});
    rig.bindings.push_back(Binding{-1, 2, g, {"smile", "frown"}});
    ObjectsIOSceneMesh body = writers_test::Mesh_of({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 2, 0, 1, 2, 0},
                                                    {{0, 1, 2, 3}, {3, 2, 5, 4}});
    ObjectsIO_scene_mesh_update_bounds(&body);
    rig_test::Set_influences(&body, 4, {0, 1, 2, 0, 0, 1, 2, 0, 1, 0, 2, 0, 1, 0, 2, 0, 2, 1, 0, 0, 2, 1, 0, 0},
                             {1, 0, 0, 0, 1, 0, 0, 0, 0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
    ObjectsIOSceneMesh face = rig_test::Quad(0.5f);
    face.morph_positions = {{0, 0, 0.1f, 0, 0, 0.1f, 0, 0, 0.2f, 0, 0, 0.2f}, {0.1f, 0, 0, 0.1f, 0, 0, 0, 0, 0, 0, 0, 0}};
    sc.s.meshes = {body, face};
    sc.s.nodes = {rig_test::Node("Body", 0, 0), rig_test::Node("Face", 1, 1)};
    Clip walk;
    walk.name = "walk";
    walk.end = 1;
    std::vector<float> turn = rig_test::Turn(1, 0, 0, 0), q1 = rig_test::Turn(1, 0, 0, 90);
    turn.insert(turn.end(), q1.begin(), q1.end());
    walk.tracks.push_back(Track{1, 1, 1, 4, {0, 1}, turn});
    walk.tracks.push_back(Track{static_cast<uint32_t>(g), 3, 1, 2, {0, 1 / 30.0f, 1}, {0, 0, 1, 0, 0, 1}});
    rig.clips.push_back(walk);
    sc.s.motion = rig.Build();
  }
};

uint64_t Fnv1a(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

#if defined(BRIM_RIG_SCRIPTS)
TEST(blender_rig, FixturesMatchTheirBlenderRecord) {
  BlenderRig f;
  const std::string glb = Scratch("rig.glb").string(), fbx = Scratch("rig.fbx").string();
  ASSERT_EQ(ObjectsIO_write_scene(&f.sc.s, glb.c_str(), 5, nullptr), 1) << ObjectsIO_last_error();
  ASSERT_EQ(ObjectsIO_write_scene(&f.sc.s, fbx.c_str(), 3, nullptr), 1) << ObjectsIO_last_error();
  if (const char* dir = std::getenv("BRIM_RIG_FIXTURE_DIR")) {
    export_test::Write_file(std::string(dir) + "/rig.glb", export_test::Read_file(glb));
    export_test::Write_file(std::string(dir) + "/rig.fbx", export_test::Read_file(fbx));
  }
  std::ifstream in(std::string(BRIM_RIG_SCRIPTS) + "/blender_rig.json");
  ASSERT_TRUE(in.good()) << "run bench/io_export_rig_blender.sh";
  const nlohmann::json record = nlohmann::json::parse(in);
  for (const auto& [name, path] : {std::pair<std::string, std::string>{"rig.glb", glb}, {"rig.fbx", fbx}}) {
    SCOPED_TRACE(name);
    const nlohmann::json& r = record.at(name);
    EXPECT_EQ(r.at("fnv1a").get<std::string>(), std::to_string(Fnv1a(export_test::Read_file(path))))
        << "the writer's bytes changed: run bench/io_export_rig_blender.sh again";
    EXPECT_EQ(r.at("bones"), nlohmann::json::parse(R"({"foot":"knee","hip":"","knee":"hip"})"));
    EXPECT_EQ(r.at("shape_keys"), nlohmann::json::parse(R"(["Basis","smile","frown"])"));
    // The knee's turn: 90 degrees in steps of at most 10 (glTF) or 5 (FBX)
    // degrees; the weights: three keys.
    EXPECT_GE(r.at("knee_rotation_keys").get<int>(), name == "rig.glb" ? 10 : 19);
    EXPECT_GE(r.at("shape_keys_keys").get<int>(), 3);
  }
  EXPECT_EQ(record.at("rig.fbx").at("fps"), 30) << "TimeMode 6 from keys on 1/30 s";
}
#endif

#if defined(BRIM_ASSIMP_PROGRAM)
// assimp's importers count the bones of each mesh and the animations.
TEST(rig_readers, AssimpCountsBonesAndAnimations) {
  BlenderRig f;
  const std::string glb = Scratch("rig.glb").string(), fbx = Scratch("rig.fbx").string();
  ASSERT_EQ(ObjectsIO_write_scene(&f.sc.s, glb.c_str(), 5, nullptr), 1);
  ASSERT_EQ(ObjectsIO_write_scene(&f.sc.s, fbx.c_str(), 3, nullptr), 1);
  const std::string a = export_test::Run(std::string(BRIM_ASSIMP_PROGRAM) + " info '" + fbx + "' 2>&1");
  EXPECT_NE(a.find("(Body): [6 / 3 / 4"), std::string::npos) << "three clusters\n" << a;
  EXPECT_NE(a.find("(Face): [4 / 1 / 2"), std::string::npos) << "the rigid cluster\n" << a;
  EXPECT_NE(a.find("Animations:         1"), std::string::npos) << a;
  const std::string g = export_test::Run(std::string(BRIM_ASSIMP_PROGRAM) + " info '" + glb + "' 2>&1");
  EXPECT_NE(g.find("[6 / 3 / 4"), std::string::npos) << g;
  EXPECT_NE(g.find("Animations:         1"), std::string::npos) << g;
}
#endif

#if defined(BRIM_TINYUSDZ_MODULES) && defined(BRIM_PYTHON)
// FBX2glTF (npm) turns our FBX into glTF with the same skins, joints,
// morph targets and animation.
TEST(rig_readers, Fbx2gltfKeepsSkinsTargetsAndTheAnimation) {
  const std::string converter = std::string(BRIM_TINYUSDZ_MODULES) + "/fbx2gltf/bin/Linux/FBX2glTF";
  if (!std::filesystem::exists(converter)) GTEST_SKIP() << "npm install --prefix build/npm fbx2gltf@0.9.7";
  if ((std::filesystem::status(converter).permissions() & std::filesystem::perms::owner_exec) ==
      std::filesystem::perms::none)
    GTEST_SKIP() << "chmod +x " << converter;
  BlenderRig f;
  const std::string fbx = Scratch("rig.fbx").string(), out = Scratch("conv").string();
  ASSERT_EQ(ObjectsIO_write_scene(&f.sc.s, fbx.c_str(), 3, nullptr), 1);
  const std::string log = export_test::Run("'" + converter + "' --binary -i '" + fbx + "' -o '" + out + "' 2>&1");
  const std::string counts = export_test::Run(
      std::string(BRIM_PYTHON) + " -c \"import json,struct,sys; b=open(sys.argv[1],'rb').read(); "
      "n=struct.unpack_from('<I',b,12)[0]; d=json.loads(b[20:20+n]); "
      "print(len(d.get('skins',[])), sorted(len(s['joints']) for s in d.get('skins',[])), "
      "len(d.get('animations',[])), sorted(len(m['primitives'][0].get('targets',[])) for m in d['meshes']))\" '" +
      out + ".glb'");
  EXPECT_EQ(counts, "2 [1, 3] 1 [0, 2]\n") << log;
}
#endif

}  // namespace

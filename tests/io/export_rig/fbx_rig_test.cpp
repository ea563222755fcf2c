// FBX deformers and animation: scenes with hand-built motion records
// written through ObjectsIO_write_scene and read back by the FBX writer
// tests' Python record walker, one table of cases; Euler keys against
// scipy; the mends of bad key times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "io/export/entry/entry.h"
#include "io/export/fbx_writer/fbx_writer.h"
#include "rig_test_support.h"

namespace {

using namespace brim;
using export_test::Scratch;
using rig_test::Binding;
using rig_test::Clip;
using rig_test::Rig;
using rig_test::Track;

constexpr uint32_t kFbx = 3;
constexpr int64_t kTicks = 46186158000;

// The walker's lines, with the children of one object found by its name.
struct Parsed {
  std::vector<std::string> lines;  // "R path\tprops"
  std::vector<std::string> errors;

  static size_t Depth(const std::string& line) {
    const size_t tab = line.find('\t');
    return static_cast<size_t>(std::count(line.begin(), line.begin() + static_cast<int64_t>(tab), '/'));
  }
  // Lines of the records whose path is `path` and whose properties hold
  // `props`; each with its nested lines.
  std::vector<std::vector<std::string>> Objects(const std::string& path, const std::string& props) const {
    std::vector<std::vector<std::string>> out;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      if (l.rfind("R " + path + "\t", 0) != 0 || l.find(props) == std::string::npos) continue;
      std::vector<std::string> group{l};
      const size_t d = Depth(l);
      for (size_t k = i + 1; k < lines.size() && lines[k].rfind("R ", 0) == 0 && Depth(lines[k]) > d; ++k)
        group.push_back(lines[k]);
      out.push_back(group);
    }
    return out;
  }
  size_t Count(const std::string& path, const std::string& props = "") const { return Objects(path, props).size(); }
};

// The properties of the nested record whose path ends with `tail` (and
// whose properties start with `start`), or "<none>".
std::string Child(const std::vector<std::string>& group, const std::string& tail, const std::string& start = "") {
  for (const std::string& l : group) {
    const size_t tab = l.find('\t');
    const std::string path = l.substr(2, tab - 2), props = l.substr(tab + 1);
    if (path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0 &&
        props.rfind(start, 0) == 0)
      return props;
  }
  return "<none>";
}

// The numbers after the last ':' of an array text or the D values of a P row.
std::vector<double> Numbers(const std::string& props) {
  std::vector<double> out;
  if (props.find('[') != std::string::npos) {
    std::stringstream in(props.substr(props.rfind(':') + 1));
    for (std::string v; std::getline(in, v, ',');) out.push_back(std::stod(v));
    return out;
  }
  std::stringstream in(props);
  for (std::string v; std::getline(in, v, '|');) {
    if (v.rfind("D:", 0) == 0 || v.rfind("L:", 0) == 0) out.push_back(std::stod(v.substr(2)));
  }
  return out;
}

size_t Array_count(const std::string& props) {
  const size_t a = props.find('['), b = props.find(']');
  return a == std::string::npos ? 0 : std::stoul(props.substr(a + 1, b - a - 1));
}

#if defined(BRIM_TEST_PYTHON_ORACLES)
Parsed Parse(const std::string& path) {
  Parsed p;
  const std::string out =
      export_test::Run(std::string(BRIM_PYTHON) + " " + BRIM_FBX_USD_SCRIPTS + "/fbx_parse.py '" + path + "'");
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // The animation layer ends with an empty nested list although it has
    // properties and no children, as the format's own files do.
    if (line.rfind("ERROR ", 0) == 0 && line != "ERROR Objects/AnimationLayer: null record True (properties 3, nested 0)")
      p.errors.push_back(line);
    if (line.rfind("R ", 0) == 0) p.lines.push_back(line);
  }
  if (p.lines.empty()) p.errors.push_back("walker printed nothing");
  return p;
}
#define SKIP_WITHOUT_PYTHON()
#else
Parsed Parse(const std::string&) { return {}; }
#define SKIP_WITHOUT_PYTHON() GTEST_SKIP() << "the Python record walker runs on Linux only"
#endif

// A rig of a root "hip" and its child "knee" one up, skinning a quad node
// "Body" through a skin of both joints.
struct Fixture {
  Rig rig;
  writers_test::Scene sc;
  Fixture() {
    rig.Add_joint(-1, "hip");
    rig.Add_joint(0, "knee", rig_test::Pose(0, 1, 0));
    rig.skins.push_back({{0, 1}, {}});
    rig.bindings.push_back(Binding{0, -1, -1, {}});
    ObjectsIOSceneMesh m = rig_test::Quad();
    rig_test::Set_influences(&m, 2, {0, 1, 0, 1, 1, 0, 1, 1}, {0.5f, 0.5f, 1, 0, 0.25f, 0.75f, 0.5f, 0.25f});
    sc.s.meshes = {m};
    sc.s.nodes = {rig_test::Node("Body", 0, 0)};
  }
  Clip& Add_clip(const std::string& name, float end = 0) {
    Clip c;
    c.name = name;
    c.end = end;
    rig.clips.push_back(c);
    return rig.clips.back();
  }
};

std::vector<float> Turns_z(const std::vector<double>& degrees) {
  std::vector<float> v;
  for (double d : degrees) {
    const std::vector<float> q = rig_test::Turn(0, 0, 1, d);
    v.insert(v.end(), q.begin(), q.end());
  }
  return v;
}

std::string Global(const Parsed& p, const std::string& name) {
  const auto g = p.Objects("GlobalSettings", "");
  return g.empty() ? "<none>" : Child(g[0], "/P", "S:" + name + "|");
}

struct Case {
  const char* name;
  std::function<void(Fixture*)> build;
  std::function<void(const Parsed&)> check;
};

TEST(fbx_rig, EdgeCases) {
  SKIP_WITHOUT_PYTHON();
  const Case cases[] = {
      {"no motion record: no rig objects, root parents, TimeMode 11",
       [](Fixture* f) {
         f->sc.s.meshes[0].morph_positions = {std::vector<float>(12, 1.0f)};
         f->sc.s.motion = nullptr;
       },
       [](const Parsed& p) {
         for (const char* kind : {"LimbNode", "Null", "Skin", "Cluster", "BlendShape", "Shape", "BindPose"})
           EXPECT_EQ(p.Count("Objects/Model", std::string("S:") + kind) + p.Count("Objects/Deformer", std::string("S:") + kind) +
                         p.Count("Objects/Geometry", std::string("S:") + kind) + p.Count("Objects/Pose", ""),
                     0u)
               << kind;
         EXPECT_EQ(p.Count("Objects/AnimationStack"), 0u);
         EXPECT_EQ(p.Count("Takes"), 0u);
         EXPECT_NE(Global(p, "TimeMode").find("I:11"), std::string::npos) << Global(p, "TimeMode");
         EXPECT_EQ(Global(p, "TimeSpanStart"), "<none>");
         EXPECT_EQ(p.Count("Connections/C", "S:OO|L:2000000000|L:0"), 1u);
       }},
      {"one root matrix: a single Armature carrying it",
       [](Fixture* f) { f->sc.s.nodes[0].transform[12] = 4; },
       [](const Parsed& p) {
         ASSERT_EQ(p.Count("Objects/Model", "S:Null"), 1u);
         const auto a = p.Objects("Objects/Model", "S:Armature::Model|S:Null")[0];
         EXPECT_EQ(Numbers(Child(a, "/P", "S:Lcl Translation|")), (std::vector<double>{4, 0, 0}));
       }},
      {"two root matrices: Armature with Armature_0 and Armature_1",
       [](Fixture* f) {
         f->rig.Add_joint(-1, "other");
         f->rig.skins.push_back({{2}, {}});
         f->rig.bindings.push_back(Binding{1, -1, -1, {}});
         f->sc.s.meshes.push_back(f->sc.s.meshes[0]);
         f->sc.s.meshes[1].joints.assign(8, 0);
         f->sc.s.nodes.push_back(rig_test::Node("Other", 1, 1, 5));
       },
       [](const Parsed& p) {
         EXPECT_EQ(p.Count("Objects/Model", "S:Null"), 3u);
         EXPECT_EQ(p.Count("Objects/Model", "S:Armature_0::Model|S:Null"), 1u);
         const auto a1 = p.Objects("Objects/Model", "S:Armature_1::Model|S:Null");
         ASSERT_EQ(a1.size(), 1u);
         EXPECT_EQ(Numbers(Child(a1[0], "/P", "S:Lcl Translation|")), (std::vector<double>{5, 0, 0}));
       }},
      {"scale 100: the armature loses it, joint translations and keys gain it",
       [](Fixture* f) {
         float* m = f->sc.s.nodes[0].transform;
         m[0] = m[5] = m[10] = 100;
         f->Add_clip("a", 1).tracks.push_back(Track{1, 0, 1, 3, {0, 1}, {0, 1, 0, 0, 2, 0}});
       },
       [](const Parsed& p) {
         const auto a = p.Objects("Objects/Model", "S:Armature::Model|S:Null")[0];
         const std::vector<double> s = Numbers(Child(a, "/P", "S:Lcl Scaling|"));
         ASSERT_EQ(s.size(), 3u);
         EXPECT_NEAR(s[0], 1.0, 1e-6);
         const auto knee = p.Objects("Objects/Model", "S:knee::Model|S:LimbNode")[0];
         EXPECT_EQ(Numbers(Child(knee, "/P", "S:Lcl Translation|")), (std::vector<double>{0, 100, 0}));
         const auto curves = p.Objects("Objects/AnimationCurve", "");
         ASSERT_GE(curves.size(), 2u);
         EXPECT_EQ(Numbers(Child(curves[1], "KeyValueFloat")), (std::vector<double>{100, 200})) << "Y keys x 100";
       }},
      {"scale 1.0000005 stays in the armature matrix",
       [](Fixture* f) {
         float* m = f->sc.s.nodes[0].transform;
         m[0] = m[5] = m[10] = 1.0000005f;
       },
       [](const Parsed& p) {
         const auto a = p.Objects("Objects/Model", "S:Armature::Model|S:Null")[0];
         const std::vector<double> s = Numbers(Child(a, "/P", "S:Lcl Scaling|"));
         ASSERT_EQ(s.size(), 3u);
         EXPECT_EQ(s[0], static_cast<double>(1.0000005f));
       }},
      {"a joint named like a node is uniqued; an unnamed joint is joint",
       [](Fixture* f) {
         f->rig.names[0] = "Body";
         f->rig.names[1] = "\x01";
       },
       [](const Parsed& p) {
         EXPECT_EQ(p.Count("Objects/Model", "S:Body::Model|S:Mesh"), 1u);
         EXPECT_EQ(p.Count("Objects/Model", "S:Body_1::Model|S:LimbNode"), 1u);
         EXPECT_EQ(p.Count("Objects/Model", "S:joint::Model|S:LimbNode"), 1u);
       }},
      {"two slots on one joint: one index with the summed weight; rigid weights 1",
       [](Fixture*) {},
       [](const Parsed& p) {
         const auto hip = p.Objects("Objects/Deformer", "S:Cluster hip::SubDeformer");
         ASSERT_EQ(hip.size(), 1u);
         EXPECT_EQ(Numbers(Child(hip[0], "Indexes")), (std::vector<double>{0, 1, 2}));
         EXPECT_EQ(Numbers(Child(hip[0], "Weights")), (std::vector<double>{0.5, 1, 0.75}));
         const auto knee = p.Objects("Objects/Deformer", "S:Cluster knee::SubDeformer")[0];
         EXPECT_EQ(Numbers(Child(knee, "Indexes")), (std::vector<double>{0, 2, 3})) << "vertex 3: 0.5 + 0.25";
         EXPECT_EQ(Numbers(Child(knee, "Weights")), (std::vector<double>{0.5, 0.25, 0.75}));
         EXPECT_EQ(p.Count("Objects/Deformer", "S:Body::Deformer|S:Skin"), 1u);
         const auto skin = p.Objects("Objects/Deformer", "S:Body::Deformer|S:Skin");
         ASSERT_EQ(skin.size(), 1u);
         EXPECT_EQ(Child(skin[0], "Link_DeformAcuracy"), "D:50.0");
       }},
      {"a skin joint no vertex weights: no Indexes, but Transform and TransformLink",
       [](Fixture* f) {
         f->rig.Add_joint(1, "toe", rig_test::Pose(0, 1, 0));
         f->rig.skins[0].joints.push_back(2);
         f->rig.skins[0].joints.push_back(7);  // no such joint: no cluster
       },
       [](const Parsed& p) {
         const auto toe = p.Objects("Objects/Deformer", "S:Cluster toe::SubDeformer");
         ASSERT_EQ(toe.size(), 1u);
         EXPECT_EQ(Child(toe[0], "Indexes"), "<none>");
         EXPECT_NE(Child(toe[0], "/Transform"), "<none>");
         EXPECT_NE(Child(toe[0], "TransformLink"), "<none>");
         EXPECT_EQ(p.Count("Objects/Deformer", "S:Cluster"), 3u);
       }},
      {"a shaped mesh following a joint: rigid cluster, model on the root",
       [](Fixture* f) {
         f->rig.Add_group({0.25f});
         f->rig.bindings.push_back(Binding{-1, 1, 0, {"smile"}});
         ObjectsIOSceneMesh face = rig_test::Quad();
         face.morph_positions = {std::vector<float>(12, 0.0f)};
         f->sc.s.meshes.push_back(face);
         f->sc.s.nodes.push_back(rig_test::Node("Face", 1, 1));
         f->Add_clip("w").tracks.push_back(Track{0, 3, 1, 1, {0, 1}, {0.5f, 1}});
       },
       [](const Parsed& p) {
         const auto c = p.Objects("Objects/Deformer", "S:Cluster knee::SubDeformer");
         ASSERT_EQ(c.size(), 2u);
         EXPECT_EQ(Numbers(Child(c[1], "Weights")), (std::vector<double>{1, 1, 1, 1}));
         EXPECT_EQ(p.Count("Connections/C", "S:OO|L:2000000001|L:0"), 1u);
         const auto shape = p.Objects("Objects/Geometry", "S:smile::Geometry|S:Shape");
         ASSERT_EQ(shape.size(), 1u);
         EXPECT_EQ(Numbers(Child(shape[0], "Indexes")), (std::vector<double>{0})) << "all-zero deltas";
         EXPECT_EQ(Numbers(Child(shape[0], "Vertices")), (std::vector<double>{0, 0, 0}));
         const auto node = p.Objects("Objects/AnimationCurveNode", "S:DeformPercent::AnimCurveNode");
         ASSERT_EQ(node.size(), 1u);
         EXPECT_EQ(Numbers(Child(node[0], "/P", "S:d|DeformPercent|")), (std::vector<double>{25.0}));
       }},
      {"an unnamed clip and one named Take: Take_0 and Take",
       [](Fixture* f) {
         f->Add_clip("").tracks.push_back(Track{0, 0, 1, 3, {0, 1}, {0, 0, 0, 1, 0, 0}});
         f->Add_clip("Take").tracks.push_back(Track{0, 0, 1, 3, {0, 1}, {0, 0, 0, 1, 0, 0}});
         f->Add_clip("missing").tracks.push_back(Track{9, 0, 1, 3, {0, 1}, {0, 0, 0, 1, 0, 0}});
       },
       [](const Parsed& p) {
         ASSERT_EQ(p.Count("Objects/AnimationStack"), 2u) << "a take without curve nodes is dropped";
         EXPECT_EQ(p.Count("Takes/Take", "S:Take_0"), 1u);
         EXPECT_EQ(p.Count("Takes/Take", "S:Take"), 2u);
         EXPECT_EQ(p.Count("Takes/Current", "S:Take_0"), 1u);
       }},
      {"keys on 1/30 s: TimeMode 6",
       [](Fixture* f) { f->Add_clip("a").tracks.push_back(Track{0, 0, 1, 3, {0, 1 / 30.0f, 0.1f}, std::vector<float>(9, 0)}); },
       [](const Parsed& p) { EXPECT_NE(Global(p, "TimeMode").find("I:6"), std::string::npos) << Global(p, "TimeMode"); }},
      {"keys on 1/24 s: TimeMode 11",
       [](Fixture* f) { f->Add_clip("a").tracks.push_back(Track{0, 0, 1, 3, {0, 1 / 24.0f, 0.125f}, std::vector<float>(9, 0)}); },
       [](const Parsed& p) { EXPECT_NE(Global(p, "TimeMode").find("I:11"), std::string::npos) << Global(p, "TimeMode"); }},
      {"keys on 0.013 s: no rate fits, TimeMode 6",
       [](Fixture* f) { f->Add_clip("a").tracks.push_back(Track{0, 0, 1, 3, {0, 0.013f, 0.026f}, std::vector<float>(9, 0)}); },
       [](const Parsed& p) { EXPECT_NE(Global(p, "TimeMode").find("I:6"), std::string::npos) << Global(p, "TimeMode"); }},
      {"a cubic track over 0..1 s: 61 samples",
       [](Fixture* f) { f->Add_clip("a").tracks.push_back(Track{0, 0, 2, 3, {0, 1}, std::vector<float>(18, 0)}); },
       [](const Parsed& p) {
         const auto c = p.Objects("Objects/AnimationCurve", "");
         ASSERT_FALSE(c.empty());
         EXPECT_EQ(Array_count(Child(c[0], "KeyTime")), 61u);
       }},
      {"a linear turn of 92 degrees: 19 steps",
       [](Fixture* f) { f->Add_clip("a").tracks.push_back(Track{1, 1, 1, 4, {0, 1}, Turns_z({0, 92})}); },
       [](const Parsed& p) {
         const auto c = p.Objects("Objects/AnimationCurve", "");
         ASSERT_FALSE(c.empty());
         EXPECT_EQ(Array_count(Child(c[0], "KeyTime")), 20u);
       }},
      {"a turn through 180 degrees: Euler keys stay continuous",
       [](Fixture* f) { f->Add_clip("a").tracks.push_back(Track{1, 1, 1, 4, {0, 1, 2, 3}, Turns_z({0, 90, 180, 270})}); },
       [](const Parsed& p) {
         const auto c = p.Objects("Objects/AnimationCurve", "");
         ASSERT_GE(c.size(), 3u);
         const std::vector<double> z = Numbers(Child(c[2], "KeyValueFloat"));
         ASSERT_EQ(z.size(), 55u);
         for (size_t k = 1; k < z.size(); ++k) EXPECT_LT(std::fabs(z[k] - z[k - 1]), 5.5) << k;
         EXPECT_NEAR(z.back(), 270.0, 1e-3);
       }},
      {"clip end 2 s, keys to 3 s: the take stops at 3 s; static channels keyed at start and stop",
       [](Fixture* f) { f->Add_clip("a", 2).tracks.push_back(Track{0, 0, 1, 3, {0, 3}, std::vector<float>(6, 0)}); },
       [](const Parsed& p) {
         const auto t = p.Objects("Takes/Take", "");
         ASSERT_EQ(t.size(), 1u);
         EXPECT_EQ(Numbers(Child(t[0], "LocalTime")), (std::vector<double>{0, 3.0 * kTicks}));
         const auto c = p.Objects("Objects/AnimationCurve", "");
         ASSERT_GT(c.size(), 3u);
         EXPECT_EQ(Numbers(Child(c.back(), "KeyTime")), (std::vector<double>{0, 3.0 * kTicks}));
         EXPECT_NE(Global(p, "TimeSpanStop").find(std::to_string(3 * kTicks)), std::string::npos);
       }},
      {"two nodes on one skinned mesh: one Skin, one mesh pose node; a singular bind links to the node",
       [](Fixture* f) {
         f->rig.skins[0].inverse_binds.assign(2, Xform3x4{});  // all zero: singular
         f->sc.s.nodes[0].transform[13] = 3;
         f->sc.s.nodes.push_back(rig_test::Node("Body2", 0, 0, 7));
       },
       [](const Parsed& p) {
         EXPECT_EQ(p.Count("Objects/Deformer", "S:Skin"), 1u);
         const auto pose = p.Objects("Objects/Pose", "S:BindPose");
         ASSERT_EQ(pose.size(), 1u);
         size_t mesh_nodes = 0;
         for (const std::string& l : pose[0]) mesh_nodes += l.find("Node\tL:200000000") != std::string::npos ? 1 : 0;
         EXPECT_EQ(mesh_nodes, 1u);
         EXPECT_EQ(Child(pose[0], "NbPoseNodes"), "I:4") << "mesh, armature, two joints";
         const auto c = p.Objects("Objects/Deformer", "S:Cluster hip::SubDeformer")[0];
         const std::vector<double> link = Numbers(Child(c, "TransformLink"));
         ASSERT_EQ(link.size(), 16u);
         EXPECT_EQ(link[13], 3.0) << "TransformLink = M";
         EXPECT_EQ(link[0], 1.0);
       }},
      {"the time mode reads the first 20,000 key times only",
       [](Fixture* f) {
         Track t{0, 0, 1, 3, {}, {}};
         for (int k = 0; k < 20000; ++k) t.times.push_back(static_cast<float>(k) / 24.0f);
         t.times.push_back(t.times.back() + 0.013f);
         t.values.assign(3 * t.times.size(), 0.0f);
         f->Add_clip("long").tracks.push_back(t);
       },
       [](const Parsed& p) { EXPECT_NE(Global(p, "TimeMode").find("I:11"), std::string::npos) << Global(p, "TimeMode"); }},
      {"bad key times: NaN, infinite and past 64-bit ticks are left out",
       [](Fixture* f) {
         const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
         f->Add_clip("a").tracks.push_back(Track{0, 0, 1, 3, {0, nan, 1, inf, 1e30f}, std::vector<float>(15, 0)});
       },
       [](const Parsed& p) {
         const auto c = p.Objects("Objects/AnimationCurve", "");
         ASSERT_FALSE(c.empty());
         EXPECT_EQ(Numbers(Child(c[0], "KeyTime")), (std::vector<double>{0, 1.0 * kTicks}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.build(&f);
    if (f.sc.s.motion == nullptr && std::string(c.name).rfind("no motion", 0) != 0) f.sc.s.motion = f.rig.Build();
    const std::string path = Scratch("case.fbx").string();
    ASSERT_EQ(ObjectsIO_write_scene(&f.sc.s, path.c_str(), kFbx, nullptr), 1) << ObjectsIO_last_error();
    const Parsed p = Parse(path);
    EXPECT_TRUE(p.errors.empty()) << ::testing::PrintToString(p.errors);
    c.check(p);
  }
}

TEST(fbx_rig, MatrixHelpers) {
  const float I[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float s100[16], shear[16], uneven[16], near[16], off[16];
  std::memcpy(s100, I, sizeof(I));
  s100[0] = s100[5] = s100[10] = 100, s100[12] = 7;
  std::memcpy(shear, s100, sizeof(I));
  shear[4] = 5;  // column 1 leans on x
  std::memcpy(uneven, s100, sizeof(I));
  uneven[10] = 100.1f;
  std::memcpy(near, I, sizeof(I));
  near[12] = 1000.0f + 0.009f;
  std::memcpy(off, I, sizeof(I));
  off[12] = 1000.0f + 0.02f;
  float big[16];
  std::memcpy(big, I, sizeof(I));
  big[12] = 1000.0f;
  EXPECT_FLOAT_EQ(Mat4_uniform_scale(s100), 100.0f);
  EXPECT_EQ(Mat4_uniform_scale(shear), 0.0f);
  EXPECT_EQ(Mat4_uniform_scale(uneven), 0.0f);
  EXPECT_TRUE(Mat4_nearly_equal(big, near)) << "within 1e-5 of 1000";
  EXPECT_FALSE(Mat4_nearly_equal(big, off));
  float lin[16], aff[16];
  Mat4_scale_linear(s100, 0.01f, lin);
  Mat4_scale_affine(s100, 0.5f, aff);
  EXPECT_FLOAT_EQ(lin[0], 1.0f);
  EXPECT_EQ(lin[12], 7.0f) << "translation kept";
  EXPECT_FLOAT_EQ(aff[0], 50.0f);
  EXPECT_FLOAT_EQ(aff[12], 3.5f);
  EXPECT_EQ(aff[15], 1.0f) << "bottom row kept";
}

TEST(fbx_rig, TooManySamplesFailWithoutAFile) {
  Fixture f;
  f.Add_clip("long").tracks.push_back(Track{0, 0, 2, 3, {0, 300000}, std::vector<float>(18, 0)});
  f.sc.s.motion = f.rig.Build();
  const std::string path = Scratch("long.fbx").string();
  EXPECT_EQ(ObjectsIO_write_scene(&f.sc.s, path.c_str(), kFbx, nullptr), 0);
  EXPECT_STREQ(ObjectsIO_last_error(), "ObjectsIO_write_fbx: too many animation samples");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(fbx_rig, SampleTimes) {
  struct T {
    const char* what;
    uint8_t kind, interpolation;
    std::vector<float> times, values;
    size_t count;
  };
  const std::vector<float> turn = Turns_z({0, 92});
  const T cases[] = {
      {"cubic 0..1 s", 0, 2, {0, 1}, std::vector<float>(18, 0), 61},
      {"cubic 0..0.5..1 s", 0, 2, {0, 0.5f, 1}, std::vector<float>(27, 0), 61},
      {"linear translation keeps its keys", 0, 1, {0, 0.3f, 1}, std::vector<float>(9, 0), 3},
      {"linear 92-degree turn", 1, 1, {0, 1}, turn, 20},
      {"step turn keeps its keys", 1, 0, {0, 1}, turn, 2},
  };
  for (const T& c : cases) {
    AnimTrack t{};
    t.kind = c.kind, t.interpolation = c.interpolation;
    t.components = c.kind == 1 ? 4 : 3;
    t.key_count = static_cast<uint32_t>(c.times.size());
    t.times = const_cast<float*>(c.times.data());
    t.values = const_cast<float*>(c.values.data());
    std::vector<float> out;
    ASSERT_TRUE(AnimTrack_sample_times(&t, kFbxMostTrackSamples, &out)) << c.what;
    EXPECT_EQ(out.size(), c.count) << c.what;
    EXPECT_EQ(out.back(), c.times.back()) << c.what;
  }
}

TEST(fbx_rig, SameBytesAtAnyWorkerCount) {
  Fixture f;
  f.Add_clip("a", 1).tracks.push_back(Track{1, 1, 1, 4, {0, 1}, Turns_z({0, 90})});
  f.sc.s.motion = f.rig.Build();
  const std::string pool = Scratch("pool.fbx").string(), serial = Scratch("serial.fbx").string();
  ASSERT_EQ(ObjectsIO_write_scene(&f.sc.s, pool.c_str(), kFbx, nullptr), 1);
  {
    export_test::Serial one;
    ASSERT_EQ(ObjectsIO_write_scene(&f.sc.s, serial.c_str(), kFbx, nullptr), 1);
  }
  EXPECT_EQ(export_test::Read_file(pool), export_test::Read_file(serial));
}

#if defined(BRIM_TEST_PYTHON_ORACLES)
TEST(fbx_rig, EulerDegreesAgreeWithScipy) {
  std::mt19937 rng(11);
  std::normal_distribution<float> g(0, 1);
  std::vector<float> qs;
  std::string list = "[";
  while (qs.size() < 4 * 200) {
    float q[4] = {g(rng), g(rng), g(rng), g(rng)};
    const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (float& v : q) v /= n;
    // Away from gimbal lock: the y angle below 80 degrees.
    const float sy = 2 * (q[3] * q[1] - q[2] * q[0]);
    if (std::fabs(sy) > 0.98f) continue;
    for (float v : q) {
      qs.push_back(v);
      list += std::to_string(v) + ",";
    }
  }
  list += "]";
  const std::string out = export_test::Run(
      std::string(BRIM_PYTHON) +
      " -c \"from scipy.spatial.transform import Rotation as R; import numpy as np; "
      "e=R.from_quat(np.array(" + list + ").reshape(-1,4)).as_euler('xyz',degrees=True); "
      "print(' '.join(repr(float(v)) for v in e.flatten()))\"");
  std::istringstream in(out);
  std::vector<double> want;
  for (double v; in >> v;) want.push_back(v);
  ASSERT_EQ(want.size(), 3 * qs.size() / 4) << "scipy did not answer: " << out;
  for (size_t i = 0; i < qs.size() / 4; ++i) {
    float e[3];
    Quat_to_euler_degrees(&qs[4 * i], nullptr, e);
    for (int a = 0; a < 3; ++a) {
      double d = std::fmod(std::fabs(e[a] - want[3 * i + a]), 360.0);
      d = std::min(d, 360.0 - d);
      EXPECT_LT(d, 0.05) << i << " axis " << a;
    }
  }
}
#endif

}  // namespace

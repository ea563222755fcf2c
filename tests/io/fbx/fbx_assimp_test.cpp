// assimp 5.2 as the outside reader: polygon and corner counts (through a
// helper over libassimp that leaves line faces out) on the fixtures and on
// the assimp test models from FBX 7000 on, binary and ASCII; and one scene
// written by assimp as binary and as ASCII FBX reads back as one mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <sstream>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "io/import/import_test_support.h"

namespace {

#if defined(BRIM_ASSIMP_COUNTS) && defined(BRIM_ASSIMP_PROGRAM)

bool Run_command(const std::string& command, std::string* out) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return false;
  char buf[4096];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out->append(buf, n);
  return pclose(p) == 0;
}

// False (and nothing compared) when assimp itself cannot read the file.
bool Expect_assimp_counts(const std::string& path) {
  std::string text;
  if (!Run_command(std::string(BRIM_ASSIMP_COUNTS) + " '" + path + "'", &text)) {
    std::printf("assimp cannot read %s: %s", path.c_str(), text.c_str());
    return false;
  }
  unsigned long long faces = 0, corners = 0;
  EXPECT_EQ(std::sscanf(text.c_str(), "%llu %llu", &faces, &corners), 2) << text;
  import_test::Read r(path);
  EXPECT_EQ(r.ok, 1) << path << ": " << r.error;
  EXPECT_EQ(r.faces(), faces) << path;
  EXPECT_EQ(r.corners(), corners) << path;
  return true;
}

TEST(fbx_assimp, FixturesHaveAssimpsPolygons) {
  // "basic" holds a hidden node, which assimp reads and the reader leaves out.
  for (const char* scene : {"transforms", "mixed", "axes_zup_m"}) {
    for (const char* enc : {"_7400.fbx", "_7500.fbx", "_ascii.fbx"}) {
      EXPECT_TRUE(Expect_assimp_counts(std::string(BRIM_FBX_FIXTURES) + "/" + scene + enc));
    }
  }
  for (const auto& e : std::filesystem::directory_iterator(BRIM_FBX_BLENDER)) {
    if (e.path().extension() == ".fbx") {
      EXPECT_TRUE(Expect_assimp_counts(e.path().string()));
    }
  }
}

// Our points of the transform fixture against assimp's node transforms, for
// the nodes where both follow the same chain: assimp composes every inherit
// type as a plain product and turns the geometric rotation in the node's
// rotation order, where the documented chain takes it in XYZ order, so
// nodes of the other inherit types, and those whose order differs from XYZ
// for that rotation (YZX, ZXY, ZYX), are left to the numpy model.
TEST(fbx_assimp, TransformFixtureAgreesWithAssimpsNodeTransforms) {
  for (const char* enc : {"_7400.fbx", "_ascii.fbx"}) {
    const std::string path = std::string(BRIM_FBX_FIXTURES) + "/transforms" + enc;
    std::string text;
    ASSERT_TRUE(Run_command(std::string(BRIM_ASSIMP_COUNTS) + " --points '" + path + "'", &text)) << text;
    std::map<std::string, std::vector<std::array<double, 3>>> theirs;
    std::istringstream in(text);
    std::string name;
    std::array<double, 3> p;
    while (in >> name >> p[0] >> p[1] >> p[2]) theirs[name].push_back(p);
    import_test::Read r(path);
    ASSERT_EQ(r.ok, 1) << r.error;
    // Node k of the fixture owns our points 4k .. 4k + 3 (node order).
    const std::vector<std::pair<const char*, int>> nodes = {{"Parent", 0}, {"N1_0", 7}, {"N1_1", 8}, {"N1_3", 10}};
    for (const auto& [node, k] : nodes) {
      const auto it = theirs.find(node);
      ASSERT_NE(it, theirs.end()) << node;
      for (int v = 0; v < 4; ++v) {
        const double q[3] = {r.g.positions.x.data[4 * k + v], r.g.positions.y.data[4 * k + v],
                             r.g.positions.z.data[4 * k + v]};
        double best = 1e300;
        for (const auto& a : it->second) {
          best = std::min(best, std::hypot(a[0] - q[0], a[1] - q[1], a[2] - q[2]));
        }
        EXPECT_LT(best, 1e-4) << enc << " " << node << " vertex " << v;
      }
    }
  }
}

TEST(fbx_assimp, TestModelsHaveAssimpsPolygons) {
  const std::filesystem::path dir = std::filesystem::path(BRIM_ASSIMP_MODELS) / "FBX";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "assimp-testmodels not installed";
  size_t checked = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string ext = e.path().extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".fbx") continue;
    // A file assimp refuses is still read here; only its counts go unchecked.
    if (Expect_assimp_counts(e.path().string())) {
      ++checked;
      continue;
    }
    // A file assimp refuses may be refused here too, but with a reason.
    import_test::Read r(e.path().string());
    if (!r.ok) {
      EXPECT_NE(r.error.find("ObjectsIO_read_fbx_ex: "), std::string::npos) << e.path();
    }
  }
  EXPECT_GE(checked, 15u);
}

TEST(fbx_assimp, CommentsInsideAsciiListsAsAssimpReadsThem) {
  const std::string vertices =
      "-0.5,-0.5,0.5, ; corner 0 {1,2}\n0.5,-0.5,0.5, ; corner 1\n-0.5,0.5,0.5,;2\n0.5,0.5,0.5, ; 3 }\n"
      "-0.5,0.5,-0.5,0.5,0.5,-0.5, ; 4 and 5\n-0.5,-0.5,-0.5,0.5,-0.5,-0.5 ; last";
  const std::string text =
      "; FBX 7.5.0 project file\nFBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7500\n}\n"
      "Objects:  {\n\tGeometry: 1000, \"Geometry::cube\", \"Mesh\" {\n\t\tVertices: *24 {\n\t\t\ta: " +
      vertices +
      "\n\t\t}\n\t\tPolygonVertexIndex: *24 {\n\t\t\ta: 0,1,3,-3,2,3,5,-5, ; two faces\n"
      "4,5,7,-7,6,7,1,-1,1,7,5,-4,6,0,2,-5\n\t\t}\n\t}\n\tModel: 2000, \"Model::cube\", \"Mesh\" {\n\t}\n}\n"
      "Connections:  {\n\tC: \"OO\",2000,0\n\tC: \"OO\",1000,2000\n}\n";
  const std::string path = import_test::Write("commented.fbx", text);
  EXPECT_TRUE(Expect_assimp_counts(path));
}

TEST(fbx_assimp, AssimpsBinaryAndAsciiExportsGiveOneMesh) {
  const std::string source = std::string(BRIM_IMPORT_FIXTURES) + "/blender_scene.obj";
  const std::string bin = import_test::Scratch("exported.fbx").string();
  const std::string text = import_test::Scratch("exported_ascii.fbx").string();
  std::string log;
  ASSERT_TRUE(Run_command(std::string(BRIM_ASSIMP_PROGRAM) + " export '" + source + "' '" + bin + "' -ffbx 2>&1", &log)) << log;
  ASSERT_TRUE(Run_command(std::string(BRIM_ASSIMP_PROGRAM) + " export '" + source + "' '" + text + "' -ffbxa 2>&1", &log))
      << log;
  import_test::Read a(bin), b(text);
  ASSERT_EQ(a.ok, 1) << a.error;
  ASSERT_EQ(b.ok, 1) << b.error;
  ASSERT_GT(a.faces(), 0u);
  auto floats = [](const brim::VectorArray& v) {
    std::vector<float> out;
    for (uint64_t i = 0; i < v.x.count; ++i) out.insert(out.end(), {v.x.data[i], v.y.data[i], v.z.data[i]});
    return out;
  };
  auto ints = [](const brim::IntArray& v) { return std::vector<int32_t>(v.data, v.data + v.count); };
  // The ASCII file holds decimal text: equal to what it printed.
  auto near = [](const std::vector<float>& x, const std::vector<float>& y, const char* what) {
    ASSERT_EQ(x.size(), y.size()) << what;
    for (size_t i = 0; i < x.size(); ++i) {
      ASSERT_NEAR(x[i], y[i], 1e-6 * std::max(1.0f, std::fabs(x[i]))) << what << " " << i;
    }
  };
  near(floats(a.g.positions), floats(b.g.positions), "positions");
  EXPECT_EQ(ints(a.g.face_offsets), ints(b.g.face_offsets));
  EXPECT_EQ(ints(a.g.corner_points), ints(b.g.corner_points));
  EXPECT_EQ(a.g.has_normals, b.g.has_normals);
  EXPECT_EQ(a.g.has_uvs, b.g.has_uvs);
  if (a.g.has_normals && b.g.has_normals) near(floats(a.g.normals), floats(b.g.normals), "normals");
  if (a.g.has_uvs && b.g.has_uvs) near(floats(a.g.uvs), floats(b.g.uvs), "uvs");
  // assimp does not read these exports of its own back: its counts of the
  // source stand in.
  std::string counts;
  ASSERT_TRUE(Run_command(std::string(BRIM_ASSIMP_COUNTS) + " '" + source + "'", &counts)) << counts;
  unsigned long long faces = 0, corners = 0;
  ASSERT_EQ(std::sscanf(counts.c_str(), "%llu %llu", &faces, &corners), 2) << counts;
  EXPECT_EQ(a.faces(), faces);
  EXPECT_EQ(a.corners(), corners);
}

#else

TEST(fbx_assimp, NeedsAssimp) { GTEST_SKIP() << "assimp and its helper are not built here"; }

#endif

}  // namespace

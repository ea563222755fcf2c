// The scene STL writer: the moved copy of a shared quad read by Python's
// struct, fan triangles against a brute-force fan, the 70,000-face mesh cut
// into three jobs giving the bytes of one, refusals, and outside readers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>

#include "io/export/entry/entry.h"
#include "io/export/stl/stl.h"
#include "io/export/stl_scene/stl_scene.h"
#include "writers_test_support.h"

using namespace brim;
using export_test::Scratch;
using writers_test::Mesh_of;
using writers_test::Node_of;
using writers_test::Scene;

namespace {

std::vector<std::array<float, 12>> Records(const std::string& bytes) {
  std::vector<std::array<float, 12>> out;
  uint32_t n = 0;
  std::memcpy(&n, bytes.data() + 80, 4);
  for (uint32_t t = 0; t < n; ++t) {
    std::array<float, 12> r;
    std::memcpy(r.data(), bytes.data() + 84 + 50ull * t, 48);
    out.push_back(r);
  }
  return out;
}

ObjectsIOSceneMesh Quad() { return Mesh_of({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {{0, 1, 2, 3}}); }

// A grid strip of `faces` faces whose corner counts cycle through 3, 4, 5
// and 2 (the last gives no triangle), each face on points of its own.
ObjectsIOSceneMesh Mixed(uint32_t faces) {
  ObjectsIOSceneMesh m;
  ObjectsIO_scene_mesh_init(&m);
  m.face_offsets.push_back(0);
  for (uint32_t f = 0; f < faces; ++f) {
    const uint32_t k = 2 + (f + 1) % 4;
    for (uint32_t c = 0; c < k; ++c) {
      const float a = 6.2831853f * static_cast<float>(c) / static_cast<float>(k);
      m.indices.push_back(static_cast<uint32_t>(m.position_x.size()));
      m.position_x.push_back(static_cast<float>(f) + std::cos(a));
      m.position_y.push_back(std::sin(a));
      m.position_z.push_back(0.001f * static_cast<float>(f % 97));
    }
    m.face_offsets.push_back(static_cast<uint32_t>(m.indices.size()));
  }
  return m;
}

}  // namespace

TEST(stl_scene, SharedQuadMovedCopy) {
  Scene sc;
  sc.s.meshes.push_back(Quad());
  sc.s.nodes.push_back(Node_of(0, 5, 5, 5, /*baked=*/true));  // the stored positions
  sc.s.nodes.push_back(Node_of(0, 2, 0, 0));
  const std::string path = Scratch("two.stl").string();
  ASSERT_EQ(ObjectsIO_write_stl_scene(&sc.s, path.c_str()), 1);
  const std::string bytes = export_test::Read_file(path);
  ASSERT_EQ(bytes.size(), 84u + 4 * 50u);
  const auto r = Records(bytes);
  // Fans (0,1,2), (0,2,3); the second pair moved by 2 in x.
  const float want[4][9] = {{0, 0, 0, 1, 0, 0, 1, 1, 0},
                            {0, 0, 0, 1, 1, 0, 0, 1, 0},
                            {2, 0, 0, 3, 0, 0, 3, 1, 0},
                            {2, 0, 0, 3, 1, 0, 2, 1, 0}};
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(r[t][0], 0.0f);
    EXPECT_EQ(r[t][1], 0.0f);
    EXPECT_EQ(r[t][2], 1.0f);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(r[t][3 + i], want[t][i]) << t << " " << i;
  }
#if defined(BRIM_TEST_PYTHON_ORACLES)
  const std::string out =
      export_test::Run(std::string(BRIM_PYTHON) + " " + BRIM_EXPORT_SCRIPTS + "/stl_parse.py " + path);
  std::istringstream lines(out);
  std::string first;
  std::getline(lines, first);
  EXPECT_EQ(first, "284 BrimFoundation ObjectsIO binary STL 1 4");
  for (int t = 0; t < 4; ++t) {
    float v[12];
    int attribute = -1;
    for (float& x : v) lines >> x;
    lines >> attribute;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(v[3 + i], want[t][i]) << t;
    EXPECT_EQ(attribute, 0);
  }
#endif
}

TEST(stl_scene, SeventyThousandFacesInThreeJobsWorkerCount) {
  // 70,000 faces make jobs of 32,768, 32,768 and 4,464; the records must
  // match a plain serial fan of every face, from the pool and serially.
  Scene sc;
  sc.s.meshes.push_back(Mixed(70000));
  sc.s.nodes.push_back(Node_of(0, 0.5f, -1, 0));
  const ObjectsIOSceneMesh& m = sc.s.meshes[0];
  std::vector<float> want;
  for (size_t f = 0; f + 1 < m.face_offsets.size(); ++f) {
    const uint32_t s = m.face_offsets[f], e = m.face_offsets[f + 1];
    for (uint32_t k = s + 1; k + 1 < e; ++k) {
      for (uint32_t c : {s, k, k + 1}) {
        const uint32_t p = m.indices[c];
        want.push_back(m.position_x[p] + 0.5f);
        want.push_back(m.position_y[p] - 1.0f);
        want.push_back(m.position_z[p]);
      }
    }
  }
  const std::string pool = Scratch("pool.stl").string(), serial = Scratch("serial.stl").string();
  ASSERT_EQ(ObjectsIO_write_stl_scene(&sc.s, pool.c_str()), 1);
  {
    export_test::Serial one;
    ASSERT_EQ(ObjectsIO_write_stl_scene(&sc.s, serial.c_str()), 1);
  }
  const std::string bytes = export_test::Read_file(pool);
  EXPECT_EQ(bytes, export_test::Read_file(serial));
  const auto r = Records(bytes);
  ASSERT_EQ(r.size() * 9, want.size());
  size_t bad = 0;
  for (size_t t = 0; t < r.size(); ++t) {
    for (int i = 0; i < 9; ++i) bad += r[t][3 + i] != want[9 * t + i];
  }
  EXPECT_EQ(bad, 0u);
}

TEST(stl_scene, Refusals) {
  const char* nothing = "ObjectsIO_write_stl: STL cannot store curves or lights";
  const std::string path = Scratch("none.stl").string();
  {
    Scene sc;  // no node at all
    sc.s.lights.resize(1);
    EXPECT_EQ(ObjectsIO_write_stl_scene(&sc.s, path.c_str()), 0);
    EXPECT_STREQ(ObjectsIO_last_error(), nothing);
  }
  {
    Scene sc;  // faces of two corners and a mesh without faces
    sc.s.meshes.push_back(Mesh_of({0, 0, 0, 1, 0, 0}, {{0, 1}, {1, 0}}));
    sc.s.meshes.push_back(Mesh_of({0, 0, 0}, {}));
    sc.s.nodes.push_back(Node_of(0));
    sc.s.nodes.push_back(Node_of(1));
    ObjectsIO_set_error(nullptr);
    EXPECT_EQ(ObjectsIO_write_stl_scene(&sc.s, path.c_str()), 0);
    EXPECT_STREQ(ObjectsIO_last_error(), nothing);
    // The dispatch reaches the same writer.
    EXPECT_EQ(ObjectsIO_write_scene(&sc.s, path.c_str(), kModelFormatStl, nullptr), 0);
    EXPECT_STREQ(ObjectsIO_last_error(), nothing);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

#if defined(BRIM_ASSIMP_PROGRAM)
TEST(stl_scene, AssimpCountsOurTriangles) {
  Scene sc;
  sc.s.meshes.push_back(Mixed(1000));
  sc.s.meshes.push_back(Quad());
  sc.s.nodes.push_back(Node_of(0));
  sc.s.nodes.push_back(Node_of(1, 0, 3, 0));
  sc.s.nodes.push_back(Node_of(1, 0, 6, 0));
  const std::string path = Scratch("mixed.stl").string();
  ASSERT_EQ(ObjectsIO_write_scene(&sc.s, path.c_str(), kModelFormatStl, nullptr), 1);
  // 250 faces each of 3, 4 and 5 corners: 250 x (1 + 2 + 3), plus 2 x 2.
  const std::string out = export_test::Run(std::string(BRIM_ASSIMP_PROGRAM) + " info " + path + " -r 2>/dev/null");
  const size_t at = out.find("Faces:");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(std::stoul(out.substr(at + 6)), 1504u);
}
#endif

#if defined(BRIM_ASSIMP_PROGRAM) || defined(BRIM_BLENDER_PROGRAM)
// One scene of two placed copies of a mixed mesh (faces of 3, 4 and 5
// corners and some of 2) written by the four scene writers; outside
// importers count what we wrote.
TEST(peers, ImportersCountOurScene) {
  Scene sc;
  sc.s.meshes.push_back(Mixed(400));
  sc.s.nodes.push_back(Node_of(0));
  sc.s.nodes.back().name = "one";
  sc.s.nodes.push_back(Node_of(0, 0, 5, 0));
  sc.s.nodes.back().name = "two";
  const uint64_t vertices = 2 * sc.s.meshes[0].position_x.size();  // 2 x 1400
  // Per copy: 100 faces each of 3, 4 and 5 corners (and 100 of 2).
  const uint64_t polygons = 2 * 300, triangles = 2 * 100 * (1 + 2 + 3);
  struct Case {
    const char* name;
    uint32_t format;
    uint64_t faces;  // as the file stores them
  };
  // The GLB stores the mesh once for both nodes, and `assimp info` counts
  // stored meshes: one copy.
  const Case cases[] = {{"s.glb", kModelFormatGlb, triangles / 2},
                        {"s.obj", kModelFormatObj, polygons},
                        {"s.ply", kModelFormatPly, polygons + 200},
                        {"s.stl", kModelFormatStl, triangles}};
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    paths.push_back(Scratch(c.name).string());
    ASSERT_EQ(ObjectsIO_write_scene(&sc.s, paths.back().c_str(), c.format, nullptr), 1) << c.name;
  }
#if defined(BRIM_ASSIMP_PROGRAM)
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string out =
        export_test::Run(std::string(BRIM_ASSIMP_PROGRAM) + " info " + paths[i] + " -r 2>/dev/null");
    const size_t faces = out.find("Faces:"), verts = out.find("Vertices:");
    ASSERT_NE(faces, std::string::npos) << out;
    // Every stored face is counted, the PLY's two-corner ones too.
    EXPECT_EQ(std::stoul(out.substr(faces + 6)), cases[i].faces) << cases[i].name;
    if (cases[i].format == kModelFormatGlb || cases[i].format == kModelFormatPly) {
      ASSERT_NE(verts, std::string::npos) << out;
      const uint64_t stored = cases[i].format == kModelFormatGlb ? vertices / 2 : vertices;
      EXPECT_EQ(std::stoul(out.substr(verts + 9)), stored) << cases[i].name;
    }
  }
#endif
#if defined(BRIM_BLENDER_PROGRAM)
  std::string command = std::string(BRIM_BLENDER_PROGRAM) + " -b --factory-startup --python " +
                        BRIM_WRITERS_SCRIPTS + "/blender_scene_counts.py --";
  for (const std::string& p : paths) command += " " + p;
  const std::string out = export_test::Run(command + " 2>/dev/null");
  for (size_t i = 0; i < paths.size(); ++i) {
    const size_t at = out.find(paths[i] + " vertices ");
    ASSERT_NE(at, std::string::npos) << out;
    std::istringstream line(out.substr(at + paths[i].size()));
    std::string word;
    uint64_t v = 0, p = 0;
    line >> word >> v >> word >> p;
    std::cout << cases[i].name << " blender vertices " << v << " polygons " << p << "\n";
    const bool triangulated = cases[i].format == kModelFormatGlb || cases[i].format == kModelFormatStl;
    EXPECT_EQ(p, triangulated ? triangles : polygons) << cases[i].name;
    // Blender keeps only the vertices some polygon uses, except from PLY,
    // whose two-corner faces become edges: 200 per copy are loose.
    EXPECT_EQ(v, cases[i].format == kModelFormatPly ? vertices : vertices - 400) << cases[i].name;
  }
#endif
}
#endif

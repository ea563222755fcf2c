// The scene PLY writer: the triangle's header and 36 + 16 body bytes read
// by Python's struct, vertex bases of later nodes, a shared mesh twice, the
// fills of missing channels, colour bytes, node transforms with the normal
// matrix, refusals, outside readers, and the same bytes serially.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "io/export/entry/entry.h"
#include "io/export/ply/ply.h"
#include "writers_test_support.h"

using namespace brim;
using export_test::Scratch;
using writers_test::Mesh_of;
using writers_test::Node_of;
using writers_test::Scene;

namespace {

ObjectsIOSceneMesh Triangle() { return Mesh_of({0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}}); }

std::string Header_end(const std::string& bytes) {
  const size_t at = bytes.find("end_header\n");
  return at == std::string::npos ? std::string() : bytes.substr(0, at + 11);
}

#if defined(BRIM_TEST_PYTHON_ORACLES)
std::vector<std::string> Parse(const std::string& path) {
  const std::string out = export_test::Run(std::string(BRIM_PYTHON) + " " + BRIM_WRITERS_SCRIPTS + "/ply_parse.py " + path);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("h ", 0) != 0) lines.push_back(line);
  }
  return lines;
}
#endif

}  // namespace

TEST(ply, TriangleBytes) {
  Scene sc;
  sc.s.meshes.push_back(Triangle());
  sc.s.nodes.push_back(Node_of(0));
  const std::string path = Scratch("tri.ply").string();
  ASSERT_EQ(ObjectsIO_write_scene(&sc.s, path.c_str(), kModelFormatPly, nullptr), 1);
  const std::string bytes = export_test::Read_file(path);
  const std::string header =
      "ply\nformat binary_little_endian 1.0\ncomment Shapeforge polygon mesh\nelement vertex 3\n"
      "property float x\nproperty float y\nproperty float z\nelement face 1\n"
      "property list uint uint vertex_indices\nend_header\n";
  ASSERT_EQ(Header_end(bytes), header);
  ASSERT_EQ(bytes.size(), header.size() + 36 + 16);
  uint32_t face[4];
  std::memcpy(face, bytes.data() + header.size() + 36, 16);
  EXPECT_EQ(face[0], 3u);
  EXPECT_EQ(face[1], 0u);
  EXPECT_EQ(face[2], 1u);
  EXPECT_EQ(face[3], 2u);
#if defined(BRIM_TEST_PYTHON_ORACLES)
  EXPECT_EQ(Parse(path), (std::vector<std::string>{"v 0.0 0.0 0.0", "v 1.0 0.0 0.0", "v 0.0 1.0 0.0", "f 3 0 1 2",
                                                  "rest 0"}));
#endif
}

#if defined(BRIM_TEST_PYTHON_ORACLES)
TEST(ply, NodesBasesFillsAndColours) {
  // Node 0: the triangle (no channels); nodes 1 and 2 share a quad with
  // normals, uvs and colours of 0.5, 1.2, -0.3 and NaN; node 2 is moved
  // by (10, 0, 0) and turned a quarter about z, so its normals turn too.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Scene sc;
  sc.s.meshes.push_back(Triangle());
  ObjectsIOSceneMesh quad = Mesh_of({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {{0, 1, 2, 3}});
  quad.normal_x = {2, 0, 0, 0};
  quad.normal_y = {0, 1, 0, 0};
  quad.normal_z = {0, 0, 1, 1};
  quad.uv_u = {0, 1, 1, 0};
  quad.uv_v = {0, 0, 1, 1};
  quad.color_r = {0.5f, 1.2f, -0.3f, nan};
  quad.color_g = {0, 0, 0, 0};
  quad.color_b = {1, 1, 1, 1};
  sc.s.meshes.push_back(quad);
  sc.s.nodes.push_back(Node_of(0));
  sc.s.nodes.push_back(Node_of(1, 0, 0, 0, /*baked=*/true));
  ObjectsIOSceneNode turned = Node_of(1, 10, 0, 0);
  // Column-major quarter turn about z: x -> y, y -> -x.
  turned.transform[0] = 0, turned.transform[1] = 1, turned.transform[4] = -1, turned.transform[5] = 0;
  sc.s.nodes.push_back(turned);
  const std::string path = Scratch("nodes.ply").string();
  ASSERT_EQ(ObjectsIO_write_scene(&sc.s, path.c_str(), kModelFormatPly, nullptr), 1);
  const std::string bytes = export_test::Read_file(path);
  EXPECT_NE(Header_end(bytes).find("element vertex 11\n"), std::string::npos);
  EXPECT_NE(Header_end(bytes).find("element face 3\n"), std::string::npos);
  const std::vector<std::string> want = {
      // The triangle: normal (0, 1, 0), uv (0, 0), white.
      "v 0.0 0.0 0.0 0.0 1.0 0.0 0.0 0.0 255 255 255",
      "v 1.0 0.0 0.0 0.0 1.0 0.0 0.0 0.0 255 255 255",
      "v 0.0 1.0 0.0 0.0 1.0 0.0 0.0 0.0 255 255 255",
      // The quad as stored (the baked node): normals unchanged.
      "v 0.0 0.0 0.0 2.0 0.0 0.0 0.0 0.0 128 0 255",
      "v 1.0 0.0 0.0 0.0 1.0 0.0 1.0 0.0 255 0 255",
      "v 1.0 1.0 0.0 0.0 0.0 1.0 1.0 1.0 0 0 255",
      "v 0.0 1.0 0.0 0.0 0.0 1.0 0.0 1.0 0 0 255",
      // The turned copy: normals through the normal matrix, made unit.
      "v 10.0 0.0 0.0 0.0 1.0 0.0 0.0 0.0 128 0 255",
      "v 10.0 1.0 0.0 -1.0 0.0 0.0 1.0 0.0 255 0 255",
      "v 9.0 1.0 0.0 0.0 0.0 1.0 1.0 1.0 0 0 255",
      "v 9.0 0.0 0.0 0.0 0.0 1.0 0.0 1.0 0 0 255",
      "f 3 0 1 2",
      "f 4 3 4 5 6",
      "f 4 7 8 9 10",
      "rest 0",
  };
  EXPECT_EQ(Parse(path), want);
}
#endif

TEST(ply, Refusals) {
  const std::string path = Scratch("none.ply").string();
  Scene sc;
  sc.s.curves.x = {0, 1};
  sc.s.curves.y = {0, 0};
  sc.s.curves.z = {0, 0};
  sc.s.curves.offsets = {0, 2};
  sc.s.curves.closed = {0};
  EXPECT_EQ(ObjectsIO_write_scene(&sc.s, path.c_str(), kModelFormatPly, nullptr), 0);
  EXPECT_STREQ(ObjectsIO_last_error(), "ObjectsIO_write_ply: no mesh geometry");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ply, LargeMeshSameBytesSeriallyWorkerCount) {
  // 40,000 vertices and faces make three jobs of each kind per node.
  Scene sc;
  ObjectsIOSceneMesh m;
  ObjectsIO_scene_mesh_init(&m);
  const uint32_t n = 40000;
  m.face_offsets.push_back(0);
  for (uint32_t i = 0; i < n; ++i) {
    m.position_x.push_back(static_cast<float>(i));
    m.position_y.push_back(std::sin(static_cast<float>(i)));
    m.position_z.push_back(0.25f);
    m.normal_x.push_back(0), m.normal_y.push_back(0), m.normal_z.push_back(1);
    m.color_r.push_back(static_cast<float>(i % 256) / 255.0f);
    m.color_g.push_back(0.5f), m.color_b.push_back(0.25f);
    const uint32_t k = 3 + i % 3;
    for (uint32_t c = 0; c < k; ++c) m.indices.push_back((i + c) % n);
    m.face_offsets.push_back(static_cast<uint32_t>(m.indices.size()));
  }
  sc.s.meshes.push_back(std::move(m));
  sc.s.nodes.push_back(Node_of(0));
  sc.s.nodes.push_back(Node_of(0, 1, 2, 3));
  const std::string pool = Scratch("pool.ply").string(), serial = Scratch("serial.ply").string();
  ASSERT_EQ(ObjectsIO_write_ply(&sc.s, pool.c_str(), kModelFormatPly, nullptr), 1);
  {
    export_test::Serial one;
    ASSERT_EQ(ObjectsIO_write_ply(&sc.s, serial.c_str(), kModelFormatPly, nullptr), 1);
  }
  const std::string bytes = export_test::Read_file(pool);
  EXPECT_EQ(bytes, export_test::Read_file(serial));
  const std::string header = Header_end(bytes);
  const uint64_t corners = sc.s.meshes[0].indices.size();
  EXPECT_EQ(bytes.size(), header.size() + 2 * (n * 27ull + 4ull * (n + corners)));
  // The second node's first face: 3 corners from vertex base 40,000.
  const size_t second = header.size() + 2 * n * 27ull + 4ull * (n + corners);
  uint32_t face[4];
  std::memcpy(face, bytes.data() + second, 16);
  EXPECT_EQ(face[0], 3u);
  EXPECT_EQ(face[1], n);
  EXPECT_EQ(face[3], n + 2);
}

#if defined(BRIM_ASSIMP_PROGRAM)
TEST(ply, AssimpCountsOurMesh) {
  // A cube of quads through the write entry: 8 vertices (per-point copy),
  // 6 faces; assimp without post-processing keeps the quads.
  export_test::Mesh cube;
  export_test::Set_cube(cube.get());
  const std::string path = Scratch("cube.ply").string();
  ASSERT_EQ(ObjectsIO_write(cube.get(), path.c_str(), nullptr), 1);
  const std::string out = export_test::Run(std::string(BRIM_ASSIMP_PROGRAM) + " info " + path + " -r 2>/dev/null");
  const size_t faces = out.find("Faces:"), vertices = out.find("Vertices:");
  ASSERT_NE(faces, std::string::npos) << out;
  ASSERT_NE(vertices, std::string::npos) << out;
  EXPECT_EQ(std::stoul(out.substr(faces + 6)), 6u);
  EXPECT_EQ(std::stoul(out.substr(vertices + 9)), 8u);
}
#endif

// The scene PLY writer: the triangle's header and 36 + 16 body bytes read
// by Python's struct, vertex bases of later nodes, a shared mesh twice, the
// fills of missing channels, colour bytes, node transforms with the normal
// matrix, refusals, outside readers, and the same bytes serially; drawn
// meshes across many jobs and batches against the file layout built byte
// by byte, a value that is not finite late in the file, a full device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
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

// The file the PLY layout gives for `nodes` baked nodes over one mesh,
// assembled here field by field: the header lines, then per node every
// vertex record (x y z, nx ny nz, s t as little-endian floats, red green
// blue as round(255 c)), then every face as its count and its indices moved
// by the vertices of the nodes before it.
std::string Layout_bytes(const ObjectsIOSceneMesh& m, uint32_t nodes) {
  const bool normals = !m.normal_x.empty(), uvs = !m.uv_u.empty(), colors = !m.color_r.empty();
  const uint64_t V = m.position_x.size(), F = m.face_offsets.size() - 1;
  std::string out = "ply\nformat binary_little_endian 1.0\ncomment Shapeforge polygon mesh\nelement vertex " +
                    std::to_string(nodes * V) + "\nproperty float x\nproperty float y\nproperty float z\n";
  if (normals) out += "property float nx\nproperty float ny\nproperty float nz\n";
  if (uvs) out += "property float s\nproperty float t\n";
  if (colors) out += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  out += "element face " + std::to_string(nodes * F) + "\nproperty list uint uint vertex_indices\nend_header\n";
  auto put_float = [&](float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((bits >> (8 * k)) & 0xff));
  };
  auto put_uint = [&](uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
  };
  for (uint32_t n = 0; n < nodes; ++n) {
    for (uint64_t i = 0; i < V; ++i) {
      put_float(m.position_x[i]), put_float(m.position_y[i]), put_float(m.position_z[i]);
      if (normals) put_float(m.normal_x[i]), put_float(m.normal_y[i]), put_float(m.normal_z[i]);
      if (uvs) put_float(m.uv_u[i]), put_float(m.uv_v[i]);
      if (colors) {
        for (float c : {m.color_r[i], m.color_g[i], m.color_b[i]}) out.push_back(static_cast<char>(std::lround(255.0 * c)));
      }
    }
  }
  for (uint32_t n = 0; n < nodes; ++n) {
    for (uint64_t f = 0; f < F; ++f) {
      put_uint(m.face_offsets[f + 1] - m.face_offsets[f]);
      for (uint32_t c = m.face_offsets[f]; c < m.face_offsets[f + 1]; ++c) put_uint(m.indices[c] + n * static_cast<uint32_t>(V));
    }
  }
  return out;
}

// A mesh of V drawn points (the channels in `channels`: 1 normals, 2 UVs,
// 4 colours of k / 255) and F drawn faces of 3 to 6 corners.
ObjectsIOSceneMesh Drawn_mesh(std::mt19937& rng, uint32_t V, uint32_t F, uint32_t channels) {
  std::uniform_real_distribution<float> any(-1000.0f, 1000.0f);
  std::uniform_int_distribution<uint32_t> point(0, V - 1), size(3, 6), byte(0, 255);
  ObjectsIOSceneMesh m;
  ObjectsIO_scene_mesh_init(&m);
  for (uint32_t i = 0; i < V; ++i) {
    m.position_x.push_back(any(rng)), m.position_y.push_back(any(rng)), m.position_z.push_back(any(rng));
    if (channels & 1) m.normal_x.push_back(any(rng)), m.normal_y.push_back(any(rng)), m.normal_z.push_back(any(rng));
    if (channels & 2) m.uv_u.push_back(any(rng)), m.uv_v.push_back(any(rng));
    if (channels & 4) {
      m.color_r.push_back(static_cast<float>(byte(rng)) / 255.0f);
      m.color_g.push_back(static_cast<float>(byte(rng)) / 255.0f);
      m.color_b.push_back(static_cast<float>(byte(rng)) / 255.0f);
    }
  }
  m.face_offsets.push_back(0);
  for (uint32_t f = 0; f < F; ++f) {
    for (uint32_t c = size(rng); c > 0; --c) m.indices.push_back(point(rng));
    m.face_offsets.push_back(static_cast<uint32_t>(m.indices.size()));
  }
  return m;
}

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

TEST(ply, DrawnMeshesLayoutBytesWorkerCount) {
  // Point and face counts at the 16,384-item job edge and drawn up to
  // 200,000 (several jobs a batch, several batches a file on one thread),
  // drawn channels, one or two nodes; on the pool and serially.
  std::mt19937 rng(20931);
  std::vector<uint32_t> counts = {1, 3, 16384, 16385};
  std::uniform_int_distribution<uint32_t> draw(1, 200000);
  for (int i = 0; i < 6; ++i) counts.push_back(draw(rng));
  for (const uint32_t V : counts) {
    const uint32_t F = std::uniform_int_distribution<uint32_t>(1, V + 20000)(rng);
    const uint32_t channels = std::uniform_int_distribution<uint32_t>(0, 7)(rng);
    const uint32_t nodes = std::uniform_int_distribution<uint32_t>(1, 2)(rng);
    SCOPED_TRACE("points " + std::to_string(V) + ", faces " + std::to_string(F) + ", channels " +
                 std::to_string(channels) + ", nodes " + std::to_string(nodes));
    Scene sc;
    sc.s.meshes.push_back(Drawn_mesh(rng, V, F, channels));
    for (uint32_t n = 0; n < nodes; ++n) sc.s.nodes.push_back(Node_of(0, 0, 0, 0, /*baked=*/true));
    const std::string want = Layout_bytes(sc.s.meshes[0], nodes);
    const std::string path = Scratch("drawn.ply").string();
    ASSERT_EQ(ObjectsIO_write_ply(&sc.s, path.c_str(), kModelFormatPly, nullptr), 1) << ObjectsIO_last_error();
    EXPECT_TRUE(export_test::Read_file(path) == want);
    {
      export_test::Serial one;
      ASSERT_EQ(ObjectsIO_write_ply(&sc.s, path.c_str(), kModelFormatPly, nullptr), 1) << ObjectsIO_last_error();
    }
    EXPECT_TRUE(export_test::Read_file(path) == want);
  }
}

TEST(ply, NotFiniteLateInTheFileLeavesTheTargetWorkerCount) {
  // 150,000 points with normals and UVs fill several batches; one NaN or
  // infinity at a drawn point and field (the last point too) refuses the
  // save after earlier batches were formatted: the file already there
  // stays as it was and no temporary is left beside it.
  std::mt19937 rng(7340);
  const uint32_t V = 150000;
  Scene sc;
  sc.s.meshes.push_back(Drawn_mesh(rng, V, V, 3));
  sc.s.nodes.push_back(Node_of(0, 0, 0, 0, /*baked=*/true));
  ObjectsIOSceneMesh& m = sc.s.meshes[0];
  const std::filesystem::path target = Scratch("kept.ply");
  const std::string old = "the file before the save";
  const float specials[3] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity()};
  std::vector<std::pair<uint32_t, uint32_t>> spots = {{V - 1, 7}, {0, 0}};
  for (int i = 0; i < 6; ++i)
    spots.push_back({std::uniform_int_distribution<uint32_t>(0, V - 1)(rng), std::uniform_int_distribution<uint32_t>(0, 7)(rng)});
  for (size_t k = 0; k < spots.size(); ++k) {
    const auto [point, field] = spots[k];
    std::vector<float>* planes[8] = {&m.position_x, &m.position_y, &m.position_z, &m.normal_x,
                                     &m.normal_y,   &m.normal_z,   &m.uv_u,       &m.uv_v};
    float& slot = (*planes[field])[point];
    const float kept = slot;
    slot = specials[k % 3];
    for (const bool serial : {false, true}) {
      SCOPED_TRACE("point " + std::to_string(point) + ", field " + std::to_string(field) +
                   (serial ? ", serial" : ", pool"));
      export_test::Write_file(target.string(), old);
      std::unique_ptr<export_test::Serial> one(serial ? new export_test::Serial : nullptr);
      EXPECT_EQ(ObjectsIO_write_ply(&sc.s, target.string().c_str(), kModelFormatPly, nullptr), 0);
      EXPECT_STREQ(ObjectsIO_last_error(), "ObjectsIO_write_ply: coordinate, normal or texture coordinate not finite");
      EXPECT_EQ(export_test::Read_file(target.string()), old);
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(target.parent_path())) names.push_back(e.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{"kept.ply"});
    }
    slot = kept;
  }
  // With every value finite again the same scene saves.
  ASSERT_EQ(ObjectsIO_write_ply(&sc.s, target.string().c_str(), kModelFormatPly, nullptr), 1);
  EXPECT_TRUE(export_test::Read_file(target.string()) == Layout_bytes(m, 1));
}

#if defined(__linux__)
TEST(ply, FullDeviceWriteFails) {
  // A device is written in place; one with no room fails at its first write.
  Scene sc;
  std::mt19937 rng(5);
  sc.s.meshes.push_back(Drawn_mesh(rng, 40000, 40000, 1));
  sc.s.nodes.push_back(Node_of(0, 0, 0, 0, /*baked=*/true));
  EXPECT_EQ(ObjectsIO_write_ply(&sc.s, "/dev/full", kModelFormatPly, nullptr), 0);
  EXPECT_STREQ(ObjectsIO_last_error(), "ObjectsIO_write: write failed: /dev/full");
}
#endif

// The PLY writer's record encoders, read back by Python's struct as a
// reader of the file would.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "io/import/import_test_support.h"
#include "io/ply/ply.h"

namespace {

// A mesh of a triangle and a quad over five points, with uvs whose v array
// is empty and colours of the given points (none when empty).
struct Mesh {
  brim::Geometry g;
  explicit Mesh(const std::vector<brim::Vec3>& colors) {
    brim::Geometry_init(&g);
    EXPECT_TRUE(brim::VectorArray_resize(&g.positions, 5));
    for (int i = 0; i < 5; ++i) {
      g.positions.x.data[i] = static_cast<float>(i);
      g.positions.y.data[i] = static_cast<float>(i % 2);
      g.positions.z.data[i] = 0.5f;
    }
    const int32_t corners[7] = {0, 1, 2, 1, 3, 4, 2};
    EXPECT_TRUE(brim::PodArray_from_buffer(brim::AsPod(&g.corner_points), corners, 7));
    const int32_t offsets[3] = {0, 3, 7};
    EXPECT_TRUE(brim::PodArray_from_buffer(brim::AsPod(&g.face_offsets), offsets, 3));
    EXPECT_TRUE(brim::PodArray_resize(brim::AsPod(&g.uvs.x), 5));
    for (int i = 0; i < 5; ++i) g.uvs.x.data[i] = 0.25f * static_cast<float>(i);
    if (!colors.empty()) {
      EXPECT_TRUE(brim::VectorArray_resize(&g.colors, colors.size()));
      for (size_t i = 0; i < colors.size(); ++i) {
        g.colors.x.data[i] = colors[i].x;
        g.colors.y.data[i] = colors[i].y;
        g.colors.z.data[i] = colors[i].z;
      }
      g.has_colors = 1;
    }
  }
  ~Mesh() { brim::Geometry_free(&g); }
};

#if defined(BRIM_TEST_PYTHON_ORACLES)
// The decoder's lines for the two record buffers.
std::vector<std::string> Decode(const std::vector<uint8_t>& verts, const char* layout, const std::vector<uint8_t>& faces) {
  const std::string v = import_test::Write("v.bin", std::string(verts.begin(), verts.end()));
  const std::string f = import_test::Write("f.bin", std::string(faces.begin(), faces.end()));
  int status = 0;
  const std::string text = import_test::Run(std::string(BRIM_PYTHON) + " " + BRIM_IMPORT_SCRIPTS +
                                                "/../ply/ply_decode_records.py " + v + " " + layout + " " + f,
                                            &status);
  EXPECT_EQ(status, 0);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ply, EncodedRecordsDecodeWithStruct) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Mesh mesh({{1.2f, -0.5f, nan}, {0.5f, 0.5f, 0.5f}, {0, 0, 1}, {1, 1, 1}, {0.25f, 0.75f, 0.1f}});
  brim::PlyVertexJob vj{};
  vj.first = 1;
  vj.end = 5;
  const brim::PlyMeshView view = brim::PlyMeshView_of_geometry(&mesh.g);
  vj.mesh = &view;
  vj.transform = 1;
  // x doubled and moved by 10; the normal matrix turns +y onto -x.
  const float m[16] = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
  std::copy(m, m + 16, vj.matrix);
  vj.normals = 1;
  vj.normal_matrix = brim::Mat3{{0, 3, 0, -3, 0, 0, 0, 0, 3}};
  vj.uvs = 1;
  vj.colors = 1;
  ASSERT_EQ(brim::PlyWriter_vertex_record_bytes(vj), 35u);
  std::vector<uint8_t> verts(4 * 35 + 1, 0xEE);
  EXPECT_EQ(brim::PlyWriter_vertex_rows(vj, verts.data()), 4u * 35u);
  EXPECT_EQ(verts.back(), 0xEE) << "nothing past the records";
  verts.pop_back();
  // The second mesh of a file, after 100 points: indices raised by 100.
  brim::PlyFaceJob fj{0, 2, &view, 100};
  std::vector<uint8_t> faces(36 + 1, 0xEE);
  EXPECT_EQ(brim::PlyWriter_face_rows(fj, faces.data()), 36u);
  faces.pop_back();
  const std::vector<std::string> lines = Decode(verts, "xyz_n_uv_rgb", faces);
  // Normals absent: (0, 1, 0), turned to (-1, 0, 0) and made unit; t from
  // the empty v array is 0; colours: NaN as 0, clamped, 0.5 as 128.
  const std::vector<std::string> want = {
      "v 12.0 1.0 0.5 -1.0 0.0 0.0 0.25 0.0 128 128 128",
      "v 14.0 0.0 0.5 -1.0 0.0 0.0 0.5 0.0 0 0 255",
      "v 16.0 1.0 0.5 -1.0 0.0 0.0 0.75 0.0 255 255 255",
      "v 18.0 0.0 0.5 -1.0 0.0 0.0 1.0 0.0 64 191 26",
      "f 16 3 100 101 102",
      "f 20 4 101 103 104 102",
  };
  EXPECT_EQ(lines, want);

  // Point 0 alone, untransformed and without normals: its colour bytes.
  vj.first = 0;
  vj.end = 1;
  vj.transform = 0;
  vj.normals = 0;
  vj.uvs = 0;
  std::vector<uint8_t> one(15);
  ASSERT_EQ(brim::PlyWriter_vertex_rows(vj, one.data()), 15u);
  EXPECT_EQ(Decode(one, "xyz_rgb", {}), (std::vector<std::string>{"v 0.0 0.0 0.5 255 0 0"}));
}

TEST(ply, ShortChannelsReadAsAbsent) {
  // Colours for two of five points: every point is written white; normals
  // flagged on a mesh without them give (0, 1, 0) untransformed.
  Mesh mesh({{0, 0, 0}, {0, 0, 0}});
  brim::PlyVertexJob vj{};
  vj.first = 0;
  vj.end = 5;
  const brim::PlyMeshView view = brim::PlyMeshView_of_geometry(&mesh.g);
  vj.mesh = &view;
  vj.normals = 1;
  vj.colors = 1;
  std::vector<uint8_t> verts(5 * 27);
  ASSERT_EQ(brim::PlyWriter_vertex_rows(vj, verts.data()), 5u * 27u);
  const std::vector<std::string> lines = Decode(verts, "xyz_n_rgb", {});
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], "v 4.0 0.0 0.5 0.0 1.0 0.0 255 255 255");
}
#endif

}  // namespace

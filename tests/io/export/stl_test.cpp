// The mesh STL writer: the quad's 184-byte file read by Python's struct,
// facet normals, the root transform, refusals, and the same bytes from one
// worker and from the pool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "export_test_support.h"
#include "io/export/entry/entry.h"
#include "io/export/stl/stl.h"

using namespace brim;
using export_test::Mesh;
using export_test::Scratch;

namespace {

// One 50-byte facet unpacked: v[0..2] is the normal, v[3..11] the three corners. The compiler pads
// this struct to a multiple of four bytes, so its size is not the stride in the file and it can't
// be copied in one piece.
struct Record {
  float v[12];
  uint16_t attribute;
};

// Unpacks only whole records that are present: a file shorter than header plus count, or one cut
// off early, gives fewer records than its count claims. Callers therefore check the size before
// they index.
std::vector<Record> Records(const std::string& bytes) {
  std::vector<Record> out;
  if (bytes.size() < 84) return out;
  uint32_t n;
  std::memcpy(&n, bytes.data() + 80, 4);
  // The ull keeps the sum in 64 bits, so a huge count can't wrap past the size check. For the
  // quad, t = 1 needs 84 + 100 = 184 bytes and just fits.
  for (uint32_t t = 0; t < n && 84 + 50ull * (t + 1) <= bytes.size(); ++t) {
    Record r;
    // Records are packed, so the second starts at byte 134, which is not aligned for a float;
    // memcpy reads it where a pointer cast would not be valid.
    std::memcpy(r.v, bytes.data() + 84 + 50 * t, 48);
    std::memcpy(&r.attribute, bytes.data() + 84 + 50 * t + 48, 2);
    out.push_back(r);
  }
  return out;
}

// A unit square in the z = 0 plane, counterclockwise seen from +z, given as one four-corner face.
// The writer has to split it, and both halves must face +z.
void Set_quad(Geometry* g) { export_test::Set_mesh(g, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {{0, 1, 2, 3}}); }

}  // namespace

TEST(stl, QuadIs184Bytes) {
  Mesh m;
  Set_quad(m.get());
  const std::string path = Scratch("quad.stl").string();
  ASSERT_EQ(ObjectsIO_write_stl(m.get(), path.c_str(), nullptr), 1);
  const std::string bytes = export_test::Read_file(path);
  // 80 header bytes, 4 for the count and 2 x 50 for the triangles.
  ASSERT_EQ(bytes.size(), 184u);
  EXPECT_EQ(bytes.substr(0, 35), "BrimFoundation ObjectsIO binary STL");
  // The text takes 35 of the header's 80 bytes; the other 45 must be zero rather than leftover
  // memory, or equal meshes could give different files.
  EXPECT_EQ(bytes.substr(35, 45), std::string(45, '\0'));
  const std::vector<Record> r = Records(bytes);
  ASSERT_EQ(r.size(), 2u);
  for (const Record& t : r) {
    EXPECT_EQ(t.v[0], 0.0f);
    EXPECT_EQ(t.v[1], 0.0f);
    EXPECT_EQ(t.v[2], 1.0f);
    EXPECT_EQ(t.attribute, 0);
  }
#if defined(BRIM_TEST_PYTHON_ORACLES)
  const std::string out = export_test::Run(std::string(BRIM_PYTHON) + " " + BRIM_EXPORT_SCRIPTS + "/stl_parse.py " + path);
  std::istringstream lines(out);
  std::string first;
  std::getline(lines, first);
  // Size, header text, the rest of the header zero, triangle count.
  EXPECT_EQ(first, "184 BrimFoundation ObjectsIO binary STL 1 2");
  for (int t = 0; t < 2; ++t) {
    float v[12];
    // Once the stream has failed, >> leaves its target alone, so output that ends early keeps -1
    // here and can't pass for a zero attribute.
    int attribute = -1;
    for (float& x : v) lines >> x;
    lines >> attribute;
    // Bitwise, so it also tells -0 from 0. The script has to print enough digits for each float to
    // read back exactly.
    EXPECT_EQ(0, std::memcmp(v, r[t].v, sizeof(v))) << "triangle " << t;
    EXPECT_EQ(attribute, 0);
  }
#endif
}

// The first triangle has no area, yet it must still be written: dropping it would leave one record
// instead of two.
TEST(stl, FacetNormals) {
  Mesh m;
  // A collinear triangle and a turned one.
  export_test::Set_mesh(m.get(), {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 5, 0, 3, 5}, {{0, 1, 2}, {0, 3, 4}});
  const std::string path = Scratch("n.stl").string();
  ASSERT_EQ(ObjectsIO_write_stl(m.get(), path.c_str(), nullptr), 1);
  const std::vector<Record> r = Records(export_test::Read_file(path));
  ASSERT_EQ(r.size(), 2u);
  // The cross product is (0, 0, 0), and dividing it by its own length would give NaN, which fails
  // these comparisons. A zero normal is expected instead.
  EXPECT_EQ(r[0].v[0], 0.0f);
  EXPECT_EQ(r[0].v[1], 0.0f);
  EXPECT_EQ(r[0].v[2], 0.0f);
  // (0,0,5) x (0,3,5) = (-15, 0, 0), made unit.
  EXPECT_EQ(r[1].v[0], -1.0f);
  EXPECT_EQ(r[1].v[1], 0.0f);
  EXPECT_EQ(r[1].v[2], 0.0f);
}

TEST(stl, UnitAndUpAxis) {
  Mesh m;
  export_test::Set_mesh(m.get(), {0, 1, 0, 1, 1, 0, 0, 1, 1}, {{0, 1, 2}});
  ObjectsIOWriteOptions o;
  ObjectsIO_write_options_init(&o);
  // Unit 1 multiplies coordinates by 100 here: (0, 1, 0) must come out as (0, 100, 0).
  o.unit = 1;
  const std::string path = Scratch("u.stl").string();
  ASSERT_EQ(ObjectsIO_write_stl(m.get(), path.c_str(), &o), 1);
  std::vector<Record> r = Records(export_test::Read_file(path));
  ASSERT_EQ(r.size(), 1u);
  const float cm[9] = {0, 100, 0, 100, 100, 0, 0, 100, 100};
  // The + 3 skips the normal and compares the nine corner floats bit for bit.
  EXPECT_EQ(0, std::memcmp(r[0].v + 3, cm, sizeof(cm)));
  // The scale must not leak into the normal, which keeps length 1 although the edges grew a
  // hundredfold.
  EXPECT_FLOAT_EQ(std::sqrt(r[0].v[0] * r[0].v[0] + r[0].v[1] * r[0].v[1] + r[0].v[2] * r[0].v[2]), 1.0f);
  // Starts again from the defaults so that the unit set above does not scale the rotated corners
  // too.
  ObjectsIO_write_options_init(&o);
  o.z_up = 1;
  ASSERT_EQ(ObjectsIO_write_stl(m.get(), path.c_str(), &o), 1);
  r = Records(export_test::Read_file(path));
  // (0, 1, 0) goes to (0, cos, 1) with the single-precision cosine of the
  // right angle, not to an exact 0.
  const float c = std::cos(1.5707964f);
  EXPECT_EQ(r[0].v[3], 0.0f);
  EXPECT_EQ(r[0].v[4], c);
  // The cosine is about -4.4e-8, which a tolerance would take for 0; only exact comparisons show
  // that the writer kept it.
  EXPECT_NE(r[0].v[4], 0.0f);
  EXPECT_EQ(r[0].v[5], 1.0f);
}

// Each refusal has to return 0, set its own message and leave no file behind.
TEST(stl, Refusals) {
  struct Case {
    const char* name;
    std::vector<float> points;
    std::vector<std::vector<int32_t>> faces;
    const char* message;
  };
  // The first case also has corners past its empty point list, so it fixes the order of the
  // checks: emptiness is reported before a bad index. In the third, three points allow indices 0
  // to 2 and 3 is the first one out. A face of k corners gives k - 2 triangles, hence none for two
  // corners.
  const Case cases[] = {
      {"no points", {}, {{0, 1, 2}}, "ObjectsIO_write: empty geometry"},
      {"no faces", {0, 0, 0}, {}, "ObjectsIO_write: empty geometry"},
      {"corner past the points", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 3}}, "ObjectsIO_write: corner index out of range"},
      {"two-corner faces", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1}, {1, 2}}, "ObjectsIO_write_stl: no triangles"},
  };
  for (const Case& c : cases) {
    Mesh m;
    export_test::Set_mesh(m.get(), c.points, c.faces);
    const std::string path = Scratch("r.stl").string();
    // The first two cases expect the same text, so a message left by one must not count for the
    // next.
    ObjectsIO_set_error(nullptr);
    EXPECT_EQ(ObjectsIO_write_stl(m.get(), path.c_str(), nullptr), 0) << c.name;
    EXPECT_STREQ(ObjectsIO_last_error(), c.message) << c.name;
    EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
  }
}

namespace {

// A grid of n x n quads with a wavy height, so records differ.
void Set_grid(Geometry* g, uint32_t n) {
  // Points go row by row with i fastest, (n + 1) x (n + 1) of them; the n x n quads later become 2
  // x n x n triangles.
  std::vector<float> p;
  for (uint32_t j = 0; j <= n; ++j) {
    for (uint32_t i = 0; i <= n; ++i) {
      p.insert(p.end(), {static_cast<float>(i), static_cast<float>(j), std::sin(0.1f * i) * std::cos(0.07f * j)});
    }
  }
  std::vector<std::vector<int32_t>> faces;
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t i = 0; i < n; ++i) {
      // Lower left corner of the quad; a row holds n + 1 points, so the corner above it is a + n +
      // 1. With n = 300, i = 1, j = 2: a = 603 and the face is 603, 604, 905, 904.
      const int32_t a = static_cast<int32_t>(j * (n + 1) + i);
      faces.push_back({a, a + 1, a + static_cast<int32_t>(n) + 2, a + static_cast<int32_t>(n) + 1});
    }
  }
  export_test::Set_mesh(g, p, faces);
}

}  // namespace

TEST(stl, SameBytesWorkerCount) {
  Mesh m;
  Set_grid(m.get(), 300);  // 180,000 triangles
  ObjectsIOWriteOptions o;
  ObjectsIO_write_options_init(&o);
  // Rotation and unit make each coordinate go through real arithmetic, so a difference in rounding
  // between the two runs would show up in the bytes.
  o.rotation[1] = 30.0f;
  o.unit = 2;
  const std::string a = Scratch("pool.stl").string(), b = Scratch("serial.stl").string();
  ASSERT_EQ(ObjectsIO_write_stl(m.get(), a.c_str(), &o), 1);
  {
    // Holds only until the end of this block, so the first write has to stay outside it to use the
    // pool.
    export_test::Serial serial;
    ASSERT_EQ(ObjectsIO_write_stl(m.get(), b.c_str(), &o), 1);
  }
  const std::string bytes = export_test::Read_file(a);
  EXPECT_EQ(bytes.size(), 84u + 50u * 180000u);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on failure, about 9 MB
  // each.
  EXPECT_TRUE(bytes == export_test::Read_file(b));
}

#if defined(BRIM_ASSIMP_PROGRAM)
TEST(stl, PeersCountOurTriangles) {
  // assimp (and Blender when installed) read a cube, an n-gon and a grid
  // of 708 x 708 quads (about 1M triangles).
  struct Case {
    const char* name;
    uint32_t triangles;
  };
  Mesh cube, ngon, grid;
  export_test::Set_cube(cube.get());
  std::vector<float> ring;
  std::vector<int32_t> face;
  // Nine steps of 0.698 radians make 6.282, just short of a full turn, so the ring closes without
  // overlap. Its nine corners give 9 - 2 = 7 triangles.
  for (int i = 0; i < 9; ++i) {
    ring.insert(ring.end(), {std::cos(0.698f * i), std::sin(0.698f * i), 0.0f});
    face.push_back(i);
  }
  export_test::Set_mesh(ngon.get(), ring, {face});
  Set_grid(grid.get(), 708);
  // Holds plain pointers, so the three meshes above must outlive it. The grid's count is 2 x 708 x
  // 708 = 1,002,528.
  const std::pair<Geometry*, Case> meshes[] = {
      {cube.get(), {"cube", 12}}, {ngon.get(), {"ngon", 7}}, {grid.get(), {"grid", 1002528}}};
  for (const auto& [g, c] : meshes) {
    const std::string path = Scratch(std::string(c.name) + ".stl").string();
    ASSERT_EQ(ObjectsIO_write_stl(g, path.c_str(), nullptr), 1);
    const std::string out = export_test::Run(std::string(BRIM_ASSIMP_PROGRAM) + " info " + path + " 2>/dev/null");
    const size_t at = out.find("Faces:");
    ASSERT_NE(at, std::string::npos) << out;
    // Skips the six characters of "Faces:"; stoul then passes over the blanks and stops after the
    // digits.
    EXPECT_EQ(std::stoul(out.substr(at + 6)), c.triangles) << c.name;
  }
#if defined(BRIM_BLENDER_PROGRAM)
  // Blender 3.4's STL import of the same three files.
  std::string command = std::string(BRIM_BLENDER_PROGRAM) + " -b --factory-startup --python " +
                        BRIM_EXPORT_SCRIPTS + "/blender_stl_counts.py --";
  // Reuses the files the loop above wrote, in the same order, which the reading loop below relies
  // on.
  for (const auto& [g, c] : meshes) command += " " + Scratch(std::string(c.name) + ".stl").string();
  const std::string out = export_test::Run(command + " 2>/dev/null");
  size_t at = 0;
  for (const auto& [g, c] : meshes) {
    at = out.find("polygons ", at);
    ASSERT_NE(at, std::string::npos) << out;
    // Steps over the nine characters of "polygons ", to the number and past this match, so the
    // next search finds the next mesh's count.
    at += 9;
    EXPECT_EQ(std::stoul(out.substr(at)), c.triangles) << c.name;
  }
#endif
}
#endif

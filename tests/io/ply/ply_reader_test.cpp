// The PLY reader: header and data failure tables, channel sources, the
// byte-order twins, sparse files past the index range, and the assimp test
// models.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "io/import/import_test_support.h"
#include "io/ply/ply.h"

using import_test::Fixture;
using import_test::Floats;
using import_test::Ints;
using import_test::Read;
using import_test::Write;

namespace import_test {
// The definition sits at the end of the STL reader's tests, so this hand-written declaration must
// keep the same signature and namespace, or the test program no longer links.
void Check_assimp_models(const char* folder, const char* ext, const std::vector<std::string>& reasons);
}

namespace {

// Reader errors begin with this text. The tables below store the reason alone and put the prefix
// in front when they compare.
const std::string kPrefix = "ObjectsIO_read_ply: ";
// Stops after the last vertex property, without end_header. A property line appended directly
// still belongs to the vertex element, and an element line starts the next one.
const char kTriHead[] = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
// Three rows for the three float properties of kTriHead. A case that adds a vertex property has to
// write its own rows, as u8.ply does.
const char kTriVerts[] = "0 0 0\n1 0 0\n0 1 0\n";
// Left open like kTriHead: a property appended after it belongs to the face element, which is how
// the texcoord cases attach their list.
const char kFace[] = "element face 1\nproperty list uchar int vertex_indices\n";

// No row carries data after its header, so a failure here comes from the header text alone, or
// from its missing end.
TEST(ply, HeaderFailureTable) {
  struct Case {
    std::string text;
    const char* reason;
  };
  // Ends inside the face element, so the texcoord list appended to it is read as a face property.
  const std::string tri = std::string(kTriHead) + kFace;
  // Rows vary one rule at a time. The count limit is one example: 4294967296 is 2^32 and is
  // refused here as an invalid element, while 4294967295 passes the header and fails later, in
  // huge_count.ply of the data table.
  const Case cases[] = {
      {"plx\nformat ascii 1.0\nend_header\n", "missing ply signature"},
      {"ply\nformat ascii 1.1\nend_header\n", "unsupported format version"},
      {"ply\nformat ascii 1.0\nformat ascii 1.0\nend_header\n", "unsupported format version"},
      {"ply\nformat utf8 1.0\nend_header\n", "unsupported encoding"},
      {"ply\nelement vertex 3\nformat ascii 1.0\nend_header\n", "invalid element"},
      {"ply\nformat ascii 1.0\nelement vertex\nend_header\n", "invalid element"},
      {"ply\nformat ascii 1.0\nelement vertex -1\nend_header\n", "invalid element"},
      {"ply\nformat ascii 1.0\nelement vertex 4294967296\nend_header\n", "invalid element"},
      {"ply\nformat ascii 1.0\nelement vertex 1\nelement vertex 1\nend_header\n", "duplicate element"},
      {"ply\nformat ascii 1.0\nproperty float x\nend_header\n", "property without element"},
      {tri + "property list float int texcoord\nend_header\n", "list count must be an integer type"},
      {std::string(kTriHead) + "property quad w\nend_header\n", "invalid property"},
      {std::string(kTriHead) + "property float\nend_header\n", "invalid property"},
      {std::string(kTriHead) + "property double x\nend_header\n", "duplicate geometry property"},
      {"ply\nformat ascii 1.0\nelement face 1\nproperty list uchar float vertex_indices\nend_header\n",
       "invalid geometry property type"},
      {"ply\nformat ascii 1.0\nelement face 1\nproperty int vertex_indices\nend_header\n",
       "invalid geometry property type"},
      {"ply\nformat ascii 1.0\nelement vertex 1\nproperty list uchar float x\nend_header\n",
       "invalid geometry property type"},
      {"ply\nend_header\n", "missing format"},
      {"ply\nformat ascii 1.0\ncomments here\nend_header\n", "unknown header directive"},
      {"ply\nformat ascii 1.0\nelement vertex 3\n", "missing end_header"},
  };
  for (const Case& c : cases) {
    // One file name serves all rows because the read follows its write directly, before the next
    // row replaces the text.
    Read r(Write("h.ply", c.text));
    EXPECT_EQ(r.ok, 0) << c.text;
    EXPECT_EQ(r.error, r.named(kPrefix + c.reason)) << c.text;
    // A refused file must leave no points behind in the geometry, not just return 0.
    EXPECT_EQ(r.points(), 0u);
  }
}

// Binary faces all of two indices: one stride, but no polygons.
std::string Two_index_faces() {
  // With uchar coordinates a vertex takes 3 bytes, and a face takes 3 as well: one count byte and
  // two index bytes.
  std::string s = "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty uchar x\nproperty uchar y\n"
                  "property uchar z\nelement face 2\nproperty list uchar uchar vertex_indices\nend_header\n";
  // The explicit length is needed because the bytes contain zeros, which would end a C string at
  // once. The nine bytes are the vertices (0,0,0), (1,0,0) and (0,1,0).
  s += std::string("\0\0\0\1\0\0\0\1\0", 9);
  // Two faces, each a count of 2 and then its indices: 0 1 and 1 2. The indices are all in range,
  // so the polygon size is what gets refused.
  s += std::string("\2\0\1\2\1\2", 6);
  return s;
}

// The headers here are well formed; the failure comes from the element data, from a geometry part
// the header leaves out, or from an empty file. Text, binary and fixture files share one table.
TEST(ply, DataFailureTable) {
  // Holds a path rather than text, so that files written here and stored fixtures can stand side
  // by side.
  struct Case {
    std::string path;
    const char* reason;
  };
  const std::string head = kTriHead;
  // All files are written while this array is built, before the first read, so each row needs a
  // file name of its own. The rows keep the rest of the file valid: nox.ply, for instance, has one
  // vertex and the indices 0 0 0, which leaves the absent x as its failure. In tex.ply a triangle
  // comes with 4 texcoord values where 3 corners take 6, and in f32.ply 3.5e38 is above the
  // largest float, about 3.4e38.
  const Case cases[] = {
      {Write("pc.ply", head + "end_header\n" + kTriVerts), "no polygon faces (point-only PLY is not a mesh)"},
      {Write("f0.ply", head + "element face 0\nproperty list uchar int vertex_indices\nend_header\n" + kTriVerts),
       "no polygon faces (point-only PLY is not a mesh)"},
      {Write("nox.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float y\nproperty float z\n" +
                            std::string(kFace) + "end_header\n0 0\n3 0 0 0\n"),
       "missing vertex positions"},
      {Write("two.ply", head + kFace + "end_header\n" + kTriVerts + "2 0 1\n"),
       "invalid polygon or face texcoord count"},
      {Write("tex.ply", head + kFace + "property list uchar float texcoord\nend_header\n" + kTriVerts +
                            "3 0 1 2 4 0 0 1 0\n"),
       "invalid polygon or face texcoord count"},
      {Write("eq.ply", head + kFace + "end_header\n" + kTriVerts + "3 0 1 3\n"),
       "invalid numeric value or vertex index"},
      {Write("neg.ply", head + kFace + "end_header\n" + kTriVerts + "3 0 1 -1\n"),
       "invalid numeric value or vertex index"},
      {Write("word.ply", head + kFace + "end_header\n0 0 0\n1 zero 0\n0 1 0\n3 0 1 2\n"),
       "invalid numeric value or vertex index"},
      {Write("u8.ply", head + "property uchar red\n" + kFace + "end_header\n0 0 0 256\n1 0 0 1\n0 1 0 1\n3 0 1 2\n"),
       "invalid numeric value or vertex index"},
      {Write("f32.ply", head + kFace + "end_header\n0 0 0\n1 0 0\n0 1 3.5e38\n3 0 1 2\n"),
       "invalid numeric value or vertex index"},
      {Write("short.ply", head + kFace + "end_header\n0 0 0\n"), "truncated element data"},
      {Write("cut.ply", head + kFace + "end_header\n" + kTriVerts + "3 0 1\n"), "truncated ASCII data"},
      {Write("cnt.ply", head + kFace + "end_header\n" + kTriVerts + "3.5 0 1 2\n"), "invalid list count"},
      {Write("none.ply", head + "element empty 2\n" + kFace + "end_header\n" + kTriVerts + "3 0 1 2\n"),
       "element has no properties"},
      {Fixture("ply_truncated_element.ply"), "truncated element data"},
      {Fixture("ply_truncated_list.ply"), "truncated list"},
      {Fixture("ply_negative_count.ply"), "invalid list count"},
      {Fixture("ply_nan_vertex.ply"), "invalid numeric value or vertex index"},
      {Fixture("ply_index_eq_count.ply"), "invalid numeric value or vertex index"},
      {Fixture("ply_edge_truncated.ply"), "truncated list"},
      {Write("two_bin.ply", Two_index_faces()), "invalid polygon or face texcoord count"},
      // A count past the index range that the data cannot back is truncated
      // data, found before anything is sized.
      {Write("huge_count.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 4294967295\nproperty float x\n"
                               "property float y\nproperty float z\n" + std::string(kFace) + "end_header\n" +
                               std::string(64, '\0')),
       "truncated element data"},
      {Write("empty.ply", ""), "empty file"},
  };
  for (const Case& c : cases) {
    Read r(c.path);
    EXPECT_EQ(r.ok, 0) << c.path;
    EXPECT_EQ(r.error, r.named(kPrefix + c.reason)) << c.path;
  }
  // A missing file: the file layer's reason, then the path it names.
  const std::string missing = import_test::Scratch("missing.ply").string();
  Read r(missing);
  EXPECT_EQ(r.ok, 0);
  // The full message is spelled out instead of going through named(), because the system's error
  // text stands between the reason and the path.
  EXPECT_EQ(r.error, kPrefix + "cannot open file: BrimFileIO_read_file fopen failed: " + std::strerror(ENOENT) + " (" +
                         missing + ")");
  brim::Geometry g;
  // The geometry is initialised first so that Geometry_free has a valid object to release after
  // the refused call.
  brim::Geometry_init(&g);
  EXPECT_EQ(brim::ObjectsIO_read_ply_ex(nullptr, nullptr, &g), 0);
  // With no path given there is none to report, so the message ends after the reason.
  EXPECT_EQ(brim::ObjectsIO_last_error(), kPrefix + "null pointer");
  brim::Geometry_free(&g);
}

TEST(ply, ByteOrderTwinsAndTheCubesValues) {
  Read le(Fixture("ply_cube_le.ply"));
  Read be(Fixture("ply_cube_be.ply"));
  // Stops the test on a failed read, because the checks below index straight into the arrays.
  ASSERT_EQ(le.ok, 1) << le.error;
  ASSERT_EQ(be.ok, 1) << be.error;
  // Once the two meshes are shown to be equal, the values need checking on the little-endian one
  // alone.
  import_test::Expect_same_mesh(le.g, be.g);
  EXPECT_EQ(le.points(), 8u);
  EXPECT_EQ(le.faces(), 6u);
  // Six quads: the offsets go up by 4 and there is one entry more than there are faces, the last
  // being the corner total of 24.
  EXPECT_EQ(Ints(le.g.face_offsets), (std::vector<int32_t>{0, 4, 8, 12, 16, 20, 24}));
  // The cube has 8 vertices but 24 corners. The counts differ, so the vertex normals stay per
  // vertex, unlike in VertexChannelsFollowTheCornersWhenCountsMatch.
  ASSERT_EQ(le.g.normals.x.count, 8u) << "per vertex";
  // Computed in double and then rounded to float, because the comparisons below are exact and
  // allow no tolerance.
  const float r3 = static_cast<float>(1.0 / std::sqrt(3.0));
  EXPECT_EQ(le.g.normals.x.data[7], r3);
  EXPECT_EQ(le.g.normals.y.data[0], -r3);
  EXPECT_EQ(le.g.colors.x.data[1], 1.0f);
  EXPECT_EQ(le.g.colors.y.data[3], static_cast<float>(128.0 / 255.0));
  EXPECT_EQ(le.g.colors.z.data[5], static_cast<float>(85.0 / 255.0));
  // flags 0: t stored as 1 - t.
  EXPECT_EQ(le.g.uvs.x.data[1], 0.25f);
  // The same entry reads 0.75 further down, where flags is 1; here it is stored as 1 - 0.75 =
  // 0.25.
  EXPECT_EQ(le.g.uvs.y.data[2], 0.25f);
  EXPECT_EQ(le.g.uvs.y.data[0], 0.5f);
  brim::ObjectsIOReadOptions o;
  brim::ObjectsIOReadOptions_init(&o);
  o.flags = 1;
  // Scaling applies to positions and must leave texture coordinates alone: entry 2 still reads
  // 0.75 below, not 2.25.
  o.scale = 3.0f;
  Read kept(Fixture("ply_cube_le.ply"), &o);
  EXPECT_EQ(kept.g.uvs.y.data[2], 0.75f);
  EXPECT_EQ(kept.g.positions.x.data[7], 3.0f);
}

TEST(ply, MixedBinaryFacesEqualTheirTextTwin) {
  // The element after the faces holds one row, the 7, which must be accepted without changing the
  // mesh. The fourth face is a quad among triangles, so the faces have no common row length.
  const std::string text = "ply\nformat ascii 1.0\nelement vertex 5\nproperty float x\nproperty float y\n"
                           "property float z\nelement face 5\nproperty list uchar uint vertex_indices\n"
                           "element note 1\nproperty uchar flag\nend_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n2 2 0\n"
                           "3 0 1 2\n3 0 2 3\n3 1 4 2\n4 0 1 4 3\n3 3 2 4\n7\n";
  Read binary(Fixture("ply_mixed_le.ply"));
  Read ascii(Write("mixed.ply", text));
  ASSERT_EQ(binary.ok, 1) << binary.error;
  ASSERT_EQ(ascii.ok, 1) << ascii.error;
  import_test::Expect_same_mesh(binary.g, ascii.g);
  // Running sums of the corner counts 3, 3, 3, 4 and 3.
  EXPECT_EQ(Ints(binary.g.face_offsets), (std::vector<int32_t>{0, 3, 6, 9, 13, 16}));
  EXPECT_EQ(Ints(binary.g.corner_points), (std::vector<int32_t>{0, 1, 2, 0, 2, 3, 1, 4, 2, 0, 1, 4, 3, 3, 2, 4}));
}

TEST(ply, ColoursAreScaledAndClamped) {
  // Three property types test three ways of scaling. The face element comes last, so the colour
  // properties still belong to the vertices.
  const std::string text = std::string(kTriHead) +
                           "property uchar red\nproperty float green\nproperty ushort blue\n" + kFace +
                           "end_header\n0 0 0 255 2.5 65535\n1 0 0 0 -0.5 0\n0 1 0 51 0.25 +13107\n3 0 1 2\n";
  Read r(Write("c.ply", text));
  ASSERT_EQ(r.ok, 1) << r.error;
  ASSERT_EQ(r.g.has_colors, 1u);
  // Three corners and three vertices: the vertex colours come in corner
  // order, which here is the vertex order.
  EXPECT_EQ(Floats(r.g.colors.x), (std::vector<float>{1.0f, 0.0f, 0.2f}));
  // A float colour is taken as it stands and clamped to 0..1: 2.5 becomes 1, -0.5 becomes 0 and
  // 0.25 stays.
  EXPECT_EQ(Floats(r.g.colors.y), (std::vector<float>{1.0f, 0.0f, 0.25f}));
  // A ushort is divided by 65535, so 13107 gives 0.2, the same value as 51 / 255 in the uchar
  // channel. The plus sign in front of it is accepted.
  EXPECT_EQ(Floats(r.g.colors.z), (std::vector<float>{1.0f, 0.0f, 0.2f}));
}

TEST(ply, VertexChannelsFollowTheCornersWhenCountsMatch) {
  // Four vertices, one quad naming them as 2 0 3 1: K = V, so the colours
  // are stored per corner in corner order.
  const std::string text =
      "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
      "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty float u\nproperty float v\n" +
      std::string(kFace) + "end_header\n0 0 0 0 0 0 0 0\n1 0 0 51 0 0 1 0\n1 1 0 102 0 0 1 1\n0 1 0 153 0 0 0 1\n"
      "4 2 0 3 1\n";
  Read r(Write("k.ply", text));
  ASSERT_EQ(r.ok, 1) << r.error;
  EXPECT_EQ(Ints(r.g.corner_points), (std::vector<int32_t>{2, 0, 3, 1}));
  // The vertex reds 0, 51, 102 and 153 are 0, 0.2, 0.4 and 0.6. Taken in the order 2 0 3 1 they
  // become 0.4, 0, 0.6, 0.2.
  EXPECT_EQ(Floats(r.g.colors.x), (std::vector<float>{0.4f, 0.0f, 0.6f, 0.2f}));
  EXPECT_EQ(Floats(r.g.uvs.x), (std::vector<float>{1, 0, 0, 1}));
  // Here two steps combine: v is 0 0 1 1 by vertex, 1 - v gives 1 1 0 0, and the corner order 2 0
  // 3 1 then gives 0 1 0 1.
  EXPECT_EQ(Floats(r.g.uvs.y), (std::vector<float>{0, 1, 0, 1}));
}

TEST(ply, FaceChannelsArePerCorner) {
  // Also exercises header parts that must not disturb the mesh: a comment, obj_info, a blank line,
  // and a material element with a list after the faces. The names vertex_index, r, g and b are
  // accepted next to vertex_indices, red, green and blue.
  const std::string text = "ply\nformat ascii 1.0\ncomment faces carry the normals\nobj_info x\n\n"
                           "element vertex 5\nproperty float x\nproperty float y\nproperty float z\n"
                           "element face 2\nproperty list uchar int vertex_index\nproperty float nx\n"
                           "property float ny\nproperty float nz\nproperty uchar r\nproperty uchar g\nproperty uchar b\n"
                           "property list uint float texcoord\n"
                           "element material 1\nproperty list uchar uchar name\n"
                           "end_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n2 2 0\n"
                           "4 0 1 2 3 0 0 2 255 0 0 8 0 0 1 0 1 1 0 1\n"
                           "3 1 4 2 3 0 0 0 255 0 6 0.5 0.5 1 1 0.5 1\n"
                           "2 65 66\n";
  Read r(Write("fc.ply", text));
  ASSERT_EQ(r.ok, 1) << r.error;
  // 4 corners of the quad and 3 of the triangle.
  ASSERT_EQ(r.g.normals.x.count, 7u);
  // Face normals are brought to unit length and repeated for the corners of their face: 0 0 2
  // becomes 0 0 1 four times, and 3 0 0 becomes 1 0 0 three times.
  EXPECT_EQ(Floats(r.g.normals.z), (std::vector<float>{1, 1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(Floats(r.g.normals.x), (std::vector<float>{0, 0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(Floats(r.g.colors.x), (std::vector<float>{1, 1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(Floats(r.g.colors.y), (std::vector<float>{0, 0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(Floats(r.g.uvs.x), (std::vector<float>{0, 1, 1, 0, 0.5f, 1, 0.5f}));
  // The pairs of the list are s and t. The quad's t values 0 0 1 1 are stored as 1 1 0 0, and the
  // triangle's 0.5 1 1 as 0.5 0 0.
  EXPECT_EQ(Floats(r.g.uvs.y), (std::vector<float>{1, 1, 0, 0, 0.5f, 0, 0}));
  // The list has two values per corner, so the third component is filled with zeros.
  EXPECT_EQ(Floats(r.g.uvs.z), std::vector<float>(7, 0.0f));
}

TEST(ply, HeaderNumbersAndLineEnds) {
  // "1e3" is a count; CR LF and lone CR end lines; a '+' is accepted.
  std::string text = "ply\r\nformat ascii 1.0\relement vertex 1e3\nproperty float x\nproperty float y\n"
                     "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\r\n";
  // One row for each of the 1000 vertices that the count 1e3 promises, with x equal to the row
  // number.
  for (int i = 0; i < 1000; ++i) text += "+" + std::to_string(i) + " 0 0\n";
  // Uses index 999, the highest that is valid for 1000 vertices.
  text += "3 0 1 999\n";
  Read r(Write("n.ply", text));
  ASSERT_EQ(r.ok, 1) << r.error;
  EXPECT_EQ(r.points(), 1000u);
  EXPECT_EQ(r.g.positions.x.data[999], 999.0f);
}

TEST(ply, CancelStopsTheRead) {
  brim::ObjectsIOReadOptions o;
  brim::ObjectsIOReadOptions_init(&o);
  // Answers 1 to the first question, so the read is stopped even though the fixture itself is
  // good.
  o.cancel = [](void*) { return 1; };
  Read r(Fixture("ply_cube_le.ply"), &o);
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.error, r.named(kPrefix + "cancelled"));
}

// A binary little-endian header of `v` xyz vertices and `f` faces with a
// uint-counted list of uchar indices.
std::string Sparse_header(uint64_t v, uint64_t f) {
  // A vertex takes 12 bytes, and a face takes 4 for its count plus 1 per corner. The uint count is
  // what lets a single face state 2^31 corners, and uchar indices keep such a face as short as
  // possible.
  return "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(v) +
         "\nproperty float x\nproperty float y\nproperty float z\nelement face " + std::to_string(f) +
         "\nproperty list uint uchar vertex_indices\nend_header\n";
}

TEST(ply, CountsPastTheIndexRangeAreRefused) {
#if defined(_WIN32)
  GTEST_SKIP() << "sparse files: Linux only";
#else
  struct Case {
    uint64_t v;
    uint32_t n;  // corners of the one face
  };
  // More vertices than 32-bit indices reach; one face of 2^31 corners.
  const Case cases[] = {{brim::kGeometryIndexMax + 1, 3}, {3, 0x80000000u}};
  for (const Case& c : cases) {
    const std::filesystem::path p = import_test::Scratch("big.ply");
    const std::string head = Sparse_header(c.v, 1);
    // Offset of the single face: the header, then 12 bytes for each vertex. The sum is 64-bit
    // because it passes 4 GiB in the first case.
    const uint64_t face_at = head.size() + 12 * c.v;
    {
      std::ofstream f(p, std::ios::binary | std::ios::trunc);
      f.write(head.data(), static_cast<std::streamsize>(head.size()));
    }
    std::error_code ec;
    // Grows the file to the exact size its header describes, so the refusal cannot be put down to
    // truncated data. The added range reads as zeros, which makes the vertices valid too.
    std::filesystem::resize_file(p, face_at + 4 + c.n, ec);
    // The error_code overload reports failure without throwing, so a file system that cannot hold
    // the file skips the test instead of failing it.
    if (ec) GTEST_SKIP() << "no sparse file: " << ec.message();
    {
      // Opening for both input and output without trunc keeps the length just set; plain output
      // mode would cut the file back to nothing.
      std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
      f.seekp(static_cast<std::streamoff>(face_at));
      f.write(reinterpret_cast<const char*>(&c.n), 4);
      // Three corners are written out. In the second case the remaining ones stay zero, which is a
      // valid index.
      const char idx[3] = {0, 1, 2};
      f.write(idx, 3);
    }
    Read r(p.string());
    EXPECT_EQ(r.ok, 0) << c.v;
    EXPECT_EQ(r.error, r.named(kPrefix + "too many polygon corners")) << c.v;
    // Takes the file away before the next case builds one of another size under the same name.
    std::filesystem::remove(p);
  }
#endif
}

// An ASCII and a binary file of n vertices and quads with every channel.
std::string Big_ply(bool binary, uint32_t n, bool texcoords = true) {
  // The fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::ostringstream s;
  // Nine significant digits are enough to bring a float back unchanged from text.
  s.precision(9);
  s << "ply\nformat " << (binary ? "binary_little_endian" : "ascii") << " 1.0\nelement vertex " << n
    << "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\n"
       "property float nz\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nelement face "
    << n / 2 << "\nproperty list uchar int vertex_indices\n" << (texcoords ? "property list uchar float texcoord\n" : "")
    << "end_header\n";
  // Collects the raw bytes of the binary form. The text form writes its rows to the stream instead
  // and leaves this empty, so the final concatenation serves both.
  std::string body;
  for (uint32_t i = 0; i < n; ++i) {
    float f[6];
    for (float& x : f) x = u(rng);
    const unsigned char c[3] = {static_cast<unsigned char>(rng()), static_cast<unsigned char>(rng()),
                                static_cast<unsigned char>(rng())};
    if (binary) {
      body.append(reinterpret_cast<const char*>(f), sizeof(f));
      body.append(reinterpret_cast<const char*>(c), 3);
    } else {
      // int{} makes the stream print a colour byte as a number; an unsigned char would come out as
      // a character.
      s << f[0] << ' ' << f[1] << ' ' << f[2] << ' ' << f[3] << ' ' << f[4] << ' ' << f[5] << ' ' << int{c[0]} << ' '
        << int{c[1]} << ' ' << int{c[2]} << "\n";
    }
  }
  for (uint32_t q = 0; q < n / 2; ++q) {
    // The remainder keeps the indices below n. A quad may name the same vertex twice, and the
    // reader is expected to take it.
    const int32_t idx[4] = {static_cast<int32_t>(rng() % n), static_cast<int32_t>(rng() % n),
                            static_cast<int32_t>(rng() % n), static_cast<int32_t>(rng() % n)};
    float tc[8];
    // Maps the range -1..1 to 0..1.
    for (float& x : tc) x = (u(rng) + 1) / 2;
    if (binary) {
      body += '\4';
      body.append(reinterpret_cast<const char*>(idx), sizeof(idx));
      if (texcoords) {
        // An octal escape: \10 is 8, two values for each of the four corners.
        body += '\10';
        body.append(reinterpret_cast<const char*>(tc), sizeof(tc));
      }
    } else {
      s << "4 " << idx[0] << ' ' << idx[1] << ' ' << idx[2] << ' ' << idx[3];
      if (texcoords) {
        s << " 8";
        for (float x : tc) s << ' ' << x;
      }
      s << "\n";
    }
  }
  return s.str() + body;
}

TEST(ply, ReadWorkerCountGivesTheSameArrays) {
  // Text, binary with two lists per face, binary of one face stride.
  for (int kind = 0; kind < 3; ++kind) {
    // Kind 0 is text, 1 and 2 are binary, and kind 2 leaves out the texcoord list, so its faces
    // all have the same length: 1 + 4 * 4 = 17 bytes.
    const std::string path = Write("big" + std::to_string(kind) + ".ply", Big_ply(kind > 0, 60000, kind < 2));
    Read threaded(path);
    ASSERT_EQ(threaded.ok, 1) << threaded.error;
    EXPECT_EQ(threaded.faces(), 30000u);
    // 30000 quads have 120000 corners, and texcoords given by the faces are stored per corner.
    // Kind 2 has none.
    EXPECT_EQ(threaded.g.uvs.x.count, kind < 2 ? 120000u : 0u) << "texture coordinates from the faces";
    // Has to come after the first read and before the second, which it is there to affect. It goes
    // out of scope with the loop pass, so the next kind starts without it.
    import_test::Serial serial;
    Read alone(path);
    import_test::Expect_same_mesh(threaded.g, alone.g);
  }
}

TEST(ply, AssimpTestModels) {
  std::vector<std::string> reasons;
  // Reasons with which the reader may turn down a model. A failure with any other message fails
  // the test, so a new reason in the reader has to be added here once a model triggers it.
  for (const char* r : {"missing vertex positions", "no polygon faces (point-only PLY is not a mesh)",
                        "invalid numeric value or vertex index", "truncated element data", "truncated list",
                        "truncated ASCII data", "invalid list count", "unknown header directive", "empty file",
                        "invalid polygon or face texcoord count", "invalid property"}) {
    reasons.push_back(kPrefix + r);
  }
  import_test::Check_assimp_models("PLY", ".ply", reasons);
}

}  // namespace

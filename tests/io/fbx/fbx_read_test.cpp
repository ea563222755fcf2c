// The FBX reader through the import entry: scenes written by the fixture
// script against its numpy model of the transform chain, the three
// encodings of one scene, channels, the retry and cancellation, corrupt
// files, the loader pool against the serial path, job splits and the
// release of large scenes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fbx/fbx_test_writer.h"
#include "io/fbx/fbx.h"
#include "io/import/import_test_support.h"
#include "platform/fbx/fbx_kit.h"
#include "runtime/os/os.h"

namespace {

using import_test::Read;
using import_test::Write;

// Drives the import entry with fixture files, files built by the writer and bytes patched or cut
// by hand, then compares points, channels, counts or the exact error text. Small helpers flatten
// geometry arrays into vectors, so two reads can be compared whole. Loads that must agree, such as
// binary against ASCII, commented against plain or pooled against serial, are compared without
// tolerance; results set against the numpy model get one. The pool test calls the kit itself and
// puts logging callbacks in front of the real pool. The serial switch is state shared between
// tests and is restored after use.
std::string Fbx_fixture(const std::string& name) { return std::string(BRIM_FBX_FIXTURES) + "/" + name; }

// "points N" / "normals N" blocks of an expected_<scene>.txt file.
std::vector<std::vector<double>> Expected(const std::string& scene, const std::string& key) {
  std::ifstream f(Fbx_fixture("expected_" + scene + ".txt"));
  std::string word;
  size_t n = 0;
  std::vector<std::vector<double>> out;
  while (f >> word >> n) {
    // The rows of a block are read even when its key isn't wanted, since the next word follows
    // them. A key that appears twice gives its last block.
    std::vector<std::vector<double>> block(n, std::vector<double>(3));
    for (auto& p : block) f >> p[0] >> p[1] >> p[2];
    if (word == key) out = block;
  }
  return out;
}

void Expect_points(const brim::Geometry& g, const std::vector<std::vector<double>>& want, double scale,
                   const std::string& what) {
  ASSERT_EQ(brim::Geometry_point_count(&g), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    const float got[3] = {g.positions.x.data[i], g.positions.y.data[i], g.positions.z.data[i]};
    for (int k = 0; k < 3; ++k) {
      // The scale goes onto the expected value before the tolerance is taken, which is 1e-4 up to
      // a size of 1 and relative above: 300 allows 0.03.
      const double w = want[i][k] * scale;
      EXPECT_NEAR(got[k], w, 1e-4 * std::max(1.0, std::fabs(w))) << what << " point " << i << " axis " << k;
    }
  }
}

std::vector<int32_t> Ints(const brim::IntArray& a) { return std::vector<int32_t>(a.data, a.data + a.count); }
// Interleaves the three component arrays, so component k of item i sits at 3 * i + k, the indexing
// used by the tests below. y and z must be as long as x.
std::vector<float> Floats(const brim::VectorArray& a) {
  std::vector<float> out;
  for (uint64_t i = 0; i < a.x.count; ++i) {
    out.push_back(a.x.data[i]);
    out.push_back(a.y.data[i]);
    out.push_back(a.z.data[i]);
  }
  return out;
}

void Expect_same_mesh(const brim::Geometry& a, const brim::Geometry& b, const std::string& what) {
  // Floats are compared exactly. A channel's values are compared only where both sides have it; a
  // one-sided channel already fails on its flag.
  EXPECT_EQ(Floats(a.positions), Floats(b.positions)) << what;
  EXPECT_EQ(Ints(a.face_offsets), Ints(b.face_offsets)) << what;
  EXPECT_EQ(Ints(a.corner_points), Ints(b.corner_points)) << what;
  EXPECT_EQ(a.has_uvs, b.has_uvs) << what;
  EXPECT_EQ(a.has_normals, b.has_normals) << what;
  if (a.has_uvs && b.has_uvs) {
    EXPECT_EQ(Floats(a.uvs), Floats(b.uvs)) << what;
  }
  if (a.has_normals && b.has_normals) {
    EXPECT_EQ(Floats(a.normals), Floats(b.normals)) << what;
  }
}

const char* const kEncodings[] = {"_7400.fbx", "_7500.fbx", "_ascii.fbx"};

TEST(fbx, FixturesMatchTheNumpyModel) {
  for (const char* scene : {"basic", "transforms", "mixed", "axes_zup_m", "axes_xup_cm"}) {
    const auto want = Expected(scene, "points");
    ASSERT_FALSE(want.empty()) << scene;
    for (const char* enc : kEncodings) {
      const std::string name = std::string(scene) + enc;
      Read r(Fbx_fixture(name));
      ASSERT_EQ(r.ok, 1) << name << ": " << r.error;
      Expect_points(r.g, want, 1.0, name);
    }
  }
}

TEST(fbx, EncodingsGiveIdenticalMeshes) {
  for (const char* scene : {"basic", "transforms", "mixed"}) {
    Read binary(Fbx_fixture(std::string(scene) + "_7400.fbx"));
    for (const char* enc : {"_7500.fbx", "_ascii.fbx"}) {
      Read other(Fbx_fixture(std::string(scene) + enc));
      ASSERT_EQ(other.ok, 1) << other.error;
      Expect_same_mesh(binary.g, other.g, std::string(scene) + enc);
    }
  }
}

TEST(fbx, FacesKeepTheirSizeAndSmallOnesAreDropped) {
  Read r(Fbx_fixture("basic_7400.fbx"));
  ASSERT_EQ(r.ok, 1) << r.error;
  // The quad, the pentagon and the triangle; the line face and the hidden
  // node's triangle are gone.
  EXPECT_EQ(Ints(r.g.face_offsets), (std::vector<int32_t>{0, 4, 9, 12}));
  // The offsets above give each face's first corner and end with the corner total: quad 0 to 3,
  // pentagon 4 to 8, triangle 9 to 11. The triangle shares points 4 and 5 with the pentagon and
  // adds point 9.
  EXPECT_EQ(Ints(r.g.corner_points), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 4, 5, 9}));
  EXPECT_EQ(r.g.corner_flags.count, 0u);
  ASSERT_EQ(r.g.has_uvs, 1u);
  ASSERT_EQ(r.g.has_normals, 1u);
  // UVs are (u, 1 - v, 0); the quad's last corner names no value; the
  // pentagon's one value holds for every corner.
  const std::vector<float> uvs = Floats(r.g.uvs);
  // The fourth corner expects (0, 0, 0): a missing value stays zero and isn't flipped, or it would
  // read (0, 1, 0).
  const std::vector<float> want_uvs = {0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0};
  for (size_t k = 0; k < want_uvs.size(); ++k) EXPECT_FLOAT_EQ(uvs[k], want_uvs[k]) << k;
  for (size_t c = 4; c < 12; ++c) {
    EXPECT_FLOAT_EQ(uvs[3 * c], 0.25f) << c;
    EXPECT_FLOAT_EQ(uvs[3 * c + 1], 0.5f) << c;
  }
  // Normals turn with the nodes (a quarter turn about +Y takes +Z to +X);
  // the triangle's normal index is out of range and gives (0, 1, 0).
  const std::vector<float> n = Floats(r.g.normals);
  for (size_t c = 0; c < 9; ++c) {
    EXPECT_NEAR(n[3 * c], 1.0f, 1e-6) << c;
    EXPECT_NEAR(n[3 * c + 1], 0.0f, 1e-6) << c;
    EXPECT_NEAR(n[3 * c + 2], 0.0f, 1e-6) << c;
  }
  for (size_t c = 9; c < 12; ++c) {
    EXPECT_EQ(n[3 * c], 0.0f);
    EXPECT_EQ(n[3 * c + 1], 1.0f);
    EXPECT_EQ(n[3 * c + 2], 0.0f);
  }
}

TEST(fbx, TheTextureSwitchLeavesVFlipped) {
  brim::ObjectsIOReadOptions o;
  brim::ObjectsIOReadOptions_init(&o);
  o.flags = 1;
  Read flagged(Fbx_fixture("basic_7400.fbx"), &o);
  Read plain(Fbx_fixture("basic_7400.fbx"));
  ASSERT_EQ(flagged.ok, 1) << flagged.error;
  EXPECT_EQ(Floats(flagged.g.uvs), Floats(plain.g.uvs));
  EXPECT_FLOAT_EQ(flagged.g.uvs.y.data[0], 1.0f);  // v = 0 stored as 1 - v
}

TEST(fbx, AChannelNeedsEveryPartAndNormalsFollowTheInverseTranspose) {
  for (const char* enc : kEncodings) {
    Read r(Fbx_fixture(std::string("mixed") + enc));
    ASSERT_EQ(r.ok, 1) << r.error;
    EXPECT_EQ(r.g.has_uvs, 0u) << enc;
    ASSERT_EQ(r.g.has_normals, 1u) << enc;
    const auto want = Expected("mixed", "normals");
    const std::vector<float> n = Floats(r.g.normals);
    ASSERT_EQ(n.size(), 3 * want.size());
    for (size_t c = 0; c < want.size(); ++c) {
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(n[3 * c + k], want[c][k], 1e-6) << enc << " corner " << c;
    }
  }
}

TEST(fbx, ScaleAlsoScalesTranslations) {
  brim::ObjectsIOReadOptions o;
  brim::ObjectsIOReadOptions_init(&o);
  for (float scale : {0.01f, 100.0f}) {
    o.scale = scale;
    Read r(Fbx_fixture("transforms_7400.fbx"), &o);
    ASSERT_EQ(r.ok, 1) << r.error;
    // The whole expected point is scaled. A local 1 under a translation of 5 must end at 0.06 for
    // scale 0.01; scaling the vertex alone would give 5.01.
    Expect_points(r.g, Expected("transforms", "points"), scale, "scale");
  }
}

int Count_and_cancel(void* user) {
  static_cast<std::atomic<int>*>(user)->fetch_add(1);
  return 1;
}

TEST(fbx, ACancelledLoadIsAskedAgainOnTheRetry) {
  std::atomic<int> calls{0};
  brim::ObjectsIOReadOptions o;
  brim::ObjectsIOReadOptions_init(&o);
  o.cancel = &Count_and_cancel;
  o.user_data = &calls;
  Read r(Fbx_fixture("basic_7400.fbx"), &o);
  // The callback keeps answering 1, so the retry is cancelled as well and the read fails instead
  // of quietly succeeding the second time.
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.error, r.named("ObjectsIO_read_fbx_ex: cancelled"));
  EXPECT_EQ(calls.load(), 2);  // the memory load, then the load from the path
  EXPECT_EQ(r.points(), 0u);
}

std::string Basic_bytes() {
  std::ifstream f(Fbx_fixture("basic_7400.fbx"), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string Nested(int depth) {
  // Built from the inside out: the leaf is wrapped depth times, so Nested(63) is 64 records deep,
  // counting the leaf.
  fbx_test::Rec leaf{"Leaf", {fbx_test::I(1)}};
  for (int k = 0; k < depth; ++k) leaf = fbx_test::Rec{"N", {}, {leaf}};
  return fbx_test::Encode_file({leaf});
}

TEST(fbx, FailureTable) {
  using namespace fbx_test;
  const std::string basic = Basic_bytes();
  std::string end_past = basic;
  {
    // Byte 27 follows the 23 bytes of magic and the 4 of version. It begins the first record,
    // whose first field is the offset of its end, so that end now lies 1000 bytes past the file.
    const uint32_t huge = uint32_t(basic.size() + 1000);
    std::memcpy(&end_past[27], &huge, 4);
  }
  // A raw array whose stored length disagrees with its element count.
  std::string overflow = Encode_file(Mesh_file({0, 0, 0}, {0}, false));
  {
    const size_t at = overflow.find(std::string("Vertices")) + 8 + 1;  // past the name and the type byte
    // 2^30 doubles would take 2^33 bytes, which wraps to 0 in 32 bits, while the stored length
    // remains 24 for the three real values.
    const uint32_t count = 0x40000000u;
    std::memcpy(&overflow[at], &count, 4);
  }
  // A compressed array claiming far more than its bytes can inflate to.
  std::string bomb = Encode_file(Mesh_file(std::vector<double>(3000, 0.0), {0, 1, -3}, true));
  {
    const size_t at = bomb.find(std::string("Vertices")) + 8 + 1;
    // The 3000 doubles inflate to 24000 bytes, but the count now asks for nearly 16 GiB. The
    // message expected below shows that the claim itself is refused, not the later inflation.
    const uint32_t count = 0x7fffffffu;
    std::memcpy(&bomb[at], &count, 4);
  }
  // A compressed array whose inflated bytes stop short of its count.
  std::string short_inflate = Encode_file(Mesh_file(std::vector<double>(3000, 0.0), {0, 1, -3}, true));
  {
    const size_t at = short_inflate.find(std::string("Vertices")) + 8 + 1;
    // One element more than was packed: 24008 bytes wanted, 24000 there. The claim is small enough
    // to be believed, so the mismatch comes out of the inflation.
    const uint32_t count = 3001;
    std::memcpy(&short_inflate[at], &count, 4);
  }
  const std::string ascii_head =
      "; FBX 7.4.0 project file\nFBXHeaderExtension: {\n FBXVersion: 7400\n}\nObjects: {\n"
      " Geometry: 1, \"Geometry::g\", \"Mesh\" {\n";
  // Big-endian numbers (the byte after the magic's 0x1a is 1).
  std::string big_endian = std::string("Kaydara FBX Binary  \0\x1a\x01", 23) + std::string("\0\0\x1c\xe8", 4);
  {
    const std::string name = "FBXHeaderExtension";
    // The record is a 13-byte head (three 4-byte fields and the name length), the 18-letter name
    // and a 13-byte end mark, so it ends at 27 + 13 + 18 + 13 = 71.
    const uint32_t end = uint32_t(27 + 13 + name.size() + 13);
    const char be_end[4] = {char(end >> 24), char(end >> 16), char(end >> 8), char(end)};
    big_endian += std::string(be_end, 4) + std::string(8, '\0') + char(name.size()) + name + std::string(13, '\0') +
                  std::string(173, '\0');
  }
  // Older ASCII files wrap lists onto lines that start with a comma.
  const std::string ascii61 =
      "; FBX 6.1.0 project file\nFBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 6100\n}\n"
      "Objects:  {\n\tModel: \"Model::Cube\", \"Mesh\" {\n\t\tVertices: 0,0,0,1,0,0\n\t\t          ,0,1,0\n"
      "\t\tPolygonVertexIndex: 0,1,-3\n\t}\n}\n";
  // There is no FBXVersion record, so 5800 has to come from the 5.8.0 in the first line. The line
  // starting with a comma breaks the syntax too, yet the version must be the error reported;
  // ascii_74_broken shows the same break at 7.4.
  const std::string ascii58 =
      "; FBX 5.8.0 project file\nObjects:  {\n\tModel: \"Model::Cube\", \"Mesh\" {\n\t\tVertices: 0,0,0\n"
      "\t\t,1,0,0\n\t}\n}\n";
  // bytes is a std::string because the binary cases contain zero bytes. Every row expects a failed
  // read: depth_63_is_fine gets through the parser and fails for having no mesh, and the -4 in
  // bad_vertex_index decodes to point 3 where the points are 0 to 2.
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"big_endian", big_endian, "ObjectsIO_read_fbx_ex: unsupported big-endian FBX file"},
      {"ascii_61_wrapped", ascii61, "ObjectsIO_read_fbx_ex: unsupported FBX version 6100"},
      {"ascii_58_no_header", ascii58, "ObjectsIO_read_fbx_ex: unsupported FBX version 5800"},
      {"ascii_58_clean", "; FBX 5.8.0 project file\nObjects: {\n}\n",
       "ObjectsIO_read_fbx_ex: unsupported FBX version 5800"},
      // A 7.x first line does not stand in for a missing version.
      {"ascii_74_no_header", "; FBX 7.4.0 project file\nObjects: {\n}\n", "ObjectsIO_read_fbx_ex: unsupported FBX version 0"},
      {"ascii_74_broken", "; FBX 7.4.0 project file\nObjects: {\n ,1\n}\n", "ObjectsIO_read_fbx_ex: expected a record name"},
      {"truncated_header", basic.substr(0, 20), "ObjectsIO_read_fbx_ex: truncated header"},
      {"truncated_record", basic.substr(0, 200), "ObjectsIO_read_fbx_ex: record end past the end of the file"},
      {"end_past_file", end_past, "ObjectsIO_read_fbx_ex: record end past the end of the file"},
      {"array_overflow", overflow, "ObjectsIO_read_fbx_ex: array length does not match its element count"},
      {"zlib_bomb", bomb, "ObjectsIO_read_fbx_ex: compressed array claims too many elements"},
      {"short_inflate", short_inflate, "ObjectsIO_read_fbx_ex: corrupt compressed array"},
      {"depth_1000", Nested(1000), "ObjectsIO_read_fbx_ex: records nested too deep"},
      {"depth_63_is_fine", Nested(63), "ObjectsIO_read_fbx_ex: no meshes found"},
      {"old_binary", Header(6100) + std::string(13, '\0'), "ObjectsIO_read_fbx_ex: unsupported FBX version 6100"},
      {"old_ascii", "; FBX 6.1.0 project file\nFBXHeaderExtension: {\n FBXVersion: 6100\n}\n",
       "ObjectsIO_read_fbx_ex: unsupported FBX version 6100"},
      {"ascii_negative_count", ascii_head + "  Vertices: *-3 {\n a: 0,0,0\n }\n }\n}\n",
       "ObjectsIO_read_fbx_ex: bad array count"},
      {"ascii_count_too_small", ascii_head + "  Vertices: *2 {\n a: 0,0,0\n }\n }\n}\n",
       "ObjectsIO_read_fbx_ex: array holds more values than its count"},
      {"ascii_unterminated", ascii_head + "  Vertices: *3 {\n a: 0,0,0\n", "ObjectsIO_read_fbx_ex: unterminated array"},
      {"ascii_deep", std::string("FBXHeaderExtension: {\n FBXVersion: 7400\n}\n") + [] {
         std::string s;
         for (int k = 0; k < 1000; ++k) s += "N: {\n";
         return s;
       }(), "ObjectsIO_read_fbx_ex: records nested too deep"},
      {"bad_vertex_index", Encode_file(Mesh_file({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, -4}, false)),
       "ObjectsIO_read_fbx_ex: polygon vertex index out of range"},
      {"empty", "", "ObjectsIO_read_fbx_ex: unsupported FBX version 0"},
  };
  for (const Case& c : cases) {
    const std::string path = Write(std::string(c.name) + ".fbx", c.bytes);
    Read r(path);
    EXPECT_EQ(r.ok, 0) << c.name;
    EXPECT_EQ(r.error, r.named(c.message)) << c.name;
    EXPECT_EQ(r.points(), 0u) << c.name;
  }
}

// An ASCII 7.x cube whose lists carry `note` after ';' at some line ends.
std::string Commented_cube(bool comments, int extra_points) {
  // Both variants share values and line breaks and differ in the notes alone. A note runs to the
  // end of its line, so each use is followed by a newline; otherwise it would swallow values.
  auto c = [&](const std::string& text) { return comments ? " ; " + text : std::string(); };
  // The notes hold braces, commas and digits, which a scan for the closing brace or a count of
  // commas must not take for data. One line ends without a comma and the next begins with it, so
  // the separator falls after the note.
  std::string verts = "-0.5,-0.5,0.5," + c("corner 0, with {braces} and 1,2") + "\n\t\t\t0.5,-0.5,0.5," +
                      (comments ? ";tight}" : "") + "\n\t\t\t-0.5,0.5,0.5" +
                      (comments ? ";}" : "") + "\n,0.5,0.5,0.5,-0.5,0.5,-0.5," + c("end of line") +
                      "\n\t\t\t0.5,0.5,-0.5,-0.5,-0.5,-0.5,0.5,-0.5,-0.5";
  // Long lists are parsed on the task list rather than at once.
  for (int k = 0; k < extra_points; ++k) {
    // Adds three numbers per point; k = 100 gives 3.25,1e-3,-9. Every fifth point ends its line,
    // with a note in the commented variant.
    verts += "," + std::to_string(k % 97) + ".25,1e-3,-" + std::to_string(k % 13) + (k % 5 == 0 ? c("p " + std::to_string(k)) : "") +
             (k % 5 == 0 ? "\n" : "");
  }
  // The count must match the values written: 24 for the cube's 8 points, 60024 with 20000 more. No
  // face uses the extra points, so the face count stays 6.
  const int n = 24 + 3 * extra_points;
  // A negative index i closes a face and stands for point -i - 1, so 0,1,3,-3 is the quad 0, 1, 3,
  // 2. The C lines put geometry 1000 under model 2000 and the model under the root 0.
  return "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n\tFBXVersion: 7400" + c("the version") +
         "\n}\nObjects:  {" + c("objects") + "\n\tGeometry: 1000, \"Geometry::cube\", \"Mesh\" {\n\t\tVertices: *" +
         std::to_string(n) + " {" + c("xyz") + "\n\t\t\ta: " + verts + c("last") +
         "\n\t\t}\n\t\tPolygonVertexIndex: *24 {\n\t\t\ta: 0,1,3,-3," + c("face 0") +
         "\n2,3,5,-5,4,5,7,-7,6,7,1,-1,1,7,5,-4,6,0,2,-5\n\t\t}\n\t}\n\tModel: 2000, \"Model::cube\", \"Mesh\" {\n"
         "\t}\n}\nConnections:  {\n\tC: \"OO\",2000,0\n\tC: \"OO\",1000,2000\n}\n";
}

TEST(fbx, AsciiCommentsInsideListsSeparateValues) {
  for (int extra : {0, 20000}) {
    Read plain(Write("plain.fbx", Commented_cube(false, extra)));
    Read commented(Write("commented.fbx", Commented_cube(true, extra)));
    ASSERT_EQ(plain.ok, 1) << plain.error;
    ASSERT_EQ(commented.ok, 1) << extra << ": " << commented.error;
    EXPECT_EQ(commented.faces(), 6u);
    Expect_same_mesh(plain.g, commented.g, "extra " + std::to_string(extra));
  }
}

TEST(fbx, NamedFailures) {
  brim::Geometry g;
  brim::Geometry_init(&g);
  EXPECT_EQ(brim::ObjectsIO_read_fbx_ex(nullptr, nullptr, &g), 0);
  EXPECT_STREQ(brim::ObjectsIO_last_error(), "ObjectsIO_read_fbx_ex: null pointer");
  EXPECT_EQ(brim::ObjectsIO_read_fbx_ex("x.fbx", nullptr, nullptr), 0);
  EXPECT_STREQ(brim::ObjectsIO_last_error(), "ObjectsIO_read_fbx_ex: null pointer");
  brim::Geometry_free(&g);
  Read missing(import_test::Scratch("missing.fbx").string());
  EXPECT_EQ(missing.ok, 0);
  EXPECT_EQ(missing.error.rfind("ObjectsIO_read_fbx_ex: cannot open file: ", 0), 0u) << missing.error;
  // The only mesh on an invisible node.
  using namespace fbx_test;
  auto file = Mesh_file({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, -3}, false);
  // Visibility has to sit on the node, which is the record at file[2].children[0]; this relies on
  // the order in which the writer lays out its records.
  file[2].children[0].children.push_back(
      Rec{"Properties70", {}, {Rec{"P", {S("Visibility"), S("Visibility"), S(""), S("A"), D(0.0)}}}});
  Read hidden(Write("hidden.fbx", Encode_file(file)));
  EXPECT_EQ(hidden.ok, 0);
  EXPECT_EQ(hidden.error, hidden.named("ObjectsIO_read_fbx_ex: no meshes found"));
  // Only a line face.
  Read lines(Write("lines.fbx", Encode_file(Mesh_file({0, 0, 0, 1, 0, 0}, {0, -2}, false))));
  EXPECT_EQ(lines.ok, 0);
  EXPECT_EQ(lines.error, lines.named("ObjectsIO_read_fbx_ex: no meshes found"));
}

// Triangles of a strip plus one pentagon, `corners` corners in all.
void Strip(uint64_t corners, std::vector<double>* v, std::vector<int32_t>* p) {
  // The pentagon takes five corners and the rest must split into threes: 65534 gives 21843
  // triangles.
  const uint64_t tris = (corners - 5) / 3;
  ASSERT_EQ(tris * 3 + 5, corners);
  const uint64_t points = tris + 2 + 5;
  for (uint64_t i = 0; i < points; ++i) {
    v->push_back(double(i % 1000));
    v->push_back(double(i / 1000) * 0.5);
    v->push_back(double((i * 7) % 13));
  }
  for (uint64_t t = 0; t < tris; ++t) {
    p->push_back(int32_t(t));
    p->push_back(int32_t(t + 1));
    p->push_back(-int32_t(t + 2) - 1);
  }
  const int32_t b = int32_t(tris + 2);
  for (int k = 0; k < 4; ++k) p->push_back(b + k);
  p->push_back(-(b + 4) - 1);
}

TEST(fbx, MeshesAroundTheJobSizeConvertWhole) {
  // 65534 and 65537 lie on either side of 65536, and 185537 spans almost three times that. Each
  // leaves a multiple of 3 after the pentagon, as Strip requires.
  for (uint64_t corners : {uint64_t{65534}, uint64_t{65537}, uint64_t{65537 + 3 * 40000}}) {
    std::vector<double> v;
    std::vector<int32_t> p;
    Strip(corners, &v, &p);
    std::vector<double> uv;
    for (uint64_t c = 0; c < corners; ++c) {
      // Periods of 97 and 89 repeat together only after 8633 corners, so values shifted by 65536
      // corners would show up in the exact comparison below.
      uv.push_back(double(c % 97) / 97.0);
      uv.push_back(double(c % 89) / 89.0);
    }
    std::vector<fbx_test::Rec> layers;
    layers.push_back(fbx_test::Layer("LayerElementUV", "UV", uv, "ByPolygonVertex", true));
    Read r(Write("strip.fbx", fbx_test::Encode_file(fbx_test::Mesh_file(v, p, true, layers))));
    ASSERT_EQ(r.ok, 1) << r.error;
    ASSERT_EQ(r.corners(), corners);
    ASSERT_EQ(r.faces(), (corners - 5) / 3 + 1);
    for (uint64_t i = 0; i < r.points(); ++i) {
      ASSERT_EQ(r.g.positions.x.data[i], float(v[3 * i])) << i;
      ASSERT_EQ(r.g.positions.z.data[i], float(v[3 * i + 2])) << i;
    }
    for (uint64_t c = 0; c < corners; ++c) {
      const int32_t want = p[c] < 0 ? -p[c] - 1 : p[c];
      ASSERT_EQ(r.g.corner_points.data[c], want) << c;
      ASSERT_EQ(r.g.uvs.x.data[c], float(uv[2 * c])) << c;
      // v is narrowed to float before the subtraction; taking 1 - v in double first could round
      // differently and fail the exact test.
      ASSERT_EQ(r.g.uvs.y.data[c], 1.0f - float(uv[2 * c + 1])) << c;
    }
    for (uint64_t f = 0; f + 1 < r.faces(); ++f) ASSERT_EQ(r.g.face_offsets.data[f], int32_t(3 * f));
    EXPECT_EQ(r.g.face_offsets.data[r.faces()], int32_t(corners));
  }
}

// A file past the pool threshold with several large deflated arrays.
std::string Large_file() {
  std::vector<double> v, n, uv;
  std::vector<int32_t> p;
  const uint64_t grid = 420;
  for (uint64_t y = 0; y < grid; ++y) {
    for (uint64_t x = 0; x < grid; ++x) {
      v.push_back(double(x) * 0.125);
      v.push_back(std::sin(double(x * y) * 0.001));
      v.push_back(double(y) * 0.25);
    }
  }
  for (uint64_t y = 0; y + 1 < grid; ++y) {
    for (uint64_t x = 0; x + 1 < grid; ++x) {
      const int32_t a = int32_t(y * grid + x);
      // Walks the cell round its rim: for a = 0 the points are 0, 1, 421 and 420, the last stored
      // as -421.
      p.insert(p.end(), {a, a + 1, a + int32_t(grid) + 1, -(a + int32_t(grid)) - 1});
    }
  }
  for (size_t c = 0; c < p.size(); ++c) {
    n.insert(n.end(), {0.0, 1.0, double(c % 5) * 0.1});
    uv.insert(uv.end(), {double(c % 101) / 101.0, double(c % 103) / 103.0});
  }
  std::vector<fbx_test::Rec> layers;
  layers.push_back(fbx_test::Layer("LayerElementNormal", "Normals", n, "ByPolygonVertex", true));
  layers.push_back(fbx_test::Layer("LayerElementUV", "UV", uv, "ByPolygonVertex", true));
  return fbx_test::Encode_file(fbx_test::Mesh_file(v, p, true, layers));
}

TEST(fbx, PoolAndSerialGiveTheSameMeshWorkerCount) {
  const std::string bytes = Large_file();
  // Below the threshold the first read would run serially as well, and the comparison would show
  // nothing.
  ASSERT_GE(bytes.size(), size_t{4} << 20);
  const std::string path = Write("large.fbx", bytes);
  Read pooled(path);
  ASSERT_EQ(pooled.ok, 1) << pooled.error;
  const int32_t old = brim::Parallel_set_serial(1);
  Read serial(path);
  // Restored before the ASSERT, which would return from the test and leave later tests serial.
  brim::Parallel_set_serial(old);
  ASSERT_EQ(serial.ok, 1) << serial.error;
  Expect_same_mesh(pooled.g, serial.g, "pool against serial");
  EXPECT_EQ(pooled.faces(), 419u * 419u);
}

// The loader pool between the kit and a recorder of its calls: init comes
// first and free last, groups stay below four, each group is waited for
// before it is recorded again, task numbers rise, and free leaves no thread.
struct PoolLog {
  brim::FbxThreadPool pool{};
  std::vector<std::string> calls;
  // First task number the next run call must carry; it ends as the total number of tasks handed
  // out.
  uint32_t next_start = 0;
  bool ordered = true;
  // True from a group's run call until its wait has returned.
  bool open[4] = {false, false, false, false};
  uint32_t threads_at_free = 0;
};

bool Log_init(void* p, brim::FbxKitPoolContext* c) {
  auto* log = static_cast<PoolLog*>(p);
  // The log takes no lock, so it counts on the kit making these calls one at a time.
  log->calls.push_back("init");
  return brim::FbxThreadPool_init(&log->pool, c);
}
void Log_run(void* p, uint32_t g, uint32_t start, uint32_t count) {
  auto* log = static_cast<PoolLog*>(p);
  log->calls.push_back("run");
  // A run breaks the contract when its group is out of range, is still open or doesn't continue
  // the numbering: after start 0 and count 5 the next start must be 5. The range test comes first
  // and guards the index.
  if (g >= 4 || log->open[g] || start != log->next_start) log->ordered = false;
  if (g < 4) log->open[g] = true;
  log->next_start = start + count;
  brim::FbxThreadPool_run(&log->pool, g, start, count);
}
void Log_wait(void* p, uint32_t g) {
  auto* log = static_cast<PoolLog*>(p);
  log->calls.push_back("wait");
  if (g >= 4 || !log->open[g]) log->ordered = false;
  brim::FbxThreadPool_wait(&log->pool, g);
  // Closed after the real wait returns, so a run recorded during the wait would count as a breach.
  if (g < 4) log->open[g] = false;
}
void Log_free(void* p) {
  auto* log = static_cast<PoolLog*>(p);
  log->calls.push_back("free");
  // Read before the real free, after which the count is expected to be 0.
  log->threads_at_free = log->pool.thread_count;
  brim::FbxThreadPool_free(&log->pool);
}

TEST(fbx, TheKitKeepsThePoolContractAndItsResultWorkerCount) {
  const std::string bytes = Large_file();
  brim::FbxKitLoadOpts plain{};
  brim::FbxKitError error{};
  // No pool is set, so this load is the serial reference; it is kept until the loop has compared
  // each worker count with it.
  brim::FbxKitScene* serial = brim::FbxKit_load_memory(bytes.data(), bytes.size(), &plain, &error);
  ASSERT_NE(serial, nullptr) << error.description;
  for (uint32_t workers : {1u, 3u, 15u}) {
    PoolLog log;
    log.pool.worker_count = workers;
    brim::FbxKitLoadOpts opts{};
    opts.thread_pool = {&Log_init, &Log_run, &Log_wait, &Log_free, &log};
    brim::FbxKitScene* pooled = brim::FbxKit_load_memory(bytes.data(), bytes.size(), &opts, &error);
    ASSERT_NE(pooled, nullptr) << error.description;
    ASSERT_GE(log.calls.size(), 4u);
    EXPECT_EQ(log.calls.front(), "init");
    EXPECT_EQ(log.calls.back(), "free");
    EXPECT_TRUE(log.ordered) << workers;
    EXPECT_GT(log.next_start, 4u) << "several tasks ran on the pool";
    EXPECT_LE(log.threads_at_free, workers);
    EXPECT_EQ(log.pool.thread_count, 0u) << "free joins every worker";
    ASSERT_EQ(pooled->mesh_count, serial->mesh_count);
    const brim::FbxKitMesh& a = pooled->meshes[0];
    const brim::FbxKitMesh& b = serial->meshes[0];
    ASSERT_EQ(a.num_vertices, b.num_vertices);
    ASSERT_EQ(a.num_indices, b.num_indices);
    ASSERT_EQ(a.num_faces, b.num_faces);
    // Bytes are compared, so even 0 and -0 would differ. The asserted counts come first because
    // a's counts set how much is read from b.
    EXPECT_EQ(std::memcmp(a.vertices, b.vertices, a.num_vertices * sizeof(brim::FbxKitVec3)), 0);
    EXPECT_EQ(std::memcmp(a.vertex_indices, b.vertex_indices, a.num_indices * sizeof(uint32_t)), 0);
    EXPECT_EQ(std::memcmp(a.faces, b.faces, a.num_faces * sizeof(brim::FbxKitFace)), 0);
    EXPECT_EQ(std::memcmp(a.vertex_uv.values, b.vertex_uv.values, a.vertex_uv.value_count * sizeof(brim::FbxKitVec2)), 0);
    EXPECT_EQ(std::memcmp(a.vertex_normal.indices, b.vertex_normal.indices, a.num_indices * sizeof(uint32_t)), 0);
    brim::FbxKit_free_scene(pooled);
  }
  brim::FbxKit_free_scene(serial);
  // A failing load frees the pool as well.
  PoolLog log;
  log.pool.worker_count = 2;
  brim::FbxKitLoadOpts opts{};
  opts.thread_pool = {&Log_init, &Log_run, &Log_wait, &Log_free, &log};
  // Half the file cuts the load off midway; the pool was started by then, so free must still be
  // the last call and leave no thread.
  const std::string cut = bytes.substr(0, bytes.size() / 2);
  EXPECT_EQ(brim::FbxKit_load_memory(cut.data(), cut.size(), &opts, &error), nullptr);
  EXPECT_STRNE(error.description, "");
  ASSERT_FALSE(log.calls.empty());
  EXPECT_EQ(log.calls.front(), "init");
  EXPECT_EQ(log.calls.back(), "free");
  EXPECT_EQ(log.pool.thread_count, 0u);
}

TEST(fbx, LargeScenesAreReleasedOnACountedThread) {
  // Deflated runs of zeros and of one triangle pattern inflate to a scene
  // far larger than the file.
  const uint64_t corners = 6u << 20;
  std::vector<double> v(3 * corners / 3, 0.0);
  std::vector<int32_t> p;
  p.reserve(corners);
  // Each triangle uses points 0, 1 and 2, so the index list is one short pattern repeated 2097152
  // times.
  for (uint64_t t = 0; t < corners / 3; ++t) p.insert(p.end(), {0, 1, -3});
  const std::string path = Write("big_scene.fbx", fbx_test::Encode_file(fbx_test::Mesh_file(v, p, true)));
  {
    Read r(path);
    ASSERT_EQ(r.ok, 1) << r.error;
    EXPECT_EQ(r.corners(), corners);
  }
  // The block above has ended the read's lifetime. Waiting first matters: a release still running
  // could make the count non-zero by chance.
  brim::Os_wait_background_releases();
  EXPECT_EQ(brim::Os_background_releases(), 0u);
}

}  // namespace

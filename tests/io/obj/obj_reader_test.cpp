// The OBJ reader: statements, indices, the V switch, chunking, the number
// paths against numpy and std::from_chars, and the outside readers'
// counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "io/import/import_test_support.h"
#include "io/obj/obj.h"
#include "runtime/heap/heap.h"

#if defined(BRIM_HAVE_TINYOBJ)
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>
#endif

using import_test::Floats;
using import_test::Ints;
using import_test::Read;
using import_test::Write;

namespace import_test {
void Check_assimp_models(const char* folder, const char* ext, const std::vector<std::string>& reasons);
}

namespace {

const char kParseFailed[] = "ObjectsIO_read_obj_ex: parse failed";
const char kNoFaces[] = "ObjectsIO_read_obj_ex: no valid faces in OBJ";

std::string Parse_failed(const std::string& line_and_cause) { return std::string(kParseFailed) + ": " + line_and_cause; }

TEST(obj, FailureTable) {
  struct Case {
    const char* text;
    std::string message;
  };
  const Case cases[] = {
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2\n", Parse_failed("line 4: face with 2 corners, 3 needed")},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\n", kNoFaces},
      {"", kNoFaces},
      {"# nothing\n", kNoFaces},
      {"v 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", Parse_failed("line 1: v needs at least x and y")},
      {"vn 0\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", Parse_failed("line 1: vn needs at least x and y")},
      {"vt  \nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", Parse_failed("line 1: vt needs at least u")},
      // "vt" alone is no texture line; the face then names a third point.
      {"vt\nv 0 0 0\nv 1 0 0\nf 1 2 3\n", Parse_failed("line 4: vertex index outside the positions")},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf a b c\n", Parse_failed("line 4: face corner without a vertex index")},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 /3\n", Parse_failed("line 4: face corner without a vertex index")},
      // Index 0, an index past the points, and a relative one before them.
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", Parse_failed("line 4: vertex index 0")},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", Parse_failed("line 4: vertex index outside the positions")},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99999999999999\n", Parse_failed("line 4: vertex index outside the positions")},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 -123456789012345678901234567890\n",
       Parse_failed("line 4: vertex index outside the positions")},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4294967299\n", Parse_failed("line 4: vertex index outside the positions")},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf -4 -2 -1\n", Parse_failed("line 4: vertex index outside the positions")},
      // A relative index counts only what came before its line.
      {"v 0 0 0\nv 1 0 0\nf -1 -2 -3\nv 0 1 0\n", Parse_failed("line 3: vertex index outside the positions")},
      // Lines count as the file has them: CR LF, blank and comment lines,
      // and the lines a backslash joins; the statement's first line is named.
      {"# head\r\n\r\nv 0 0 0\r\nv 1 0 \\\r\n 0\r\nv 0 1 0\r\nf 1 2 \\\r\n3\r\nf 1 \\\r\n2\r\n",
       Parse_failed("line 9: face with 2 corners, 3 needed")},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 3 2 \\\n 1 \\\n 7\n", Parse_failed("line 5: vertex index outside the positions")},
  };
  for (const Case& c : cases) {
    Read r(Write("f.obj", c.text));
    EXPECT_EQ(r.ok, 0) << c.text;
    EXPECT_EQ(r.error, r.named(c.message)) << c.text;
    EXPECT_EQ(r.points(), 0u) << c.text;
  }
  Read missing(import_test::Scratch("missing.obj").string());
  EXPECT_EQ(missing.error.rfind("ObjectsIO_read_obj_ex: read failed: ", 0), 0u) << missing.error;
  brim::Geometry g;
  brim::Geometry_init(&g);
  EXPECT_EQ(brim::ObjectsIO_read_obj(nullptr, nullptr, &g), 0);
  EXPECT_STREQ(brim::ObjectsIO_last_error(), "ObjectsIO_read_obj_ex: null pointer");
  brim::Geometry_free(&g);
}

// A backslash before a line end joins two lines; each case reads as the
// same statements written on one line.
TEST(obj, BackslashJoinsLines) {
  struct Case {
    const char* joined;
    const char* single;
    bool assimp_reads = true;
  };
  const Case cases[] = {
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 \\\n3 4\n", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n"},
      {"v 0 0 0\r\nv 1 0 0\r\nv 1 1 0\r\nv 0 1 0\r\nf 1 2 \\\r\n3 4\r\n",
       "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n"},
      // No blank before the backslash, several joins, corners with slashes.
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0.5 0.25\nvn 0 0 1\nf 1/1/1\\\n 2/1/1 \\\n\t3/1/1 \\\n4/1/1\n",
       "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0.5 0.25\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1 4/1/1\n"},
      // Numbers of v, vt and vn lines go on after a join.
      {"v 1 \\\n 2 \\\n 3\nv 4 5 \\\n6\nv 7 8 9\nvt 0.5 \\\n 0.75\nvn 0 \\\n1 0\nf 1/1/1 2/1/1 3/1/1\n",
       "v 1 2 3\nv 4 5 6\nv 7 8 9\nvt 0.5 0.75\nvn 0 1 0\nf 1/1/1 2/1/1 3/1/1\n"},
      // A backslash right after a number; a line joined onto a v line is
      // not a statement of its own.
      {"v 1 2 3\nv 4 5\\\n6\nv 7 8 9 \\\nv 1 1 1\nf 1 2 3\n", "v 1 2 3\nv 4 5 6\nv 7 8 9\nf 1 2 3\n", false},
      // A comment is never joined: the line after it is read (assimp joins
      // it, and loses that line).
      {"# exported to C:\\models\\\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
       false},
      // Skipped statements join too, so their second line is skipped with them.
      {"g a \\\nv 5 5 5\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
      // A backslash as the file's last byte.
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3 \\", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
  };
  for (const Case& c : cases) {
    const std::string path = Write("joined.obj", c.joined);
    Read joined(path), single(Write("single.obj", c.single));
    ASSERT_EQ(single.ok, 1) << c.single << single.error;
    ASSERT_EQ(joined.ok, 1) << c.joined << joined.error;
    import_test::Expect_same_mesh(joined.g, single.g);
#if defined(BRIM_ASSIMP_PROGRAM)
    // assimp joins the same lines: its face count of the joined file.
    if (!c.assimp_reads) continue;
    int status = 0;
    const std::string info =
        import_test::Run(std::string(BRIM_ASSIMP_PROGRAM) + " info '" + path + "' -r 2>/dev/null", &status);
    const size_t at = info.find("\nFaces:");
    ASSERT_TRUE(status == 0 && at != std::string::npos) << c.joined << info;
    EXPECT_EQ(std::stoull(info.substr(at + 7)), joined.faces()) << c.joined;
#endif
  }
}

TEST(obj, Statements) {
  Read r(Write("s.obj",
               "# comment\nmtllib a.mtl\no thing\ng group\ns 1\nusemtl red\n"
               "v 1 2\nv 3 4 5 0.5\n\tv 6 7 8\nv 9 10 11 1 0 0\n"
               "vt 0.5\nvt 0.25 0.75 0.3\nvn 0 0 1\nvn 0 1 0\n"
               "vp 1 2 3\nl 1 2\np 1\nvnx 1 2 3\n"
               "f 1/1 2/2 3/2 # trailing comment\n"
               "f -3//2 -2//2 -1//2 4//1\r\n"
               "f 1/2/1 2/-1/-1 3/ 4/1/\n"));
  ASSERT_EQ(r.ok, 1) << r.error;
  EXPECT_EQ(Floats(r.g.positions.x), (std::vector<float>{1, 3, 6, 9}));
  EXPECT_EQ(Floats(r.g.positions.z), (std::vector<float>{0, 5, 8, 11}));
  EXPECT_EQ(Ints(r.g.face_offsets), (std::vector<int32_t>{0, 3, 7, 11}));
  EXPECT_EQ(Ints(r.g.corner_points), (std::vector<int32_t>{0, 1, 2, 1, 2, 3, 3, 0, 1, 2, 3}));
  ASSERT_EQ(r.g.has_uvs, 1u);
  ASSERT_EQ(r.g.has_normals, 1u);
  // flags 0 stores 1 - v: vt 0.5 (v 0) gives (0.5, 1), vt 0.25 0.75 gives (0.25, 0.25).
  EXPECT_EQ(Floats(r.g.uvs.x), (std::vector<float>{0.5f, 0.25f, 0.25f, 0, 0, 0, 0, 0.25f, 0.25f, 0, 0.5f}));
  EXPECT_EQ(Floats(r.g.uvs.y), (std::vector<float>{1, 0.25f, 0.25f, 0, 0, 0, 0, 0.25f, 0.25f, 0, 1}));
  EXPECT_EQ(Floats(r.g.uvs.z), std::vector<float>(11, 0.0f));
  // "//2" names the second normal; "4//1" the first; "/-1/-1" the last of each.
  EXPECT_EQ(Floats(r.g.normals.y), (std::vector<float>{0, 0, 0, 1, 1, 1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(Floats(r.g.normals.z), (std::vector<float>{0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0}));
}

TEST(obj, VSwitchAndScale) {
  const std::string path = Write("v.obj", "v 1 2 3\nv 4 5 6\nv 7 8 9\nvt 0.25 0.75\nf 1/1 2/1 3/1\n");
  brim::ObjectsIOReadOptions o;
  brim::ObjectsIOReadOptions_init(&o);
  o.flags = 1;
  o.scale = 2.0f;
  Read kept(path, &o);
  ASSERT_EQ(kept.ok, 1);
  EXPECT_EQ(kept.g.uvs.y.data[0], 0.75f);
  EXPECT_EQ(Floats(kept.g.positions.x), (std::vector<float>{2, 8, 14}));
  Read flipped(path);
  EXPECT_EQ(flipped.g.uvs.y.data[0], 0.25f);
  EXPECT_EQ(Floats(flipped.g.positions.x), (std::vector<float>{1, 4, 7}));
}

TEST(obj, RelativeIndicesCountTheElementsBeforeTheFace) {
  // Two objects written alike with -3 -2 -1: each face lands on its own
  // object's points, texture coordinates and normals.
  std::string text;
  for (int o = 0; o < 2; ++o) {
    text += "o part" + std::to_string(o) + "\n";
    for (int i = 0; i < 3; ++i) {
      const int k = 3 * o + i;
      text += "v " + std::to_string(k) + " 0 0\nvt 0." + std::to_string(k + 1) + " 0\nvn 0 0 " +
              std::to_string(k + 1) + "\n";
    }
    text += "f -3/-3/-3 -2/-2/-2 -1/-1/-1\n";
  }
  Read r(Write("rel.obj", text));
  ASSERT_EQ(r.ok, 1) << r.error;
  EXPECT_EQ(Ints(r.g.corner_points), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(Floats(r.g.uvs.x), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}));
  EXPECT_EQ(Floats(r.g.normals.z), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  // After four positions, -3 -2 -1 are points 1, 2, 3.
  Read four(Write("four.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf -3 -2 -1\n"));
  EXPECT_EQ(Ints(four.g.corner_points), (std::vector<int32_t>{1, 2, 3}));
}

// A file of `objects` blocks, each with positions, texture coordinates,
// normals and faces of 3 to 5 corners named absolutely and relatively.
std::string Generated_obj(int objects, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-10.0f, 10.0f);
  std::ostringstream s;
  s.precision(9);
  int64_t v_total = 0, t_total = 0, n_total = 0;
  for (int o = 0; o < objects; ++o) {
    s << "o block" << o << "\nusemtl m" << (o % 3) << "\n";
    const int nv = 30 + static_cast<int>(rng() % 20);
    for (int i = 0; i < nv; ++i) {
      s << "v " << u(rng) << ' ' << u(rng) << ' ' << u(rng) << "\n";
      if (i % 2 == 0) s << "vt " << (u(rng) + 10) / 20 << ' ' << (u(rng) + 10) / 20 << "\n";
      if (i % 3 == 0) s << "vn " << u(rng) << ' ' << u(rng) << ' ' << u(rng) << "\n";
    }
    v_total += nv;
    t_total += (nv + 1) / 2;
    n_total += (nv + 2) / 3;
    for (int f = 0; f < 40; ++f) {
      const int corners = 3 + static_cast<int>(rng() % 3);
      s << "f";
      for (int c = 0; c < corners; ++c) {
        const int64_t back = 1 + rng() % nv;
        const bool relative = rng() % 2 == 0;
        const int64_t vi = relative ? -back : v_total - back + 1;
        const int64_t ti = 1 + static_cast<int64_t>(rng() % t_total);
        const int64_t ni = -(1 + static_cast<int64_t>(rng() % n_total));
        switch (rng() % 4) {
          case 0: s << ' ' << vi; break;
          case 1: s << ' ' << vi << '/' << ti; break;
          case 2: s << ' ' << vi << "//" << ni; break;
          default: s << ' ' << vi << '/' << ti << '/' << ni; break;
        }
      }
      s << "\n";
    }
  }
  return s.str();
}

// The reader over a state whose chunk target is set; frees with the object.
struct ChunkedRead {
  brim::Geometry g;
  int ok;
  uint64_t chunks;
  ChunkedRead(const std::string& path, uint64_t target) {
    brim::Geometry_init(&g);
    auto* st = static_cast<brim::ObjReadState*>(brim::Heap_calloc(1, sizeof(brim::ObjReadState)));
    st->forced_chunks = target;
    ok = brim::ObjectsIO_read_obj_ex(path.c_str(), nullptr, &g, st);
    chunks = st->chunk_count;
    brim::ObjReadState_free(st);
    brim::Heap_free(st);
  }
  ~ChunkedRead() { brim::Geometry_free(&g); }
};

TEST(obj, ChunkCountsGiveTheSameMesh) {
  const std::string path = Write("gen.obj", Generated_obj(600, 3));
  ChunkedRead one(path, 1), eight(path, 8), many(path, 64);
  ASSERT_EQ(one.ok, 1) << brim::ObjectsIO_last_error();
  ASSERT_EQ(eight.ok, 1);
  ASSERT_EQ(many.ok, 1);
  EXPECT_EQ(one.chunks, 1u);
  EXPECT_EQ(eight.chunks, 8u);
  EXPECT_EQ(many.chunks, 64u);
  import_test::Expect_same_mesh(one.g, eight.g);
  import_test::Expect_same_mesh(one.g, many.g);
  EXPECT_EQ(brim::Geometry_face_count(&one.g), 600u * 40u);
}

// The text with some blanks of its face and position lines turned into
// joined line ends (LF or CR LF).
std::string With_joins(const std::string& text, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out;
  bool statement = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 0 || text[i - 1] == '\n') statement = c == 'f' || c == 'v';
    if (c == ' ' && statement && rng() % 4 == 0) {
      out += rng() % 2 ? " \\\n" : " \\\r\n";
      continue;
    }
    out += c;
  }
  return out;
}

TEST(obj, JoinedLinesGiveTheSameMeshForEveryChunking) {
  const std::string plain = Generated_obj(600, 3);
  const std::string joined = With_joins(plain, 4);
  ASSERT_NE(joined.find("\\\n"), std::string::npos);
  const std::string plain_path = Write("plain.obj", plain), joined_path = Write("joined.obj", joined);
  ChunkedRead want(plain_path, 1);
  ASSERT_EQ(want.ok, 1) << brim::ObjectsIO_last_error();
  for (uint64_t target : {1, 8, 64}) {
    ChunkedRead got(joined_path, target);
    ASSERT_EQ(got.ok, 1) << target << ": " << brim::ObjectsIO_last_error();
    EXPECT_EQ(got.chunks, target);
    import_test::Expect_same_mesh(got.g, want.g);
  }
  // No boundary falls after a joined line end, wherever the cut lands.
  uint64_t bounds[brim::kObjMaxChunks + 1];
  for (uint64_t n = 2; n <= brim::kObjMaxChunks; n += 7) {
    const uint64_t count = brim::ObjectsIO_obj_chunk_bounds(joined.data(), joined.size(), n, bounds);
    for (uint64_t k = 1; k < count; ++k) {
      ASSERT_EQ(joined[bounds[k] - 1], '\n');
      const char before = joined[bounds[k] - 2];
      EXPECT_FALSE(before == '\\' || (before == '\r' && joined[bounds[k] - 3] == '\\')) << n << " " << k;
    }
  }
}

TEST(obj, AParseFailureNamesItsLineForEveryChunking) {
  const std::string good = With_joins(Generated_obj(400, 8), 2);
  struct Case {
    const char* bad;
    const char* cause;
  };
  // One caught while parsing, one by the merge (a point past the last).
  const Case cases[] = {{"f 1 \\\n 2\n", "face with 2 corners, 3 needed"},
                        {"f 1 2 \\\n 999999\n", "vertex index outside the positions"}};
  std::mt19937 rng(12);
  for (const Case& c : cases) {
    for (int round = 0; round < 3; ++round) {
      // Insert the bad statement at a line start drawn from the whole text.
      size_t at = good.find('\n', rng() % good.size());
      while (at != std::string::npos && at > 0 && (good[at - 1] == '\\' || good[at - 1] == '\r')) {
        at = good.find('\n', at + 1);
      }
      at = at == std::string::npos ? good.size() : at + 1;
      const std::string text = good.substr(0, at) + c.bad + good.substr(at);
      const uint64_t line = 1 + static_cast<uint64_t>(std::count(text.begin(), text.begin() + at, '\n'));
      const std::string want = Parse_failed("line " + std::to_string(line) + ": " + c.cause);
      const std::string path = Write("bad.obj", text);
      for (uint64_t target : {1, 8, 64}) {
        ChunkedRead r(path, target);
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(std::string(brim::ObjectsIO_last_error()), want) << target;
      }
    }
  }
}

TEST(obj, ChunkBoundsStartLines) {
  std::string text;
  while (text.size() < 3u * 1048576u) text += "v 1.5 2.5 3.5\nf 1 2 3 4 5\n# a longer comment line here\n";
  uint64_t bounds[brim::kObjMaxChunks + 1];
  const uint64_t n = brim::ObjectsIO_obj_chunk_bounds(text.data(), text.size(), 8, bounds);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(bounds[0], 0u);
  EXPECT_EQ(bounds[n], text.size());
  for (uint64_t k = 1; k < n; ++k) {
    EXPECT_EQ(text[bounds[k] - 1], '\n');
    EXPECT_GT(bounds[k], bounds[k - 1]);
  }
  // A text with one line feed cannot be cut further.
  const std::string single = std::string(1000, 'x') + "\n" + std::string(1000, 'y');
  EXPECT_EQ(brim::ObjectsIO_obj_chunk_bounds(single.data(), single.size(), 8, bounds), 2u);
}

TEST(obj, ReadWorkerCountGivesTheSameArrays) {
  const std::string path = Write("gen.obj", Generated_obj(3000, 5));
  Read threaded(path);
  ASSERT_EQ(threaded.ok, 1) << threaded.error;
  import_test::Serial serial;
  Read alone(path);
  import_test::Expect_same_mesh(threaded.g, alone.g);
}

TEST(obj, TotalsFitTheIndexRange) {
  const uint64_t max = brim::kGeometryIndexMax;
  for (int k = 0; k < 5; ++k) {
    uint64_t totals[5] = {3, 3, 3, 1, 3};
    totals[k] = max;
    EXPECT_TRUE(brim::ObjectsIO_obj_totals_fit(totals)) << k;
    totals[k] = max + 1;
    EXPECT_FALSE(brim::ObjectsIO_obj_totals_fit(totals)) << k;
  }
}

// Every number of v, vt and vn lines is the correctly rounded float, as the
// C library's strtof reads the same token: ties, long mantissas, exponents,
// subnormals, overflow, signs, and a range drawn with a fixed seed.
TEST(obj, NumbersAreCorrectlyRounded) {
  std::vector<std::string> tokens = {
      "0", "-0", "+0", "-0.0", "1", "+1", "-1", ".5", "5.", "-.25", "+.75", "0.1", "0.3", "0.2", "0.7",
      // Halfway between two floats, and just off it.
      "16777217", "16777219", "33554435", "0.5000000298023223876953125", "0.50000002980232238769531251",
      "0.50000002980232238769531249", "1.000000059604644775390625", "1.0000000596046448", "1.0000000596046447",
      // Quotients in double that land on a midpoint of floats.
      "5.710123777389526", "70.45440292358398", "30.53544521331787", "23.28440570831299", "60.18503761291504",
      "72.69402694702148",
      // Long mantissas and many digits.
      "123456789012345678", "1234567890123456789", "12345678901234567890123", "0.000000000000000001",
      "0.99999999999999999999", "0.333333333333333333333333333", "3.14159265358979323846264338327950288",
      "340282356779733661637539395458142568447", "340282356779733661637539395458142568448", "9007199254740993",
      "0.1234567890123456", "1234567.890123456", "0.0000000000000000000001234", "-0.439019", "12.345678",
      "16.777217", "167.77216", "99999999", "0.000001",
      // Exponents, both letters, signs on them.
      "1e5", "1E-5", "-2.5e-3", "1.5e+3", "+1e5", "+1.5E-2", "3.4028235e38", "3.4028236e38", "1e39", "-1e39",
      "1e-38", "1.17549435e-38", "1.1754942e-38",
      // Subnormals and underflow.
      "1e-40", "1.401298464324817e-45", "7.006492321624085e-46", "7.1e-46", "7e-46", "-1e-45", "1e-50",
      "2.350988561514728583455765982071533026645717985517980855365926236850006129930346077117064851336181163787841796875e-38",
      "inf", "-inf", "+inf", "nan"};
  std::mt19937_64 rng(11);
  for (int i = 0; i < 20000; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 24);
    const int point = static_cast<int>(rng() % (digits + 2));
    static const char* const kSigns[] = {"", "", "-", "+"};
    std::string t = kSigns[rng() % 4];
    for (int d = 0; d < digits; ++d) {
      if (d == point) t += '.';
      t += static_cast<char>('0' + rng() % 10);
    }
    if (rng() % 6 == 0) {
      t += (rng() % 2 ? "e" : "E");
      const int e = static_cast<int>(rng() % 100) - 55;
      t += (e >= 0 && rng() % 2 ? "+" : "") + std::to_string(e);
    }
    tokens.push_back(t);
  }
  // Short fixed-point numbers as exporters print them.
  for (int i = 0; i < 20000; ++i) {
    const double v = std::ldexp(static_cast<double>(rng() % (1u << 30)), -static_cast<int>(rng() % 40));
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.*f", static_cast<int>(rng() % 12), rng() % 2 ? v : -v);
    tokens.push_back(buf);
  }
  std::string obj;
  for (const std::string& t : tokens) obj += "v " + t + " 0 " + t + "\n";
  obj += "f 1 2 3\n";
  Read r(Write("numbers.obj", obj));
  ASSERT_EQ(r.ok, 1) << r.error;
  ASSERT_EQ(r.points(), tokens.size());
  int wrong = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    char* stop = nullptr;
    errno = 0;
    const float want = std::strtof(tokens[i].c_str(), &stop);
    ASSERT_EQ(*stop, '\0') << tokens[i];
    for (const float got : {r.g.positions.x.data[i], r.g.positions.z.data[i]}) {
      uint32_t a, b;
      std::memcpy(&a, &got, 4);
      std::memcpy(&b, &want, 4);
      const bool same = std::isnan(want) ? std::isnan(got) : a == b;
      EXPECT_TRUE(same) << tokens[i] << ": got " << std::hexfloat << got << ", want " << want;
      wrong += !same;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// What is not a number stays unreadable: a v line without two of them fails.
TEST(obj, TokensThatAreNoNumbers) {
  for (const char* t : {"-", "+", ".", "+-1", "++1", "e5", "x1", "-e1"}) {
    Read r(Write("no.obj", std::string("v ") + t + " 0 0\nv 0 0 0\nv 1 0 0\nf 1 2 3\n"));
    EXPECT_EQ(r.ok, 0) << t;
    EXPECT_EQ(r.error, r.named(Parse_failed("line 1: v needs at least x and y"))) << t;
  }
}

TEST(obj, AssimpTestModels) {
  import_test::Check_assimp_models("OBJ", ".obj", {kParseFailed, kNoFaces});
}

#if defined(BRIM_HAVE_TINYOBJ)
// tinyobjloader's counts of one file, without triangulation.
struct Counts {
  uint64_t v = 0, vt = 0, vn = 0, faces = 0, corners = 0;
};

bool Tinyobj_counts(const std::string& path, Counts* c) {
  tinyobj::ObjReaderConfig config;
  config.triangulate = false;
  config.vertex_color = false;
  tinyobj::ObjReader reader;
  if (!reader.ParseFromFile(path, config)) return false;
  const tinyobj::attrib_t& a = reader.GetAttrib();
  c->v = a.vertices.size() / 3;
  c->vt = a.texcoords.size() / 2;
  c->vn = a.normals.size() / 3;
  for (const tinyobj::shape_t& s : reader.GetShapes()) {
    c->faces += s.mesh.num_face_vertices.size();
    c->corners += s.mesh.indices.size();
  }
  return true;
}

// Our reader's totals: positions, and the texture and normal lists through
// a reading of the statements alone would need the state; the chunked read
// keeps them.
bool Our_counts(const std::string& path, Counts* c) {
  brim::Geometry g;
  brim::Geometry_init(&g);
  auto* st = static_cast<brim::ObjReadState*>(brim::Heap_calloc(1, sizeof(brim::ObjReadState)));
  const int ok = brim::ObjectsIO_read_obj_ex(path.c_str(), nullptr, &g, st);
  if (ok) {
    c->v = st->totals[0];
    c->vt = st->totals[1];
    c->vn = st->totals[2];
    c->faces = st->totals[3];
    c->corners = st->totals[4];
    EXPECT_EQ(brim::Geometry_face_count(&g), c->faces);
    EXPECT_EQ(brim::Geometry_corner_count(&g), c->corners);
  }
  brim::ObjReadState_free(st);
  brim::Heap_free(st);
  brim::Geometry_free(&g);
  return ok != 0;
}

void Expect_tinyobj_counts(const std::string& path) {
  Counts ours, theirs;
  if (!Our_counts(path, &ours)) return;  // refused files are the assimp table's business
  ASSERT_TRUE(Tinyobj_counts(path, &theirs)) << path;
  EXPECT_EQ(ours.v, theirs.v) << path;
  EXPECT_EQ(ours.vt, theirs.vt) << path;
  EXPECT_EQ(ours.vn, theirs.vn) << path;
  EXPECT_EQ(ours.faces, theirs.faces) << path;
  EXPECT_EQ(ours.corners, theirs.corners) << path;
}

TEST(obj, TinyobjloaderCounts) {
  const std::filesystem::path dir = std::filesystem::path(BRIM_ASSIMP_MODELS) / "OBJ";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no assimp-testmodels";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".obj") continue;
    Expect_tinyobj_counts(entry.path().string());
    ++files;
  }
  EXPECT_GT(files, 10);
  Expect_tinyobj_counts(import_test::Fixture("blender_scene.obj"));
  Expect_tinyobj_counts(Write("gen.obj", Generated_obj(50, 9)));
}
#endif

}  // namespace

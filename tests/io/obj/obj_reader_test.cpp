// The OBJ reader: statements, indices, the V switch, chunking, the number
// paths against numpy and std::from_chars, and the outside readers'
// counts.
#include <gtest/gtest.h>

#include <charconv>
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

TEST(obj, FailureTable) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2\n", kParseFailed},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\n", kNoFaces},
      {"", kNoFaces},
      {"# nothing\n", kNoFaces},
      {"v 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", kParseFailed},
      {"vn 0\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", kParseFailed},
      {"vt  \nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", kParseFailed},
      {"vt\nv 0 0 0\nv 1 0 0\nf 1 2 3\n", kParseFailed},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf a b c\n", kParseFailed},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 /3\n", kParseFailed},
      // Index 0, an index past the points, and a relative one before them.
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", kParseFailed},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", kParseFailed},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99999999999999\n", kParseFailed},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 -123456789012345678901234567890\n", kParseFailed},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4294967299\n", kParseFailed},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf -4 -2 -1\n", kParseFailed},
      // A relative index counts only what came before its line.
      {"v 0 0 0\nv 1 0 0\nf -1 -2 -3\nv 0 1 0\n", kParseFailed},
  };
  for (const Case& c : cases) {
    Read r(Write("f.obj", c.text));
    EXPECT_EQ(r.ok, 0) << c.text;
    EXPECT_EQ(r.error, c.message) << c.text;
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

#if defined(BRIM_TEST_PYTHON_ORACLES)
TEST(obj, NumbersAgainstNumpyAndFromChars) {
  std::vector<std::string> tokens = {"0", "-0", "1", "+1", "16777217", "0.1", "0.3", ".5", "5.", "-.25",
                                     "123456789012345678", "1234567890123456789", "0.000000000000000001",
                                     "3.4028235e38", "1e5", "1E-5", "-2.5e-3", "inf", "-inf", "1e39",
                                     "0.99999999999999999999", "340282356779733661637539395458142568447"};
  std::mt19937_64 rng(11);
  for (int i = 0; i < 4000; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 22);
    const int point = static_cast<int>(rng() % (digits + 1));
    std::string t = (rng() % 3 == 0) ? "-" : "";
    for (int d = 0; d < digits; ++d) {
      if (d == point && d > 0) t += '.';
      t += static_cast<char>('0' + rng() % 10);
    }
    if (rng() % 10 == 0) t += "e" + std::to_string(static_cast<int>(rng() % 60) - 30);
    tokens.push_back(t);
  }
  std::string obj, list;
  for (const std::string& t : tokens) {
    obj += "v " + t + " 0 0\n";
    list += t + "\n";
  }
  obj += "f 1 2 3\n";
  Read r(Write("numbers.obj", obj));
  ASSERT_EQ(r.ok, 1) << r.error;
  const std::string in = Write("tokens.txt", list);
  const std::string out = import_test::Scratch("bits.txt").string();
  int status = 0;
  import_test::Run(std::string(BRIM_PYTHON) + " " + BRIM_IMPORT_SCRIPTS + "/../obj/obj_number_oracle.py " + in + " " +
                       out,
                   &status);
  ASSERT_EQ(status, 0);
  std::ifstream answers(out);
  int fast = 0, slow = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    std::string line;
    ASSERT_TRUE(std::getline(answers, line));
    uint32_t got;
    std::memcpy(&got, &r.g.positions.x.data[i], 4);
    if (line == "slow") {
      // The general path is std::from_chars' correctly rounded float; a
      // leading '+' is not part of its syntax.
      float want = 0;
      const char* b = tokens[i].data();
      const auto res = std::from_chars(b, b + tokens[i].size(), want);
      uint32_t bits;
      if (res.ec == std::errc::result_out_of_range) {
        // from_chars reports overflow and underflow; the conversion gives
        // the infinity or the zero.
        want = std::strtof(tokens[i].c_str(), nullptr);
      }
      std::memcpy(&bits, &want, 4);
      EXPECT_EQ(got, bits) << tokens[i];
      ++slow;
    } else {
      EXPECT_EQ(got, static_cast<uint32_t>(std::stoul(line, nullptr, 16))) << tokens[i];
      ++fast;
    }
  }
  EXPECT_GT(fast, 1000);
  EXPECT_GT(slow, 500);
}
#endif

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

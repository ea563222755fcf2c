// The STL reader: the text or binary choice, both conversions, the failure
// table, and the assimp test models against `assimp info -r`.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "io/import/import_test_support.h"
#include "io/import/import.h"
#include "io/stl/stl.h"

using import_test::Fixture;
using import_test::Read;
using import_test::Write;

namespace {

std::vector<float> Xs(const Read& r) { return import_test::Floats(r.g.positions.x); }

TEST(stl, FailureTable) {
  struct Case {
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {Fixture("stl_n3_233.stl"), "ObjectsIO_read_stl_ex: invalid binary STL"},
      {Fixture("stl_count0.stl"), "ObjectsIO_read_stl_ex: invalid binary STL"},
      {Fixture("stl_short.stl"), "ObjectsIO_read_stl_ex: invalid binary STL"},
      {Fixture("stl_solid_facet_trailing.stl"), "ObjectsIO_read_stl_ex: invalid ASCII STL"},
      {Write("two.stl", "solid x\nfacet normal 0 0 1\nvertex 0 0 0\nvertex 1 0 0\nendfacet\n"),
       "ObjectsIO_read_stl_ex: invalid ASCII STL"},
      {Write("nonum.stl", "solid x\n vertex a b c\n vertex a b c\n vertex a b c\n"),
       "ObjectsIO_read_stl_ex: invalid ASCII STL"},
      // Text too short to be binary, with no facet for the probe to find.
      {Write("empty_solid.stl", "solid Empty\nendsolid Empty\n"), "ObjectsIO_read_stl_ex: invalid ASCII STL"},
      {Write("empty_solid_crlf.stl", "solid\r\nendsolid\r\n"), "ObjectsIO_read_stl_ex: invalid ASCII STL"},
      {Write("name_only.stl", "solid"), "ObjectsIO_read_stl_ex: invalid ASCII STL"},
      {Write("long_empty.stl", "solid " + std::string(300, 'n') + "\nendsolid\n"),
       "ObjectsIO_read_stl_ex: invalid ASCII STL"},
      // A binary header that begins "solid", cut before its count.
      {Write("cut_binary.stl", std::string("solid header") + std::string(60, '\0')),
       "ObjectsIO_read_stl_ex: invalid binary STL"},
  };
  for (const Case& c : cases) {
    Read r(c.path);
    EXPECT_EQ(r.ok, 0) << c.path;
    EXPECT_EQ(r.error, r.named(c.message)) << c.path;
    EXPECT_EQ(r.points(), 0u) << c.path;
  }
  // Either way the path follows the reason; an empty file has a reason of
  // its own, the file layer having none.
  const std::string empty = Write("empty.stl", ""), missing = import_test::Scratch("missing.stl").string();
  EXPECT_EQ(Read(empty).error, "ObjectsIO_read_stl_ex: read failed: the file is empty (" + empty + ")");
  EXPECT_EQ(Read(missing).error, "ObjectsIO_read_stl_ex: read failed: BrimFileIO_read_file fopen failed: " +
                                     std::string(std::strerror(ENOENT)) + " (" + missing + ")");
  brim::Geometry g;
  brim::Geometry_init(&g);
  EXPECT_EQ(brim::ObjectsIO_read_stl_ex(nullptr, nullptr, &g), 0);
  EXPECT_STREQ(brim::ObjectsIO_last_error(), "ObjectsIO_read_stl_ex: null pointer");
  brim::Geometry_free(&g);
}

TEST(stl, BinaryCountsAndHeaders) {
  struct Case {
    const char* file;
    uint64_t triangles;
  };
  // A header that starts "solid" without facet or vertex is binary; one
  // that names them is still binary when the size fits the count exactly.
  const Case cases[] = {{"stl_n3_234.stl", 3},
                        {"stl_n3_trailing.stl", 3},
                        {"stl_solid_header.stl", 2},
                        {"stl_solid_facet_exact.stl", 2}};
  for (const Case& c : cases) {
    Read r(Fixture(c.file));
    ASSERT_EQ(r.ok, 1) << c.file << ": " << r.error;
    EXPECT_EQ(r.faces(), c.triangles) << c.file;
    EXPECT_EQ(r.points(), 3 * c.triangles) << c.file;
    std::vector<int32_t> offsets, corners;
    for (uint64_t t = 0; t <= c.triangles; ++t) offsets.push_back(static_cast<int32_t>(3 * t));
    for (uint64_t k = 0; k < 3 * c.triangles; ++k) corners.push_back(static_cast<int32_t>(k));
    EXPECT_EQ(import_test::Ints(r.g.face_offsets), offsets);
    EXPECT_EQ(import_test::Ints(r.g.corner_points), corners);
    EXPECT_EQ(r.g.has_normals, 0u);
  }
  Read r(Fixture("stl_n3_234.stl"));
  EXPECT_EQ(Xs(r), (std::vector<float>{0, 1, 0, 0, 1, 0, 2, 3, 2}));
}

TEST(stl, AsciiLines) {
  struct Case {
    std::string text;
    std::vector<float> x, y, z;
  };
  const Case cases[] = {
      // Seven vertex lines: the seventh point is dropped.
      {"solid s\nfacet normal 0 0 1\nouter loop\nvertex 1 2 3\nvertex 4 5 6\nvertex 7 8 9\nendloop\nendfacet\n"
       "vertex 10 11 12\nvertex 13 14 15\nvertex 16 17 18\nvertex 19 20 21\nendsolid\n",
       {1, 4, 7, 10, 13, 16}, {2, 5, 8, 11, 14, 17}, {3, 6, 9, 12, 15, 18}},
      // Two numbers give z 0; one number drops the line, so the next lines
      // shift into its place; "vertexx" is no vertex line.
      {"solid s facet\n  vertex 1 2\n\tvertex 5\nvertexx 9 9 9\nvertex 3 4 5\r\nvertex 6 7 8\n",
       {1, 3, 6}, {2, 4, 7}, {0, 5, 8}},
      // Infinity, NaN and exponents; tabs between numbers.
      {"solid s facet\nvertex\t1e2\t-2.5E-1\tinf\nvertex -0 0 0\nvertex 1 1 1\n",
       {100, -0.0f, 1}, {-0.25f, 0, 1}, {INFINITY, 0, 1}},
      // A solid name longer than the probe's window: still text.
      {"solid " + std::string(300, 'n') + "\nfacet normal 0 0 1\nouter loop\nvertex 1 2 3\nvertex 4 5 6\n"
       "vertex 7 8 9\nendloop\nendfacet\nendsolid\n",
       {1, 4, 7}, {2, 5, 8}, {3, 6, 9}},
  };
  for (const Case& c : cases) {
    Read r(Write("a.stl", c.text));
    ASSERT_EQ(r.ok, 1) << c.text << r.error;
    EXPECT_EQ(Xs(r), c.x);
    EXPECT_EQ(import_test::Floats(r.g.positions.y), c.y);
    EXPECT_EQ(import_test::Floats(r.g.positions.z), c.z);
    EXPECT_EQ(r.faces(), c.x.size() / 3);
  }
}

TEST(stl, ScaleAndNoWelding) {
  brim::ObjectsIOReadOptions o;
  brim::ObjectsIOReadOptions_init(&o);
  o.scale = 2.0f;
  Read bin(Fixture("stl_n3_234.stl"), &o);
  EXPECT_EQ(Xs(bin), (std::vector<float>{0, 2, 0, 0, 2, 0, 4, 6, 4}));
  const std::string twice = "solid s facet\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 0 0 0\nvertex 1 0 0\n"
                            "vertex 0 1 0\n";
  Read text(Write("t.stl", twice), &o);
  EXPECT_EQ(Xs(text), (std::vector<float>{0, 2, 0, 0, 2, 0}));
  EXPECT_EQ(text.points(), 6u) << "identical triangles stay apart";
}

TEST(stl, TooManyCornersBeforeAllocating) {
#if defined(_WIN32)
  GTEST_SKIP() << "sparse files: Linux only";
#else
  // 3N above the 32-bit index range, in a sparse file of the exact size.
  const uint64_t n = brim::kGeometryIndexMax / 3 + 1;
  const std::filesystem::path p = import_test::Scratch("huge.stl");
  {
    std::ofstream f(p, std::ios::binary);
    char head[84] = {0};
    std::memcpy(head, "binary", 6);
    const uint32_t n32 = static_cast<uint32_t>(n);
    std::memcpy(head + 80, &n32, 4);
    f.write(head, 84);
  }
  std::error_code ec;
  std::filesystem::resize_file(p, 84 + 50 * n, ec);
  if (ec) GTEST_SKIP() << "no sparse file: " << ec.message();
  Read r(p.string());
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.error, r.named("ObjectsIO_read_stl_ex: invalid binary STL"));
  std::filesystem::remove(p);
#endif
}

TEST(stl, BinaryWorkerCountGivesTheSameArrays) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-100.0f, 100.0f);
  const uint32_t n = 40000;
  std::string bytes(84 + 50 * uint64_t{n}, '\0');
  std::memcpy(&bytes[80], &n, 4);
  for (uint64_t t = 0; t < n; ++t) {
    for (int k = 0; k < 12; ++k) {
      const float v = u(rng);
      std::memcpy(&bytes[84 + 50 * t + 4 * k], &v, 4);
    }
  }
  const std::string path = Write("many.stl", bytes);
  brim::ObjectsIOReadOptions o;
  brim::ObjectsIOReadOptions_init(&o);
  o.scale = 0.5f;
  Read threaded(path, &o);
  ASSERT_EQ(threaded.ok, 1);
  EXPECT_EQ(threaded.faces(), n);
  float third;
  std::memcpy(&third, &bytes[84 + 50 * 1 + 12 + 4 * 3], 4);
  EXPECT_EQ(threaded.g.positions.x.data[4], third * 0.5f);
  import_test::Serial serial;
  Read alone(path, &o);
  import_test::Expect_same_mesh(threaded.g, alone.g);
}

#if defined(BRIM_ASSIMP_PROGRAM)
// `assimp info -r` of a file: its face count and whether its primitives are
// polygons only; -1 when it refuses the file.
struct AssimpInfo {
  int64_t faces = -1;
  bool polygons_only = true;
};

AssimpInfo Assimp_info(const std::string& path) {
  int status = 0;
  const std::string text = import_test::Run(std::string(BRIM_ASSIMP_PROGRAM) + " info '" + path + "' -r 2>/dev/null", &status);
  AssimpInfo info;
  const size_t at = text.find("\nFaces:");
  if (status != 0 || at == std::string::npos) return info;
  info.faces = std::stoll(text.substr(at + 7));
  const size_t types = text.find("Primitive Types:");
  if (types != std::string::npos) {
    const std::string line = text.substr(types, text.find('\n', types) - types);
    info.polygons_only = line.find("line") == std::string::npos && line.find("point") == std::string::npos;
  }
  return info;
}
#endif

// Every test model of one extension: a read either succeeds with assimp's
// face count or fails with one of `reasons`, alone or followed by ": " and
// the detail.
void Check_models(const char* folder, const char* ext, const std::vector<std::string>& reasons) {
#if !defined(BRIM_ASSIMP_PROGRAM)
  (void)folder, (void)ext, (void)reasons;
  GTEST_SKIP() << "assimp (assimp-utils) is Linux only";
#else
  const std::filesystem::path dir = std::filesystem::path(BRIM_ASSIMP_MODELS) / folder;
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no assimp-testmodels in " << dir;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string e = entry.path().extension().string();
    for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (e != ext) continue;
    ++files;
    const std::string path = entry.path().string();
    Read r(path);
    const AssimpInfo info = Assimp_info(path);
    if (r.ok) {
      if (info.faces >= 0 && info.polygons_only) {
        EXPECT_EQ(static_cast<int64_t>(r.faces()), info.faces) << path;
      }
    } else {
      bool known = false;
      for (const std::string& reason : reasons) known = known || r.error == r.named(reason) || r.error.rfind(reason + ": ", 0) == 0;
      EXPECT_TRUE(known) << path << ": " << r.error;
    }
  }
  EXPECT_GT(files, 0);
#endif
}

TEST(stl, AssimpTestModels) {
  Check_models("STL", ".stl", {"ObjectsIO_read_stl_ex: invalid ASCII STL", "ObjectsIO_read_stl_ex: invalid binary STL"});
}

}  // namespace

namespace import_test {
// Shared with the OBJ and PLY tests.
void Check_assimp_models(const char* folder, const char* ext, const std::vector<std::string>& reasons) {
  Check_models(folder, ext, reasons);
}
}  // namespace import_test

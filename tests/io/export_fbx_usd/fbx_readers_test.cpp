// Outside readers of our FBX files: assimp, the FBX2glTF converter with the
// glTF validator over its output, and Blender 3.4's importer. Each skips
// when its program is not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "fbx_usd_test_support.h"
#include "io/export/entry/entry.h"
#include "io/export/fbx_objects/fbx_objects.h"

using namespace brim;
using namespace fbx_usd_test;

namespace {

// A grid of n x n quads split into 2 n^2 triangles.
ObjectsIOSceneMesh Grid(uint32_t n) {
  // Vertices lie row by row, n + 1 to a row, all at z = 0, so the grid has (n + 1)^2 points shared
  // between neighbouring quads.
  std::vector<float> xyz;
  // The ull factor comes first so that the product is computed in 64 bits.
  xyz.reserve(3ull * (n + 1) * (n + 1));
  for (uint32_t j = 0; j <= n; ++j)
    for (uint32_t i = 0; i <= n; ++i) xyz.insert(xyz.end(), {float(i), float(j), 0.0f});
  // The face list is empty because a million small vectors would be wasteful; the indices and
  // offsets are appended directly below.
  ObjectsIOSceneMesh m = Mesh_of(xyz, {});
  m.indices.reserve(6ull * n * n);
  m.face_offsets.reserve(2ull * n * n + 1);
  for (uint32_t j = 0; j < n; ++j)
    for (uint32_t i = 0; i < n; ++i) {
      // Corners of quad (i, j), going round: for n = 708 the first quad has a = 0, b = 1, c = 710,
      // d = 709. Both triangles share the diagonal a-c and wind the same way.
      const uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
      for (uint32_t v : {a, b, c}) m.indices.push_back(v);
      m.face_offsets.push_back(static_cast<uint32_t>(m.indices.size()));
      for (uint32_t v : {a, c, d}) m.indices.push_back(v);
      m.face_offsets.push_back(static_cast<uint32_t>(m.indices.size()));
    }
  m.name = "grid";
  return m;
}

// Only the assimp test calls this, and that test is compiled only when its program is configured,
// hence the attribute.
[[maybe_unused]] uint64_t Field(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  // A missing key gives a value no expected count equals, so it cannot pass for a count of zero.
  if (at == std::string::npos) return ~0ull;
  // stoull skips the blanks after the key and stops at the first character that is not a digit.
  return std::stoull(text.substr(at + key.size()));
}

}  // namespace

#if defined(BRIM_ASSIMP_PROGRAM)
TEST(fbx_readers, AssimpCountsMeshesAndFaces) {
  Scene mixed;
  const std::string tex = Scratch("paint.png").string();
  Write_png(tex);
  Mixed_scene(&mixed.s, tex);
  Scene big;
  big.s.meshes.push_back(Grid(708));  // 1,002,528 triangles
  big.s.nodes.push_back(Node_of(0));
  struct Case {
    const ObjectsIOScene* scene;
    const char* name;
    uint64_t faces;
  };
  // The mixed scene's 2 faces are a quad and a triangle; its 4 curve segments are added at the
  // comparison, making 6.
  for (const Case& c : {Case{&mixed.s, "mixed.fbx", 2}, Case{&big.s, "big.fbx", 2ull * 708 * 708}}) {
    const std::string path = Scratch(c.name).string();
    ASSERT_EQ(ObjectsIO_write_fbx(c.scene, path.c_str(), nullptr), 1) << ObjectsIO_last_error();
    // Dropping stderr leaves only the report for Field to search. The path is quoted for the
    // shell.
    const std::string out = fbx_usd_test::Run(std::string(BRIM_ASSIMP_PROGRAM) + " info '" + path + "' -r 2>/dev/null");
    // No post-processing: the quad stays a quad; the curves are a mesh of
    // their own with 2 + 2 line segments (the closed one back to its start).
    EXPECT_EQ(Field(out, "Faces:"), c.faces + (c.scene == &mixed.s ? 4 : 0)) << out;
    // The grid scene has no curves, so its one mesh stays alone.
    EXPECT_EQ(Field(out, "Meshes:"), c.scene == &mixed.s ? 2u : 1u) << out;
    if (c.scene == &mixed.s) {
      EXPECT_EQ(Field(out, "Lights:"), 1u) << out;
      EXPECT_EQ(Field(out, "Materials:"), 1u) << out;
      EXPECT_NE(out.find("'paint.png'"), std::string::npos) << out;
      EXPECT_NE(out.find("($tex.file): [0 / 14 | Diffuse]"), std::string::npos) << out;
    }
  }
}
#endif

#if defined(BRIM_TINYUSDZ_MODULES) && defined(BRIM_PYTHON)
TEST(fbx_readers, Fbx2gltfConvertsAndTheValidatorAccepts) {
  const std::string modules = BRIM_TINYUSDZ_MODULES;
  const std::string converter = modules + "/fbx2gltf/bin/Linux/FBX2glTF";
  // Both packages are needed: one makes the file, the other judges it.
  if (!std::filesystem::exists(converter) || !std::filesystem::exists(modules + "/gltf-validator"))
    GTEST_SKIP() << "npm install --prefix build/npm fbx2gltf gltf-validator";
  // With stderr dropped, a missing node prints nothing at all, which is what the empty check
  // detects.
  if (fbx_usd_test::Run("node --version 2>/dev/null").empty()) GTEST_SKIP() << "node is not installed";
  // npm leaves the shipped converter without its execute bit.
  if ((std::filesystem::status(converter).permissions() & std::filesystem::perms::owner_exec) ==
      std::filesystem::perms::none)
    GTEST_SKIP() << "chmod +x " << converter;
  Scene mixed;
  Mixed_scene(&mixed.s, "");
  Scene big;
  big.s.meshes.push_back(Grid(708));
  big.s.nodes.push_back(Node_of(0));
  struct Case {
    const ObjectsIOScene* scene;
    const char* name;
    uint64_t triangles;
  };
  // Triangles are counted here, not polygons: the mixed scene's quad becomes 2, and with its
  // triangle that makes 3. The curves add none.
  for (const Case& c : {Case{&mixed.s, "mixed", 3}, Case{&big.s, "big", 2ull * 708 * 708}}) {
    const std::string fbx = Scratch(std::string(c.name) + ".fbx").string();
    ASSERT_EQ(ObjectsIO_write_fbx(c.scene, fbx.c_str(), nullptr), 1) << ObjectsIO_last_error();
    // No extension here: the converter's result is looked for at this path with .glb added.
    const std::string out = Scratch(c.name).string();
    int status = 0;
    // stderr is folded into the log, so that a failed conversion shows its messages in the
    // assertion.
    const std::string log = fbx_usd_test::Run("'" + converter + "' --binary --input '" + fbx + "' --output '" + out + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << log;
    const std::string glb = out + ".glb";
    ASSERT_TRUE(std::filesystem::exists(glb)) << log;
    const std::string report = fbx_usd_test::Run("NODE_PATH='" + modules + "' node " + BRIM_SOURCE_DIR +
                                   "/tests/io/export_writers/fixtures/gltf_validate.js '" + glb + "' 2>&1");
    // rfind with position 0 is a starts-with test. The blank after the 0 matters, since the report
    // has to open with exactly that number.
    EXPECT_EQ(report.rfind("0 ", 0), 0u) << report;
    const std::string triangles =
        fbx_usd_test::Run(std::string(BRIM_PYTHON) + " " + BRIM_FBX_USD_SCRIPTS + "/glb_triangles.py '" + glb + "'");
    // stoull throws on an empty string; replacing it with "0" turns a silent script into an
    // ordinary failed comparison.
    EXPECT_EQ(std::stoull(triangles.empty() ? "0" : triangles), c.triangles) << c.name;
  }
}
#endif

#if defined(BRIM_BLENDER_PROGRAM)
TEST(fbx_readers, BlenderImportsCountsAndEqualBoundsForEveryUnit) {
  // The mixed scene, and the unit cube saved in metres, centimetres,
  // millimetres and inches: the unit factor in the file makes the
  // imported bounds equal.
  Scene mixed;
  Mixed_scene(&mixed.s, "");
  std::vector<std::string> files;
  // Slot 0 is the mixed scene; slots 1 to 4 are the cube in units 0 to 3. The checks below rely on
  // this order.
  files.push_back(Scratch("mixed.fbx").string());
  ASSERT_EQ(ObjectsIO_write_fbx(&mixed.s, files[0].c_str(), nullptr), 1);
  export_test::Mesh cube;
  export_test::Set_cube(cube.get());
  for (uint32_t unit = 0; unit < 4; ++unit) {
    ObjectsIOWriteOptions o;
    ObjectsIO_write_options_init(&o);
    o.unit = unit;
    files.push_back(Scratch("cube" + std::to_string(unit) + ".fbx").string());
    ASSERT_EQ(ObjectsIO_write(cube.get(), files.back().c_str(), &o), 1) << ObjectsIO_last_error();
  }
  // One Blender start imports all five files. Arguments after the bare -- are left for the script,
  // and a Python exception makes Blender exit with 1.
  std::string command = std::string(BRIM_BLENDER_PROGRAM) + " --background --factory-startup --python-exit-code 1 --python " +
                        BRIM_FBX_USD_SCRIPTS + "/blender_fbx_counts.py --";
  for (const std::string& f : files) command += " '" + f + "'";
  const std::string out = fbx_usd_test::Run(command + " 2>/dev/null");
  std::map<std::string, std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // Blender prints lines of its own, so only those that begin with a known path and a blank are
    // kept, stored without that prefix.
    for (const std::string& f : files)
      if (line.rfind(f + " ", 0) == 0) lines[f] = line.substr(f.size() + 1);
  }
  // This has to come before the lookups: operator[] would quietly insert an empty line for a file
  // that was not reported.
  ASSERT_EQ(lines.size(), files.size()) << out;
  // One mesh object (the curves are not a mesh to Blender's importer), one light.
  EXPECT_EQ(lines[files[0]].substr(0, lines[files[0]].find(" bounds")),
            "meshes 1 lights 1 vertices 5 polygons 2 materials 1")
      << lines[files[0]];
  const std::string first = lines[files[1]];
  EXPECT_EQ(first.substr(0, first.find(" bounds")), "meshes 1 lights 0 vertices 8 polygons 6 materials 0");
  // The metre cube in slot 1 is the reference, so the comparison starts with the centimetre one.
  for (size_t i = 2; i < files.size(); ++i) {
    const std::string& l = lines[files[i]];
    EXPECT_EQ(l.substr(0, l.find(" bounds")), first.substr(0, first.find(" bounds")));
    // The 6 is the length of the word "bounds"; six numbers follow it.
    std::istringstream a(first.substr(first.find("bounds") + 6)), b(l.substr(l.find("bounds") + 6));
    for (int k = 0; k < 6; ++k) {
      double x = 0, y = 0;
      a >> x;
      b >> y;
      // A unit factor that was wrong or ignored would put these bounds apart by at least 2.54
      // times, far outside the tolerance.
      EXPECT_NEAR(x, y, 1e-4) << files[i] << " bound " << k;
    }
  }
}
#endif

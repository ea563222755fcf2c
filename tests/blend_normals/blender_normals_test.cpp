// Normals of meshes Blender 3.4 wrote (custom split normals, sharp edges
// and faces, auto smooth at 30 degrees, three faces on one edge) against
// Blender's own calc_normals_split() corner normals.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "blend/container/container.h"
#include "blend/libraries/libraries.h"
#include "blend/normals/normals.h"
#include "blend/scene/scene.h"

using namespace brim_blend;

namespace {

std::string Fixture(const char* name) { return std::string(BRIM_BLEND_NORMALS_FIXTURES) + "/" + name; }

// Reads records of a leading word, a mesh name and a corner count, followed by three floats per
// corner. The leading word is ignored, and names must not contain spaces because `>>` splits on
// them.
std::map<std::string, std::vector<float>> Read_dump() {
  std::map<std::string, std::vector<float>> out;
  std::ifstream in(Fixture("normals_dump.txt"));
  std::string word, name;
  size_t count = 0;
  while (in >> word >> name >> count) {
    std::vector<float>& n = out[name];
    n.resize(count * 3);
    for (float& v : n) in >> v;
  }
  return out;
}

TEST(BlendNormalsBlender, CornerNormalsMatchBlenders) {
  const auto dump = Read_dump();
  // Also catches a dump that could not be opened, since Read_dump() then returns an empty map.
  ASSERT_EQ(dump.size(), 6u);
  BlendReadOptions o;
  BlendReadOptions_init(&o);
  BlendFile file;
  BlendLibrarySet libraries;
  libraries.options = o;
  std::string error;
  ASSERT_TRUE(BlendFile_open(&file, Fixture("normals.blend").c_str(), o, &error)) << error;
  BlendScene scene;
  BlendImportOptions options;
  ASSERT_TRUE(BlendImport_run(&file, &libraries, options, &scene, &error)) << error;
  size_t checked = 0;
  for (const BlendMesh& m : scene.meshes) {
    SCOPED_TRACE(m.name);
    ASSERT_TRUE(m.ok) << m.error;
    const auto it = dump.find(m.name);
    ASSERT_NE(it, dump.end());
    ASSERT_EQ(it->second.size(), uint64_t{m.corner_count} * 3);
    std::vector<float> n;
    int32_t domain = -1;
    BlendMeshNormals_compute(m, &n, &domain, true);
    // "Smooth" alone has nothing that splits its normals, so it gets one per point; the others
    // need one per corner.
    EXPECT_EQ(domain, m.name == "Smooth" ? kBlendNormalsPoint : kBlendNormalsCorner);
    double worst = 0;
    for (uint32_t k = 0; k < m.corner_count; ++k) {
      // The dump is per corner. With point normals, corner k has to look up its vertex: if corner
      // 7 uses vertex 2, elements 6 to 8 are compared with dump values 21 to 23.
      const uint64_t e = domain == kBlendNormalsPoint ? m.corner_verts.data[k] : k;
      for (int a = 0; a < 3; ++a) worst = std::max(worst, double(std::fabs(n[3 * e + a] - it->second[3 * k + a])));
    }
    EXPECT_LE(worst, 1e-4);
    ++checked;
  }
  EXPECT_EQ(checked, 6u);
  // Meshes point back to their file, so it is released after the last one has been used.
  BlendFile_release(&file);
}

}  // namespace

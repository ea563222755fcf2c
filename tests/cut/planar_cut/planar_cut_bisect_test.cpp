// Single capped cuts against the peer's bisect-and-fill, from the fixtures
// that fixtures/make_bisect_fixtures.py wrote with Blender 3.4.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cut/planar_cut/planar_cut_fixture.h"

namespace brim::test {
namespace {

// Cuts four fixture meshes with one capped plane each and compares the volume of the result with
// the one stored in the fixture. LoadCases turns the tagged text into these records, and the test
// feeds each through RunCut. The first three plane values are the origin, the last three the
// normal.
struct BisectCase {
  std::string name;
  float plane[6];
  std::vector<Vec3> points;
  FaceList faces;
  double volume = 0;
};

// A "case" line resets c, so points and faces do not carry over, and only "end" stores it. An
// unreadable file yields an empty list, which the size check in the test catches.
std::vector<BisectCase> LoadCases() {
  std::ifstream in(std::string(BRIM_TESTS_SOURCE_DIR) + "/cut/planar_cut/fixtures/bisect_fixtures.txt");
  std::vector<BisectCase> cases;
  std::string line;
  BisectCase c;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string tag;
    s >> tag;
    if (tag == "case") {
      c = BisectCase{};
      s >> c.name;
    } else if (tag == "plane") {
      for (float& v : c.plane) s >> v;
    } else if (tag == "v") {
      Vec3 p;
      s >> p.x >> p.y >> p.z;
      c.points.push_back(p);
    } else if (tag == "f") {
      std::vector<uint32_t> f;
      uint32_t i;
      while (s >> i) f.push_back(i);
      c.faces.push_back(f);
    } else if (tag == "volume") {
      s >> c.volume;
    } else if (tag == "end") {
      cases.push_back(c);
    }
  }
  return cases;
}

TEST(PlanarCutBisect, VolumesAgreeWithThePeer) {
  const std::vector<BisectCase> cases = LoadCases();
  ASSERT_EQ(cases.size(), 4u);
  for (const BisectCase& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh g;
    Mesh_set(g.get(), c.points, c.faces);
    PlanarCutOptions o = CutOptions();
    o.mode = 1;
    o.relative = 0;
    for (int k = 0; k < 3; ++k) {
      o.origin[k] = c.plane[k];
      o.normal[k] = c.plane[3 + k];
    }
    CutResult r;
    RunCut(g.get(), &o, &r);
    ASSERT_EQ(r.status, kPlanarCutDone);
    EXPECT_EQ(OpenEdges(r.mesh.get()), 0u);
    // The tolerance is relative: a volume of 2 may differ by 2e-4.
    EXPECT_NEAR(SignedVolume(r.mesh.get()), c.volume, 1e-4 * c.volume);
  }
}

}  // namespace
}  // namespace brim::test

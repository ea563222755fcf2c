// The mirror cut against Blender 3.4's Mirror modifier (axis x, bisect,
// merge) on the fixtures fixtures/make_mirror_fixtures.py wrote: the same
// volume and the same seam points.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cut/slice/slice_fixture.h"

namespace brim::test {
namespace {

struct PeerResult {
  int keep = 1;
  std::vector<Vec3> points;
  FaceList faces;
};

// Reads whitespace-separated records, each opened by a keyword. An input lists its point and
// triangle counts, then the data; an output lists the kept side, its counts, the points and then
// the faces, each led by its corner count, as in "4 0 1 2 3" for a quad.
bool Load(PolyMesh* input, std::vector<PeerResult>* outputs) {
  std::ifstream in(std::string(BRIM_TESTS_SOURCE_DIR) + "/cut/slice/fixtures/mirror_fixtures.txt");
  std::string word;
  while (in >> word) {
    if (word == "input") {
      size_t np, nt;
      in >> np >> nt;
      input->points.resize(np);
      for (Vec3& p : input->points) in >> p.x >> p.y >> p.z;
      input->faces.resize(nt, std::vector<uint32_t>(3));
      for (auto& f : input->faces) in >> f[0] >> f[1] >> f[2];
    } else if (word == "output") {
      PeerResult r;
      size_t np, nf;
      in >> r.keep >> np >> nf;
      r.points.resize(np);
      for (Vec3& p : r.points) in >> p.x >> p.y >> p.z;
      r.faces.resize(nf);
      for (auto& f : r.faces) {
        size_t k;
        in >> k;
        f.resize(k);
        for (uint32_t& v : f) in >> v;
      }
      outputs->push_back(r);
    } else {
      return false;
    }
  }
  // A file that cannot be opened yields no words, so it ends here with both containers empty and
  // returns false.
  return !input->points.empty() && !outputs->empty();
}

std::vector<Vec3> SeamPoints(const Geometry* g) {
  std::vector<Vec3> seam;
  for (uint64_t i = 0; i < Geometry_point_count(g); ++i) {
    const Vec3 p = VectorArray_get(&g->positions, i);
    // The mirror plane is x = 0, so the seam is found by position alone, with a small tolerance
    // for float rounding.
    if (std::fabs(p.x) <= 1e-6f) seam.push_back(p);
  }
  return seam;
}

TEST(MirrorCutBlender, SeamAndVolumeMatchTheMirrorModifier) {
  PolyMesh input;
  std::vector<PeerResult> peers;
  ASSERT_TRUE(Load(&input, &peers));
  Mesh g;
  Mesh_set(g.get(), input);
  for (const PeerResult& peer : peers) {
    Mesh theirs;
    Mesh_set(theirs.get(), PolyMesh{peer.points, peer.faces});
    MirrorCutOptions o;
    MirrorCutOptions_init(&o);
    // Puts the plane through the origin whatever the position, to match the plane SeamPoints
    // assumes.
    o.relative = 0;
    o.keep_positive = static_cast<uint32_t>(peer.keep);
    Mesh ours;
    Geometry_free(ours.get());  // the cut overwrites its output record
    MirrorCut_run(ours.get(), g.get(), &o);
    SCOPED_TRACE(testing::Message() << "keep " << peer.keep);
    EXPECT_EQ(OpenEdges(ours.get()), 0u);
    EXPECT_EQ(OpenEdges(theirs.get()), 0u);
    const double v_theirs = SignedVolume(theirs.get());
    // Signed volume is independent of the origin only for a closed mesh, hence the open edge
    // checks above. The tolerance scales with the peer's volume.
    EXPECT_NEAR(SignedVolume(ours.get()), v_theirs, 1e-5 * std::fabs(v_theirs));
    // Every seam point of one has a partner in the other.
    const std::vector<Vec3> a = SeamPoints(ours.get()), b = SeamPoints(theirs.get());
    EXPECT_EQ(a.size(), b.size());
    for (const std::vector<Vec3>* from : {&a, &b}) {
      // Comparing addresses picks the other list, so the search runs both ways; one way alone
      // would miss extra points in the list being searched.
      const std::vector<Vec3>& to = from == &a ? b : a;
      for (const Vec3& p : *from) {
        // Stays infinite when the other list is empty, so the check below then fails.
        double best = INFINITY;
        for (const Vec3& q : to) best = std::min(best, double(Vec3_distance(p, q)));
        EXPECT_LT(best, 1e-5) << p.y << " " << p.z;
      }
    }
  }
}

}  // namespace
}  // namespace brim::test

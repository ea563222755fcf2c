// Corner groups of the by-angle mode against a peer's: which corners of
// each point share one normal, on meshes whose groups Blender 3.4's auto
// smooth worked out (fixtures/make_autosmooth_groups.py made the file).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/normals/normals.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// One mesh of the fixture file with the labels expected for it. The groups follow the mesh's
// corner order, running through the faces one after another.
struct GroupFixture {
  std::string name;
  float angle = 0;
  std::vector<Vec3> points;
  FaceList faces;
  std::vector<uint32_t> groups;  // per corner: first corner of its point with the same normal
};

std::string Fixture_path() {
  return std::string(BRIM_TESTS_SOURCE_DIR "/geometry/normals/") + "fixtures/autosmooth_groups.txt";
}

// Reads one record per line, chosen by its first word. A "mesh" line opens a new entry and the
// other tags add to the latest one, so it has to come first. A file that cannot be opened gives an
// empty list.
std::vector<GroupFixture> Read_fixtures() {
  std::vector<GroupFixture> out;
  std::ifstream in(Fixture_path());
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string tag;
    s >> tag;
    if (tag == "mesh") {
      out.emplace_back();
      s >> out.back().name >> out.back().angle;
    } else if (tag == "p") {
      std::string x, y, z;
      s >> x >> y >> z;
      // strtof also accepts hexadecimal floats, which stream extraction does not reliably parse.
      out.back().points.push_back({std::strtof(x.c_str(), nullptr), std::strtof(y.c_str(), nullptr),
                                   std::strtof(z.c_str(), nullptr)});
    } else if (tag == "f") {
      std::vector<uint32_t> face;
      for (uint32_t i; s >> i;) face.push_back(i);
      out.back().faces.push_back(face);
    } else if (tag == "g") {
      for (uint32_t i; s >> i;) out.back().groups.push_back(i);
    }
  }
  return out;
}

// The same labelling from our corner normals: equal bits, same point.
std::vector<uint32_t> Labels(const Geometry* g, const VectorArray& n) {
  const uint64_t corners = g->corner_points.count;
  std::vector<uint32_t> labels(corners);
  for (uint64_t c = 0; c < corners; ++c) {
    // A corner starts as its own group and takes the label of the first earlier match. If corners
    // 0, 4 and 9 share a point and only 4 and 9 share a normal, the labels are 0, 4, 4.
    labels[c] = uint32_t(c);
    const Vec3 a = VectorArray_get(&n, c);
    for (uint64_t d = 0; d < c; ++d) {
      const Vec3 b = VectorArray_get(&n, d);
      if (g->corner_points.data[d] == g->corner_points.data[c] && a.x == b.x && a.y == b.y && a.z == b.z) {
        labels[c] = uint32_t(d);
        break;
      }
    }
  }
  return labels;
}

TEST(AutosmoothGroups, CornersShareNormalsWhereThePeersDo) {
  const std::vector<GroupFixture> fixtures = Read_fixtures();
#ifdef _WIN32
  if (fixtures.empty()) GTEST_SKIP() << "fixture not reachable from here: " << Fixture_path();
#endif
  // Without a minimum, a missing or cut-off file would leave the loop below little or nothing to
  // check, and the test would pass.
  ASSERT_GE(fixtures.size(), 5u) << Fixture_path();
  for (const GroupFixture& f : fixtures) {
    Mesh m;
    Mesh_set(m.get(), f.points, f.faces);
    ASSERT_EQ(m->corner_points.count, f.groups.size()) << f.name;
    // Has to run before both splits, which take the point normals it writes.
    MeshOps_set_normals(m.get(), 2, f.angle, 0);
    EXPECT_EQ(Geometry_corner_flags_summary(m.get()), 2u) << f.name << ": the fixture should mix hard and soft";
    VectorArray split, adjacency;
    VectorArray_init(&split);
    VectorArray_init(&adjacency);
    // The two ways of splitting are each held against the fixture, so a failure shows which one
    // went wrong.
    ASSERT_EQ(MeshOps_split_corner_normals(m.get(), &m->normals, &split, nullptr, nullptr), 1) << f.name;
    ASSERT_EQ(MeshOps_split_corner_normals_adjacency(m.get(), &m->normals, &adjacency), 1) << f.name;
    EXPECT_EQ(Labels(m.get(), split), f.groups) << f.name;
    EXPECT_EQ(Labels(m.get(), adjacency), f.groups) << f.name;
    VectorArray_free(&split);
    VectorArray_free(&adjacency);
  }
}

}  // namespace
}  // namespace brim::test

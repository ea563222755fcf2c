// Modes 0 to 2 against Blender 3.4's Shrinkwrap modifier on the same
// meshes (tests/fitting/fixtures/blender_shrinkwrap.py made the files):
// nearest surface point above the surface, projection along +-z with a
// limit, and projection along the source's own normals (Blender's, given to
// our mesh). Nearest points are compared where they fall inside a target
// triangle.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fitting/fitting_fixtures.h"
#include "fitting/shrinkwrap/shrinkwrap.h"

namespace brim {
namespace {

struct BlenderCase {
  float offset = 0, limit = 0;
  std::vector<Vec3> target, source, normals, result;
  test::FaceList triangles;
};

bool Load(const std::string& name, BlenderCase* c) {
  std::ifstream in(std::string(BRIM_FITTING_FIXTURES) + "/" + name + ".txt");
  if (!in.good()) return false;
  std::string line, tag;
  std::getline(in, line);
  std::istringstream head(line);
  head >> tag >> c->offset >> c->limit;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    s >> tag;
    if (tag == "t") {
      uint32_t a, b, d;
      s >> a >> b >> d;
      c->triangles.push_back({a, b, d});
      continue;
    }
    double x, y, z;
    s >> x >> y >> z;
    const Vec3 v{float(x), float(y), float(z)};
    if (tag == "v") c->target.push_back(v);
    if (tag == "s") c->source.push_back(v);
    if (tag == "n") c->normals.push_back(v);
    if (tag == "r") c->result.push_back(v);
  }
  return c->source.size() == c->result.size() && c->source.size() == c->normals.size();
}

struct BlenderRow {
  const char* file;
  int32_t mode;
  float direction[3];
  bool given_normals;
};

class ShrinkwrapBlender : public ::testing::TestWithParam<BlenderRow> {};

TEST_P(ShrinkwrapBlender, AgreesWhereBothHit) {
  const BlenderRow& row = GetParam();
  BlenderCase c;
  ASSERT_TRUE(Load(row.file, &c));
  test::Mesh mesh, target;
  test::Mesh_set(target.get(), c.target, c.triangles);
  test::PolyMesh points;
  points.points = c.source;
  test::Mesh_set(mesh.get(), points);
  if (row.given_normals) {
    ASSERT_EQ(VectorArray_zeros(&mesh->normals, c.normals.size()), 1);
    for (size_t i = 0; i < c.normals.size(); ++i) VectorArray_set(&mesh->normals, i, c.normals[i]);
    mesh->has_normals = 1;
  }
  ASSERT_EQ(Shrinkwrap_apply(mesh.get(), target.get(), row.mode, c.offset, row.direction[0], row.direction[1],
                             row.direction[2], c.limit),
            kShrinkwrapDone);
  const double diag = test::Diagonal(target.get());
  int both = 0, only_one = 0;
  for (size_t i = 0; i < c.source.size(); ++i) {
    const test::D3 ours = test::Point(mesh.get(), i), theirs = test::ToD(c.result[i]), rest = test::ToD(c.source[i]);
    const bool we_moved = test::Len(ours - rest) > 0, they_moved = test::Len(theirs - rest) > 1e-7;
    if (!we_moved || !they_moved) {
      only_one += we_moved != they_moved;
      continue;
    }
    // Nearest points on an edge or corner: Blender offsets along a blended
    // normal there, the closest mode along the closest triangle's own.
    if (row.mode == 0) {
      const test::BruteHit h = test::Brute_closest(target.get(), rest);
      if (!h.interior || h.second - h.distance < 1e-3 * diag) continue;  // or two faces nearly tie
    }
    ++both;
    EXPECT_LT(test::Len(ours - theirs), 1e-4 * diag) << row.file << " point " << i;
  }
  EXPECT_GT(both, row.mode == 0 ? 30 : 60) << row.file;
  EXPECT_LE(only_one, 2) << row.file;  // a ray grazing an edge may hit on one side only
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ShrinkwrapBlender,
                         ::testing::Values(BlenderRow{"nearest_above", 0, {0, 0, 0}, false},
                                           BlenderRow{"project_z", 1, {0, 0, 1}, false},
                                           BlenderRow{"project_normals", 2, {0, 0, 0}, true}),
                         [](const auto& info) { return std::string(info.param.file); });

}  // namespace
}  // namespace brim

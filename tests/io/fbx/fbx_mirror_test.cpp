// FBX models placed by mirroring local scales: the read turns such a
// model's faces around so they stay outward, with their per-corner normals
// on the faces' side. Oracles: the cube's volume under the scale (a closed
// form), the stored normals against each face's winding, and the points'
// pairwise distances against the scaled cube's by brute force (rotations
// and translations keep them, whatever the rotation order).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fbx/fbx_test_writer.h"
#include "io/import/import_test_support.h"
#include "io/import/mesh_orientation.h"
#include "support/random.h"

namespace {

using import_test::Read;
using import_test::V3;

// A unit cube of six quads with one normal per polygon vertex, under local
// rotation (degrees), scaling and translation.
std::string Cube_file(const double rotation[3], const double scale[3], const double translation[3]) {
  using namespace fbx_test;
  const import_test::Cube cube = import_test::Unit_cube();
  std::vector<double> v;
  for (const V3& p : cube.points) v.insert(v.end(), {p[0], p[1], p[2]});
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<int32_t> polygons;
  std::vector<double> normals;
  for (const auto& q : quads) {
    for (int k = 0; k < 4; ++k) {
      polygons.push_back(k == 3 ? -q[k] - 1 : q[k]);
      const V3& n = cube.normals[static_cast<size_t>(q[k])];
      normals.insert(normals.end(), {n[0], n[1], n[2]});
    }
  }
  std::vector<Rec> layers;
  layers.push_back(Layer("LayerElementNormal", "Normals", normals, "ByPolygonVertex", false));
  auto file = Mesh_file(v, polygons, false, layers);
  auto p3 = [](const char* name, const double* x) {
    return Rec{"P", {S(name), S(name), S(""), S("A"), D(x[0]), D(x[1]), D(x[2])}};
  };
  file[2].children[0].children.push_back(Rec{
      "Properties70", {}, {p3("Lcl Translation", translation), p3("Lcl Rotation", rotation), p3("Lcl Scaling", scale)}});
  return Encode_file(file);
}

TEST(fbx_mirror, MirroringScalesKeepFacesOutward) {
  brim::test::Rng rng(0x197fb0u);
  const import_test::Cube cube = import_test::Unit_cube();
  for (int draw = 0; draw < 24; ++draw) {
    double rotation[3], scale[3], translation[3];
    for (double& r : rotation) r = rng.uniform_double(-180.0, 180.0);
    for (double& t : translation) t = rng.uniform_double(-3.0, 3.0);
    // Odd draws mirror: one or three negative scales; even ones none or two.
    const int negatives = draw % 2 ? (rng.chance(0.5) ? 1 : 3) : (rng.chance(0.5) ? 0 : 2);
    bool neg[3] = {false, false, false};
    for (int left = negatives; left > 0;) {
      const uint32_t k = rng.below(3);
      if (!neg[k]) neg[k] = true, --left;
    }
    for (int k = 0; k < 3; ++k) scale[k] = rng.uniform_double(0.5, 2.0) * (neg[k] ? -1.0 : 1.0);
    const double volume = std::fabs(scale[0] * scale[1] * scale[2]);
    const std::string what = "draw " + std::to_string(draw);

    Read r(import_test::Write("cube.fbx", Cube_file(rotation, scale, translation)));
    ASSERT_EQ(r.ok, 1) << what << ": " << r.error;
    ASSERT_EQ(r.points(), 8u) << what;
    ASSERT_EQ(r.faces(), 6u) << what;
    EXPECT_NEAR(import_test::Signed_volume(r.g), volume, 1e-4 * volume) << what;
    EXPECT_EQ(import_test::Normals_agree(r.g), 1.0) << what;
    for (uint64_t i = 0; i < 8; ++i) {
      for (uint64_t j = i + 1; j < 8; ++j) {
        V3 want{}, got = import_test::Sub(import_test::Get(r.g.positions, i), import_test::Get(r.g.positions, j));
        for (int k = 0; k < 3; ++k) want[k] = (cube.points[i][k] - cube.points[j][k]) * scale[k];
        EXPECT_NEAR(std::sqrt(import_test::Dot(got, got)), std::sqrt(import_test::Dot(want, want)), 1e-4)
            << what << ": points " << i << ", " << j;
      }
    }
  }
}

}  // namespace

// What the scene readers bake into the one mesh they return: a mesh placed
// by a mirroring transform keeps its faces outward, and channels stored per
// point stay on their points when a mesh has as many points as corners.
// Files are built here; the oracles are closed forms (a cube's volume under
// a scale), the stored normals against each face's winding, and the points
// transformed by brute force.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "import_test_support.h"
#include "mesh_orientation.h"
#include "support/random.h"

namespace {

using import_test::Corner_value;
using import_test::Glb;
using import_test::Read;
using import_test::Usd_layer;
using import_test::Usd_mesh;
using import_test::V3;
using UV = std::array<double, 2>;

// A placement: column-major 4x4 as the formats' own matrices store it.
struct Placement {
  double m[16];
  double det;
  V3 apply(V3 p) const {
    return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
            m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
  }
};

// T R S with a random rotation, scales of 0.5 to 2 whose signs make an odd
// (mirroring) or even number of negatives, and a translation within 3.
struct Drawn {
  Placement place;
  double q[4];  // x, y, z, w
  double s[3], t[3];
};
Drawn Draw(brim::test::Rng& rng, bool mirror) {
  Drawn d{};
  double l = 0;
  for (double& c : d.q) c = rng.normal(), l += c * c;
  for (double& c : d.q) c /= std::sqrt(l);
  int negatives = mirror ? (rng.chance(0.5) ? 1 : 3) : (rng.chance(0.5) ? 0 : 2);
  bool neg[3] = {false, false, false};
  while (negatives > 0) {
    const uint32_t k = rng.below(3);
    if (!neg[k]) neg[k] = true, --negatives;
  }
  for (int k = 0; k < 3; ++k) d.s[k] = rng.uniform_double(0.5, 2.0) * (neg[k] ? -1.0 : 1.0);
  for (double& c : d.t) c = rng.uniform_double(-3.0, 3.0);
  const double x = d.q[0], y = d.q[1], z = d.q[2], w = d.q[3];
  const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                          {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                          {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
  for (int c = 0; c < 3; ++c) {
    for (int row = 0; row < 3; ++row) d.place.m[4 * c + row] = r[row][c] * d.s[c];
    d.place.m[4 * c + 3] = 0;
  }
  for (int k = 0; k < 3; ++k) d.place.m[12 + k] = d.t[k];
  d.place.m[15] = 1;
  d.place.det = d.s[0] * d.s[1] * d.s[2];
  return d;
}

std::string Numbers(const double* v, int n) {
  std::ostringstream s;
  s.precision(17);
  for (int i = 0; i < n; ++i) s << (i ? "," : "") << v[i];
  return s.str();
}

std::string Gltf_matrix_node(const Drawn& d) { return "\"matrix\":[" + Numbers(d.place.m, 16) + "]"; }
std::string Gltf_trs_node(const Drawn& d) {
  return "\"translation\":[" + Numbers(d.t, 3) + "],\"rotation\":[" + Numbers(d.q, 4) + "],\"scale\":[" +
         Numbers(d.s, 3) + "]";
}

// USD matrices take row vectors: row i of the layer's matrix is column i of
// the column-major placement.
std::string Usd_placed_cube(const Drawn& d) {
  const import_test::Cube cube = import_test::Unit_cube();
  std::ostringstream s;
  s.precision(17);
  s << "def Xform \"x\"\n{\n    matrix4d xformOp:transform = (";
  for (int r = 0; r < 4; ++r) {
    s << (r ? ", " : "") << "(";
    for (int c = 0; c < 4; ++c) s << (c ? ", " : "") << d.place.m[4 * r + c];
    s << ")";
  }
  s << ")\n    uniform token[] xformOpOrder = [\"xformOp:transform\"]\n";
  s << Usd_mesh("m", std::vector<int>(12, 3), cube.triangles, cube.points, cube.normals, {}) << "}\n";
  return Usd_layer(s.str());
}

// Every loaded point is one of the cube's corners placed by brute force.
void Expect_points_placed(const brim::Geometry& g, const std::vector<Placement>& places, const std::string& what) {
  const import_test::Cube cube = import_test::Unit_cube();
  for (uint64_t i = 0; i < brim::Geometry_point_count(&g); ++i) {
    const V3 p = import_test::Get(g.positions, i);
    double best = 1e30;
    for (const Placement& place : places)
      for (const V3& q : cube.points) {
        const V3 d = import_test::Sub(place.apply(q), p);
        best = std::min(best, import_test::Dot(d, d));
      }
    EXPECT_LT(std::sqrt(best), 1e-4) << what << ": point " << i;
  }
}

TEST(import_placement, MirroringPlacementKeepsFacesOutward) {
  enum Kind { kGltfMatrix, kGltfTrs, kUsdMatrix };
  const struct {
    Kind kind;
    const char* name;
  } formats[] = {{kGltfMatrix, "glb matrix"}, {kGltfTrs, "glb trs"}, {kUsdMatrix, "usda transform"}};
  const import_test::Cube cube = import_test::Unit_cube();
  for (const auto& format : formats) {
    brim::test::Rng rng(0x5eed0197u + static_cast<uint64_t>(format.kind));
    for (int draw = 0; draw < 24; ++draw) {
      const bool mirror = draw % 2 == 1;
      const Drawn d = Draw(rng, mirror);
      const std::string what = std::string(format.name) + " draw " + std::to_string(draw) + (mirror ? " mirrored" : "");
      std::string path;
      if (format.kind == kUsdMatrix) {
        path = import_test::Write("cube.usda", Usd_placed_cube(d));
      } else {
        const std::string node = format.kind == kGltfMatrix ? Gltf_matrix_node(d) : Gltf_trs_node(d);
        path = import_test::Write("cube.glb", Glb(cube.points, cube.normals, {}, cube.triangles, node));
      }
      Read r(path);
      ASSERT_EQ(r.ok, 1) << what << ": " << r.error;
      EXPECT_NEAR(import_test::Signed_volume(r.g), std::fabs(d.place.det), 1e-4 * std::fabs(d.place.det)) << what;
      EXPECT_EQ(import_test::Normals_agree(r.g), 1.0) << what;
      Expect_points_placed(r.g, {d.place}, what);
    }
  }
}

// Two placements of one mesh, the second under a mirroring parent and
// mirrored again itself: only the first mirrors, and both come in outward.
TEST(import_placement, MirrorsUnderAMirroringParentCancel) {
  const import_test::Cube cube = import_test::Unit_cube();
  const std::string glb = Glb(cube.points, cube.normals, {}, cube.triangles, "\"scale\":[-1,1,1],\"children\":[1]",
                              {"\"scale\":[1,1,-1],\"translation\":[0,4,0],\"mesh\":0"});
  Read g(import_test::Write("two.glb", glb));
  ASSERT_EQ(g.ok, 1) << g.error;
  EXPECT_NEAR(import_test::Signed_volume(g.g), 2.0, 1e-5);
  EXPECT_EQ(import_test::Normals_agree(g.g), 1.0);

  const std::string usd = Usd_layer(
      "def Xform \"a\"\n{\n    double3 xformOp:scale = (-1, 1, 1)\n    uniform token[] xformOpOrder = "
      "[\"xformOp:scale\"]\n" +
      Usd_mesh("m", std::vector<int>(12, 3), cube.triangles, cube.points, cube.normals, {}) +
      "def Xform \"b\"\n{\n    double3 xformOp:scale = (1, 1, -1)\n    double3 xformOp:translate = (0, 4, 0)\n"
      "    uniform token[] xformOpOrder = [\"xformOp:translate\", \"xformOp:scale\"]\n" +
      Usd_mesh("n", std::vector<int>(12, 3), cube.triangles, cube.points, cube.normals, {}) + "}\n}\n");
  Read u(import_test::Write("two.usda", usd));
  ASSERT_EQ(u.ok, 1) << u.error;
  EXPECT_NEAR(import_test::Signed_volume(u.g), 2.0, 1e-5);
  EXPECT_EQ(import_test::Normals_agree(u.g), 1.0);
}

// Normals leaning towards their point and UVs equal to its (x, y), so a
// value on another corner shows.
V3 Lean(V3 p) { return import_test::Unit({p[0] - 0.3, p[1] - 0.3, 1.0}); }

void Expect_own_values(const brim::Geometry& g, bool v_flipped, const std::string& what) {
  ASSERT_TRUE(g.has_normals) << what;
  ASSERT_TRUE(g.has_uvs) << what;
  for (uint64_t c = 0; c < brim::Geometry_corner_count(&g); ++c) {
    const V3 p = import_test::Point_of_corner(g, c);
    V3 n, t;
    ASSERT_TRUE(Corner_value(g, g.normals, c, &n)) << what;
    ASSERT_TRUE(Corner_value(g, g.uvs, c, &t)) << what;
    const V3 want = Lean(p);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(n[k], want[k], 1e-5) << what << ": normal of corner " << c;
    EXPECT_NEAR(t[0], p[0], 1e-5) << what << ": u of corner " << c;
    EXPECT_NEAR(t[1], v_flipped ? 1.0 - p[1] : p[1], 1e-5) << what << ": v of corner " << c;
  }
}

// A triangle soup whose points are each used once, in shuffled order, so
// there are as many points as corners; `unused` more points follow that no
// corner names.
struct Soup {
  std::vector<V3> points, normals;
  std::vector<UV> uvs;
  std::vector<uint32_t> corners;
};
Soup Draw_soup(brim::test::Rng& rng, int triangles, int unused) {
  Soup s;
  const int n = 3 * triangles;
  for (int i = 0; i < n + unused; ++i) {
    const V3 p{rng.uniform_double(), rng.uniform_double(), rng.uniform_double()};
    s.points.push_back(p);
    s.normals.push_back(Lean(p));
    s.uvs.push_back({p[0], p[1]});
  }
  for (int i = 0; i < n; ++i) s.corners.push_back(static_cast<uint32_t>(i));
  rng.shuffle(s.corners.begin(), s.corners.end());
  return s;
}

TEST(import_point_channels, PerPointValuesStayOnTheirPoints) {
  brim::test::Rng rng(0x197002u);
  for (int draw = 0; draw < 32; ++draw) {
    const int triangles = 1 + static_cast<int>(rng.below(6));
    const int unused = draw % 4 == 3 ? 1 : 0;  // the other reading: more points than corners
    const Soup s = Draw_soup(rng, triangles, unused);
    const std::string what = "draw " + std::to_string(draw) + ", " + std::to_string(triangles) + " triangles";
    Read g(import_test::Write("soup.glb", Glb(s.points, s.normals, s.uvs, s.corners, "")));
    ASSERT_EQ(g.ok, 1) << what << ": " << g.error;
    ASSERT_EQ(g.corners(), s.corners.size());
    Expect_own_values(g.g, false, "glb " + what);
    const std::string usd =
        Usd_layer(Usd_mesh("m", std::vector<int>(triangles, 3), s.corners, s.points, s.normals, s.uvs));
    Read u(import_test::Write("soup.usda", usd));
    ASSERT_EQ(u.ok, 1) << what << ": " << u.error;
    ASSERT_EQ(u.corners(), s.corners.size());
    Expect_own_values(u.g, true, "usda " + what);
  }
}

// Two meshes whose counts tie only once merged (6 points and 4 corners,
// then 4 points and 6), and a mirrored one among them: the merge keeps every
// per-point value on its point.
TEST(import_point_channels, MergedCountsThatTieKeepValuesOnTheirPoints) {
  brim::test::Rng rng(0x197003u);
  for (int draw = 0; draw < 8; ++draw) {
    std::vector<V3> a, b;
    for (int i = 0; i < 6; ++i) a.push_back({rng.uniform_double(), rng.uniform_double(), rng.uniform_double()});
    for (int i = 0; i < 4; ++i) b.push_back({rng.uniform_double(), rng.uniform_double(), rng.uniform_double()});
    auto normals = [](const std::vector<V3>& p) {
      std::vector<V3> n;
      for (const V3& q : p) n.push_back(Lean(q));
      return n;
    };
    auto uvs = [](const std::vector<V3>& p) {
      std::vector<UV> t;
      for (const V3& q : p) t.push_back({q[0], q[1]});
      return t;
    };
    // The quad uses 4 of a's 6 points, in an order of the draw's.
    std::vector<uint32_t> quad = {0, 1, 2, 3, 4, 5};
    rng.shuffle(quad.begin(), quad.end());
    quad.resize(4);
    const std::string scale = draw % 2 ? "(-1, 1, 1)" : "(1, 1, 1)";
    const std::string layer = Usd_layer(
        Usd_mesh("a", {4}, quad, a, normals(a), uvs(a)) + "def Xform \"x\"\n{\n    double3 xformOp:scale = " + scale +
        "\n    uniform token[] xformOpOrder = [\"xformOp:scale\"]\n" +
        Usd_mesh("b", {3, 3}, {0, 1, 2, 0, 2, 3}, b, normals(b), uvs(b)) + "}\n");
    Read u(import_test::Write("tie.usda", layer));
    ASSERT_EQ(u.ok, 1) << u.error;
    ASSERT_EQ(u.points(), 10u);
    ASSERT_EQ(u.corners(), 10u);
    // The mirrored copy's values are its own points' values mirrored: the
    // normal turns by the inverse transpose, the UV stays.
    for (uint64_t c = 0; c < u.corners(); ++c) {
      V3 p = import_test::Point_of_corner(u.g, c);
      // The drawn points lie at x >= 0, so the mirrored copy's at x <= 0.
      const bool mirrored = draw % 2 && p[0] < 0;
      if (mirrored) p[0] = -p[0];
      V3 n, t;
      ASSERT_TRUE(Corner_value(u.g, u.g.normals, c, &n));
      ASSERT_TRUE(Corner_value(u.g, u.g.uvs, c, &t));
      V3 want = Lean(p);
      if (mirrored) want[0] = -want[0];
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(n[k], want[k], 1e-5) << "draw " << draw << " corner " << c;
      EXPECT_NEAR(t[0], p[0], 1e-5) << "draw " << draw << " corner " << c;
      EXPECT_NEAR(t[1], 1.0 - p[1], 1e-5) << "draw " << draw << " corner " << c;
    }
  }
}

}  // namespace

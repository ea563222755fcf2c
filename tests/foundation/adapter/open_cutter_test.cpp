// Differences with open cutters: sheets through a box from either side,
// the cutters that are refused (inconsistent winding, closed, collinear
// corners, curved more tightly than their sweep), and an open tube whose
// two rims both get walls.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/geometry/boolean/adapter/adapter.h"
#include "foundation/geometry/boolean/solid_bool/solid_bool.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using test::Mesh;

double Volume(const Geometry* g) {
  double v = 0;
  auto p = [&](int32_t c, int k) {
    const uint64_t i = static_cast<uint64_t>(g->corner_points.data[c]);
    return static_cast<double>(k == 0 ? g->positions.x.data[i] : k == 1 ? g->positions.y.data[i] : g->positions.z.data[i]);
  };
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t a = g->face_offsets.data[f];
    for (int32_t c = a + 1; c + 1 < g->face_offsets.data[f + 1]; ++c)
      v += (p(a, 0) * (p(c, 1) * p(c + 1, 2) - p(c, 2) * p(c + 1, 1)) -
            p(a, 1) * (p(c, 0) * p(c + 1, 2) - p(c, 2) * p(c + 1, 0)) +
            p(a, 2) * (p(c, 0) * p(c + 1, 1) - p(c, 1) * p(c + 1, 0))) /
           6;
  }
  return v;
}

// The square [-1, 2]^2 at height z, wound up or down.
void Sheet(Geometry* g, float z, bool up) {
  const std::vector<Vec3> p = {{-1, -1, z}, {2, -1, z}, {2, 2, z}, {-1, 2, z}};
  if (up) test::Mesh_set(g, p, {{0, 1, 2}, {0, 2, 3}});
  else test::Mesh_set(g, p, {{0, 2, 1}, {0, 3, 2}});
}

// An open tube about the vertical line through (cx, cy): n segments,
// radius r, from z0 to z1, its faces turned towards the axis.
void Tube(Geometry* g, int n, float r, float cx, float cy, float z0, float z1) {
  std::vector<Vec3> p;
  test::FaceList f;
  for (int k = 0; k < n; ++k) {
    const double a = 2 * M_PI * k / n;
    p.push_back({cx + r * static_cast<float>(std::cos(a)), cy + r * static_cast<float>(std::sin(a)), z0});
    p.push_back({cx + r * static_cast<float>(std::cos(a)), cy + r * static_cast<float>(std::sin(a)), z1});
  }
  for (uint32_t k = 0; k < static_cast<uint32_t>(n); ++k) {
    const uint32_t a = 2 * k, b = 2 * ((k + 1) % static_cast<uint32_t>(n));
    f.push_back({a, a + 1, b + 1});
    f.push_back({a, b + 1, b});
  }
  test::Mesh_set(g, p, f);
}

// A spherical cap about the top pole, from the pole down to the polar
// angle `extent`, in four bands of 16 segments; faces out, or in.
void Cap(Geometry* g, double radius, Vec3 c, double extent, bool out = true) {
  const int rings = 8, segs = 16;
  std::vector<Vec3> p = {{c.x, c.y, c.z + static_cast<float>(radius)}};
  test::FaceList f;
  for (int r = 1; r <= rings / 2; ++r)
    for (int k = 0; k < segs; ++k) {
      const double th = extent * r / (rings / 2), ph = 2 * M_PI * k / segs;
      p.push_back({c.x + static_cast<float>(radius * std::sin(th) * std::cos(ph)),
                   c.y + static_cast<float>(radius * std::sin(th) * std::sin(ph)),
                   c.z + static_cast<float>(radius * std::cos(th))});
    }
  auto at = [&](int r, int k) { return static_cast<uint32_t>(1 + (r - 1) * segs + k % segs); };
  for (int k = 0; k < segs; ++k) f.push_back({0, at(1, k), at(1, k + 1)});
  for (int r = 1; r < rings / 2; ++r)
    for (int k = 0; k < segs; ++k) {
      f.push_back({at(r, k), at(r + 1, k), at(r + 1, k + 1)});
      f.push_back({at(r, k), at(r + 1, k + 1), at(r, k + 1)});
    }
  if (!out)
    for (auto& face : f) std::swap(face[1], face[2]);
  test::Mesh_set(g, p, f);
}

BooleanOptions Options() {
  BooleanOptions o;
  Boolean_options_init(&o);
  o.face_provenance = 1;
  o.repair_open_inputs = 1;
  return o;
}

TEST(SolidAdapterOpenCutter, ASheetRemovesWhatLiesBehindIt) {
  for (const bool up : {true, false}) {
    SCOPED_TRACE(up);
    Mesh a, b;
    test::Mesh_set(a.get(), test::TriMesh_cube(0, 1));
    Sheet(b.get(), 0.4f, up);
    const BooleanOptions o = Options();
    BooleanResult r;
    Boolean_result_init(&r);
    ASSERT_EQ(SolidBool_difference_open_cutter(&r, a.get(), b.get(), &o), 1);
    EXPECT_NEAR(Volume(&r.geometry), up ? 0.6 : 0.4, 1e-6);
    bool cut = false;
    for (uint64_t i = 0; i < Geometry_point_count(&r.geometry); ++i) {
      const float z = r.geometry.positions.z.data[i];
      EXPECT_TRUE(up ? z >= 0.4f - 1e-6f : z <= 0.4f + 1e-6f) << z;
    }
    for (uint64_t f = 0; f < r.face_operand.count; ++f)
      if (r.face_operand.data[f] == 1) {
        cut = true;
        EXPECT_GE(r.face_source.data[f], 0);
        EXPECT_LT(r.face_source.data[f], 2);
      }
    EXPECT_TRUE(cut);
    Boolean_result_free(&r);
  }
}

TEST(SolidAdapterOpenCutter, CuttersThatAreRefused) {
  struct Case {
    const char* name;
    void (*build)(Geometry*);
  };
  const Case cases[] = {
      {"inconsistent winding",
       [](Geometry* g) { test::Mesh_set(g, {{-1, -1, 0.4f}, {2, -1, 0.4f}, {2, 2, 0.4f}, {-1, 2, 0.4f}}, {{0, 1, 2}, {0, 3, 2}}); }},
      {"a closed cutter", [](Geometry* g) { test::Mesh_set(g, test::TriMesh_cube(0.5f, 1.5f)); }},
      {"collinear corners",
       [](Geometry* g) {
         test::Mesh_set(g, {{-1, -1, 0.4f}, {2, -1, 0.4f}, {2, 2, 0.4f}, {-1, 2, 0.4f}, {3, -1, 0.4f}},
                        {{0, 1, 2}, {0, 2, 3}, {0, 1, 4}});
       }},
      {"a hemispherical cap, faces out", [](Geometry* g) { Cap(g, 0.8, {0.5f, 0.5f, 0.3f}, M_PI / 2); }},
  };
  Mesh a;
  test::Mesh_set(a.get(), test::TriMesh_cube(0, 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh b;
    c.build(b.get());
    const BooleanOptions o = Options();
    BooleanResult r;
    Boolean_result_init(&r);
    EXPECT_EQ(SolidBool_difference_open_cutter(&r, a.get(), b.get(), &o), 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Geometry_face_count(&r.geometry), 0u);
    Boolean_result_free(&r);
  }
  // The same cap faced in sweeps outwards, clear of itself; so does a
  // gently curved one faced out.
  Mesh in, wide;
  Cap(in.get(), 0.8, {0.5f, 0.5f, 0.3f}, M_PI / 2, false);
  Cap(wide.get(), 100.0, {0.5f, 0.5f, -99.6f}, 0.02);
  SolidOperand op;
  EXPECT_TRUE(SolidBool_open_cutter_solid(a.get(), in.get(), 1, SolidPropertyLayout{}, op));
  EXPECT_TRUE(SolidBool_open_cutter_solid(a.get(), wide.get(), 2, SolidPropertyLayout{}, op));
}

TEST(SolidAdapterOpenCutter, AnOpenTubeGetsWallsOnBothRims) {
  const int n = 24;
  const float r = 0.3f;
  Mesh a, b;
  test::Mesh_set(a.get(), test::TriMesh_cube(0, 1));
  Tube(b.get(), n, r, 0.5f, 0.5f, -0.5f, 1.5f);
  SolidOperand op;
  ASSERT_TRUE(SolidBool_open_cutter_solid(a.get(), b.get(), 1, SolidPropertyLayout{}, op));
  // The tube, its copy and two walls of two triangles per rim edge.
  EXPECT_EQ(op.solid.impl().triangle_count(), static_cast<uint64_t>(4 * n + 2 * 2 * n));
  // Faced inwards, the tube keeps the core of the box it runs through.
  const BooleanOptions o = Options();
  BooleanResult res;
  Boolean_result_init(&res);
  ASSERT_EQ(SolidBool_difference_open_cutter(&res, a.get(), b.get(), &o), 1);
  const double polygon = 0.5 * n * double{r} * r * std::sin(2 * M_PI / n);
  EXPECT_NEAR(Volume(&res.geometry), polygon, 1e-5);
  Boolean_result_free(&res);
}

}  // namespace
}  // namespace brim

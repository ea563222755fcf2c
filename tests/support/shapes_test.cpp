/*
 * Holds the shape generators in two ways. The first test hashes complete arrays bit by bit with
 * Fnv, through Shape and Normals, and compares them with recorded answers, so a change in one
 * float or in the corner order shows up. The others check properties: closed surfaces and outward
 * winding, points on the sphere or in the grid's plane, ranges of the random sets, agreement of
 * polygon and triangle forms, append, and copies into the array and geometry fixtures. A failed
 * hash says only that something moved; the property tests help to tell what.
 */
#include "support/shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/array_fixtures.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// FNV-1a over the bytes of 32-bit words.
struct Fnv {
  uint64_t h = 0xcbf29ce484222325ull;
  // Bytes go in lowest first by shifting, so the hash doesn't depend on the machine's byte order.
  void word(uint32_t w) {
    for (int k = 0; k < 4; ++k) h = (h ^ ((w >> (8 * k)) & 0xffu)) * 0x100000001b3ull;
  }
  void floats(const std::vector<Vec3>& v) {
    for (const Vec3& p : v) {
      for (float f : {p.x, p.y, p.z}) {
        uint32_t w;
        // Hashing the bits and not the value makes +0 and -0 differ and catches a change in the
        // last bit.
        std::memcpy(&w, &f, 4);
        word(w);
      }
    }
  }
};

// Normals are left out, so a change to them alone doesn't show here; the function Normals hashes
// them separately.
uint64_t Shape(const TriMesh& m) {
  Fnv f;
  f.floats(m.points);
  for (uint32_t c : m.corners) f.word(c);
  return f.h;
}

uint64_t Normals(const TriMesh& m) {
  Fnv f;
  f.floats(m.normals);
  return f.h;
}

// Face offsets are hashed as well, since the same corner list can be cut into faces in more than
// one way.
uint64_t Shape(const Geometry* g) {
  Fnv f;
  std::vector<Vec3> p;
  for (uint64_t i = 0; i < g->positions.count; ++i) p.push_back(VectorArray_get(&g->positions, i));
  f.floats(p);
  for (uint64_t c = 0; c < g->corner_points.count; ++c) f.word(static_cast<uint32_t>(g->corner_points.data[c]));
  for (uint64_t o = 0; o < g->face_offsets.count; ++o) f.word(static_cast<uint32_t>(g->face_offsets.data[o]));
  return f.h;
}

// Tests elsewhere pin values computed on these exact shapes; the answers
// here were taken from the suites' own generators the shapes replaced.
TEST(Shapes, KnownAnswers) {
  GridFrame tilted;
  tilted.tilt = 0.3;
  tilted.origin[0] = 100;
  tilted.origin[1] = -200;
  tilted.origin[2] = 50;
  struct Case {
    const char* name;
    std::function<TriMesh()> make;
    uint64_t shape;
  };
  const Case cases[] = {
      {"random soup", [] { return TriMesh_random_soup(1000, 7); }, 0x1d49cc364e718full},
      {"unit grid", [] { return TriMesh_grid(7, 5); }, 0x980cbbdaff64e52aull},
      {"half-unit grid", [] { return TriMesh_grid(20, 20, 0.5f); }, 0xa8b6cd1e6c4359d6ull},
      {"tilted grid", [&] { return TriMesh_grid(4, 4, tilted); }, 0xb5942baa527d99ddull},
      {"sphere, fans", [] { return TriMesh_uv_sphere(12, 24, 2.0); }, 0xa1c807eee728822full},
      {"sphere, south fan from the ring",
       [] { return TriMesh_uv_sphere(12, 24, 2.0, SpherePoles::kFansSouthFromRing); }, 0x27ccdfb2283eac67ull},
      {"sphere, pole rows", [] { return TriMesh_uv_sphere(12, 24, 2.0, SpherePoles::kRows); }, 0x6250c7061b99061eull},
      {"cube", [] { return TriMesh_cube(-0.5f, 2.0f); }, 0x37d48fe76c4f9915ull},
  };
  // The spheres take their points from the C library's sin and cos, whose
  // last bits differ between the Linux and Windows runtimes; those answers
  // pin the generator against the Linux suites it replaced, so they are
  // checked there only. Engine results never depend on them.
  auto libm_dependent = [](const char* name) { return std::string(name).rfind("sphere", 0) == 0; };
  for (const Case& c : cases) {
#if defined(_WIN32)
    // The skip goes by the name's prefix and comes before make() is called, so a sphere case
    // renamed without it would run on Windows again.
    if (libm_dependent(c.name)) continue;
#endif
    EXPECT_EQ(Shape(c.make()), c.shape) << c.name;
  }
  (void)libm_dependent;
  // The grid is flat, so its normal comes from sin(0) and cos(0), which are exact, and the answer
  // holds on both systems.
  EXPECT_EQ(Normals(TriMesh_grid(20, 20, 0.5f)), 0xf421ba4daaa6f825ull);
#if !defined(_WIN32)
  EXPECT_EQ(Normals(TriMesh_uv_sphere(12, 24, 2.0, SpherePoles::kRows)), 0x2bef884a04378765ull);
#endif

  Fnv boxes;
  const Boxes b = Boxes_random(500, 4);
  for (const auto& a : b.v) {
    for (float f : a) {
      uint32_t w;
      std::memcpy(&w, &f, 4);
      boxes.word(w);
    }
  }
  EXPECT_EQ(boxes.h, 0x8d486948598f91b2ull);

  Mesh g;
  Mesh_uv_sphere(g.get(), 6, 9, 1.5f);
#if !defined(_WIN32)
  EXPECT_EQ(Shape(g.get()), 0x4790e4532629840dull);  // sin and cos again
#endif
  Mesh_grid(g.get(), 5, 3, false);
  EXPECT_EQ(Shape(g.get()), 0x71120bebc658c285ull);
  Mesh_unit_cube(g.get());
  EXPECT_EQ(Shape(g.get()), 0xec9e227219ae70a9ull);
}

// Every directed edge once with its twin, Euler characteristic 2, and each
// face turned away from the centre.
void ExpectClosedConvexAround(const TriMesh& m, Vec3 centre) {
  // Counts directed edges by point index, not by position, so two separate points at the same
  // place would show as an open seam.
  std::map<std::pair<uint32_t, uint32_t>, int> edges;
  for (uint32_t t = 0; t < m.triangles(); ++t) {
    const uint32_t* c = &m.corners[3 * t];
    for (int k = 0; k < 3; ++k) {
      // Stops this helper, though not the calling test, before a bad index reaches m.points.
      ASSERT_LT(c[k], m.points.size());
      ++edges[{c[k], c[(k + 1) % 3]}];
    }
    const Vec3 a = m.points[c[0]], b = m.points[c[1]], d = m.points[c[2]];
    const Vec3 n = Vec3_cross(Vec3_sub(b, a), Vec3_sub(d, a));
    const Vec3 mid = Vec3_scale(Vec3_add(Vec3_add(a, b), d), 1.0f / 3.0f);
    // Only the sign matters, so n needs no unit length; a triangle whose cross product is zero
    // gives 0 and fails too.
    EXPECT_GT(Vec3_dot(n, Vec3_sub(mid, centre)), 0.0f) << "triangle " << t << " faces inward";
  }
  for (const auto& [e, count] : edges) {
    EXPECT_EQ(count, 1) << e.first << "-" << e.second;
    EXPECT_EQ(edges.count({e.second, e.first}), 1u) << e.first << "-" << e.second << " has no twin";
  }
  // V - E + F, with each edge stored in both directions, hence the half; the cube gives 8 - 18 +
  // 12 = 2. The casts keep 8 - 18 from wrapping as unsigned.
  EXPECT_EQ(static_cast<int64_t>(m.points.size()) - static_cast<int64_t>(edges.size() / 2) + m.triangles(), 2);
}

TEST(Shapes, ClosedShapesAreClosedConvexAndWoundOutward) {
  ExpectClosedConvexAround(TriMesh_cube(-1.0f, 3.0f), {1, 1, 1});
  // kRows is absent since the outer edges of its two pole rows have no twin by index.
  for (auto poles : {SpherePoles::kFans, SpherePoles::kFansSouthFromRing}) {
    for (uint32_t rings : {2u, 3u, 9u}) {
      SCOPED_TRACE(rings);
      const TriMesh m = TriMesh_uv_sphere(rings, 7, 2.5, poles);
      // Two poles plus 7 points per inner ring, and two fans of 7 plus 14 triangles per quad band:
      // 2 rings give 9 points and 14 triangles.
      EXPECT_EQ(m.points.size(), 2u + 7 * (rings - 1));
      EXPECT_EQ(m.triangles(), 2u * 7 * (rings - 1));
      ExpectClosedConvexAround(m, {0, 0, 0});
    }
  }
  for (uint32_t k : {0u, 1u, 3u}) {
    SCOPED_TRACE(k);
    const TriMesh m = TriMesh_icosphere(k, 2.0f);
    // 4^k as a shift: k = 1 gives 80 triangles, with 120 edges, and so 120 - 80 + 2 = 42 points.
    const uint32_t four_k = 1u << (2 * k);
    EXPECT_EQ(m.triangles(), 20u * four_k);
    EXPECT_EQ(m.points.size(), 10u * four_k + 2);
    ExpectClosedConvexAround(m, {0, 0, 0});
  }
}

TEST(Shapes, SpherePointsLieOnTheSphereWithRadialNormals) {
  struct Case {
    const char* name;
    TriMesh m;
    float radius;
  };
  const Case cases[] = {{"fans", TriMesh_uv_sphere(10, 16, 3.0), 3.0f},
                        {"rows", TriMesh_uv_sphere(10, 16, 3.0, SpherePoles::kRows), 3.0f},
                        {"icosphere", TriMesh_icosphere(2, 0.5f), 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.m.vertex_normals);
    // The loop indexes normals by point, so a mismatch in size must end the test first.
    ASSERT_EQ(c.m.normals.size(), c.m.points.size());
    for (size_t i = 0; i < c.m.points.size(); ++i) {
      const Vec3 p = c.m.points[i], n = c.m.normals[i];
      EXPECT_NEAR(Vec3_length(p), c.radius, 1e-6f * c.radius);
      EXPECT_NEAR(Vec3_length(n), 1.0f, 1e-6f);
      // With both lengths already checked, a dot product equal to the radius means n points the
      // same way as p, outward.
      EXPECT_NEAR(Vec3_dot(n, p), c.radius, 1e-5f * c.radius);
    }
  }
  // With pole rows the sphere is a grid of rings + 1 rows, degenerate at
  // the poles, and every point is its normal scaled in float.
  const TriMesh rows = TriMesh_uv_sphere(4, 6, 2.0, SpherePoles::kRows);
  EXPECT_EQ(rows.points.size(), 5u * 6);
  EXPECT_EQ(rows.triangles(), 2u * 4 * 6);
  for (size_t i = 0; i < rows.points.size(); ++i) {
    // Exact equality holds here, as the generator does this same float product.
    EXPECT_EQ(rows.points[i].x, rows.normals[i].x * 2.0f);
    EXPECT_EQ(rows.points[i].z, rows.normals[i].z * 2.0f);
  }
}

TEST(Shapes, GridsLieInTheirFrame) {
  const TriMesh flat = TriMesh_grid(3, 2, 0.25f);
  ASSERT_EQ(flat.points.size(), 12u);
  EXPECT_EQ(flat.triangles(), 12u);
  EXPECT_EQ(flat.points[6].x, 0.5f);  // row 1, column 2
  EXPECT_EQ(flat.points[6].y, 0.25f);
  EXPECT_EQ(std::vector<uint32_t>(flat.corners.begin(), flat.corners.begin() + 6),
            (std::vector<uint32_t>{0, 1, 5, 0, 5, 4}));
  ASSERT_EQ(flat.normals.size(), flat.corners.size());
  // Comparing with == would accept -0, so the sign bit is checked.
  EXPECT_FALSE(std::signbit(flat.normals[0].y)) << "a flat grid's normal is (0, +0, 1)";
  EXPECT_EQ(flat.normals[0].z, 1.0f);

  GridFrame f;
  f.size_x = 2.0;
  f.size_y = 3.0;
  f.tilt = 0.5;
  f.origin[2] = 1.0;
  const TriMesh t = TriMesh_grid(4, 6, f);
  const Vec3 n = t.normals[0];
  for (const Vec3& p : t.points) {
    // The plane's equation n . (p - origin) = 0 with the origin at (0, 0, 1).
    EXPECT_NEAR(n.x * p.x + n.y * p.y + n.z * (p.z - 1.0f), 0.0f, 1e-6f);
    EXPECT_GE(p.x, 0.0f);
    EXPECT_LE(p.x, 2.0f);
  }
  EXPECT_NEAR(t.points.back().y, 3.0 * std::cos(0.5), 1e-6);
  // Winding agrees with the frame's normal.
  const Vec3 a = t.points[t.corners[0]], b = t.points[t.corners[1]], c = t.points[t.corners[2]];
  EXPECT_GT(Vec3_dot(Vec3_cross(Vec3_sub(b, a), Vec3_sub(c, a)), n), 0.0f);
}

TEST(Shapes, PolygonFormsSplitIntoTheTriangleForms) {
  const TriMesh grid = TriMesh_from_polygons(PolyMesh_grid(5, 4));
  EXPECT_EQ(grid.points.size(), TriMesh_grid(5, 4).points.size());
  EXPECT_EQ(Shape(grid), Shape(TriMesh_grid(5, 4)));
  EXPECT_EQ(Shape(TriMesh_from_polygons(PolyMesh_uv_sphere(7, 9, 1.0))), Shape(TriMesh_uv_sphere(7, 9, 1.0)));
  // Only counts are checked for the cube: TriMesh_cube orders its sides differently and cuts x =
  // lo along the other diagonal, so the hashes would not match.
  const PolyMesh cube = PolyMesh_cube(0.0f, 1.0f);
  EXPECT_EQ(cube.faces.size(), 6u);
  EXPECT_EQ(cube.points.size(), 8u);
}

TEST(Shapes, RandomSetsStayInTheirRangesAndFollowTheSeed) {
  const TriMesh soup = TriMesh_random_soup(500, 3);
  ASSERT_EQ(soup.points.size(), 1500u);
  ASSERT_EQ(soup.triangles(), 500u);
  for (uint32_t i = 0; i < soup.corners.size(); ++i) ASSERT_EQ(soup.corners[i], i);
  for (const Vec3& p : soup.points) {
    for (float v : {p.x, p.y, p.z}) {
      EXPECT_GE(v, -1.0f);
      EXPECT_LE(v, 101.0f);
    }
  }
  EXPECT_EQ(Shape(TriMesh_random_soup(500, 3)), Shape(soup));
  EXPECT_NE(Shape(TriMesh_random_soup(500, 4)), Shape(soup));

  const Boxes b = Boxes_random(400, 8);
  ASSERT_EQ(b.count(), 400u);
  for (uint32_t i = 0; i < b.count(); ++i) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(b.v[k][i], -50.0f);
      EXPECT_LE(b.v[k][i], 50.0f);
      EXPECT_GE(b.v[k + 3][i] - b.v[k][i], 0.0f);
      // The max corner is stored as min plus side, rounded to float, so subtracting can give
      // slightly more than the side drawn.
      EXPECT_LE(b.v[k + 3][i] - b.v[k][i], 3.0f + 1e-4f);
    }
  }
}

TEST(TriMesh, AppendMovesCornersAndKeepsMatchingNormals) {
  TriMesh m = TriMesh_grid(1, 1);
  m.append(TriMesh_grid(2, 1));
  EXPECT_EQ(m.points.size(), 4u + 6u);
  EXPECT_EQ(m.triangles(), 2u + 4u);
  // The second grid's first corner was 0 and moves past the first grid's 4 points.
  EXPECT_EQ(m.corners[6], 4u);
  EXPECT_EQ(m.normals.size(), m.corners.size());

  TriMesh empty;
  empty.append(TriMesh_uv_sphere(3, 4, 1.0));
  EXPECT_TRUE(empty.vertex_normals);
  EXPECT_EQ(empty.normals.size(), empty.points.size());

  m.append(TriMesh_uv_sphere(3, 4, 1.0));  // per-corner then per-point
  EXPECT_TRUE(m.normals.empty());
  EXPECT_FALSE(m.vertex_normals);
}

TEST(ArrayFixtures, MeshesAndPointsReachTheArraysUnchanged) {
  const TriMesh s = TriMesh_uv_sphere(5, 6, 1.0);
  // The cube comes first with 8 points and 36 corners, so the sphere's data starts at those
  // offsets and its indices are raised by 8.
  MeshArrays a(TriMesh_cube(0, 1));
  a.append(s);
  ASSERT_EQ(a.points.count, 8 + s.points.size());
  ASSERT_EQ(a.triangles(), 12 + s.triangles());
  for (size_t i = 0; i < s.points.size(); ++i) {
    EXPECT_EQ(a.points.x.data[8 + i], s.points[i].x);
    EXPECT_EQ(a.points.z.data[8 + i], s.points[i].z);
  }
  for (size_t c = 0; c < s.corners.size(); ++c)
    EXPECT_EQ(a.indices.data[36 + c], static_cast<int32_t>(8 + s.corners[c]));

  const PointArray p(s.points.size(), [&](size_t i) {
    return std::array<float, 3>{s.points[i].x, s.points[i].y, s.points[i].z};
  });
  ASSERT_EQ(p.size(), s.points.size());
  EXPECT_EQ(p.at(3)[1], s.points[3].y);
  const PointArray none(std::vector<std::array<float, 3>>{});
  EXPECT_EQ(none.size(), 0u);

  Mesh g;
  Mesh_set(g.get(), s);
  EXPECT_EQ(Geometry_face_count(g.get()), s.triangles());
  EXPECT_EQ(g->corner_points.data[5], static_cast<int32_t>(s.corners[5]));
}

}  // namespace
}  // namespace brim::test

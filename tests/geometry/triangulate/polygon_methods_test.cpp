// The three face triangulation methods on concave and convex polygons, in
// both windings and in tilted planes; the float path's own rules.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "geometry/triangulate/triangulate.h"
#include "geometry/triangulate/triangulate_polygon.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

using Outline = std::vector<std::array<double, 2>>;

Outline Star(int points, double inner, double outer) {
  Outline o;
  for (int k = 0; k < 2 * points; ++k) {
    const double a = 3.14159265358979 * k / points, r = k % 2 ? inner : outer;
    o.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return o;
}

struct Shape {
  std::string name;
  Outline outline;  // counter-clockwise
  bool convex;
};

std::vector<Shape> Shapes() {
  return {
      {"star7", Star(7, 1.0, 3.0), false},
      {"L", {{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 3}, {0, 3}}, false},
      {"U", {{0, 0}, {5, 0}, {5, 4}, {4, 4}, {4, 1}, {1, 1}, {1, 4}, {0, 4}}, false},
      {"thin_star", Star(5, 0.2, 4.0), false},
      {"hexagon", Star(3, 2.0, 2.0), true},
  };
}

// The outline placed in a plane: flat in z = 0, or tilted and moved so
// that no coordinate axis is special.
std::vector<Vec3> Place(const Outline& o, bool tilted, bool clockwise) {
  std::vector<Vec3> p;
  for (size_t i = 0; i < o.size(); ++i) {
    const auto& q = o[clockwise ? o.size() - 1 - i : i];
    if (!tilted) {
      p.push_back({float(q[0]), float(q[1]), 0.0f});
    } else {
      // Rows of a rotation (x about 0.7 rad, then z about 0.4 rad).
      const double x = q[0], y = q[1] * std::cos(0.7), z = q[1] * std::sin(0.7);
      p.push_back({float(x * std::cos(0.4) - y * std::sin(0.4) + 10), float(x * std::sin(0.4) + y * std::cos(0.4) - 3),
                   float(z + 5)});
    }
  }
  return p;
}

Vec3 Newell(const std::vector<Vec3>& p) {
  double n[3] = {0, 0, 0};
  for (size_t i = 0; i < p.size(); ++i) {
    const Vec3 a = p[i], b = p[(i + 1) % p.size()];
    n[0] += (double(a.y) - b.y) * (double(a.z) + b.z);
    n[1] += (double(a.z) - b.z) * (double(a.x) + b.x);
    n[2] += (double(a.x) - b.x) * (double(a.y) + b.y);
  }
  return {float(n[0]), float(n[1]), float(n[2])};
}

// Signed areas of the triangles along the polygon's normal: every one
// positive (wound like the face) and adding up to the polygon's area.
void Expect_covering(const std::vector<Vec3>& p, const std::vector<uint32_t>& tris, const std::string& what) {
  ASSERT_EQ(tris.size(), 3 * (p.size() - 2)) << what;
  const Vec3 n = Newell(p);
  const double nl = std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
  double total = 0;
  for (size_t t = 0; t < tris.size(); t += 3) {
    ASSERT_LT(tris[t], p.size());
    ASSERT_LT(tris[t + 1], p.size());
    ASSERT_LT(tris[t + 2], p.size());
    const Vec3 a = p[tris[t]], b = p[tris[t + 1]], c = p[tris[t + 2]];
    const double e1[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    const double e2[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
    const double x[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double along = (x[0] * n.x + x[1] * n.y + x[2] * n.z) / nl / 2;
    EXPECT_GT(along, 0.0) << what << " triangle " << t / 3;
    total += along;
  }
  EXPECT_NEAR(total, nl / 2, 1e-4 * nl) << what;
}

TEST(FaceMethods, EveryMethodCoversThePolygonWithItsWinding) {
  for (const Shape& s : Shapes()) {
    for (bool tilted : {false, true}) {
      for (bool clockwise : {false, true}) {
        const std::vector<Vec3> p = Place(s.outline, tilted, clockwise);
        const uint32_t n = uint32_t(p.size());
        Mesh m;
        std::vector<uint32_t> face(n);
        for (uint32_t k = 0; k < n; ++k) face[k] = k;
        Mesh_set(m.get(), p, {face});
        const std::string what = s.name + (tilted ? " tilted" : " flat") + (clockwise ? " cw" : " ccw");
        // The polygon routines themselves...
        std::vector<uint32_t> tris(3 * (n - 2));
        EXPECT_EQ(MeshOps_triangulate_polygon_fast(&m->positions, face.data(), n, tris.data()), 1) << what;
        Expect_covering(p, tris, what + " fast");
        EXPECT_EQ(MeshOps_triangulate_polygon(&m->positions, face.data(), n, tris.data()), 1) << what;
        Expect_covering(p, tris, what + " exact");
        // ... and every method through the mesh arrays (the fan only where
        // it is valid).
        for (uint32_t method : {0u, 1u, 2u}) {
          if (method == 0 && !s.convex) continue;
          IntArray ids = MeshOps_triangle_vertex_indices(m.get(), method, nullptr);
          std::vector<uint32_t> got(ids.data, ids.data + ids.count);
          PodArray_free(AsPod(&ids));
          Expect_covering(p, got, what + " method " + std::to_string(method));
        }
      }
    }
  }
}

TEST(FaceMethods, FastPathFansConvexFacesAndClipsConcaveOnes) {
  // A convex pentagon is fanned from corner 0.
  Mesh m;
  const std::vector<Vec3> pentagon = {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 3, 0}, {-1, 1, 0}};
  Mesh_set(m.get(), pentagon, {});
  const uint32_t ids[] = {0, 1, 2, 3, 4};
  uint32_t tris[9], fan[9];
  MeshOps_triangulate_polygon_fan(5, fan);
  ASSERT_EQ(MeshOps_triangulate_polygon_fast(&m->positions, ids, 5, tris), 1);
  EXPECT_EQ(std::vector<uint32_t>(tris, tris + 9), std::vector<uint32_t>(fan, fan + 9));
  // Corner 0 of this arrow is reflex, so the face goes to the ear clipper
  // instead of the fan; its triangles still cover the face.
  const std::vector<Vec3> arrow = {{1, 1, 0}, {0, 3, 0}, {0, 0, 0}, {3, 0, 0}, {3, 3, 0}};
  Mesh_set(m.get(), arrow, {});
  ASSERT_EQ(MeshOps_triangulate_polygon_fast(&m->positions, ids, 5, tris), 1);
  Expect_covering(arrow, std::vector<uint32_t>(tris, tris + 9), "arrow");
}

TEST(FaceMethods, EarClipFastFansTheRingWhenNoEarIsLeft) {
  // Collinear corners have no convex turn at all: after one lap the ring
  // is fanned from corner 0, where the lap began.
  const float u[] = {0, 1, 2, 3, 4, 5}, v[] = {0, 0, 0, 0, 0, 0};
  uint32_t out[12];
  ASSERT_EQ(MeshOps_ear_clip_fast(u, v, 6, 1, out), 1);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 12), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5}));
}

struct FoldCase {
  std::string name;
  std::vector<Vec3> quad;
  std::vector<uint32_t> expect;
};

TEST(FaceMethods, FoldRuleTable) {
  const std::vector<uint32_t> d02 = {0, 1, 2, 0, 2, 3}, d13 = {0, 1, 3, 1, 2, 3};
  const std::vector<FoldCase> cases = {
      // Equal products keep 0-2.
      {"square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, d02},
      // 0-2 folds this dart (corner 3 is reflex); only 1-3 is valid.
      {"dart_reflex_at_3", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1.5f, 0.5f, 0}}, d13},
      // Reflex at 2: only 0-2 is valid.
      {"dart_reflex_at_2", {{0, 0, 0}, {2, 0, 0}, {0.5f, 0.5f, 0}, {0, 2, 0}}, d02},
      // A bent quad: its two triangles agree best across 1-3.
      {"bent", {{0, 0, 0}, {1, 0, 0.9f}, {2, 0, 0}, {1, 1, 0}}, d13},
  };
  for (const FoldCase& c : cases) {
    Mesh m;
    Mesh_set(m.get(), c.quad, {});
    const uint32_t ids[] = {0, 1, 2, 3};
    uint32_t out[6];
    MeshOps_quad_fold_split(&m->positions, ids, out);
    EXPECT_EQ(std::vector<uint32_t>(out, out + 6), c.expect) << c.name;
    // Method 1 on a quad mesh takes the same split through the direct
    // triangle-and-quad pass.
    Mesh_set(m.get(), c.quad, {{0, 1, 2, 3}});
    IntArray slots = MeshOps_triangle_corner_indices(m.get(), 1, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(slots.data, slots.data + slots.count), c.expect) << c.name;
    PodArray_free(AsPod(&slots));
  }
  // A missing point: 0-2 without looking.
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1.5f, 0.5f, 0}}, {});
  const uint32_t bad[] = {0, 1, 2, 7};
  uint32_t out[6];
  MeshOps_quad_fold_split(&m->positions, bad, out);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 6), d02);
}

TEST(FaceMethods, SquareQuadFallsFromThe3dToThe2dRule) {
  // In 3D the square is a toss-up (opposite angles add up to 180 degrees),
  // so the 2D rule decides: cocircular, and the smaller sorted id pair wins.
  // {1, 3} < {8, 9} picks 1-3, which 0-2 by default would not.
  Mesh m;
  std::vector<Vec3> p(10, Vec3{0, 0, 0});
  p[9] = {0, 0, 0}, p[1] = {1, 0, 0}, p[8] = {1, 1, 0}, p[3] = {0, 1, 0};
  Mesh_set(m.get(), p, {});
  const uint32_t ids[] = {9, 1, 8, 3};
  uint32_t out[6];
  EXPECT_EQ(MeshOps_quad_split_3d(&m->positions, ids, out), 0);
  ASSERT_EQ(MeshOps_triangulate_polygon(&m->positions, ids, 4, out), 1);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 6), (std::vector<uint32_t>{0, 1, 3, 1, 2, 3}));
  const uint32_t low[] = {0, 1, 2, 3};
  p[0] = {0, 0, 0}, p[2] = {1, 1, 0};
  Mesh_set(m.get(), p, {});
  ASSERT_EQ(MeshOps_triangulate_polygon(&m->positions, low, 4, out), 1);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 6), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
}

TEST(FaceMethods, TriangleAndQuadPassMatchesTheGeneralPassWorkerCount) {
  // A bumpy quad grid with some triangles: the direct pass (methods 0 and
  // 1) gives what face-by-face triangulation gives, on any worker count.
  Mesh m;
  PolyMesh grid = PolyMesh_grid(60, 50);
  for (size_t i = 0; i < grid.points.size(); ++i) grid.points[i].z = float((i * 7919) % 13) * 0.05f;
  FaceList faces;
  for (size_t f = 0; f < grid.faces.size(); ++f) {
    const auto& q = grid.faces[f];
    if (f % 5 == 0) {
      faces.push_back({q[0], q[1], q[2]});
      faces.push_back({q[0], q[2], q[3]});
    } else {
      faces.push_back(q);
    }
  }
  grid.faces = faces;
  Mesh_set(m.get(), grid);
  for (int method : {0, 1}) {
    for (int flag : {0, 1}) {
      IntArray direct = MeshOps_triangulate_faces(m.get(), nullptr, method, flag);
      // A selection of every face forces the general pass.
      IntArray all{nullptr, 0, 0};
      ASSERT_TRUE(IntArray_from_size(&all, Geometry_face_count(m.get())));
      IntArray general = MeshOps_triangulate_faces(m.get(), &all, method, flag);
      const int32_t was = Parallel_set_serial(1);
      IntArray serial = MeshOps_triangulate_faces(m.get(), nullptr, method, flag);
      Parallel_set_serial(was);
      const std::vector<int32_t> d(direct.data, direct.data + direct.count);
      EXPECT_EQ(d, std::vector<int32_t>(general.data, general.data + general.count)) << method << flag;
      EXPECT_EQ(d, std::vector<int32_t>(serial.data, serial.data + serial.count)) << method << flag;
      for (IntArray* a : {&direct, &all, &general, &serial}) PodArray_free(AsPod(a));
    }
  }
}

}  // namespace
}  // namespace brim::test

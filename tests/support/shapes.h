// Meshes and box sets built in code, shared by the suites of every layer.
//
// Many tests pin values computed on these shapes (sample checksums, exact
// distances, tree layouts), so each generator promises its points, their
// order, their float rounding and the corner order of every triangle; the
// known-answer test in tests/support holds them. Change a shape only
// together with the tests that pin it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "runtime/math/math.h"

namespace brim::test {

// Polygon faces as lists of point indices.
using FaceList = std::vector<std::vector<uint32_t>>;

// A triangle mesh: float points and three corner point indices per
// triangle. Normals are optional: none, one per corner, or one per point
// when vertex_normals is set.
struct TriMesh {
  std::vector<Vec3> points;
  std::vector<uint32_t> corners;
  std::vector<Vec3> normals;
  bool vertex_normals = false;

  uint32_t triangles() const { return static_cast<uint32_t>(corners.size() / 3); }
  uint32_t add_point(Vec3 p);
  void add_triangle(uint32_t a, uint32_t b, uint32_t c);
  // Adds `other` after this mesh, its corners moved past this mesh's
  // points. Normals survive only when both meshes carry the same kind.
  void append(const TriMesh& other);
};

// Points and polygon faces, the form a Geometry holds. The triangle
// generators below are these shapes with every polygon split as a fan from
// its first corner: (a, b, c, d) gives (a, b, c) and (a, c, d).
struct PolyMesh {
  std::vector<Vec3> points;
  FaceList faces;
};
TriMesh TriMesh_from_polygons(const PolyMesh& m);

// ---------------------------------------------------------------- cube

// The box [lo, hi]^3: eight points, the square z = lo counter-clockwise
// from (lo, lo) seen from above, then the square z = hi in the same order.
std::vector<Vec3> Cube_points(float lo, float hi);
// Its six quads wound outward: bottom, top, then the sides y = lo, x = hi,
// y = hi, x = lo.
PolyMesh PolyMesh_cube(float lo = 0.0f, float hi = 1.0f);
// Its twelve triangles wound outward: bottom, top, y = lo, y = hi, x = hi,
// x = lo, two per side. The diagonals (0-2, 4-6, 0-5, 2-7, 1-6, 0-7) are
// fixed: rays through the box's edges depend on them.
TriMesh TriMesh_cube(float lo = 0.0f, float hi = 1.0f);

// ---------------------------------------------------------------- grid

// Where a grid lies: corner (i, j) sits at origin + (u, v cos(tilt),
// v sin(tilt)) with u = size_x i / nx and v = size_y j / ny, all in double
// and rounded to float once. A grid of `cell`-sized cells at the origin is
// {nx * cell, ny * cell} and lands on exactly the floats i * cell, j * cell.
struct GridFrame {
  double size_x = 1.0, size_y = 1.0;
  double tilt = 0.0;  // radians about the x axis
  double origin[3] = {0.0, 0.0, 0.0};
};

// nx x ny cells, (nx + 1) (ny + 1) points row by row (x fastest); one quad
// (a, a + 1, a + nx + 2, a + nx + 1) per cell, cells row by row.
PolyMesh PolyMesh_grid(uint32_t nx, uint32_t ny, const GridFrame& frame);
PolyMesh PolyMesh_grid(uint32_t nx, uint32_t ny, float cell = 1.0f);
// The same cells as two triangles each, with the plane's normal at every
// corner.
TriMesh TriMesh_grid(uint32_t nx, uint32_t ny, const GridFrame& frame);
TriMesh TriMesh_grid(uint32_t nx, uint32_t ny, float cell = 1.0f);
// The PolyMesh_grid cells over [x0, x1] x [y0, y1]: corner (i, j) at
// (x, y, h(x, y)) with x = x0 + (x1 - x0) * i / nx and y likewise, in float.
// h is called once per corner, row by row with x fastest, so a generator
// inside it draws in point order.
PolyMesh PolyMesh_height_grid(uint32_t nx, uint32_t ny, float x0, float x1, float y0, float y1,
                              const std::function<float(float, float)>& h);

// ---------------------------------------------------------------- spheres

// The latitude-longitude sphere's poles.
enum class SpherePoles {
  // One point per pole and a triangle fan around it: north (pole, s, s + 1),
  // south (pole, s + 1, s).
  kFans,
  // The same, with each south triangle starting at its ring point:
  // (s, pole, s + 1).
  kFansSouthFromRing,
  // A full ring of `segments` points at each pole, so the sphere is quads
  // throughout and the triangles at the poles are degenerate; each point is
  // its float unit normal times the radius.
  kRows,
};

// A closed sphere about the origin: `rings` latitude bands (>= 2) and
// `segments` longitudes (>= 3), faces wound outward. Points go from the
// north pole (+z) ring by ring; point s of a ring sits at longitude
// 2 pi s / segments. With fans a point is the double-precision
// radius sin(theta) cos(phi), ... rounded to float. The triangle form
// carries every point's radial unit normal.
PolyMesh PolyMesh_uv_sphere(uint32_t rings, uint32_t segments, double radius, SpherePoles poles = SpherePoles::kFans);
TriMesh TriMesh_uv_sphere(uint32_t rings, uint32_t segments, double radius, SpherePoles poles = SpherePoles::kFans);

// A closed sphere from the icosahedron, each triangle cut into four
// `subdivisions` times (20 * 4^subdivisions triangles, no point repeated),
// wound outward, every point on the sphere with its radial normal.
TriMesh TriMesh_icosphere(uint32_t subdivisions, float radius = 1.0f);

// ---------------------------------------------------------------- random

// n separate small triangles: centres uniform in [0, 100)^3, corners up to
// 1 away on each axis; three points of their own per triangle.
TriMesh TriMesh_random_soup(uint32_t n, uint64_t seed);

// Boxes as six coordinate arrays (min x, y, z, max x, y, z), the form the
// hierarchy's box build reads.
struct Boxes {
  std::vector<float> v[6];
  uint32_t count() const { return static_cast<uint32_t>(v[0].size()); }
  void add(float x0, float y0, float z0, float x1, float y1, float z1);
};
// n boxes: min corners uniform in [-50, 50)^3, sides up to 3.
Boxes Boxes_random(uint32_t n, uint64_t seed);

}  // namespace brim::test

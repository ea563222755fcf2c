/*
 * Writes out meshes and boxes as plain arrays, with each point's index fixed by the order of the
 * loops that push it. The grid and the latitude sphere have one point builder each, Grid_points
 * and Uv_sphere, which serves both the polygon and the triangle form, so the two forms agree point
 * for point. TriMesh_from_polygons splits the sphere's faces, while cube and grid triangles are
 * written directly. The random sets draw from one seeded generator, so the order of draws is part
 * of their result.
 */
#include "support/shapes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>

#include "support/random.h"

namespace brim::test {

uint32_t TriMesh::add_point(Vec3 p) {
  points.push_back(p);
  return static_cast<uint32_t>(points.size() - 1);
}

void TriMesh::add_triangle(uint32_t a, uint32_t b, uint32_t c) { corners.insert(corners.end(), {a, b, c}); }

void TriMesh::append(const TriMesh& other) {
  const bool same_normals = !normals.empty() == !other.normals.empty() && vertex_normals == other.vertex_normals;
  // Emptiness and base have to be read before the insert below; base is what shifts the corners,
  // so after 4 points a corner 0 of other becomes 4.
  const bool was_empty = points.empty() && corners.empty();
  const uint32_t base = static_cast<uint32_t>(points.size());
  points.insert(points.end(), other.points.begin(), other.points.end());
  for (uint32_t c : other.corners) corners.push_back(base + c);
  // An empty mesh takes over the other's kind of normals, so a mesh can be built up from nothing
  // by repeated appends without losing them.
  if (was_empty) {
    normals = other.normals;
    vertex_normals = other.vertex_normals;
  } else if (same_normals) {
    normals.insert(normals.end(), other.normals.begin(), other.normals.end());
  } else {
    // Keeping one mesh's normals would leave an array that doesn't cover the joined mesh.
    normals.clear();
    vertex_normals = false;
  }
}

TriMesh TriMesh_from_polygons(const PolyMesh& m) {
  TriMesh t;
  t.points = m.points;
  for (const auto& f : m.faces) {
    // Writing the bound as k + 1 < size keeps an empty face from wrapping the unsigned size; faces
    // with fewer than three corners add nothing, and a quad runs k = 1 and 2.
    for (size_t k = 1; k + 1 < f.size(); ++k) t.add_triangle(f[0], f[k], f[k + 1]);
  }
  return t;
}

// ---------------------------------------------------------------- cube

std::vector<Vec3> Cube_points(float lo, float hi) {
  return {{lo, lo, lo}, {hi, lo, lo}, {hi, hi, lo}, {lo, hi, lo},
          {lo, lo, hi}, {hi, lo, hi}, {hi, hi, hi}, {lo, hi, hi}};
}

PolyMesh PolyMesh_cube(float lo, float hi) {
  return {Cube_points(lo, hi), {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}}};
}

TriMesh TriMesh_cube(float lo, float hi) {
  TriMesh m;
  m.points = Cube_points(lo, hi);
  // This is not the fan split of PolyMesh_cube: the x = lo side is cut along 0-7, where a fan of
  // {3, 0, 4, 7} would cut 3-4, and y = hi comes before x = hi.
  m.corners = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
               2, 3, 7, 2, 7, 6, 1, 2, 6, 1, 6, 5, 0, 4, 7, 0, 7, 3};
  return m;
}

// ---------------------------------------------------------------- grid

namespace {

std::vector<Vec3> Grid_points(uint32_t nx, uint32_t ny, const GridFrame& f) {
  const double c = std::cos(f.tilt), s = std::sin(f.tilt);
  std::vector<Vec3> p;
  p.reserve(size_t{nx + 1} * (ny + 1));
  for (uint32_t j = 0; j <= ny; ++j) {
    for (uint32_t i = 0; i <= nx; ++i) {
      // Multiplying before dividing avoids an early rounding: 3 cells of 0.25 give size 0.75, and
      // i = 2 gives 1.5 / 3 = 0.5 exactly, while 2 / 3 would round first. A count of zero puts its
      // single row or column at offset 0 without a division.
      const double u = nx ? f.size_x * i / nx : 0.0, v = ny ? f.size_y * j / ny : 0.0;
      p.push_back({static_cast<float>(f.origin[0] + u), static_cast<float>(f.origin[1] + v * c),
                   static_cast<float>(f.origin[2] + v * s)});
    }
  }
  return p;
}

GridFrame Cell_frame(uint32_t nx, uint32_t ny, float cell) {
  GridFrame f;
  f.size_x = static_cast<double>(cell) * nx;
  f.size_y = static_cast<double>(cell) * ny;
  return f;
}

}  // namespace

PolyMesh PolyMesh_grid(uint32_t nx, uint32_t ny, const GridFrame& frame) {
  PolyMesh m{Grid_points(nx, ny, frame), {}};
  m.faces.reserve(size_t{nx} * ny);
  for (uint32_t j = 0; j < ny; ++j) {
    for (uint32_t i = 0; i < nx; ++i) {
      // Rows are nx + 1 points wide, so with nx = 3 the cell i = 0, j = 1 has a = 4 and the quad
      // (4, 5, 9, 8).
      const uint32_t a = j * (nx + 1) + i;
      m.faces.push_back({a, a + 1, a + nx + 2, a + nx + 1});
    }
  }
  return m;
}

PolyMesh PolyMesh_grid(uint32_t nx, uint32_t ny, float cell) { return PolyMesh_grid(nx, ny, Cell_frame(nx, ny, cell)); }

TriMesh TriMesh_grid(uint32_t nx, uint32_t ny, const GridFrame& frame) {
  // Written out rather than split from PolyMesh_grid: the sampler suites
  // build grids of a million cells.
  TriMesh m;
  m.points = Grid_points(nx, ny, frame);
  m.corners.reserve(size_t{6} * nx * ny);
  for (uint32_t j = 0; j < ny; ++j) {
    for (uint32_t i = 0; i < nx; ++i) {
      const uint32_t a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
      m.add_triangle(a, b, d);
      m.add_triangle(a, d, c);
    }
  }
  // 0 - sin rather than -sin: a flat grid's normal is (0, +0, 1).
  const Vec3 n{0.0f, static_cast<float>(0.0 - std::sin(frame.tilt)), static_cast<float>(std::cos(frame.tilt))};
  m.normals.assign(m.corners.size(), n);
  return m;
}

TriMesh TriMesh_grid(uint32_t nx, uint32_t ny, float cell) { return TriMesh_grid(nx, ny, Cell_frame(nx, ny, cell)); }

PolyMesh PolyMesh_height_grid(uint32_t nx, uint32_t ny, float x0, float x1, float y0, float y1,
                              const std::function<float(float, float)>& h) {
  // Only the faces of this grid are kept, as each point is overwritten below. nx and ny must be at
  // least 1, since both are divisors.
  PolyMesh m = PolyMesh_grid(nx, ny);
  for (uint32_t j = 0; j <= ny; ++j) {
    for (uint32_t i = 0; i <= nx; ++i) {
      const float x = x0 + (x1 - x0) * float(i) / float(nx), y = y0 + (y1 - y0) * float(j) / float(ny);
      m.points[j * (nx + 1) + i] = Vec3{x, y, h(x, y)};
    }
  }
  return m;
}

// ---------------------------------------------------------------- spheres

namespace {

constexpr double kPi = 3.14159265358979323846;

// normals runs index for index with mesh.points, so each point pushed needs its normal pushed too.
struct Sphere {
  PolyMesh mesh;
  std::vector<Vec3> normals;  // one per point
};

Sphere Uv_sphere(uint32_t rings, uint32_t segments, double radius, SpherePoles poles) {
  Sphere out;
  std::vector<Vec3>& p = out.mesh.points;
  FaceList& faces = out.mesh.faces;
  auto unit = [&](uint32_t r, uint32_t s) {
    const double th = kPi * r / rings, ph = 2.0 * kPi * s / segments;
    return Vec3{static_cast<float>(std::sin(th) * std::cos(ph)), static_cast<float>(std::sin(th) * std::sin(ph)),
                static_cast<float>(std::cos(th))};
  };
  if (poles == SpherePoles::kRows) {
    const float rf = static_cast<float>(radius);
    for (uint32_t r = 0; r <= rings; ++r) {
      for (uint32_t s = 0; s < segments; ++s) {
        const Vec3 n = unit(r, s);
        // Scaling the already rounded normal rounds twice, so these floats can differ in the last
        // bit from the fan points below, which round once from double.
        p.push_back({n.x * rf, n.y * rf, n.z * rf});
        out.normals.push_back(n);
      }
    }
    for (uint32_t r = 0; r < rings; ++r) {
      for (uint32_t s = 0; s < segments; ++s) {
        // The modulo closes the seam by returning to the ring's first point: with 6 segments, r =
        // 1 and s = 5 give a = 11 and b = 6.
        const uint32_t a = r * segments + s, b = r * segments + (s + 1) % segments;
        faces.push_back({a, a + segments, b + segments, b});
      }
    }
    return out;
  }
  p.push_back({0.0f, 0.0f, static_cast<float>(radius)});
  out.normals.push_back({0.0f, 0.0f, 1.0f});
  for (uint32_t r = 1; r < rings; ++r) {
    const double th = kPi * r / rings;
    for (uint32_t s = 0; s < segments; ++s) {
      const double ph = 2.0 * kPi * s / segments;
      p.push_back({static_cast<float>(radius * std::sin(th) * std::cos(ph)),
                   static_cast<float>(radius * std::sin(th) * std::sin(ph)),
                   static_cast<float>(radius * std::cos(th))});
      out.normals.push_back(unit(r, s));
    }
  }
  // Read before the push, this is the index the south pole is about to get: 1 + (rings - 1) *
  // segments, or 15 for 3 rings of 7 segments.
  const uint32_t south = static_cast<uint32_t>(p.size());
  p.push_back({0.0f, 0.0f, static_cast<float>(-radius)});
  out.normals.push_back({0.0f, 0.0f, -1.0f});
  auto ring = [&](uint32_t r, uint32_t s) { return 1 + (r - 1) * segments + s % segments; };
  for (uint32_t s = 0; s < segments; ++s) faces.push_back({0, ring(1, s), ring(1, s + 1)});
  for (uint32_t r = 1; r + 1 < rings; ++r) {
    for (uint32_t s = 0; s < segments; ++s)
      faces.push_back({ring(r, s), ring(r + 1, s), ring(r + 1, s + 1), ring(r, s + 1)});
  }
  for (uint32_t s = 0; s < segments; ++s) {
    // Both forms wind the same way; they differ only in the starting corner, which shows in the
    // corner array.
    if (poles == SpherePoles::kFansSouthFromRing) {
      faces.push_back({ring(rings - 1, s), south, ring(rings - 1, s + 1)});
    } else {
      faces.push_back({south, ring(rings - 1, s + 1), ring(rings - 1, s)});
    }
  }
  return out;
}

}  // namespace

PolyMesh PolyMesh_uv_sphere(uint32_t rings, uint32_t segments, double radius, SpherePoles poles) {
  return Uv_sphere(rings, segments, radius, poles).mesh;
}

TriMesh TriMesh_uv_sphere(uint32_t rings, uint32_t segments, double radius, SpherePoles poles) {
  Sphere s = Uv_sphere(rings, segments, radius, poles);
  TriMesh m = TriMesh_from_polygons(s.mesh);
  m.normals = std::move(s.normals);
  m.vertex_normals = true;
  return m;
}

TriMesh TriMesh_icosphere(uint32_t subdivisions, float radius) {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<std::array<double, 3>> dirs = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                                             {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
  std::vector<uint32_t> tris = {0, 11, 5,  0, 5,  1, 0, 1, 7, 0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11,
                                4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3,  9,  4, 3,  4,  2, 3, 2, 6, 3,
                                6, 8,  3,  8, 9,  4, 9, 5, 2, 4, 11, 6,  2, 10, 8,  6, 7, 9, 8, 1};
  auto normalise = [](std::array<double, 3> d) {
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    return std::array<double, 3>{d[0] / len, d[1] / len, d[2] / len};
  };
  for (auto& d : dirs) d = normalise(d);
  for (uint32_t level = 0; level < subdivisions; ++level) {
    // Each edge belongs to two triangles, so the second one finds the midpoint the first made;
    // that is why the first subdivision adds 30 points to the 12 and not 60.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> middle;
    auto mid = [&](uint32_t a, uint32_t b) {
      // Neighbours walk a shared edge in opposite directions, so the key drops the direction.
      const auto key = std::minmax(a, b);
      auto it = middle.find(key);
      if (it != middle.end()) return it->second;
      const uint32_t i = static_cast<uint32_t>(dirs.size());
      dirs.push_back(normalise({dirs[a][0] + dirs[b][0], dirs[a][1] + dirs[b][1], dirs[a][2] + dirs[b][2]}));
      middle.emplace(key, i);
      return i;
    };
    std::vector<uint32_t> next;
    next.reserve(4 * tris.size());
    for (size_t k = 0; k < tris.size(); k += 3) {
      const uint32_t a = tris[k], b = tris[k + 1], c = tris[k + 2];
      // The order of these calls numbers the new points, so it is part of the shape.
      const uint32_t ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
      next.insert(next.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
    }
    tris = std::move(next);
  }
  TriMesh m;
  for (const auto& d : dirs) {
    m.points.push_back(
        {static_cast<float>(d[0] * radius), static_cast<float>(d[1] * radius), static_cast<float>(d[2] * radius)});
    m.normals.push_back({static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])});
  }
  m.vertex_normals = true;
  m.corners = std::move(tris);
  return m;
}

// ---------------------------------------------------------------- random

TriMesh TriMesh_random_soup(uint32_t n, uint64_t seed) {
  Rng r(seed);
  TriMesh m;
  m.points.reserve(size_t{3} * n);
  m.corners.reserve(size_t{3} * n);
  for (uint32_t t = 0; t < n; ++t) {
    // Declarators are evaluated left to right, so cx, cy and cz are drawn in that order; the same
    // draws written as function arguments would have no fixed order.
    const float cx = r.uniform(0, 100), cy = r.uniform(0, 100), cz = r.uniform(0, 100);
    for (int k = 0; k < 3; ++k) {
      // z, y, x: the order the first version of this soup drew them in.
      const float dz = r.uniform(-1, 1), dy = r.uniform(-1, 1), dx = r.uniform(-1, 1);
      m.add_point({cx + dx, cy + dy, cz + dz});
    }
    const uint32_t a = 3 * t;
    m.add_triangle(a, a + 1, a + 2);
  }
  return m;
}

void Boxes::add(float x0, float y0, float z0, float x1, float y1, float z1) {
  const float b[6] = {x0, y0, z0, x1, y1, z1};
  // One value goes to each array, which keeps all six the same length; count() looks at v[0]
  // alone.
  for (int k = 0; k < 6; ++k) v[k].push_back(b[k]);
}

Boxes Boxes_random(uint32_t n, uint64_t seed) {
  Rng r(seed);
  Boxes b;
  for (auto& a : b.v) a.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    const float x = r.uniform(-50, 50), y = r.uniform(-50, 50), z = r.uniform(-50, 50);
    // Sides drawn z, y, x, as the first version of this set did.
    const float sz = r.uniform(0, 3), sy = r.uniform(0, 3), sx = r.uniform(0, 3);
    b.add(x, y, z, x + sx, y + sy, z + sz);
  }
  return b;
}

}  // namespace brim::test

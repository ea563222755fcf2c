// Surfaces for the unwrap suites: tubes, cones and caps built as grids of
// quads over (angle, height), with the working mesh of one chart.
#pragma once

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <vector>

#include "support/mesh_fixtures.h"
#include "uv/mesh/uv_mesh.h"

namespace brim::test {

inline constexpr double kPi = 3.141592653589793;

// A grid of cols x rows quads on the surface point(angle, t), angle from 0
// over `span`, t from 0 to 1. With `wrap` the last column joins the first
// (span 2 pi), else the grid has cols + 1 points per row. Faces are wound
// so that d(angle) x d(t) is their normal.
inline void Revolution_grid(Geometry* g, uint32_t cols, uint32_t rows, double span, bool wrap,
                            const std::function<Vec3(double, double)>& point) {
  const uint32_t w = wrap ? cols : cols + 1;
  std::vector<Vec3> p;
  for (uint32_t i = 0; i <= rows; ++i)
    for (uint32_t j = 0; j < w; ++j) p.push_back(point(span * j / cols, double(i) / rows));
  FaceList f;
  for (uint32_t i = 0; i < rows; ++i) {
    for (uint32_t j = 0; j < cols; ++j) {
      const uint32_t j1 = (j + 1) % w;
      f.push_back({i * w + j, i * w + j1, (i + 1) * w + j1, (i + 1) * w + j});
    }
  }
  Mesh_set(g, p, f);
}

// The tube x^2 + y^2 = r(t)^2, z = h t.
inline void Tube(Geometry* g, uint32_t cols, uint32_t rows, double span, bool wrap, double r0, double r1, double h) {
  Revolution_grid(g, cols, rows, span, wrap, [=](double a, double t) {
    const double r = r0 + (r1 - r0) * t;
    return Vec3{float(r * std::cos(a)), float(r * std::sin(a)), float(h * t)};
  });
}

// A sphere cap about +z from polar angle lo to hi (radians), radius R; a
// band when lo > 0.
inline void Sphere_band(Geometry* g, uint32_t cols, uint32_t rows, double lo, double hi, double R) {
  Revolution_grid(g, cols, rows, 2 * kPi, true, [=](double a, double t) {
    const double th = hi + (lo - hi) * t;  // rows run towards the pole
    return Vec3{float(R * std::sin(th) * std::cos(a)), float(R * std::sin(th) * std::sin(a)),
                float(R * std::cos(th))};
  });
}

// A torus about z: major radius R, minor radius r, quads wrapping both ways.
inline void Torus(Geometry* g, uint32_t major, uint32_t minor, double R, double r) {
  std::vector<Vec3> p;
  for (uint32_t i = 0; i < major; ++i) {
    for (uint32_t j = 0; j < minor; ++j) {
      const double a = 2 * kPi * i / major, b = 2 * kPi * j / minor;
      const double d = R + r * std::cos(b);
      p.push_back(Vec3{float(d * std::cos(a)), float(d * std::sin(a)), float(r * std::sin(b))});
    }
  }
  FaceList f;
  for (uint32_t i = 0; i < major; ++i) {
    for (uint32_t j = 0; j < minor; ++j) {
      const uint32_t i1 = (i + 1) % major, j1 = (j + 1) % minor;
      f.push_back({i * minor + j, i1 * minor + j, i1 * minor + j1, i * minor + j1});
    }
  }
  Mesh_set(g, p, f);
}

// An n x n grid of unit quads on z = 0 without the quads of [lo, hi)^2.
inline void Grid_with_hole(Geometry* g, uint32_t n, uint32_t lo, uint32_t hi) {
  std::vector<Vec3> p;
  for (uint32_t y = 0; y <= n; ++y)
    for (uint32_t x = 0; x <= n; ++x) p.push_back(Vec3{float(x), float(y), 0});
  FaceList f;
  for (uint32_t y = 0; y < n; ++y) {
    for (uint32_t x = 0; x < n; ++x) {
      if (x >= lo && x < hi && y >= lo && y < hi) continue;
      const uint32_t a = y * (n + 1) + x;
      f.push_back({a, a + 1, a + n + 2, a + n + 1});
    }
  }
  Mesh_set(g, p, f);
}

// A sphere cap about +z from the pole to polar angle hi: a fan of cols
// triangles round the pole point, then rows - 1 rings of quads.
inline void Sphere_cap(Geometry* g, uint32_t cols, uint32_t rows, double hi, double R) {
  std::vector<Vec3> p = {Vec3{0, 0, float(R)}};
  for (uint32_t i = 1; i <= rows; ++i) {
    const double th = hi * i / rows;
    for (uint32_t j = 0; j < cols; ++j) {
      const double a = 2 * kPi * j / cols;
      p.push_back(Vec3{float(R * std::sin(th) * std::cos(a)), float(R * std::sin(th) * std::sin(a)),
                       float(R * std::cos(th))});
    }
  }
  const auto at = [cols](uint32_t i, uint32_t j) { return 1 + (i - 1) * cols + j % cols; };
  FaceList f;
  for (uint32_t j = 0; j < cols; ++j) f.push_back({0, at(1, j), at(1, j + 1)});
  for (uint32_t i = 1; i < rows; ++i)
    for (uint32_t j = 0; j < cols; ++j) f.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
  Mesh_set(g, p, f);
}

// Twelve separate curved strips of 24 x 16 quads (4608 faces), each its
// own part: enough faces and charts for the parallel chart loops.
inline void Height_grid_strips(Geometry* g) {
  std::vector<Vec3> p;
  FaceList f;
  for (uint32_t s = 0; s < 12; ++s) {
    const uint32_t base = uint32_t(p.size());
    for (uint32_t y = 0; y <= 16; ++y) {
      for (uint32_t x = 0; x <= 24; ++x) {
        const double px = 0.1 * x, py = 0.1 * y;
        p.push_back(Vec3{float(px + 5.0 * s), float(py), float(0.3 * std::sin(px * (1 + 0.2 * s)) * std::cos(py))});
      }
    }
    for (uint32_t y = 0; y < 16; ++y) {
      for (uint32_t x = 0; x < 24; ++x) {
        const uint32_t a = base + y * 25 + x;
        f.push_back({a, a + 1, a + 26, a + 25});
      }
    }
  }
  Mesh_set(g, p, f);
}

// The working mesh of g with every face in chart 0 and the face list.
struct OneChart {
  Mesh geo;
  UvMesh m{};
  std::vector<uint32_t> faces;
  ~OneChart() { UvMesh_free(&m); }
  void build() {
    ASSERT_EQ(UvMesh_build(&m, geo.get()), 1);
    faces.resize(m.face_count);
    for (uint32_t f = 0; f < m.face_count; ++f) faces[f] = f, m.face_chart[f] = 0;
  }
  uint32_t count() const { return static_cast<uint32_t>(faces.size()); }
  // Extent of the chart's UVs.
  void uv_box(double* min_u, double* max_u, double* min_v, double* max_v) const {
    *min_u = *min_v = DBL_MAX, *max_u = *max_v = -DBL_MAX;
    for (uint32_t c = 0; c < m.corner_count; ++c) {
      *min_u = std::fmin(*min_u, m.u[c]), *max_u = std::fmax(*max_u, m.u[c]);
      *min_v = std::fmin(*min_v, m.v[c]), *max_v = std::fmax(*max_v, m.v[c]);
    }
  }
  // Twice the signed UV area of face f's polygon.
  double uv_area2(uint32_t f) const {
    const int32_t* off = m.geometry->face_offsets.data;
    double s = 0;
    for (int32_t c = off[f]; c < off[f + 1]; ++c) {
      const uint32_t n = m.next_corner[c];
      s += m.u[c] * m.v[n] - m.u[n] * m.v[c];
    }
    return s;
  }
  // Seam corners of the working mesh, each checked to be paired.
  uint32_t seam_corners() const {
    uint32_t n = 0;
    for (uint32_t c = 0; c < m.corner_count; ++c) {
      if (!m.seam[c] || m.twin[c] == kUvNone) continue;
      EXPECT_EQ(m.seam[m.twin[c]], 1) << c;
      ++n;
    }
    return n;
  }
  // Flags both corners of the edge from point a to point b as seam.
  void seam_edge(int32_t a, int32_t b) {
    const Geometry* g = m.geometry;
    for (uint32_t c = 0; c < m.corner_count; ++c) {
      const int32_t p = g->corner_points.data[c], q = g->corner_points.data[m.next_corner[c]];
      if ((p == a && q == b) || (p == b && q == a)) m.seam[c] = 1;
    }
  }
};

}  // namespace brim::test

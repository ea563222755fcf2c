// Meshes of analytic shapes for the decimation's shape tests, built in
// double and rounded to float points: parametric sheets (tubes, arcs,
// cones, bands), ellipsoids, subdivided boxes, and the working record after
// the topology stage.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "remesh/decimate/collapse/collapse_fixtures.h"

namespace brim::test {

struct P3 {
  double x, y, z;
};

// A sheet of nu x nv quads (two triangles each) over (u, v) in [0, 1]^2;
// with wrap_u the last column joins the first. flip reverses the winding.
inline TriMesh Sheet(uint32_t nu, uint32_t nv, bool wrap_u, const std::function<P3(double, double)>& at,
                     bool flip = false) {
  TriMesh m;
  const uint32_t cols = wrap_u ? nu : nu + 1;
  for (uint32_t j = 0; j <= nv; ++j)
    for (uint32_t i = 0; i < cols; ++i) {
      const P3 p = at(double(i) / nu, double(j) / nv);
      m.points.push_back(Vec3{float(p.x), float(p.y), float(p.z)});
    }
  auto id = [&](uint32_t i, uint32_t j) { return j * cols + (i % cols); };
  for (uint32_t j = 0; j < nv; ++j)
    for (uint32_t i = 0; i < nu; ++i) {
      const uint32_t a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
      const uint32_t t[6] = {a, b, c, a, c, d};
      for (int k = 0; k < 6; k += 3) {
        m.corners.push_back(t[k]);
        m.corners.push_back(flip ? t[k + 2] : t[k + 1]);
        m.corners.push_back(flip ? t[k + 1] : t[k + 2]);
      }
    }
  return m;
}

// Side of a cylinder of radius r around z from z0 to z1 over an arc of
// `degrees`, normals outward (inward with flip).
inline TriMesh Tube(double r, double z0, double z1, uint32_t nu, uint32_t nv, double degrees = 360.0,
                    bool flip = false) {
  const bool full = degrees >= 360.0;
  const double span = degrees * M_PI / 180.0;
  return Sheet(nu, nv, full, [&](double u, double v) {
    return P3{r * std::cos(span * u), r * std::sin(span * u), z0 + (z1 - z0) * v};
  }, flip);
}

// A cone around z: radius r0 at z0 to r1 at z1 (r may reach 0 at a fan
// apex; the apex points stay separate and are joined by stitching).
inline TriMesh Cone(double r0, double z0, double r1, double z1, uint32_t nu, uint32_t nv) {
  return Sheet(nu, nv, true, [&](double u, double v) {
    const double r = r0 + (r1 - r0) * v;
    return P3{r * std::cos(2 * M_PI * u), r * std::sin(2 * M_PI * u), z0 + (z1 - z0) * v};
  });
}

inline void Append(TriMesh* to, const TriMesh& from) {
  const uint32_t base = static_cast<uint32_t>(to->points.size());
  to->points.insert(to->points.end(), from.points.begin(), from.points.end());
  for (uint32_t c : from.corners) to->corners.push_back(base + c);
}

// A UV sphere scaled per axis and moved to centre.
inline TriMesh Ellipsoid(uint32_t rings, uint32_t segments, P3 axes, P3 centre = {0, 0, 0}) {
  TriMesh m = TriMesh_uv_sphere(rings, segments, 1.0);
  for (Vec3& p : m.points)
    p = Vec3{float(centre.x + axes.x * p.x), float(centre.y + axes.y * p.y), float(centre.z + axes.z * p.z)};
  return m;
}

// A flat disc cap at height z, fan of n triangles around the centre,
// facing +z (up) or -z.
inline TriMesh Cap(double r, double z, uint32_t n, bool up) {
  TriMesh m;
  m.points.push_back(Vec3{0, 0, float(z)});
  for (uint32_t i = 0; i < n; ++i)
    m.points.push_back(Vec3{float(r * std::cos(2 * M_PI * i / n)), float(r * std::sin(2 * M_PI * i / n)), float(z)});
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t a = 1 + i, b = 1 + (i + 1) % n;
    m.corners.push_back(0);
    m.corners.push_back(up ? a : b);
    m.corners.push_back(up ? b : a);
  }
  return m;
}

// The cube [0, size]^3 with every face an n x n grid of quads (2 n^2
// triangles per face), outward; faces carry their own points, which the
// loader's stitch joins.
inline TriMesh Grid_cube(uint32_t n, double size = 1.0) {
  TriMesh m;
  // Origin, u and v directions of each face with u x v outward.
  const double faces[6][9] = {{0, 0, 0, 0, 1, 0, 1, 0, 0}, {0, 0, 1, 1, 0, 0, 0, 1, 0}, {0, 0, 0, 1, 0, 0, 0, 0, 1},
                              {0, 1, 0, 0, 0, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 1, 0, 1, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
  for (const auto& f : faces)
    Append(&m, Sheet(n, n, false, [&](double u, double v) {
      return P3{size * (f[0] + u * f[3] + v * f[6]), size * (f[1] + u * f[4] + v * f[7]),
                size * (f[2] + u * f[5] + v * f[8])};
    }));
  return m;
}

// The capped cylinder: tube of radius r from 0 to h with fan caps.
inline TriMesh Capped_cylinder(double r, double h, uint32_t nu, uint32_t nv) {
  TriMesh m = Tube(r, 0, h, nu, nv);
  Append(&m, Cap(r, h, nu, true));
  Append(&m, Cap(r, 0, nu, false));
  return m;
}

inline double Length(const double* a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

}  // namespace brim::test

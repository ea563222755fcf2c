// Solids and checks for the exact boolean's tables: boxes, spheres, tori
// and cylinders built in code, a run through the front end, and measures
// of a result taken from its mesh alone (volume in double, open and
// non-manifold edges by counting corner pairs).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "foundation/exact/arrangement_fixtures.h"
#include "foundation/geometry/boolean/frontend/frontend.h"
#include "support/mesh_fixtures.h"

namespace gbx::test {

inline constexpr double kTwoPi = 6.283185307179586;

// A torus about the z axis through `centre`: `rings` around the tube,
// `segments` around the axis, triangles wound outward.
inline PolyMesh Torus(Vec3 centre, double major, double minor, uint32_t segments = 24, uint32_t rings = 12) {
  PolyMesh m;
  for (uint32_t i = 0; i < segments; ++i)
    for (uint32_t j = 0; j < rings; ++j) {
      const double u = kTwoPi * i / segments, v = kTwoPi * j / rings;
      const double r = major + minor * std::cos(v);
      m.points.push_back(Vec3{float(centre.x + r * std::cos(u)), float(centre.y + r * std::sin(u)),
                              float(centre.z + minor * std::sin(v))});
    }
  auto id = [&](uint32_t i, uint32_t j) { return (i % segments) * rings + (j % rings); };
  for (uint32_t i = 0; i < segments; ++i)
    for (uint32_t j = 0; j < rings; ++j) {
      m.faces.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
      m.faces.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
    }
  return m;
}

// A closed cylinder along z: `segments` side quads and two polygon caps.
inline PolyMesh Cylinder(Vec3 base, double radius, double height, uint32_t segments = 24) {
  PolyMesh m;
  for (uint32_t ring = 0; ring < 2; ++ring)
    for (uint32_t s = 0; s < segments; ++s) {
      const double a = kTwoPi * s / segments;
      m.points.push_back(Vec3{float(base.x + radius * std::cos(a)), float(base.y + radius * std::sin(a)),
                              float(base.z + (ring ? height : 0.0))});
    }
  for (uint32_t s = 0; s < segments; ++s) {
    const uint32_t t = (s + 1) % segments;
    m.faces.push_back({s, t, segments + t, segments + s});
  }
  std::vector<uint32_t> bottom, top;
  for (uint32_t s = 0; s < segments; ++s) {
    bottom.push_back(segments - 1 - s);
    top.push_back(segments + s);
  }
  m.faces.push_back(bottom);
  m.faces.push_back(top);
  return m;
}

// A sphere of triangles (the polygon sphere split as fans), so every peer
// sees the same triangles.
inline PolyMesh TriBall(Vec3 centre, double radius, uint32_t rings = 12, uint32_t segments = 16) {
  const brim::test::TriMesh t = brim::test::TriMesh_from_polygons(Ball(centre, radius, rings, segments));
  PolyMesh m;
  m.points = t.points;
  for (uint32_t k = 0; k < t.triangles(); ++k) m.faces.push_back({t.corners[3 * k], t.corners[3 * k + 1], t.corners[3 * k + 2]});
  return m;
}

// Signed volume of a mesh's faces, each a fan from its first corner.
inline double MeshVolume(const brim::Geometry* g) {
  double v = 0.0;
  const uint64_t F = brim::Geometry_face_count(g);
  auto p = [&](int32_t c, int k) {
    const uint32_t i = static_cast<uint32_t>(g->corner_points.data[c]);
    return double(k == 0 ? g->positions.x.data[i] : (k == 1 ? g->positions.y.data[i] : g->positions.z.data[i]));
  };
  for (uint64_t f = 0; f < F; ++f) {
    const int32_t b = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    for (int32_t j = b + 1; j + 1 < e; ++j) {
      const double a[3] = {p(b, 0), p(b, 1), p(b, 2)}, q[3] = {p(j, 0), p(j, 1), p(j, 2)},
                   r[3] = {p(j + 1, 0), p(j + 1, 1), p(j + 1, 2)};
      v += (a[0] * (q[1] * r[2] - q[2] * r[1]) - a[1] * (q[0] * r[2] - q[2] * r[0]) +
            a[2] * (q[0] * r[1] - q[1] * r[0])) /
           6.0;
    }
  }
  return v;
}

// Undirected edges used once (open) and more than twice (non-manifold).
struct EdgeCounts {
  int open = 0, nonmanifold = 0, unmatched_direction = 0;
};
inline EdgeCounts CountEdges(const brim::Geometry* g) {
  std::map<std::pair<uint32_t, uint32_t>, int> directed;
  const uint64_t F = brim::Geometry_face_count(g);
  for (uint64_t f = 0; f < F; ++f) {
    const int32_t b = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    for (int32_t j = b; j < e; ++j)
      ++directed[{static_cast<uint32_t>(g->corner_points.data[j]),
                  static_cast<uint32_t>(g->corner_points.data[j + 1 == e ? b : j + 1])}];
  }
  EdgeCounts out;
  std::map<std::pair<uint32_t, uint32_t>, int> undirected;
  for (const auto& [e, n] : directed) {
    undirected[{std::min(e.first, e.second), std::max(e.first, e.second)}] += n;
    const auto back = directed.find({e.second, e.first});
    if (back == directed.end() || back->second != n) ++out.unmatched_direction;
  }
  for (const auto& [e, n] : undirected) {
    if (n == 1) ++out.open;
    if (n > 2) ++out.nonmanifold;
  }
  return out;
}

// A boolean through the front end, freed on scope exit.
struct Evaluated {
  brim::BooleanResult r;
  Evaluated(const brim::Geometry* a, const brim::Geometry* b, int32_t op, const brim::BooleanOptions* o = nullptr) {
    brim::Boolean_evaluate(&r, a, b, op, o);
  }
  ~Evaluated() { brim::Boolean_result_free(&r); }
  Evaluated(const Evaluated&) = delete;
  Evaluated& operator=(const Evaluated&) = delete;
  const brim::Geometry* g() const { return &r.geometry; }
  std::vector<int32_t> flags() const { return {r.face_flags.data, r.face_flags.data + r.face_flags.count}; }
};

// Points as doubles and faces split into fans: what the peers read.
inline void Triangles(const PolyMesh& m, std::vector<double>& points, std::vector<uint32_t>& triangles) {
  points.clear();
  triangles.clear();
  for (const Vec3& p : m.points) points.insert(points.end(), {double(p.x), double(p.y), double(p.z)});
  for (const auto& f : m.faces)
    for (size_t j = 1; j + 1 < f.size(); ++j) triangles.insert(triangles.end(), {f[0], f[j], f[j + 1]});
}

}  // namespace gbx::test

// Brute-force answers and small meshes for the shell and triangle cache
// tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <vector>

#include "geometry/record/geometry.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {

// `count` unit cubes (PolyMesh_cube) in a row, cube i shifted by (2i, 0, 0).
inline void Mesh_cubes(Geometry* g, uint32_t count) {
  const PolyMesh cube = PolyMesh_cube(0.0f, 1.0f);
  PolyMesh row;
  for (uint32_t c = 0; c < count; ++c) {
    const float x = 2.0f * static_cast<float>(c);
    const uint32_t base = static_cast<uint32_t>(row.points.size());
    for (const Vec3& p : cube.points) row.points.push_back({x + p.x, p.y, p.z});
    for (auto f : cube.faces) {
      for (uint32_t& p : f) p += base;
      row.faces.push_back(f);
    }
  }
  Mesh_set(g, row);
}

// Shells by flooding faces through shared undirected edges (consecutive
// corners, the last to the first; faces of fewer than 2 corners have none),
// numbered by lowest face, faces ascending.
inline std::vector<std::vector<uint32_t>> Shells_by_flood(const FaceList& faces) {
  const uint32_t n = static_cast<uint32_t>(faces.size());
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> edge_faces;
  for (uint32_t f = 0; f < n; ++f) {
    const auto& c = faces[f];
    if (c.size() < 2) continue;
    for (size_t i = 0; i < c.size(); ++i) {
      const uint32_t a = c[i], b = c[(i + 1) % c.size()];
      edge_faces[{std::min(a, b), std::max(a, b)}].push_back(f);
    }
  }
  std::vector<std::vector<uint32_t>> neighbours(n);
  for (const auto& [edge, list] : edge_faces) {
    for (uint32_t f : list) neighbours[f].insert(neighbours[f].end(), list.begin(), list.end());
  }
  std::vector<int32_t> shell(n, -1);
  std::vector<std::vector<uint32_t>> shells;
  for (uint32_t start = 0; start < n; ++start) {
    if (shell[start] >= 0) continue;
    const int32_t id = static_cast<int32_t>(shells.size());
    std::vector<uint32_t> members, stack = {start};
    shell[start] = id;
    while (!stack.empty()) {
      const uint32_t f = stack.back();
      stack.pop_back();
      members.push_back(f);
      for (uint32_t o : neighbours[f]) {
        if (shell[o] < 0) {
          shell[o] = id;
          stack.push_back(o);
        }
      }
    }
    std::sort(members.begin(), members.end());
    shells.push_back(members);
  }
  return shells;
}

inline std::vector<std::vector<uint32_t>> Lists_of(const IndexLists& l) {
  std::vector<std::vector<uint32_t>> out;
  for (uint64_t i = 0; i < l.count; ++i) {
    const auto* p = reinterpret_cast<const uint32_t*>(l.items[i].data);
    out.emplace_back(p, p + l.items[i].count);
  }
  return out;
}

// Random faces of 0 to 5 corners over `points` points (repeats allowed).
inline FaceList Random_faces(Rng* rng, uint32_t points, uint32_t faces) {
  FaceList out;
  for (uint32_t f = 0; f < faces; ++f) {
    std::vector<uint32_t> face(rng->below(6));
    for (auto& p : face) p = rng->below(points);
    out.push_back(face);
  }
  return out;
}

// Squared distance from q to triangle abc, in double (closest point by
// regions of the corners, edges and face).
inline double Triangle_distance2(const double q[3], const double a[3], const double b[3], const double c[3]) {
  auto sub = [](const double* u, const double* v, double* r) {
    for (int k = 0; k < 3; ++k) r[k] = u[k] - v[k];
  };
  auto dot = [](const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
  double ab[3], ac[3], ap[3], p[3];
  sub(b, a, ab);
  sub(c, a, ac);
  sub(q, a, ap);
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  auto at = [&](double v, double w) {
    for (int k = 0; k < 3; ++k) p[k] = a[k] + v * ab[k] + w * ac[k];
    double d[3];
    sub(q, p, d);
    return dot(d, d);
  };
  if (d1 <= 0 && d2 <= 0) return at(0, 0);
  double bp[3];
  sub(q, b, bp);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return at(1, 0);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return at(d1 / (d1 - d3), 0);
  double cp[3];
  sub(q, c, cp);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return at(0, 1);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return at(0, d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
    const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return at(1 - w, w);
  }
  const double denom = 1.0 / (va + vb + vc);
  return at(vb * denom, vc * denom);
}

// Squared distance from q to triangle t of a triangle index array.
inline double Triangle_distance2(const Geometry* g, const IntArray& tri, uint64_t t, const float q[3]) {
  double p[3][3];
  for (int k = 0; k < 3; ++k) {
    const uint32_t i = static_cast<uint32_t>(tri.data[3 * t + k]);
    p[k][0] = g->positions.x.data[i];
    p[k][1] = g->positions.y.data[i];
    p[k][2] = g->positions.z.data[i];
  }
  const double dq[3] = {q[0], q[1], q[2]};
  return Triangle_distance2(dq, p[0], p[1], p[2]);
}

// The smallest squared distance over all triangles.
inline double Brute_distance2(const Geometry* g, const IntArray& tri, const float q[3]) {
  double best = INFINITY;
  for (uint64_t t = 0; t < tri.count / 3; ++t) best = std::min(best, Triangle_distance2(g, tri, t, q));
  return best;
}

// Adjacency by the linking rule over a map of edges: per undirected edge of
// two valid, different points, the two lowest slots are linked.
inline std::vector<int32_t> Adjacency_by_map(const std::vector<uint32_t>& tri, uint32_t points) {
  std::vector<int32_t> adjacency(tri.size(), -1);
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> slots;
  for (uint32_t s = 0; s < tri.size(); ++s) {
    const uint32_t base = s - s % 3;
    const uint32_t a = tri[base + (s % 3 + 1) % 3], b = tri[base + (s % 3 + 2) % 3];
    if (a >= points || b >= points || a == b) continue;
    slots[{std::min(a, b), std::max(a, b)}].push_back(s);
  }
  for (const auto& [edge, list] : slots) {
    if (list.size() < 2) continue;
    adjacency[list[0]] = static_cast<int32_t>(list[1] / 3);
    adjacency[list[1]] = static_cast<int32_t>(list[0] / 3);
  }
  return adjacency;
}

}  // namespace brim::test

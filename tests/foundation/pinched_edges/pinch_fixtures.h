// Pinched and doubled fixtures for the clean-up suites, and brute-force
// answers about fans: which halfedges leave a vertex within one fan,
// computed by joining sets instead of walking.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <vector>

#include "foundation/solid/solid_fixture.h"

namespace brim_boolean::test {

// A four-sided pyramid with its apex at `apex` and its base `dir` away,
// wound outwards. Appends to t; the apex is vertex `apex_index`.
inline void Add_pyramid(Triangles& t, int apex_index, linalg::double3 apex, int axis, double dir) {
  const int base = static_cast<int>(t.points.size());
  for (int i = 0; i < 4; ++i) {
    const double a = (i & 1) ^ (i >> 1) ? 1.0 : -1.0, b = i >> 1 ? 1.0 : -1.0;
    linalg::double3 p = apex;
    p[axis] += dir;
    p[(axis + 1) % 3] += a;
    p[(axis + 2) % 3] += b;
    t.points.push_back(p);
  }
  // Base corners 0..3 go round the axis; the sides face outwards when the
  // ring runs clockwise seen from the apex.
  int ring[4] = {base, base + 1, base + 2, base + 3};
  if (dir < 0) std::reverse(ring, ring + 4);
  for (int i = 0; i < 4; ++i) t.corners.insert(t.corners.end(), {apex_index, ring[(i + 1) % 4], ring[i]});
  t.corners.insert(t.corners.end(), {ring[0], ring[1], ring[2], ring[0], ring[2], ring[3]});
}

// Pyramids sharing their apex (vertex 0 at the origin), one per entry of
// (axis, direction).
inline Triangles Pyramids_at_apex(const std::vector<std::pair<int, double>>& dirs) {
  Triangles t;
  t.points.push_back({0, 0, 0});
  for (const auto& [axis, dir] : dirs) Add_pyramid(t, 0, {0, 0, 0}, axis, dir);
  return t;
}

// A bipyramid over a ring of k equator points (poles first), with ring
// point k/2 renamed to ring point 0: both poles reach point 0 by two edges.
inline Triangles Bipyramid_with_doubled_edges(int k) {
  Triangles t;
  t.points.push_back({0, 0, 1});
  t.points.push_back({0, 0, -1});
  for (int i = 0; i < k; ++i) {
    const double a = 2 * 3.14159265358979323846 * i / k;
    t.points.push_back({std::cos(a), std::sin(a), 0});
  }
  auto ring = [k](int i) { return 2 + (i % k == k / 2 ? 0 : i % k); };
  // Triangle k-1 first: the pairing by edge order then joins each doubled
  // edge's halfedges as neighbours around the pole, so each pole keeps one
  // fan that reaches point 0 twice.
  for (int j = 0; j < k; ++j) {
    const int i = (j + k - 1) % k;
    t.corners.insert(t.corners.end(), {0, ring(i), ring(i + 1)});
    t.corners.insert(t.corners.end(), {1, ring(i + 1), ring(i)});
  }
  return t;
}

// A torus of 2 x b quads: going round the short way, a point's two
// neighbours are one point, so every point reaches that neighbour by two
// edges within its one fan. The quad at (0, 0) is split along its diagonal
// by `chain` points, fanned from its two other corners, which gives point
// (1, 0) a fan of more than `chain` neighbours.
inline Triangles Torus_with_doubled_edges(int b, int chain) {
  Triangles t;
  auto id = [b](int i, int j) { return (i % 2) * b + (j % b); };
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < b; ++j) {
      const double a = 2 * 3.14159265358979323846 * j / b, r = i ? 1.7 : 2.3;
      t.points.push_back({r * std::cos(a), r * std::sin(a), i ? -0.2 : 0.2});
    }
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < b; ++j) {
      const int A = id(i, j), B = id(i + 1, j), C = id(i + 1, j + 1), D = id(i, j + 1);
      if (i == 0 && j == 0 && chain > 0) {
        std::vector<int> q{A};
        for (int k = 1; k <= chain; ++k) {
          const double w = static_cast<double>(k) / (chain + 1);
          t.points.push_back(t.points[static_cast<uint64_t>(A)] * (1 - w) + t.points[static_cast<uint64_t>(C)] * w);
          q.push_back(static_cast<int>(t.points.size()) - 1);
        }
        q.push_back(C);
        for (uint64_t k = 0; k + 1 < q.size(); ++k) {
          t.corners.insert(t.corners.end(), {q[k], B, q[k + 1]});
          t.corners.insert(t.corners.end(), {q[k], q[k + 1], D});
        }
        continue;
      }
      t.corners.insert(t.corners.end(), {A, B, C, A, C, D});
    }
  return t;
}

// Unrelated closed padding far from everything: copies of an octahedron
// until the triangle count reaches at least `triangles`.
inline void Pad(Triangles& t, uint64_t triangles) {
  uint64_t copy = 0;
  while (t.triangles() < triangles) {
    const int b = static_cast<int>(t.points.size());
    const double x = 100.0 + 4.0 * static_cast<double>(copy++);
    const linalg::double3 c{x, 100, 100};
    for (const linalg::double3 d : {linalg::double3{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}})
      t.points.push_back(c + d);
    const int f[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    for (const auto& tri : f) t.corners.insert(t.corners.end(), {b + tri[0], b + tri[1], b + tri[2]});
  }
}

// The padding first, then the fixture, so the fixture's halfedges and
// vertices (and whatever a pass appends) keep their offsets from the
// padding's end on both sides of a size threshold.
inline Triangles Padded_before(const Triangles& fixture, uint64_t padding_triangles) {
  Triangles t;
  Pad(t, padding_triangles);
  const int shift = static_cast<int>(t.points.size());
  for (const auto& p : fixture.points) t.points.push_back(p);
  for (int c : fixture.corners) t.corners.push_back(c + shift);
  return t;
}

// Fan label of every live halfedge (its fan's smallest halfedge), by
// joining h with the halfedge after its partner; -1 for removed ones.
inline std::vector<int64_t> Fan_labels(const Solid::Impl& s) {
  const uint64_t n = s.halfedges.size();
  std::vector<uint64_t> parent(n);
  std::iota(parent.begin(), parent.end(), uint64_t{0});
  auto find = [&](uint64_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  for (uint64_t h = 0; h < n; ++h) {
    if (s.halfedges.start_vertex[h] < 0) continue;
    const uint64_t o = static_cast<uint64_t>(next_halfedge(s.halfedges.opposite[h]));
    const uint64_t a = find(h), b = find(o);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
  std::vector<int64_t> label(n, -1);
  for (uint64_t h = 0; h < n; ++h)
    if (s.halfedges.start_vertex[h] >= 0) label[h] = static_cast<int64_t>(find(h));
  return label;
}

// The start vertices the pinch split must give: the fan with a vertex's
// smallest halfedge keeps it, every other fan gets a new vertex, numbered
// from the vertex count in ascending order of the fans' smallest halfedge.
inline std::vector<int> Expected_split(const Solid::Impl& s) {
  const std::vector<int64_t> fan = Fan_labels(s);
  std::map<int, int64_t> keeper;  // vertex -> smallest fan label
  for (uint64_t h = 0; h < fan.size(); ++h) {
    if (fan[h] < 0) continue;
    const int v = s.halfedges.start_vertex[h];
    auto [it, fresh] = keeper.emplace(v, fan[h]);
    if (!fresh) it->second = std::min(it->second, fan[h]);
  }
  std::map<int64_t, int> fresh_vertex;  // losing fan -> its new vertex, by label order
  for (uint64_t h = 0; h < fan.size(); ++h)
    if (fan[h] >= 0 && keeper.at(s.halfedges.start_vertex[h]) != fan[h]) fresh_vertex.emplace(fan[h], 0);
  int next = static_cast<int>(s.positions.size());
  for (auto& e : fresh_vertex) e.second = next++;
  std::vector<int> out(fan.size(), -1);
  for (uint64_t h = 0; h < fan.size(); ++h) {
    if (fan[h] < 0) continue;
    const auto it = fresh_vertex.find(fan[h]);
    out[h] = it == fresh_vertex.end() ? s.halfedges.start_vertex[h] : it->second;
  }
  return out;
}

// Every vertex has one fan and every pair of vertices at most one edge.
inline bool One_fan_per_vertex(const Solid::Impl& s) {
  const std::vector<int64_t> fan = Fan_labels(s);
  std::map<int, int64_t> seen;
  for (uint64_t h = 0; h < fan.size(); ++h) {
    if (fan[h] < 0) continue;
    auto [it, fresh] = seen.emplace(s.halfedges.start_vertex[h], fan[h]);
    if (!fresh && it->second != fan[h]) return false;
  }
  return true;
}

inline bool No_doubled_edges(const Solid::Impl& s) {
  std::map<std::pair<int, int>, int> directed;
  for (uint64_t h = 0; h < s.halfedges.size(); ++h) {
    const int a = s.halfedges.start_vertex[h];
    if (a < 0) continue;
    const int b = s.halfedges.start_vertex[static_cast<uint64_t>(next_halfedge(static_cast<int>(h)))];
    if (++directed[{a, b}] > 1) return false;
  }
  return true;
}

}  // namespace brim_boolean::test

// Small solids and sheets for the exact kernel's preparation and pair
// tests, built in code.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

#include "foundation/geometry/boolean/exact/gbx_records.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"

namespace gbx::test {

using brim::Vec3;
using brim::test::FaceList;
using brim::test::PolyMesh;

inline brim::BooleanOptions DefaultOptions() {
  brim::BooleanOptions o;
  brim::Boolean_options_init(&o);
  return o;
}

// The surface of [0, 2]^3 cut into 2 x 2 quads per side (26 points),
// wound outward; a cell (side, u, v) can be left out.
struct Cell {
  int side, u, v;
};
inline PolyMesh SubdividedCube(const std::vector<Cell>& leave_out = {}) {
  PolyMesh m;
  int id[3][3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) {
        id[i][j][k] = -1;
        if (i == 1 && j == 1 && k == 1) continue;
        id[i][j][k] = static_cast<int>(m.points.size());
        m.points.push_back(Vec3{float(i), float(j), float(k)});
      }
  auto at = [&](int c, int value, int a, int b) {
    int p[3];
    p[c] = value;
    p[(c + 1) % 3] = a;
    p[(c + 2) % 3] = b;
    return static_cast<uint32_t>(id[p[0]][p[1]][p[2]]);
  };
  for (int side = 0; side < 6; ++side) {
    const int c = side % 3, value = side < 3 ? 2 : 0;
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) {
        bool skip = false;
        for (const Cell& cell : leave_out) skip |= cell.side == side && cell.u == a && cell.v == b;
        if (skip) continue;
        std::vector<uint32_t> f = {at(c, value, a, b), at(c, value, a + 1, b), at(c, value, a + 1, b + 1),
                                   at(c, value, a, b + 1)};
        if (value == 0) f = {f[0], f[3], f[2], f[1]};
        m.faces.push_back(f);
      }
  }
  return m;
}

// A flat sheet of nx x ny unit quads in the plane z = height over
// [x0, x0 + nx] x [y0, y0 + ny], facing +z.
inline PolyMesh Sheet(int nx, int ny, float x0, float y0, float height) {
  PolyMesh m;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) m.points.push_back(Vec3{x0 + float(i), y0 + float(j), height});
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const uint32_t a = static_cast<uint32_t>(j * (nx + 1) + i);
      m.faces.push_back({a, a + 1, a + static_cast<uint32_t>(nx) + 2, a + static_cast<uint32_t>(nx) + 1});
    }
  return m;
}

// An open tube along z (no end caps): `segments` around, radius r, from z0
// to z1; faces outward unless `inward`.
inline PolyMesh Tube(int segments, float r, float z0, float z1, bool inward) {
  PolyMesh m;
  for (int ring = 0; ring < 2; ++ring)
    for (int s = 0; s < segments; ++s) {
      const double a = 2.0 * 3.141592653589793 * s / segments;
      m.points.push_back(Vec3{float(r * std::cos(a)), float(r * std::sin(a)), ring ? z1 : z0});
    }
  const uint32_t n = static_cast<uint32_t>(segments);
  for (uint32_t s = 0; s < n; ++s) {
    const uint32_t t = (s + 1) % n;
    std::vector<uint32_t> f = {s, t, n + t, n + s};
    if (inward) f = {f[0], f[3], f[2], f[1]};
    m.faces.push_back(f);
  }
  return m;
}

// Runs the pool serially (or not) for the scope's life.
struct SerialScope {
  int32_t was;
  explicit SerialScope(bool on) : was(brim::Parallel_set_serial(on ? 1 : 0)) {}
  ~SerialScope() { brim::Parallel_set_serial(was); }
};

// One prepared adapter over meshes it owns.
struct Prepared {
  std::vector<brim::test::Mesh> meshes;
  std::vector<const brim::Geometry*> ptrs;
  gbx::Adapter adapter;
  bool ok;

  Prepared(const std::vector<PolyMesh>& parts, bool cutter, int32_t repair = 1)
      : meshes(parts.size()),
        ptrs(Fill(meshes, parts)),
        adapter(ptrs.data(), uint32_t(ptrs.size()), Options(repair), cutter),
        ok(adapter.prepare()) {}

  static std::vector<const brim::Geometry*> Fill(std::vector<brim::test::Mesh>& meshes,
                                                 const std::vector<PolyMesh>& parts) {
    std::vector<const brim::Geometry*> out;
    for (size_t i = 0; i < parts.size(); ++i) {
      brim::test::Mesh_set(meshes[i].get(), parts[i]);
      out.push_back(meshes[i].get());
    }
    return out;
  }
  static brim::BooleanOptions Options(int32_t repair) {
    brim::BooleanOptions o = DefaultOptions();
    o.repair_open_inputs = repair;
    return o;
  }
};

// Everything the pair stage wrote, merged over the worker slots and sorted.
struct PairRecords {
  std::vector<std::pair<uint32_t, uint64_t>> edge_points, face_points;
  std::vector<std::tuple<uint32_t, uint32_t, uint64_t, uint64_t>> segments;
  std::vector<std::pair<uint32_t, uint32_t>> coplanar_pairs;
  bool operator==(const PairRecords&) const = default;
};
inline PairRecords Collect(const gbx::Builder& b) {
  PairRecords r;
  for (const gbx::PairWorker& w : b.workers) {
    for (const auto& e : w.edge_points) r.edge_points.emplace_back(e.edge, e.key);
    for (const auto& f : w.face_points) r.face_points.emplace_back(f.fold, f.key);
    for (const auto& s : w.segments) r.segments.emplace_back(s.fold, s.other, s.key0, s.key1);
    for (const auto& c : w.coplanar_pairs) r.coplanar_pairs.emplace_back(c.a, c.b);
  }
  std::sort(r.edge_points.begin(), r.edge_points.end());
  std::sort(r.face_points.begin(), r.face_points.end());
  std::sort(r.segments.begin(), r.segments.end());
  std::sort(r.coplanar_pairs.begin(), r.coplanar_pairs.end());
  return r;
}

}  // namespace gbx::test

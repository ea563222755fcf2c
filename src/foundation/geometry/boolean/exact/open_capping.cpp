// Generated triangles that close open operands: ear-clipped patches over
// boundary loops, and caps built far behind an open cutter.
#include <cmath>
#include <unordered_map>

#include "foundation/geometry/boolean/arrays/arrays.h"
#include "foundation/geometry/boolean/exact/gbx_records.h"

namespace gbx {

namespace {

constexpr double kGrid = 0x1p-60;

double snap(double v) { return std::nearbyint(v / kGrid) * kGrid; }

using linalg::cross;
using linalg::double3;
using linalg::length;

double3 at(const PreparedMesh& m, uint32_t id) {
  return {m.points[3 * id], m.points[3 * id + 1], m.points[3 * id + 2]};
}

}  // namespace

void Adapter::add_generated_triangle(int32_t operand, uint32_t a, uint32_t b, uint32_t c) {
  prepared_triangles.push_back({operand, -1, {-1, -1, -1}});
  mesh.triangles.push_back(a);
  mesh.triangles.push_back(b);
  mesh.triangles.push_back(c);
  mesh.triangle_operand.push_back(operand);
  ++generated;
}

uint32_t Adapter::add_snapped_vertex(const double base[3], const double offset[3]) {
  const uint32_t id = mesh.point_count();
  for (int k = 0; k < 3; ++k) mesh.points.push_back(snap(base[k] + offset[k]));
  return id;
}

void Adapter::fill_loop(int32_t operand, const HeapVector<uint32_t>& loop) {
  const size_t n = loop.size();
  if (n < 3) return;
  double nx = 0, ny = 0, nz = 0;
  for (size_t i = 0; i < n; ++i) {
    const double3 p = at(mesh, loop[i]), q = at(mesh, loop[(i + 1) % n]);
    nx += (p.y - q.y) * (p.z + q.z);
    ny += (p.x + q.x) * (p.z - q.z);
    nz += (p.x - q.x) * (p.y + q.y);
  }
  int d = 0;
  if (std::fabs(nz) > std::max(std::fabs(nx), std::fabs(ny)))
    d = 2;
  else if (std::fabs(ny) > std::fabs(nx))
    d = 1;
  const int a = (d + 2) % 3, b = (d + 1) % 3;
  const double nd = d == 0 ? nx : (d == 1 ? ny : nz);
  const double s = nd >= 0 ? 1.0 : -1.0;

  HeapVector<uint32_t> w = loop;
  HeapVector<double> pa(n), pb(n);  // projected coordinates, kept beside w
  for (size_t i = 0; i < n; ++i) {
    pa[i] = mesh.points[3 * w[i] + a];
    pb[i] = mesh.points[3 * w[i] + b];
  }
  auto edge = [&](size_t p, size_t q, size_t r) {
    return (pa[p] - pa[q]) * (pb[r] - pb[q]) - (pb[p] - pb[q]) * (pa[r] - pa[q]);
  };
  auto is_ear = [&](size_t l, size_t m, size_t o) {
    if (edge(o, l, m) * s <= 0) return false;
    for (size_t p = 0; p < w.size(); ++p) {
      if (w[p] == w[l] || w[p] == w[m] || w[p] == w[o]) continue;
      if (edge(p, l, m) * s >= 0 && edge(p, m, o) * s >= 0 && edge(p, o, l) * s >= 0) return false;
    }
    return true;
  };

  // The scan goes on from the last clip instead of restarting at the front:
  // the vertices before it were tested against a polygon that only lost
  // area since, so restarting would only repeat work (quadratic per clip).
  const uint64_t limit = 4 * uint64_t{n} * n + 16;
  uint64_t tested = 0;
  size_t i = 0;
  size_t misses = 0;  // positions tested since the last clip
  while (w.size() >= 4 && misses < w.size() && tested < limit) {
    const size_t m = i % w.size();
    const size_t l = (m + w.size() - 1) % w.size(), o = (m + 1) % w.size();
    ++tested;
    if (is_ear(l, m, o)) {
      add_generated_triangle(operand, w[l], w[m], w[o]);
      w.erase(w.begin() + static_cast<std::ptrdiff_t>(m));
      pa.erase(pa.begin() + static_cast<std::ptrdiff_t>(m));
      pb.erase(pb.begin() + static_cast<std::ptrdiff_t>(m));
      // The previous vertex changed shape: look at it first.
      i = m == 0 ? w.size() - 1 : m - 1;
      misses = 0;
    } else {
      i = m + 1;
      ++misses;
    }
  }
  if (w.size() == 3) {
    add_generated_triangle(operand, w[0], w[1], w[2]);
  } else if (w.size() > 3) {
    for (size_t k = 1; k + 1 < w.size(); ++k) add_generated_triangle(operand, w[0], w[k], w[k + 1]);
  }
}

void Adapter::cap_open_component(int32_t operand, const HeapVector<uint32_t>& triangles,
                                 const HeapVector<uint32_t>& boundary_corners, double d) {
  if (boundary_corners.empty()) return;
  auto from = [&](uint32_t h) { return mesh.triangles[h]; };
  auto to = [&](uint32_t h) { return mesh.triangles[3 * (h / 3) + (h % 3 + 1) % 3]; };

  const double3 o = at(mesh, from(boundary_corners[0]));
  double3 sum{0, 0, 0}, area{0, 0, 0};
  double total = 0;
  for (const uint32_t h : boundary_corners) {
    const double3 p = at(mesh, from(h)) - o, q = at(mesh, to(h)) - o;
    const double3 c = cross(p, q);
    for (int k = 0; k < 3; ++k) {
      sum[k] += p[k];
      area[k] += c[k];
    }
    total += length(c);
  }
  const double n = static_cast<double>(boundary_corners.size());
  const double area_len = length(area);
  std::unordered_map<uint32_t, uint32_t> copy;

  if (area_len > 1e-12 * total) {
    // The boundary spans an area: a cone closes it, its apex behind the
    // centre at twice the distance of the moved boundary.
    const double e[3] = {-d * area.x / area_len, -d * area.y / area_len, -d * area.z / area_len};
    const double centre_plus_e[3] = {o.x + sum.x / n + e[0], o.y + sum.y / n + e[1], o.z + sum.z / n + e[2]};
    const uint32_t apex = add_snapped_vertex(centre_plus_e, e);
    for (const uint32_t h : boundary_corners) {
      const uint32_t p = from(h);
      if (copy.count(p)) continue;
      // A copy: the new vertex may move the point list.
      const double pp[3] = {mesh.points[3 * p], mesh.points[3 * p + 1], mesh.points[3 * p + 2]};
      copy[p] = add_snapped_vertex(pp, e);
    }
    for (const uint32_t h : boundary_corners) add_generated_triangle(operand, copy[to(h)], copy[from(h)], apex);
  } else {
    // No net area (a tube, say): a reversed copy of the component moved
    // back along its vertex normals.
    std::unordered_map<uint32_t, double3> normal;
    for (const uint32_t t : triangles) {
      const uint32_t v0 = mesh.triangles[3 * t], v1 = mesh.triangles[3 * t + 1], v2 = mesh.triangles[3 * t + 2];
      const double3 c = cross(at(mesh, v1) - at(mesh, v0), at(mesh, v2) - at(mesh, v0));
      for (const uint32_t v : {v0, v1, v2}) {
        double3& m = normal.try_emplace(v, double3{0, 0, 0}).first->second;
        for (int k = 0; k < 3; ++k) m[k] += c[k];
      }
    }
    for (const uint32_t t : triangles)
      for (int k = 0; k < 3; ++k) {
        const uint32_t v = mesh.triangles[3 * t + k];
        if (copy.count(v)) continue;
        const double3 m = normal[v];
        const double len = length(m);
        const double e[3] = {len > 0 ? -d * m.x / len : 0.0, len > 0 ? -d * m.y / len : 0.0,
                             len > 0 ? -d * m.z / len : 0.0};
        const double base[3] = {mesh.points[3 * v], mesh.points[3 * v + 1], mesh.points[3 * v + 2]};
        copy[v] = add_snapped_vertex(base, e);
      }
    for (const uint32_t t : triangles) {
      const uint32_t v0 = mesh.triangles[3 * t], v1 = mesh.triangles[3 * t + 1], v2 = mesh.triangles[3 * t + 2];
      add_generated_triangle(operand, copy[v0], copy[v2], copy[v1]);
    }
  }
  // Walls: each shares the boundary edge Q -> P with the component's own
  // triangle in the opposite direction.
  for (const uint32_t h : boundary_corners) {
    const uint32_t p = from(h), q = to(h);
    add_generated_triangle(operand, q, p, copy[p]);
    add_generated_triangle(operand, q, copy[p], copy[q]);
  }
}

}  // namespace gbx

// Random weighted sites in a box and a shell that views them, for the
// power cell tests.
#pragma once

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "cut/fracture_records/fracture_records.h"
#include "cut/power_cell/power_cell.h"

namespace brim::test {

struct SiteSet {
  std::vector<double> sites, weights, lifted;
  FractureShell shell;
  SiteSet() { std::memset(&shell, 0, sizeof shell); }
  void add(double x, double y, double z, double w) {
    sites.insert(sites.end(), {x, y, z});
    weights.push_back(w);
  }
  // Box [lo, hi]^3; fills the diagram view.
  void finish(double lo, double hi) {
    lifted.clear();
    double wmax = -1e300;
    for (size_t i = 0; i < weights.size(); ++i) {
      const double* p = &sites[3 * i];
      lifted.push_back(p[0] * p[0] + p[1] * p[1] + p[2] * p[2] - weights[i]);
      wmax = std::max(wmax, weights[i]);
    }
    PowerDiagram& d = shell.diagram;
    d.sites = sites.data();
    d.weights = weights.data();
    d.lifted = lifted.data();
    d.site_count = static_cast<uint32_t>(weights.size());
    d.max_weight = wmax;
    for (int k = 0; k < 3; ++k) {
      d.bounds_min[k] = lo;
      d.bounds_max[k] = hi;
    }
  }
  // Sites in the unit cube, the box padded by `pad` on every side.
  static SiteSet random(uint32_t n, double max_weight, uint64_t seed, double pad = 0.1) {
    SiteSet s;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    for (uint32_t i = 0; i < n; ++i) {
      const double x = u(rng), y = u(rng), z = u(rng);
      s.add(x, y, z, max_weight * u(rng));
    }
    s.finish(-pad, 1 + pad);
    return s;
  }
};

// Owns one cell with its spare and scratch.
struct CellBuffers {
  PowerCell cell, spare;
  PowerClipScratch scratch;
  CellBuffers() {
    std::memset(&cell, 0, sizeof cell);
    std::memset(&spare, 0, sizeof spare);
    std::memset(&scratch, 0, sizeof scratch);
  }
  ~CellBuffers() {
    PowerCell_free(&cell);
    PowerCell_free(&spare);
    PowerClipScratch_free(&scratch);
  }
  CellBuffers(const CellBuffers&) = delete;
  CellBuffers& operator=(const CellBuffers&) = delete;
};

// Volume by fans from the first vertex over every facet.
inline double PowerCell_volume_for_test(const PowerCell& c) {
  if (c.vertex_count == 0) return 0;
  const PowerCellVertex& o = c.vertices[0];
  double v = 0;
  for (uint64_t f = 0; f < c.facets; ++f) {
    const uint32_t* fc = c.corners + c.facet_first[f];
    for (uint32_t i = 1; i + 1 < c.facet_count[f]; ++i) {
      const PowerCellVertex& a = c.vertices[fc[0]];
      const PowerCellVertex& b = c.vertices[fc[i]];
      const PowerCellVertex& d = c.vertices[fc[i + 1]];
      const double ax = a.x - o.x, ay = a.y - o.y, az = a.z - o.z;
      const double bx = b.x - o.x, by = b.y - o.y, bz = b.z - o.z;
      const double dx = d.x - o.x, dy = d.y - o.y, dz = d.z - o.z;
      v += ax * (by * dz - bz * dy) - ay * (bx * dz - bz * dx) + az * (bx * dy - by * dx);
    }
  }
  return v / 6;
}

}  // namespace brim::test

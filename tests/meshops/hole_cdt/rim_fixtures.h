// Planar rims for the hole triangulation's tests: counter-clockwise
// polygons with their signed area, optional interior sites, and the
// triangles a triangulation gives, in a form that compares as a set.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "meshops/hole_cdt/hole_cdt.h"
#include "support/random.h"

namespace brim::test {

struct Rim {
  std::vector<double> u, v;
  std::vector<double> su, sv;  // sites
  double area() const {
    double a = 0.0;
    for (size_t i = 0; i < u.size(); ++i) {
      const size_t j = (i + 1) % u.size();
      a += u[i] * v[j] - u[j] * v[i];
    }
    return 0.5 * a;
  }
  void add(double x, double y) { u.push_back(x), v.push_back(y); }
  void site(double x, double y) { su.push_back(x), sv.push_back(y); }
};

// A star-shaped rim around the origin: n points at increasing random
// angles and random radii in [r_lo, 1]; non-convex for r_lo < 1.
inline Rim Rim_random_star(uint32_t n, double r_lo, uint64_t seed) {
  Rng rng(seed);
  Rim rim;
  for (uint32_t i = 0; i < n; ++i) {
    const double angle = 2.0 * 3.14159265358979323846 * (i + 0.1 + 0.8 * rng.uniform_double()) / n;
    const double radius = r_lo + (1.0 - r_lo) * rng.uniform_double();
    rim.add(radius * std::cos(angle), radius * std::sin(angle));
  }
  return rim;
}

// Even-odd test against the rim.
inline bool Rim_contains(const Rim& rim, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = rim.u.size() - 1; i < rim.u.size(); j = i++) {
    if ((rim.v[i] > y) != (rim.v[j] > y) &&
        x < (rim.u[j] - rim.u[i]) * (y - rim.v[i]) / (rim.v[j] - rim.v[i]) + rim.u[i])
      in = !in;
  }
  return in;
}

// Sites drawn uniformly in the rim's box, kept when well inside the rim
// (the triangulation needs them strictly inside).
inline void Rim_add_random_sites(Rim* rim, uint32_t n, uint64_t seed) {
  Rng rng(seed);
  while (rim->su.size() < n) {
    const double x = rng.uniform_double(-1.0, 1.0), y = rng.uniform_double(-1.0, 1.0);
    if (Rim_contains(*rim, x, y) && Rim_contains(*rim, x + 1e-3, y) && Rim_contains(*rim, x - 1e-3, y) &&
        Rim_contains(*rim, x, y + 1e-3) && Rim_contains(*rim, x, y - 1e-3))
      rim->site(x, y);
  }
}

using Triangle = std::array<int32_t, 3>;

// Each triangle rotated to start at its smallest vertex (orientation kept),
// then sorted, so two triangulations compare as sets.
inline std::vector<Triangle> Canonical(const int32_t* t, size_t count) {
  std::vector<Triangle> out;
  for (size_t i = 0; i + 2 < count; i += 3) {
    Triangle x{t[i], t[i + 1], t[i + 2]};
    std::rotate(x.begin(), std::min_element(x.begin(), x.end()), x.end());
    out.push_back(x);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The triangulation of a rim, canonical; empty when the call failed.
inline std::vector<Triangle> Triangulate(const Rim& rim, HoleCdtRecovery recovery = HoleCdtRecovery::kWalk,
                                         int* ok = nullptr) {
  IntArray tris;
  PodArray_init(AsPod(&tris));
  const int r = HoleCdt_triangulate_with(rim.u.data(), rim.v.data(), rim.u.size(), rim.area(), rim.su.data(),
                                         rim.sv.data(), rim.su.size(), recovery, &tris);
  if (ok) *ok = r;
  std::vector<Triangle> out = Canonical(tris.data, tris.count);
  PodArray_free(AsPod(&tris));
  return out;
}

}  // namespace brim::test

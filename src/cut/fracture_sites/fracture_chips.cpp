// Chips: small clusters of sites. Each centre sits on the plane halfway
// between two primary sites, a little under the surface, and carries up to
// twelve satellites on a sphere around it.
#include <algorithm>
#include <cmath>

#include "cut/fracture_sites/fracture_sites.h"
#include "runtime/heap/heap.h"
#include "spatial/bvh_query/bvh_query.h"
#include "spatial/kdtree/kdtree.h"

namespace brim {

namespace {
constexpr uint64_t kChipStream = 0x6A09E667F3BCC909ull;
constexpr double kGoldenAngle = 2.399963229728653;
constexpr double kTwoPi = 6.283185307179586;
}  // namespace

// Works by rejection: each attempt draws a surface point, finds its two nearest sites and gives up
// if the point is too far from their halfway plane. Attempts are limited to 60 per chip, so a
// return of 1 can come with fewer chips than asked for. The lists stay with the caller after a
// return of 0 too, and may then hold entries.
int FractureSites_add_chips(const FractureShell* shell, const Bvh* tree, const float* sites, uint32_t n,
                            uint32_t chips, double spacing, uint64_t seed, FractureChipCentre** centres,
                            uint32_t* centre_count, FractureChipSatellite** satellites, uint32_t* satellite_count) {
  *centre_count = 0;
  *satellite_count = 0;
  // A single site has no neighbour to share a plane with, so this counts as success with no chips.
  if (chips == 0 || n <= 1 || shell->triangle_count == 0) return 1;
  const uint64_t nt = shell->triangle_count;
  HeapScope scope;
  double* cumulative = scope.alloc_array<double>(nt);
  if (!cumulative) return 0;
  const float* P = shell->points;
  double total = 0;
  for (uint64_t t = 0; t < nt; ++t) {
    const float* a = P + 3 * uint64_t{shell->corners[3 * t]};
    const float* b = P + 3 * uint64_t{shell->corners[3 * t + 1]};
    const float* c = P + 3 * uint64_t{shell->corners[3 * t + 2]};
    const double u[3] = {double{b[0]} - a[0], double{b[1]} - a[1], double{b[2]} - a[2]};
    const double v[3] = {double{c[0]} - a[0], double{c[1]} - a[1], double{c[2]} - a[2]};
    const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
    total += std::sqrt(x * x + y * y + z * z) / 2;
    // Running area sums turn one uniform draw into a choice by area. Areas 1, 3 and 2 give 1, 4
    // and 6, and a draw of 3.5 lands on the second triangle.
    cumulative[t] = total;
  }
  VectorArray pts;
  VectorArray_init(&pts);
  KdTree kd;
  KdTree_init(&kd);
  KdNeighbors nb;
  KdNeighbors_init(&nb);
  int ok = 1;
  uint64_t centre_cap = 0, sat_cap = 0;
  if (!VectorArray_resize(&pts, n)) ok = 0;
  if (ok) {
    for (uint32_t i = 0; i < n; ++i) {
      pts.x.data[i] = sites[3 * i];
      pts.y.data[i] = sites[3 * i + 1];
      pts.z.data[i] = sites[3 * i + 2];
    }
    KdTree_build(&kd, &pts, 16);
    if (KdTree_is_empty(&kd)) ok = 0;
  }
  // Mixing in a constant gives chips a sequence apart from the primary sites, which start from the
  // bare seed.
  uint64_t state = seed ^ kChipStream;
  for (uint64_t attempt = 0; ok && attempt < 60ull * chips && *centre_count < chips; ++attempt) {
    const double u = Fracture_draw_unit(&state) * total;
    const uint64_t t = static_cast<uint64_t>(std::lower_bound(cumulative, cumulative + nt, u) - cumulative);
    // Rounding can put u just above the last sum, where lower_bound returns nt.
    const uint64_t tt = t < nt ? t : nt - 1;
    const float* q0 = P + 3 * uint64_t{shell->corners[3 * tt]};
    const float* q1 = P + 3 * uint64_t{shell->corners[3 * tt + 1]};
    const float* q2 = P + 3 * uint64_t{shell->corners[3 * tt + 2]};
    // The square root spreads points evenly over the triangle; without it they would crowd around
    // q0. Draws of 0.25 and 0.5 give s = 0.5 and tv = 0.25, hence corner weights 0.5, 0.25 and
    // 0.25.
    const float s = std::sqrt(Fracture_draw_unit(&state));
    const float tv = Fracture_draw_unit(&state) * s;
    float Pt[3];
    for (int a = 0; a < 3; ++a) Pt[a] = q0[a] * (1 - s) + q1[a] * (s - tv) + q2[a] * tv;
    double N[3];
    {
      const double e1[3] = {double{q1[0]} - q0[0], double{q1[1]} - q0[1], double{q1[2]} - q0[2]};
      const double e2[3] = {double{q2[0]} - q0[0], double{q2[1]} - q0[1], double{q2[2]} - q0[2]};
      N[0] = e1[1] * e2[2] - e1[2] * e2[1];
      N[1] = e1[2] * e2[0] - e1[0] * e2[2];
      N[2] = e1[0] * e2[1] - e1[1] * e2[0];
      const double l = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
      // A triangle with no usable area gets a zero normal, which drops the inward shift below
      // instead of dividing by zero.
      for (double& c : N) c = l > 1e-300 ? c / l : 0.0;
    }
    // A query empties its record without freeing it.
    KdNeighbors_free(&nb);
    KdNeighbors_init(&nb);
    KdTree_k_nearest(&kd, Pt, 2, -1.0f, 0, &nb);
    if (nb.indices.count < 2) continue;
    const int32_t ia = nb.indices.data[0], ib = nb.indices.data[1];
    // The indices must be checked before they are used to read sites.
    if (ia < 0 || ib < 0 || ia == ib || static_cast<uint32_t>(ia) >= n || static_cast<uint32_t>(ib) >= n) continue;
    const float* pa = sites + 3 * ia;
    const float* pb = sites + 3 * ib;
    float m[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
    const float ml = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    for (float& c : m) c = ml > 1e-300 ? c / ml : 0.0f;
    float I = 0;
    // Signed distance from the surface point to the halfway plane. With sites at x = 0 and 4 and a
    // point at 2.5 it is 0.5; a spacing of 4 allows 0.8, so the point is kept and slid back to x =
    // 2.
    for (int a = 0; a < 3; ++a) I += (Pt[a] - (pa[a] + pb[a]) / 2) * m[a];
    if (std::fabs(I) > 0.2 * spacing) continue;
    // Chip size is 3 to 8 percent of the spacing, so a spacing of 4 gives 0.12 to 0.32.
    const float S = static_cast<float>((Fracture_draw_unit(&state) * 0.05 + 0.03) * spacing);
    float c[3];
    for (int a = 0; a < 3; ++a) c[a] = Pt[a] - m[a] * I - static_cast<float>(N[a]) * (0.6f * S);
    // An open shell has no inside to test against, so its centres are taken as they are.
    if (shell->closed && !Bvh_contains_point(tree, c, 0.0f)) continue;
    auto dist = [&](const float* p) {
      const float dx = c[0] - p[0], dy = c[1] - p[1], dz = c[2] - p[2];
      return std::sqrt(dx * dx + dy * dy + dz * dz);
    };
    // Scales the chip size into the centre's radius factor: a size of 0.2 at distance 2 gives 0.1.
    // A distance of zero falls back to 0.05.
    const float d = std::fmin(dist(pa), dist(pb));
    if (!Heap_reserve_doubling(centres, &centre_cap, uint64_t{*centre_count} + 1)) {
      ok = 0;
      break;
    }
    // This reference stays valid through the satellite loop because that loop grows the other
    // list.
    FractureChipCentre& cc = (*centres)[*centre_count];
    cc = {c[0], c[1], c[2], static_cast<uint32_t>(ia), static_cast<uint32_t>(ib), d > 0 ? S / d : 0.05f,
          *centre_count};
    const double phi0 = Fracture_draw_unit(&state) * kTwoPi;
    for (int l = 0; l < 12; ++l) {
      // Heights step evenly from 11/12 down to -11/12, and equal height bands cover equal areas of
      // a sphere. Turning by the golden angle at each step keeps neighbours from lining up, and
      // phi0 turns each chip differently.
      const double z = 1 - (2.0 * l + 1) / 12;
      const double rho = std::sqrt(std::fmax(0.0, 1 - z * z));
      const double ang = l * kGoldenAngle + phi0;
      const float q[3] = {static_cast<float>(c[0] + 2 * S * rho * std::cos(ang)),
                          static_cast<float>(c[1] + 2 * S * rho * std::sin(ang)),
                          static_cast<float>(c[2] + 2 * S * z)};
      // Drops this satellite alone; the centre and the others remain, so a chip can have fewer
      // than twelve.
      if (shell->closed && !Bvh_contains_point(tree, q, 0.0f)) continue;
      if (!Heap_reserve_doubling(satellites, &sat_cap, uint64_t{*satellite_count} + 1)) {
        ok = 0;
        break;
      }
      (*satellites)[(*satellite_count)++] = {q[0], q[1], q[2], cc.a, cc.b, 0, *centre_count};
    }
    // Raised after the loop, because the satellites store the old count as the index of their
    // centre.
    ++*centre_count;
  }
  KdNeighbors_free(&nb);
  KdTree_free(&kd);
  VectorArray_free(&pts);
  return ok;
}

}  // namespace brim

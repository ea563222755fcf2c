// Local repairs of a chart layout: smoothing rings around flipped
// triangles, and moving endpoints of crossing boundary edges a little way
// towards their neighbours while every triangle at the endpoint stays
// oriented and not too anisotropic.
#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/heap/heap.h"
#include "uv/charts/uv_charts.h"
#include "uv/solve/uv_solve.h"

namespace brim {

namespace {

// Ring widths tried in turn, so a small repair disturbs few vertices before a wider one is
// attempted.
constexpr uint32_t kRadii[] = {2, 4, 8};
constexpr uint64_t kMaxRepairedFlips = 16;
constexpr int kMaxCrossingPasses = 12;
constexpr double kAnisotropyBound = 8.125;  // |J|^2 <= 8.125 det bounds s1/s2 by 8
constexpr double kInteriorLow = 1e-9;
constexpr double kInteriorHigh = 0.999999999;
constexpr double kParallelTolerance = 1e-14;

double Signed_area2(const UvTriangle& t, const double* x) {
  const double ua = x[2 * t.a], va = x[2 * t.a + 1];
  return (x[2 * t.b] - ua) * (x[2 * t.c + 1] - va) - (x[2 * t.b + 1] - va) * (x[2 * t.c] - ua);
}

// The negated test also counts zero and NaN areas as flips.
uint64_t Count_flips(const UvTriangle* tris, uint64_t m, const double* x) {
  uint64_t k = 0;
  for (uint64_t t = 0; t < m; ++t) k += !(Signed_area2(tris[t], x) > 0);
  return k;
}

// True when ab and cd cross strictly inside both, so edges that share an endpoint do not count.
// For (0,0)-(2,2) and (0,2)-(2,0), den is -8 and both s and t are 0.5.
bool Cross(const double* x, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  const double px = x[2 * a], py = x[2 * a + 1];
  const double d1x = x[2 * b] - px, d1y = x[2 * b + 1] - py;
  const double qx = x[2 * c], qy = x[2 * c + 1];
  const double d2x = x[2 * d] - qx, d2y = x[2 * d + 1] - qy;
  const double den = d1x * d2y - d1y * d2x;
  // The bound scales with both lengths, so it limits the angle whatever the size of the layout. It
  // also catches edges of zero length before the division.
  if (std::fabs(den) <= std::hypot(d1x, d1y) * std::hypot(d2x, d2y) * kParallelTolerance) return false;
  const double wx = qx - px, wy = qy - py;
  const double s = (wx * d2y - wy * d2x) / den, t = (wx * d1y - wy * d1x) / den;
  return s > kInteriorLow && s < kInteriorHigh && t > kInteriorLow && t < kInteriorHigh;
}

bool Triangle_ok(const UvTriangle& tr, const double* x) {
  const uint32_t v[3] = {tr.a, tr.b, tr.c};
  double J[4] = {0, 0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    J[0] += x[2 * v[k]] * tr.gx[k];
    J[1] += x[2 * v[k]] * tr.gy[k];
    J[2] += x[2 * v[k] + 1] * tr.gx[k];
    J[3] += x[2 * v[k] + 1] * tr.gy[k];
  }
  const double D = J[0] * J[3] - J[1] * J[2];
  const double F = J[0] * J[0] + J[1] * J[1] + J[2] * J[2] + J[3] * J[3];
  // D and F both grow with the square of the scale, so the test judges shape and orientation, not
  // size.
  return D > 0 && F <= kAnisotropyBound * D;
}

}  // namespace

// Returns true once no flips are left. On false, x keeps the smoothed positions, and each wider
// radius continues from what the previous one left.
bool UvSolver_untangle_flips(const UvTriangle* tris, uint64_t m, uint32_t n, double* x, const uint32_t* rs,
                             const uint32_t* cols, const uint8_t* fixed) {
  HeapScope scope;
  uint32_t* depth = scope.alloc_array<uint32_t>(uint64_t{n} + 1);
  uint32_t* list = scope.alloc_array<uint32_t>(uint64_t{n} + 1);
  if (!depth || !list) return false;
  for (const uint32_t r : kRadii) {
    std::fill(depth, depth + n, kUvNone);
    uint32_t count = 0;
    for (uint64_t t = 0; t < m; ++t) {
      if (Signed_area2(tris[t], x) > 0) continue;
      for (const uint32_t v : {tris[t].a, tris[t].b, tris[t].c}) {
        // Each vertex enters the list once, which keeps count within n.
        if (depth[v] != kUvNone) continue;
        depth[v] = 0;
        list[count++] = v;
      }
    }
    if (count == 0) return true;
    // The list doubles as the queue of a breadth-first walk: count grows while q advances.
    for (uint32_t q = 0; q < count; ++q) {
      const uint32_t v = list[q];
      // Vertices at depth r - 1 are listed but neither expanded here nor moved below, so they form
      // a fixed rim. With r = 2 the corners of flipped triangles move and their neighbours hold
      // still.
      if (depth[v] + 1 >= r) continue;
      for (uint32_t e = rs[v]; e < rs[v + 1]; ++e) {
        const uint32_t w = cols[e];
        if (depth[w] != kUvNone) continue;
        depth[w] = depth[v] + 1;
        list[count++] = w;
      }
    }
    // Averaging spreads a change over a distance that grows with the square root of the sweeps,
    // hence the square of r: 16, 64 and 256 sweeps.
    for (uint32_t sweep = 0; sweep < 4 * r * r; ++sweep) {
      for (uint32_t q = 0; q < count; ++q) {
        const uint32_t v = list[q];
        if (depth[v] + 1 >= r || fixed[v]) continue;
        double su = 0, sv = 0;
        uint32_t k = 0;
        for (uint32_t e = rs[v]; e < rs[v + 1]; ++e) {
          // The pattern includes the diagonal, which would pull the vertex towards its old place.
          if (cols[e] == v) continue;
          su += x[2 * cols[e]];
          sv += x[2 * cols[e] + 1];
          ++k;
        }
        // Written in place, so later vertices in the same sweep already see the new position.
        if (k) x[2 * v] = su / k, x[2 * v + 1] = sv / k;
      }
    }
    // Counted over the whole chart, since moving the ring can flip triangles that were fine
    // before.
    if (Count_flips(tris, m, x) == 0) return true;
  }
  return false;
}

uint64_t UvSolver_repair_flips(const UvTriangle* tris, uint64_t m, uint32_t n, double* x, const uint32_t* rs,
                               const uint32_t* cols, const uint8_t* fixed) {
  const uint64_t flips = Count_flips(tris, m, x);
  // With too many flips the layout is left untouched and the count is handed back.
  if (flips == 0 || flips > kMaxRepairedFlips) return flips;
  if (UvSolver_untangle_flips(tris, m, n, x, rs, cols, fixed)) return 0;
  // Counted afresh, because the failed attempt has moved vertices.
  return Count_flips(tris, m, x);
}

bool UvSolver_fix_boundary_crossing(const UvMesh* mesh, const uint32_t* faces, uint32_t count,
                                    const uint32_t* union_find, const uint32_t* index_map, double* x,
                                    uint32_t corner_count, const UvTriangle* tris, uint64_t m) {
  (void)corner_count;
  uint32_t n = 0;
  for (uint64_t t = 0; t < m; ++t) n = std::max({n, tris[t].a + 1, tris[t].b + 1, tris[t].c + 1});
  // Triangles at each vertex.
  std::vector<uint32_t> start(n + 1, 0), at;
  try {
    // Counts go one place up, so that the running sum below turns start[v] into the first slot of
    // v and start[v + 1] into its end.
    for (uint64_t t = 0; t < m; ++t) ++start[tris[t].a + 1], ++start[tris[t].b + 1], ++start[tris[t].c + 1];
    for (uint32_t i = 0; i < n; ++i) start[i + 1] += start[i];
    at.resize(start[n]);
    // A copy serves as write cursors, so start keeps the row bounds.
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (uint64_t t = 0; t < m; ++t)
      for (const uint32_t v : {tris[t].a, tris[t].b, tris[t].c}) at[fill[v]++] = static_cast<uint32_t>(t);
  } catch (...) {
    return false;
  }
  for (int pass = 0; pass < kMaxCrossingPasses; ++pass) {
    uint32_t cross[4] = {kUvNone, kUvNone, kUvNone, kUvNone};
    // A nonzero result is taken as done; otherwise cross is expected to name the two edges.
    if (UvChart_boundary_overlaps(mesh, faces, count, union_find, index_map, x, n, cross)) return true;
    if (cross[0] == kUvNone) return false;
    // Halving turns each entry into a vertex index: 14 and 15 both give 7.
    const uint32_t e[4] = {cross[0] / 2, cross[1] / 2, cross[2] / 2, cross[3] / 2};
    bool moved = false;
    for (int k = 0; k < 4 && !moved; ++k) {
      const uint32_t p = e[k];
      // A vertex without triangles has no neighbours to average, and terms would be zero in the
      // division below.
      if (p >= n || start[p] == start[p + 1]) continue;
      double tu = 0, tv = 0;
      uint32_t terms = 0;
      for (uint32_t q = start[p]; q < start[p + 1]; ++q) {
        const UvTriangle& tr = tris[at[q]];
        // A neighbour counts once per triangle shared with p. At a boundary vertex with two
        // triangles, the middle neighbour gets two of the four terms, which pulls the target
        // inwards.
        for (const uint32_t v : {tr.a, tr.b, tr.c}) {
          if (v == p) continue;
          tu += x[2 * v], tv += x[2 * v + 1];
          ++terms;
        }
      }
      tu /= terms, tv /= terms;
      const double u0 = x[2 * p], v0 = x[2 * p + 1];
      // Tries 1/64, 1/32 and so on up to 1/2 and keeps the first that works, so the boundary moves
      // little. Each try starts from u0, v0.
      for (double t = 1.0 / 64; t <= 0.5 && !moved; t *= 2) {
        x[2 * p] = u0 + t * (tu - u0);
        x[2 * p + 1] = v0 + t * (tv - v0);
        // This checks one pair of edges and the triangles at p; crossings with other edges are
        // left to the next pass.
        bool ok = !Cross(x, e[0], e[1], e[2], e[3]);
        for (uint32_t q = start[p]; q < start[p + 1] && ok; ++q) ok = Triangle_ok(tris[at[q]], x);
        if (ok) {
          moved = true;
        } else {
          x[2 * p] = u0;
          x[2 * p + 1] = v0;
        }
      }
    }
    // Moves from earlier passes stay in x.
    if (!moved) return false;
  }
  // The last pass ended with a move, so its result still has to be tested.
  return UvChart_boundary_overlaps(mesh, faces, count, union_find, index_map, x, n, nullptr) != 0;
}

}  // namespace brim

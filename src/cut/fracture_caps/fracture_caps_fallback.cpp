// Ear clipping of a facet's boundary loops when its CDT fails.
#include <cmath>

#include "cut/fracture_caps/fracture_caps.h"
#include "runtime/heap/heap.h"
#include "spatial/earclip/earclip.h"

namespace brim {

namespace {

// Shoelace sum over one loop of n points stored from first; (i + 1) % n joins the last point back
// to the first. The sign gives the winding: positive is counterclockwise, an outer loop, and
// negative is clockwise, a hole. The unit square (0,0), (1,0), (1,1), (0,1) sums to 0 + 1 + 1 + 0
// = 2.
double twice_area(const double* u, const double* v, uint32_t first, uint32_t n) {
  double a = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t p = first + i, q = first + (i + 1) % n;
    a += u[p] * v[q] - u[q] * v[p];
  }
  return a;
}

// Even-odd test with a ray towards larger u: each edge crossed flips the answer. Comparing with <
// at both ends counts a shared vertex once and skips level edges, so the division never sees v[q]
// equal to v[p].
bool inside_loop(const double* u, const double* v, uint32_t first, uint32_t n, double pu, double pv) {
  bool in = false;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t p = first + i, q = first + (i + 1) % n;
    if ((pv < v[p]) != (pv < v[q]) && pu < (u[q] - u[p]) * (pv - v[p]) / (v[q] - v[p]) + u[p]) in = !in;
  }
  return in;
}

}  // namespace

// Returns 0 when an allocation or an emission fails; triangles emitted before that stay with the
// worker. Loops under three points or with zero area are skipped, which still counts as success.
int FractureCaps_fallback(FractureWorker* w, const uint32_t* first, const uint32_t* size, uint64_t loops,
                          const double* u, const double* v, const uint32_t* ids, uint32_t facet) {
  HeapScope areas_scope;
  double* area = areas_scope.alloc_array<double>(loops ? loops : 1);
  if (!area) return 0;
  for (uint64_t e = 0; e < loops; ++e) area[e] = size[e] >= 3 ? twice_area(u, v, first[e], size[e]) : 0;
  for (uint64_t e = 0; e < loops; ++e) {
    const uint32_t n = size[e];
    if (n <= 2 || !(area[e] > 0)) continue;
    // Holes of e: clockwise loops whose first point lies in e and in no
    // smaller outer loop that also holds it (the innermost one takes it).
    uint64_t holes = 0, points = n;
    HeapScope scope;
    uint64_t* hole_of = scope.alloc_array<uint64_t>(loops);
    if (!hole_of) return 0;
    for (uint64_t k = 0; k < loops; ++k) {
      if (k == e || size[k] < 3 || !(area[k] < 0)) continue;
      const double pu = u[first[k]], pv = v[first[k]];
      if (!inside_loop(u, v, first[e], n, pu, pv)) continue;
      bool inner = false;
      for (uint64_t o = 0; o < loops && !inner; ++o)
        inner = o != e && size[o] >= 3 && area[o] > 0 && area[o] < area[e] &&
                inside_loop(u, v, first[o], size[o], pu, pv);
      if (inner) continue;
      hole_of[holes++] = k;
      points += size[k];
    }
    Vec2* pts = scope.alloc_array<Vec2>(points);
    uint64_t* starts = scope.alloc_array<uint64_t>(holes ? holes : 1);
    uint32_t* pid = scope.alloc_array<uint32_t>(points);
    const uint64_t capacity = EarClip_max_triangles(points, holes) + 1;
    uint32_t* tris = scope.alloc_array<uint32_t>(3 * capacity);
    if (!pts || !starts || !pid || !tris) return 0;
    uint64_t m = 0;
    auto copy = [&](uint32_t f, uint32_t count) {
      for (uint32_t i = 0; i < count; ++i, ++m) {
        pts[m].x = static_cast<float>(u[f + i]);
        pts[m].y = static_cast<float>(v[f + i]);
        pid[m] = ids[f + i];
      }
    };
    // The outer loop goes in first, so pid[0] to pid[n - 1] are its points, which the fan below
    // relies on. Each hole follows, and starts[h] records its offset in pts.
    copy(first[e], n);
    for (uint64_t h = 0; h < holes; ++h) {
      starts[h] = m;
      copy(first[hole_of[h]], size[hole_of[h]]);
    }
    const uint64_t count = EarClip_triangulate(pts, points, holes ? starts : nullptr, holes, tris);
    // With no triangles returned, the outer loop alone is fanned from its first point: four points
    // give (0,1,2) and (0,2,3).
    if (count == 0) {
      for (uint32_t k = 2; k < n; ++k)
        if (!FractureCaps_emit_triangle(w, pid[0], pid[k - 1], pid[k], facet)) return 0;
      continue;
    }
    for (uint64_t t = 0; t < count; ++t) {
      const uint32_t i = tris[3 * t], j = tris[3 * t + 1], k = tris[3 * t + 2];
      // The orientation is measured on the float points that were clipped. A negative triangle has
      // its last two corners swapped, so the worker receives one winding whatever order the
      // clipper chose.
      const double o = (double{pts[j].x} - pts[i].x) * (double{pts[k].y} - pts[i].y) -
                       (double{pts[j].y} - pts[i].y) * (double{pts[k].x} - pts[i].x);
      const int ok = o >= 0 ? FractureCaps_emit_triangle(w, pid[i], pid[j], pid[k], facet)
                            : FractureCaps_emit_triangle(w, pid[i], pid[k], pid[j], facet);
      if (!ok) return 0;
    }
  }
  return 1;
}

}  // namespace brim

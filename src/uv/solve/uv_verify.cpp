// The verification every candidate chart layout passes before it is
// written: orientation, collapse, anisotropy, compactness, boundary
// crossings (with one repair per candidate), area spread, and overlaps,
// which a simple boundary with the right Euler count rules out at once.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "runtime/heap/heap.h"
#include "uv/charts/uv_charts.h"
#include "uv/solve/uv_solve.h"

namespace brim {

namespace {

// Verification runs as a loop: one pass of checks over a layout of u, v pairs per vertex either
// rejects it with a reason code, asks for another pass after changing the layout in place, or
// accepts it. Every pass starts from the triangle checks, because the later steps rely on positive
// triangles and an uncrossed boundary. Only acceptance writes UVs to the mesh corners; a rejection
// after a repair attempt puts the caller's coordinates back. The verifier carries the state
// between passes: the saved copy that also marks the repair as used, and a remembered area spread
// for one exact layout.
constexpr double kCollapseShare = 0.001;
constexpr double kSmallTriangleShare = 0.001;
constexpr double kSmallTriangleLimitFactor = 8.0;
// The sprawl factors compare the squared diagonal of the bounding box with S, which is twice the
// UV area. A filled 1 x L strip has S = 2L and a squared diagonal of L² + 1, so the hard limit
// trips from L = 64 (4097 > 4096) and the soft one from L = 8 (65 > 64).
constexpr double kSprawlHard = 32.0;
constexpr double kSprawlSoft = 4.0;
constexpr double kSprawlAreaShare = 1.5;
constexpr double kOverlapTolerance = 1e-12;

// Read once or twice per triangle of every verified layout: kept inline.
[[gnu::always_inline]] inline double Signed_area2(const UvTriangle& t, const double* x) {
  const double ua = x[2 * t.a], va = x[2 * t.a + 1];
  return (x[2 * t.b] - ua) * (x[2 * t.c + 1] - va) - (x[2 * t.b + 1] - va) * (x[2 * t.c] - ua);
}

// Tested once per corner of the chart: kept inline.
[[gnu::always_inline]] inline bool Is_boundary(const UvMesh* m, uint32_t c) {
  // The missing twin has to be tested first, since t indexes seam and corner_face in the tests
  // after it.
  const uint32_t t = m->twin[c];
  return t == kUvNone || m->seam[c] || m->seam[t] ||
         m->face_chart[m->corner_face[t]] != m->face_chart[m->corner_face[c]];
}

// Simple boundary (every vertex on 0 or 2 boundary edges, one successor,
// closed loops of nonzero area) with exactly one positive loop and the
// Euler count of a disc with holes.
bool Boundary_is_simple_disc(const UvVerifier* v, const double* x) {
  // False means "not proven", not "overlapping": the caller then runs the pairwise test, so a
  // failed allocation here costs time but does not reject the layout. True is conclusive only
  // after the flip and crossing checks have passed.
  const UvMesh* m = v->mesh;
  const int32_t* off = m->geometry->face_offsets.data;
  HeapScope scope;
  uint32_t* succ = scope.alloc_array<uint32_t>(uint64_t{v->vertex_count} + 1);
  uint32_t* degree = scope.calloc_array<uint32_t>(uint64_t{v->vertex_count} + 1);
  uint8_t* seen = scope.calloc_array<uint8_t>(uint64_t{v->vertex_count} + 1);
  if (!succ || !degree || !seen) return false;
  std::fill(succ, succ + v->vertex_count, kUvNone);
  uint64_t edges = 0;
  for (uint32_t i = 0; i < v->face_count; ++i) {
    const uint32_t f = v->faces[i];
    for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c) {
      if (!Is_boundary(m, c)) continue;
      // A corner reaches its dense vertex number by a single union_find lookup, so the table must
      // already map each corner straight to its representative.
      const uint32_t a = v->index_map[v->union_find[c]];
      const uint32_t b = v->index_map[v->union_find[m->next_corner[c]]];
      // A second outgoing boundary edge means the boundary touches itself at this vertex, so
      // following successors would be ambiguous.
      if (succ[a] != kUvNone) return false;
      succ[a] = b;
      ++degree[a];
      ++degree[b];
      ++edges;
    }
  }
  for (uint32_t i = 0; i < v->vertex_count; ++i)
    if (degree[i] != 0 && degree[i] != 2) return false;
  uint32_t loops = 0, positive = 0;
  for (uint32_t s = 0; s < v->vertex_count; ++s) {
    if (degree[s] == 0 || seen[s]) continue;
    double area = 0;
    uint32_t at = s;
    uint64_t steps = 0;
    do {
      seen[at] = 1;
      const uint32_t nx = succ[at];
      if (nx == kUvNone) return false;
      // Shoelace sum, twice the signed area of the loop. With all triangles positive, an outer
      // loop comes out positive and a hole negative.
      area += x[2 * at] * x[2 * nx + 1] - x[2 * nx] * x[2 * at + 1];
      at = nx;
      if (++steps > edges) return false;
    } while (at != s);
    if (area == 0) return false;
    ++loops;
    positive += area > 0;
  }
  // From V - E + F = 2 - loops and 2E = 3F + B follows 2V - B - F = 4 - 2·loops, with F the
  // triangles and B the boundary edges. One triangle gives 6 - 3 - 1 = 2 for one loop; a square
  // ring of 8 vertices and 8 triangles gives 16 - 8 - 8 = 0 for two.
  return positive == 1 && 2 * int64_t{v->vertex_count} - static_cast<int64_t>(edges) - static_cast<int64_t>(v->m) ==
                              4 - 2 * int64_t{loops};
}

bool Has_boundary_edge(const UvVerifier* v) {
  const int32_t* off = v->mesh->geometry->face_offsets.data;
  for (uint32_t i = 0; i < v->face_count; ++i) {
    const uint32_t f = v->faces[i];
    for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c)
      if (Is_boundary(v->mesh, c)) return true;
  }
  return false;
}

// A return of 0 means acceptance only while *retry is false; after a repair it is also 0, so the
// caller must look at *retry first.
int32_t Verify_once(UvVerifier* v, double* x, bool* retry) {
  *retry = false;
  const UvMesh* mesh = v->mesh;
  double S = 0, T = 0;
  for (uint64_t t = 0; t < v->m; ++t) {
    S += Signed_area2(v->tris[t], x);
    T += v->tris[t].area2;
  }
  const double limit = mesh->anisotropy_limit;
  double weight = 0, weighted = 0;
  for (uint64_t t = 0; t < v->m; ++t) {
    const UvTriangle& tr = v->tris[t];
    const double d = Signed_area2(tr, x);
    // Written as !(d > 0) so that NaN is rejected along with zero and negative areas.
    if (!(d > 0) || !std::isfinite(d)) return kUvSolveFlipped;
    // Compares the triangle's share of the UV area, d / S, with its share of the surface, area2 /
    // T, multiplied out to avoid dividing. A triangle holding 10% of the surface must keep at
    // least 0.01% of the UV area.
    if (S * kCollapseShare * tr.area2 > d * T) return kUvSolveCollapsed;
    const uint32_t vv[3] = {tr.a, tr.b, tr.c};
    double J[4] = {0, 0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      J[0] += x[2 * vv[k]] * tr.gx[k];
      J[1] += x[2 * vv[k]] * tr.gy[k];
      J[2] += x[2 * vv[k] + 1] * tr.gx[k];
      J[3] += x[2 * vv[k] + 1] * tr.gy[k];
    }
    // F is the sum of the squared singular values of the Jacobian and D their product, so F + r
    // and F - r are twice the larger and smaller square. A stretch of 2 by 1 gives F = 5, D = 2, r
    // = 3, hence 8 / 2 = 4, the squared ratio that is held against g².
    const double F = J[0] * J[0] + J[1] * J[1] + J[2] * J[2] + J[3] * J[3];
    const double D = J[0] * J[3] - J[1] * J[2];
    const double r = std::sqrt(std::max(0.0, F * F - 4 * D * D));
    // Triangles of at most a thousandth of the mean area get eight times the limit.
    const double g = static_cast<double>(v->m) * tr.area2 > kSmallTriangleShare * T ? limit
                                                                                     : limit * kSmallTriangleLimitFactor;
    if (F - r <= 0 || F + r > g * g * (F - r)) return kUvSolveAnisotropic;
    // Half the log of the squared ratio is the log of the stretch ratio itself. Its area-weighted
    // mean square is tested below against the squared log limit.
    const double l = 0.5 * std::log((F + r) / (F - r));
    weight += tr.area2;
    weighted += tr.area2 * l * l;
  }
  const double log_limit = mesh->log_anisotropy_limit;
  if (weighted > log_limit * log_limit * weight) return kUvSolveLogAnisotropy;
  if (!mesh->unfold_mode && v->face_count > 2) {
    double lo_u = DBL_MAX, lo_v = DBL_MAX, hi_u = -DBL_MAX, hi_v = -DBL_MAX;
    for (uint32_t i = 0; i < v->vertex_count; ++i) {
      lo_u = std::min(lo_u, x[2 * i]), hi_u = std::max(hi_u, x[2 * i]);
      lo_v = std::min(lo_v, x[2 * i + 1]), hi_v = std::max(hi_v, x[2 * i + 1]);
    }
    const double b2 = (hi_u - lo_u) * (hi_u - lo_u) + (hi_v - lo_v) * (hi_v - lo_v);
    double A = 0;
    for (uint32_t i = 0; i < v->face_count; ++i) A += mesh->face_area[v->faces[i]];
    // The soft limit rejects only if the box diagonal squared, rescaled from UV to surface area by
    // A / (S / 2), also exceeds 1.5 times total_area. A long chart that is small within the mesh
    // therefore passes.
    if (b2 > kSprawlHard * S || (b2 > kSprawlSoft * S && kSprawlAreaShare * mesh->total_area < (A / (S / 2)) * b2))
      return kUvSolveSprawl;
  }
  if (Has_boundary_edge(v) &&
      !UvChart_boundary_overlaps(mesh, v->faces, v->face_count, v->union_find, v->index_map, x, v->vertex_count,
                                 nullptr)) {
    // An existing copy means a repair was already spent, which keeps the retry loop finite.
    if (v->repair_copy) return kUvSolveBoundary;
    v->repair_copy = static_cast<double*>(Heap_alloc_array(2ull * v->vertex_count, sizeof(double)));
    if (!v->repair_copy) return kUvSolveBoundary;
    // The copy must be taken before the repair, which edits x in place; the caller restores from
    // it if this or the next pass fails.
    std::memcpy(v->repair_copy, x, 2ull * v->vertex_count * sizeof(double));
    if (!UvSolver_fix_boundary_crossing(mesh, v->faces, v->face_count, v->union_find, v->index_map, x,
                                        v->corner_count, v->tris, v->m)) {
      return kUvSolveBoundary;
    }
    *retry = true;
    return 0;
  }
  if (!mesh->unfold_mode) {
    // The remembered spread counts only for a bitwise equal layout, so coordinates moved by a
    // repair get a fresh computation.
    const bool known = v->spread_copy && std::memcmp(v->spread_copy, x, 2ull * v->vertex_count * sizeof(double)) == 0;
    const double spread = known ? v->spread : UvSolver_area_spread(v->tris, v->m, x);
    if (!(mesh->area_spread_limit >= spread)) return kUvSolveAreaSpread;
  }
  if (!Boundary_is_simple_disc(v, x)) {
    ++v->overlap_tests;
    if (!UvLayout_no_overlap(v->tris, v->m, x)) return kUvSolveOverlap;
  }
  return 0;
}

}  // namespace

// Area-weighted RMS deviation of each triangle's log area ratio from the log of the overall ratio,
// halved to turn log area into log length. Uniform scaling gives 0; two triangles of weight 1 with
// UV areas 4 and 1 give about 0.364. Empty or degenerate input returns DBL_MAX.
double UvSolver_area_spread(const UvTriangle* tris, uint64_t m, const double* x) {
  if (m == 0) return DBL_MAX;
  double sw = 0, swc = 0, swc2 = 0, suv = 0;
  for (uint64_t t = 0; t < m; ++t) {
    const double d = Signed_area2(tris[t], x);
    const double w = tris[t].area2;
    const double ratio = d / w;
    if (!(ratio > 0) || !std::isfinite(ratio)) return DBL_MAX;
    const double c = std::log(ratio);
    sw += w;
    swc += w * c;
    swc2 += w * c * c;
    suv += d;
  }
  if (!(sw > 0)) return DBL_MAX;
  const double rho = std::log(suv / sw);
  // Expanded square, so one pass over the triangles is enough; the clamp stops rounding from
  // handing sqrt a tiny negative.
  const double V = std::max(0.0, swc2 / sw - 2 * rho * swc / sw + rho * rho);
  return 0.5 * std::sqrt(V);
}

bool UvSolver_area_spread_ok(const UvTriangle* tris, uint64_t m, const double* x, double limit) {
  return limit >= UvSolver_area_spread(tris, m, x);
}

// Sweeps bounding boxes along u and runs an exact-shape test on pairs whose boxes intersect. False
// also covers a failed allocation, so a layout that could not be checked counts as overlapping.
bool UvLayout_no_overlap(const UvTriangle* tris, uint64_t m, const double* x) {
  struct Box {
    uint64_t t;
    double lo_u, hi_u, lo_v, hi_v;
  };
  Box* boxes = static_cast<Box*>(Heap_alloc_array(m + 1, sizeof(Box)));
  if (!boxes) return false;
  for (uint64_t t = 0; t < m; ++t) {
    const uint32_t v[3] = {tris[t].a, tris[t].b, tris[t].c};
    Box b{t, DBL_MAX, -DBL_MAX, DBL_MAX, -DBL_MAX};
    for (const uint32_t i : v) {
      b.lo_u = std::min(b.lo_u, x[2 * i]), b.hi_u = std::max(b.hi_u, x[2 * i]);
      b.lo_v = std::min(b.lo_v, x[2 * i + 1]), b.hi_v = std::max(b.hi_v, x[2 * i + 1]);
    }
    boxes[t] = b;
  }
  std::sort(boxes, boxes + m, [](const Box& a, const Box& b) {
    if (a.lo_u != b.lo_u) return a.lo_u < b.lo_u;
    return a.t < b.t;
  });
  // Separating axis test: two triangles are disjoint exactly if the normal of one of their six
  // edges splits their projections. Touching counts as separated, which neighbours sharing an edge
  // need.
  const auto separated = [&](const UvTriangle& A, const UvTriangle& B) {
    const uint32_t va[3] = {A.a, A.b, A.c}, vb[3] = {B.a, B.b, B.c};
    for (int e = 0; e < 6; ++e) {
      const uint32_t* tri = e < 3 ? va : vb;
      const uint32_t p = tri[e % 3], q = tri[(e + 1) % 3];
      const double ax = -(x[2 * q + 1] - x[2 * p + 1]), ay = x[2 * q] - x[2 * p];
      double m1 = DBL_MAX, M1 = -DBL_MAX, m2 = DBL_MAX, M2 = -DBL_MAX;
      for (int k = 0; k < 3; ++k) {
        const double pa = x[2 * va[k]] * ax + x[2 * va[k] + 1] * ay;
        const double pb = x[2 * vb[k]] * ax + x[2 * vb[k] + 1] * ay;
        m1 = std::min(m1, pa), M1 = std::max(M1, pa);
        m2 = std::min(m2, pb), M2 = std::max(M2, pb);
      }
      // The tolerance scales with the projected extent, because the axis is not normalised and its
      // length follows the edge.
      const double tol = kOverlapTolerance * std::max(M1 - m1, M2 - m2);
      if (M1 <= m2 + tol || M2 <= m1 + tol) return true;
    }
    return false;
  };
  bool ok = true;
  for (uint64_t i = 0; i < m && ok; ++i) {
    // Boxes are sorted by lo_u, so the first one starting at or beyond hi_u ends the search for
    // this triangle.
    for (uint64_t j = i + 1; j < m && boxes[j].lo_u < boxes[i].hi_u; ++j) {
      if (boxes[j].lo_v >= boxes[i].hi_v || boxes[i].lo_v >= boxes[j].hi_v) continue;
      if (!separated(tris[boxes[i].t], tris[boxes[j].t])) {
        ok = false;
        break;
      }
    }
  }
  Heap_free(boxes);
  return ok;
}

int32_t UvVerifier_verify(UvVerifier* v, double* x) {
  for (;;) {
    ++v->verifies;
    bool retry = false;
    const int32_t reason = Verify_once(v, x, &retry);
    if (retry) continue;
    if (reason != 0) {
      if (v->repair_copy) {
        // Undoes the repair, so the caller gets back the coordinates it passed in. Clearing the
        // pointer also allows the next candidate its own repair.
        std::memcpy(x, v->repair_copy, 2ull * v->vertex_count * sizeof(double));
        Heap_free(v->repair_copy);
        v->repair_copy = nullptr;
      }
      return reason;
    }
    // Accepted: every corner of the chart takes its vertex's UV.
    const UvMesh* m = v->mesh;
    const int32_t* off = m->geometry->face_offsets.data;
    for (uint32_t i = 0; i < v->face_count; ++i) {
      const uint32_t f = v->faces[i];
      for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c) {
        const uint32_t k = v->index_map[v->union_find[c]];
        m->u[c] = x[2 * k];
        m->v[c] = x[2 * k + 1];
      }
    }
    return 0;
  }
}

// Lets a caller that has already computed the spread of x spare the verifier the same work. If the
// first allocation fails nothing is recorded, and verification computes the spread itself.
void UvVerifier_note_spread(UvVerifier* v, const double* x, double spread) {
  if (!v->spread_copy) {
    v->spread_copy = static_cast<double*>(Heap_alloc_array(2ull * v->vertex_count, sizeof(double)));
    if (!v->spread_copy) return;
  }
  std::memcpy(v->spread_copy, x, 2ull * v->vertex_count * sizeof(double));
  v->spread = spread;
}

// Releases only the two copies, not the verifier or the arrays it points to. An accepted repair
// still holds its copy at this point.
void UvVerifier_free(UvVerifier* v) {
  Heap_free(v->repair_copy);
  v->repair_copy = nullptr;
  Heap_free(v->spread_copy);
  v->spread_copy = nullptr;
}

}  // namespace brim

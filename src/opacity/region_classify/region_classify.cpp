// Point location in a card, the source of each region triangle, and the
// region walk with its winding vote.
#include "opacity/region_classify/region_classify.h"

#include <cmath>

#include "foundation/geometry/boolean/parallel/parallel.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Lowest score at which a triangle still counts as containing the point. It is tighter than
// kFoundSlack, so a score between the two limits loses the preference for cut triangles but is
// still reported as found.
constexpr double kContainSlack = 1e-7;
constexpr double kFoundSlack = 1e-6;
constexpr uint64_t kTriangleGrain = 512;

// Takes a card-local triangle index and returns a squared distance to the nearest of the three
// sides. A point inside the triangle therefore gets its distance to a side, not 0.
double Edge_distance2(const OpacityCutCardRun* run, uint32_t t, double u, double v) {
  const Source* s = run->source;
  const uint32_t* c = &s->corner_vertex[3 * size_t(run->result->card_triangles[t])];
  double best = 1e300;
  for (int k = 0; k < 3; ++k) {
    const uint32_t a = c[k], b = c[(k + 1) % 3];
    double d2;
    OpacityCut_closest_on_segment(u, v, s->vertex_x[a], s->vertex_y[a], s->vertex_x[b], s->vertex_y[b], &d2);
    best = std::min(best, d2);
  }
  return best;
}

// Solves for the weights of corners 1 and 2 relative to corner 0, whose own weight is 1 - w1 - w2.
// With corners (0,0), (4,0), (0,4) and point (1,2), D is 16, w1 is 4/16 = 0.25 and w2 is 8/16 =
// 0.5. Either winding works, because the sign of D cancels.
void Barycentric(const Source* s, uint32_t tri, double pu, double pv, double* w1, double* w2) {
  const uint32_t* c = &s->corner_vertex[3 * size_t(tri)];
  const double k0u = s->vertex_x[c[0]], k0v = s->vertex_y[c[0]];
  const double au = s->vertex_x[c[1]] - k0u, av = s->vertex_y[c[1]] - k0v;
  const double bu = s->vertex_x[c[2]] - k0u, bv = s->vertex_y[c[2]] - k0v;
  const double D = au * bv - av * bu;
  // A triangle with almost no area would divide by about 0, so corner 0 takes the full weight
  // instead.
  if (std::fabs(D) < 1e-18) {
    *w1 = *w2 = 0.0;
    return;
  }
  const double qu = pu - k0u, qv = pv - k0v;
  *w1 = (qu * bv - qv * bu) / D, *w2 = (au * qv - av * qu) / D;
}

template <class Body>
void Triangles_loop(uint64_t n, Body&& body) {
  // Chunks may run at the same time, so a body must write only to entries of its own range.
  if (n <= kTriangleGrain) return body(0, n);
  brim_parallel::LoopState state;
  Parallel_for(0, n, kTriangleGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    brim_parallel::run_chunk_unpolled(state, [&] { body(lo, hi); });
  });
  state.rethrow_if_failed();
}

// Averages the records' u and v, the frame OpacityCut_locate_source searches in, not the
// triangulation's x and y.
void Centroid(const OpacityCutRegion* r, int32_t t, double* u, double* v) {
  const int32_t* c = &r->cdt.triangles[3 * size_t(t)];
  *u = (r->records[size_t(c[0])].u + r->records[size_t(c[1])].u + r->records[size_t(c[2])].u) / 3.0;
  *v = (r->records[size_t(c[0])].v + r->records[size_t(c[1])].v + r->records[size_t(c[2])].v) / 3.0;
}

}  // namespace

int32_t OpacityCutTriangleGrid_best_containing(const OpacityCutCardRun* run, double u, double v, double* best_m) {
  const OpacityCutTriangleGrid* g = &run->grid;
  int32_t best = -1;
  double bm = -1e300;
  uint8_t bc = 0;
  bool contains = false;
  if (g->nx > 0 && g->ny > 0) {
    int64_t cu0, cv0, cu1, cv1;
    // The point is passed as a box of zero size, so the lower cell indices alone name its cell.
    OpacityCutTriangleGrid_cells(g, u, v, u, v, &cu0, &cv0, &cu1, &cv1);
    const size_t cell = size_t(cv0 * g->nx + cu0);
    for (uint32_t i = g->start[cell]; i < g->start[cell + 1]; ++i) {
      const uint32_t t = g->items[i];
      bool inside;
      const double m = OpacityCut_min_barycentric(run->source, run->result->card_triangles[t], u, v, &inside);
      const uint8_t c = run->result->cut_flag[t] ? 1 : 0;
      if (m > -kContainSlack) {
        // The first containing triangle replaces any fallback, then cut beats uncut, then the
        // higher score wins. A cut triangle at 0.05 displaces an uncut one at 0.3, and a later
        // uncut one at 0.4 cannot take it back.
        if (!contains || c > bc || (c == bc && m > bm)) best = int32_t(t), bm = m, bc = c, contains = true;
      } else if (!contains && m > bm) {
        // Until something contains the point, the highest score is kept as a near miss, whatever
        // its cut flag.
        best = int32_t(t), bm = m, bc = c;
      }
    }
  }
  *best_m = bm;
  return best;
}

int32_t OpacityCutTriangleGrid_nearest_triangle(const OpacityCutCardRun* run, double umin, double vmin, double umax,
                                                double vmax, double u, double v) {
  const OpacityCutTriangleGrid* g = &run->grid;
  if (g->nx <= 0 || g->ny <= 0) return -1;
  int64_t cu0, cv0, cu1, cv1;
  OpacityCutTriangleGrid_cells(g, umin, vmin, umax, vmax, &cu0, &cv0, &cu1, &cv1);
  int32_t best = -1;
  double bd = 1e300;
  for (int64_t cv = cv0; cv <= cv1; ++cv)
    for (int64_t cu = cu0; cu <= cu1; ++cu) {
      const size_t c = size_t(cv * g->nx + cu);
      for (uint32_t i = g->start[c]; i < g->start[c + 1]; ++i) {
        const double d = Edge_distance2(run, g->items[i], u, v);
        // A triangle listed in several cells is measured again, but the strict comparison keeps
        // the first best.
        if (d < bd) bd = d, best = int32_t(g->items[i]);
      }
    }
  return best;
}

OpacityCutLocation OpacityCut_locate_source(const OpacityCutCardRun* run, double u, double v) {
  OpacityCutLocation out;
  double status;
  int32_t t = OpacityCutTriangleGrid_best_containing(run, u, v, &status);
  // The point's cell gave nothing, so the whole card is scanned. Here a cut triangle beats an
  // uncut one at any distance, and once one is held the uncut ones are skipped.
  if (t < 0) {
    const uint32_t n = uint32_t(run->result->card_triangles.size());
    double bd = 1e300;
    uint8_t bc = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t c = run->result->cut_flag[i] ? 1 : 0;
      if (c < bc) continue;
      const double d = Edge_distance2(run, i, u, v);
      if (t < 0 || c > bc || d < bd) t = int32_t(i), bd = d, bc = c;
    }
    if (t < 0) return out;
    // Keeps found false, while the caller still gets the nearest triangle and its weights.
    status = -1.0;
  } else if (status < -kFoundSlack) {
    const double m = run->margin;
    // A clear miss is replaced by the triangle with the nearest side within the run's margin. The
    // status stays as it was, so this result is not marked found either.
    const int32_t near = OpacityCutTriangleGrid_nearest_triangle(run, u - m, v - m, u + m, v + m, u, v);
    if (near >= 0) t = near;
  }
  out.triangle = t;
  Barycentric(run->source, run->result->card_triangles[size_t(t)], u, v, &out.w1, &out.w2);
  out.found = status > -kFoundSlack;
  return out;
}

bool OpacityCut_region_triangle_degenerate(const OpacityCutRegion* r, int32_t t) {
  const int32_t* c = &r->cdt.triangles[3 * size_t(t)];
  const OpacityCutVertexRecord &a = r->records[size_t(c[0])], &b = r->records[size_t(c[1])],
                               &d = r->records[size_t(c[2])];
  auto l2 = [](const OpacityCutVertexRecord& p, const OpacityCutVertexRecord& q) {
    return (q.u - p.u) * (q.u - p.u) + (q.v - p.v) * (q.v - p.v);
  };
  const double A = (b.u - a.u) * (d.v - a.v) - (b.v - a.v) * (d.u - a.u);
  // Compares twice the area with the longest side squared, so the test does not depend on scale.
  // With a longest side of 10, a doubled area of 1e-7 or less is degenerate, and three equal
  // points give 0 >= 0, also degenerate.
  return std::max(l2(a, b), std::max(l2(b, d), l2(d, a))) * 1e-9 >= std::fabs(A);
}

void OpacityCut_classify_regions(OpacityCutRegion* r) {
  const OpacityCutCdt& cdt = r->cdt;
  const int32_t nt = OpacityCutCdt_triangle_count(&cdt);
  const OpacityCutCardRun* run = r->run;
  // Triangles that get no source keep these defaults: no region, and not inside.
  r->source.assign(size_t(nt), -1);
  r->region.assign(size_t(nt), -1);
  r->inside.assign(size_t(nt), 0);
  Triangles_loop(uint64_t(nt), [&](uint64_t lo, uint64_t hi) {
    for (uint64_t t = lo; t < hi; ++t) {
      const int32_t* c = &cdt.triangles[3 * t];
      // Triangles touching vertices 0 to 2 are kept out of the regions, as are degenerate ones.
      if (c[0] < 3 || c[1] < 3 || c[2] < 3 || OpacityCut_region_triangle_degenerate(r, int32_t(t))) continue;
      double u, v;
      Centroid(r, int32_t(t), &u, &v);
      const OpacityCutLocation at = OpacityCut_locate_source(run, u, v);
      // The stored source is a card-local index, and only cut triangles qualify.
      if (at.found && run->result->cut_flag[size_t(at.triangle)]) r->source[t] = at.triangle;
    }
  });
  std::vector<int32_t> stack;
  std::vector<uint8_t> verdict;
  for (int32_t t = 0; t < nt; ++t) {
    if (r->region[size_t(t)] != -1 || r->source[size_t(t)] == -1) continue;
    // The id is also the region's index in verdict, so exactly one verdict must be pushed before
    // the next walk starts.
    const int32_t id = int32_t(verdict.size());
    int64_t sum = 0;
    r->region[size_t(t)] = id;
    stack.assign(1, t);
    while (!stack.empty()) {
      const int32_t y = stack.back();
      stack.pop_back();
      for (int k = 0; k < 3; ++k) {
        const size_t h = 3 * size_t(y) + size_t(k);
        // Summed before the wall test below, since the contour edges that bound the region carry
        // the votes. An edge with the region on both sides adds w and -w and cancels out. Four
        // boundary edges of winding 1 give 4, hence inside.
        sum += cdt.winding[h];
        const int32_t nb = cdt.neighbours[h];
        // Contours and borders stop the walk; free edges and creases let it through.
        if (nb < 0 || cdt.kind[h] == 1 || cdt.kind[h] == 2) continue;
        if (r->region[size_t(nb)] != -1 || r->source[size_t(nb)] == -1) continue;
        // Marked when pushed, not when popped, so no triangle enters the stack twice.
        r->region[size_t(nb)] = id;
        stack.push_back(nb);
      }
    }
    uint8_t in;
    if (sum != 0) {
      in = sum > 0;
    } else {
      // Without a winding majority, one image sample at the centroid of the seed triangle decides
      // for the whole region.
      double u, v;
      Centroid(r, t, &u, &v);
      in = OpacityCutImage_sample(run->params->image, u, v) >= 0;
    }
    verdict.push_back(in);
  }
  for (int32_t t = 0; t < nt; ++t)
    if (r->region[size_t(t)] >= 0) r->inside[size_t(t)] = verdict[size_t(r->region[size_t(t)])];
}

// Expects inside and source to have an entry for each current triangle already. A triangle whose
// centroid finds no cut triangle keeps its previous source, and region and inside are not changed.
void OpacityCut_parallel_remap_sources(OpacityCutRegion* r) {
  const OpacityCutCdt& cdt = r->cdt;
  const int32_t nt = OpacityCutCdt_triangle_count(&cdt);
  const OpacityCutCardRun* run = r->run;
  Triangles_loop(uint64_t(nt), [&](uint64_t lo, uint64_t hi) {
    for (uint64_t t = lo; t < hi; ++t) {
      if (!r->inside[t]) continue;
      const int32_t* c = &cdt.triangles[3 * t];
      if (c[0] < 3 || c[1] < 3 || c[2] < 3 || OpacityCut_region_triangle_degenerate(r, int32_t(t))) continue;
      double u, v;
      Centroid(r, int32_t(t), &u, &v);
      const OpacityCutLocation at = OpacityCut_locate_source(run, u, v);
      if (at.found && run->result->cut_flag[size_t(at.triangle)]) r->source[t] = at.triangle;
    }
  });
}

}  // namespace brim

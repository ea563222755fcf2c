// The border zipper: the cheapest monotone walk along two rails, cell by
// cell (triangles and quads), by dynamic programming over a table that
// covers all of rail B for small rails and a band around the merge of the
// two arc parameters for long ones; runs of triangles around one point are
// merged into one polygon while it stays flat and convex.
#include "meshops/bevel/carve1/carve1_zipper.h"

#include <cmath>
#include <utility>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_border.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

constexpr double kUnreachable = 1e300;
constexpr double kReachable = 1e299;
constexpr uint32_t kBand = 24;
constexpr uint32_t kMaxFan = 24;  // pending polygon slots, one spare for the trial insertion

CarveZipLimits g_limits = kCarveZipLimits;

template <typename T>
int32_t grow(T** buffer, uint32_t* capacity, uint64_t n) {
  return Bevel_grow_buffer(reinterpret_cast<void**>(buffer), capacity, n, sizeof(T));
}

// The 64-bit cell arrays share one capacity (doubling from 64).
int32_t grow_cells(ZipWork* w, uint64_t n) {
  if (w->cell_capacity >= n && w->cell_cost) return 1;
  uint64_t cap = w->cell_capacity ? w->cell_capacity : kBevelGrowMinimum;
  while (cap < n) cap *= 2;
  void* cost = Heap_realloc(w->cell_cost, cap * sizeof(double));
  if (!cost) return 0;
  w->cell_cost = static_cast<double*>(cost);
  void* choice = Heap_realloc(w->cell_choice, cap);
  if (!choice) return 0;
  w->cell_choice = static_cast<uint8_t*>(choice);
  w->cell_capacity = cap;
  return 1;
}

void plane_frame(Vec3d n, Vec3d* u, Vec3d* v) {
  const Vec3d axis = std::fabs(n.x) < 0.9 ? Vec3d{1, 0, 0} : Vec3d{0, 1, 0};
  *u = Bevel_normalize(Vec3d_cross(n, axis));
  *v = Vec3d_cross(n, *u);
}

}  // namespace

CarveZipLimits CarveBorder_set_zip_limits_for_test(const CarveZipLimits* limits) {
  const CarveZipLimits before = g_limits;
  g_limits = limits ? *limits : kCarveZipLimits;
  return before;
}

void ZipWork_free(ZipWork* w) {
  void* arrays[] = {w->rail_a,  w->rail_b,    w->loop,      w->param_a,     w->param_b, w->band_lo,
                    w->band_hi, w->row_start, w->cell_cost, w->cell_choice, w->path,    w->edges};
  for (void* p : arrays) Heap_free(p);
  *w = ZipWork{};
}

namespace {

// The bodies of CarveBorder_project and CarveBorder_convexity, inlined into
// the cell cost, which the zipper's table asks for per cell.
[[gnu::always_inline]] inline uint32_t project_cell(const RailPoint* const* points, uint32_t k, double* u, double* v,
                                                    uint32_t* index, int32_t planar) {
  uint32_t d = 0;
  for (uint32_t i = 0; i < k; ++i) {
    if (points[i]->point != points[i ? i - 1 : k - 1]->point) index[d++] = i;
  }
  if (d <= 2) return d;
  if (planar) {
    for (uint32_t i = 0; i < d; ++i) {
      u[i] = points[index[i]]->plane_u;
      v[i] = points[index[i]]->plane_v;
    }
    return d;
  }
  Vec3d n{0, 0, 0};
  for (uint32_t i = 0; i < d; ++i) n = Vec3d_add(n, points[index[i]]->normal);
  if (Vec3d_length_sq(n) < 1e-12) return 0;
  Vec3d U, V;
  plane_frame(Bevel_normalize(n), &U, &V);
  for (uint32_t i = 0; i < d; ++i) {
    u[i] = Vec3d_dot(U, points[index[i]]->position);
    v[i] = Vec3d_dot(V, points[index[i]]->position);
  }
  return d;
}

[[gnu::always_inline]] inline double convexity_of(const double* u, const double* v, uint32_t k, int32_t lenient,
                                                  uint32_t* strong_out) {
  if (strong_out) *strong_out = 0;
  double perimeter = 0, area2 = 0;
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t p = i ? i - 1 : k - 1;
    // Plain square roots: the coordinates are small, and hypot's overflow
    // care costs a tenth of a border run.
    const double du = u[i] - u[p], dv = v[i] - v[p];
    perimeter += std::sqrt(du * du + dv * dv);
    area2 += u[p] * v[i] - u[i] * v[p];
  }
  if (area2 <= 1e-10 * perimeter * perimeter) return -1;
  const double threshold = lenient ? -1e-7 : 1e-6;
  double smallest = 1;
  uint32_t strong = 0;
  for (uint32_t i = 0; i < k; ++i) {
    // The two cyclic predecessors, without a division per corner.
    const uint32_t p1 = i ? i - 1 : k - 1, p2 = p1 ? p1 - 1 : k - 1;
    const double ax = u[p1] - u[p2], ay = v[p1] - v[p2];
    const double bx = u[i] - u[p1], by = v[i] - v[p1];
    const double la2 = ax * ax + ay * ay, lb2 = bx * bx + by * by;
    if (!(la2 > 0) || !(lb2 > 0)) return -1;
    const double sine = (ax * by - ay * bx) / std::sqrt(la2 * lb2);
    if (!(sine > threshold)) return -1;
    if (sine > 0.001) ++strong;
    if (sine < smallest) smallest = sine;
  }
  if (strong_out) *strong_out = strong;
  return smallest;
}

}  // namespace

uint32_t CarveBorder_project(const RailPoint* const* points, uint32_t k, double* u, double* v, uint32_t* index,
                             int32_t planar) {
  return project_cell(points, k, u, v, index, planar);
}

double CarveBorder_convexity(const double* u, const double* v, uint32_t k, int32_t lenient, uint32_t* strong_out) {
  return convexity_of(u, v, k, lenient, strong_out);
}

namespace {

// A cell's cost from its cross-edge term, its distinct corner count and its
// smallest corner sine: triangles and thin corners cost extra.
[[gnu::always_inline]] inline double cell_cost_finish(double cost, uint32_t d, double s) {
  if (d == 3) cost += 0.3;
  if (s < 0.25) cost += 12 * (0.25 - s);
  return cost;
}

[[gnu::always_inline]] inline double cell_cost_of(const RailPoint* const* points, uint32_t k, const RailPoint* a_end,
                                                  const RailPoint* b_end, double weight, int32_t planar) {
  double u[4], v[4];
  uint32_t index[4];
  const uint32_t d = project_cell(points, k, u, v, index, planar);
  if (d == 0) return -1;
  if (d <= 2) return 0;
  const double s = convexity_of(u, v, d, 0, nullptr);
  if (s < 0) return -1;
  double cost = 0;
  if (a_end->point != b_end->point) cost = weight * Vec3d_length_sq(Vec3d_sub(b_end->position, a_end->position));
  return cell_cost_finish(cost, d, s);
}

// The cell cost for a cell whose distinct corners (d of them, by index) and
// cross-edge term are known: the same projection, convexity and sums as
// cell_cost_of, with each edge's squared length formed once.
[[gnu::always_inline]] inline double cell_cost_known(const RailPoint* const* points, const uint32_t* index, uint32_t d,
                                                     double cross, int32_t planar) {
  if (d <= 2) return 0;
  double u[4], v[4];
  if (planar) {
    for (uint32_t i = 0; i < d; ++i) {
      u[i] = points[index[i]]->plane_u;
      v[i] = points[index[i]]->plane_v;
    }
  } else {
    Vec3d n{0, 0, 0};
    for (uint32_t i = 0; i < d; ++i) n = Vec3d_add(n, points[index[i]]->normal);
    if (Vec3d_length_sq(n) < 1e-12) return -1;
    Vec3d U, V;
    plane_frame(Bevel_normalize(n), &U, &V);
    for (uint32_t i = 0; i < d; ++i) {
      u[i] = Vec3d_dot(U, points[index[i]]->position);
      v[i] = Vec3d_dot(V, points[index[i]]->position);
    }
  }
  double du[4], dv[4], l2[4];
  double perimeter = 0, area2 = 0;
  for (uint32_t i = 0; i < d; ++i) {
    const uint32_t p = i ? i - 1 : d - 1;
    du[i] = u[i] - u[p], dv[i] = v[i] - v[p];
    l2[i] = du[i] * du[i] + dv[i] * dv[i];
    perimeter += std::sqrt(l2[i]);
    area2 += u[p] * v[i] - u[i] * v[p];
  }
  if (area2 <= 1e-10 * perimeter * perimeter) return -1;
  for (uint32_t i = 0; i < d; ++i) {
    if (!(l2[i] > 0)) return -1;
  }
  double s = 1;
  for (uint32_t i = 0; i < d; ++i) {
    const uint32_t p1 = i ? i - 1 : d - 1;
    const double sine = (du[p1] * dv[i] - dv[p1] * du[i]) / std::sqrt(l2[p1] * l2[i]);
    if (!(sine > 1e-6)) return -1;
    if (sine < s) s = sine;
  }
  return cell_cost_finish(cross, d, s);
}

// cell_cost_known for a planar cell of d distinct points whose edges (point
// i - point i-1, cyclic) are known: the same sums in the same order.
[[gnu::always_inline]] inline double cell_cost_edges(const RailPoint* const* points, const ZipEdge* e, uint32_t d,
                                                     double cross) {
  double perimeter = 0, area2 = 0;
  for (uint32_t i = 0; i < d; ++i) {
    const uint32_t p = i ? i - 1 : d - 1;
    perimeter += e[i].len;
    area2 += points[p]->plane_u * points[i]->plane_v - points[i]->plane_u * points[p]->plane_v;
  }
  if (area2 <= 1e-10 * perimeter * perimeter) return -1;
  for (uint32_t i = 0; i < d; ++i) {
    if (!(e[i].l2 > 0)) return -1;
  }
  double s = 1;
  for (uint32_t i = 0; i < d; ++i) {
    const uint32_t p1 = i ? i - 1 : d - 1;
    const double cross_uv = e[p1].du * e[i].dv - e[p1].dv * e[i].du, l2l2 = e[p1].l2 * e[i].l2;
    // A corner whose sine is clearly at least 0.25 (squares compared with a
    // margin far above their rounding, in a range without underflow) passes
    // and cannot be the smallest that counts, so its division is skipped.
    if (cross_uv > 0 && l2l2 > 1e-250 && l2l2 < 1e250 && cross_uv * cross_uv > 0.0625 * (1 + 1e-6) * l2l2) continue;
    const double sine = cross_uv / std::sqrt(l2l2);
    if (!(sine > 1e-6)) return -1;
    if (sine < s) s = sine;
  }
  return cell_cost_finish(cross, d, s);
}

[[gnu::always_inline]] inline ZipEdge edge_of(const RailPoint* to, const RailPoint* from) {
  ZipEdge e;
  e.du = to->plane_u - from->plane_u, e.dv = to->plane_v - from->plane_v;
  e.l2 = e.du * e.du + e.dv * e.dv;
  e.len = std::sqrt(e.l2);
  return e;
}

// The same edge walked the other way: negation is exact, so the differences
// are those of the reversed subtraction.
[[gnu::always_inline]] inline ZipEdge reversed(ZipEdge e) {
  e.du = -e.du, e.dv = -e.dv;
  return e;
}

}  // namespace

double CarveBorder_cell_cost(const RailPoint* const* points, uint32_t k, const RailPoint* a_end, const RailPoint* b_end,
                             double weight, int32_t planar) {
  return cell_cost_of(points, k, a_end, b_end, weight, planar);
}

int32_t CarveBorder_is_flat_convex(const RailPoint* const* points, uint32_t k) {
  double u[kMaxFan], v[kMaxFan];
  uint32_t index[kMaxFan];
  if (k > kMaxFan) return 0;
  const uint32_t d = CarveBorder_project(points, k, u, v, index, 0);
  if (d == 0) return 0;
  if (d <= 2) return 1;
  const Vec3d first = points[index[0]]->normal;
  for (uint32_t i = 0; i < d; ++i) {
    if (Vec3d_dot(points[index[i]]->normal, first) < 0.990268) return 0;
  }
  uint32_t strong = 0;
  if (CarveBorder_convexity(u, v, d, 1, &strong) < 0) return 0;
  return strong > 2;
}

int32_t CarveBorder_emit_points(CarveBorder* border, const RailPoint* const* points, uint32_t k, int32_t fan_kind,
                                uint32_t source_face) {
  CarveCorner corners[kMaxFan];
  if (k > kMaxFan) return 0;
  for (uint32_t i = 0; i < k; ++i) {
    const bool trail = i + 1 == k || (fan_kind == 1 && i + 2 == k);
    corners[i] = trail ? points[i]->trail : points[i]->lead;
  }
  return CarveBorder_emit_corners(border, corners, k, source_face);
}

int32_t CarveBorder_zipper(CarveBorder* border, ZipWork* w, RailPoint* A, uint32_t na, RailPoint* B, uint32_t nb,
                           uint32_t source_face, double weight) {
  if (na == 0 || nb == 0) return 0;
  // Planar rails share one frame, so cells need no projection of their own.
  const Vec3d n0 = A[0].normal;
  int32_t planar = 1;
  for (uint32_t i = 0; i < na && planar; ++i) planar = Vec3d_dot(A[i].normal, n0) > 0.999999;
  for (uint32_t i = 0; i < nb && planar; ++i) planar = Vec3d_dot(B[i].normal, n0) > 0.999999;
  if (planar) {
    Vec3d U, V;
    plane_frame(n0, &U, &V);
    for (uint32_t i = 0; i < na; ++i) A[i].plane_u = Vec3d_dot(U, A[i].position), A[i].plane_v = Vec3d_dot(V, A[i].position);
    for (uint32_t i = 0; i < nb; ++i) B[i].plane_u = Vec3d_dot(U, B[i].position), B[i].plane_v = Vec3d_dot(V, B[i].position);
  }

  if (!grow(&w->param_a, &w->param_a_capacity, na) || !grow(&w->param_b, &w->param_b_capacity, nb)) return 0;
  double* pa = w->param_a;
  double* pb = w->param_b;
  pa[0] = 0;
  for (uint32_t i = 1; i < na; ++i) pa[i] = pa[i - 1] + Vec3d_length(Vec3d_sub(A[i].position, A[i - 1].position));
  pb[0] = 0;
  for (uint32_t i = 1; i < nb; ++i) pb[i] = pb[i - 1] + Vec3d_length(Vec3d_sub(B[i].position, B[i - 1].position));
  if (!(pa[na - 1] > 0) || !(pb[nb - 1] > 0)) return 0;
  const double ta = pa[na - 1], tb = pb[nb - 1];
  for (uint32_t i = 0; i < na; ++i) pa[i] /= ta;
  for (uint32_t i = 0; i < nb; ++i) pb[i] /= tb;

  if (!grow(&w->band_lo, &w->band_lo_capacity, na) || !grow(&w->band_hi, &w->band_hi_capacity, na) ||
      !grow(&w->row_start, &w->row_start_capacity, uint64_t{na} + 1)) {
    return 0;
  }
  uint32_t* lo = w->band_lo;
  uint32_t* hi = w->band_hi;
  if (uint64_t{na} * nb <= g_limits.full_table) {
    for (uint32_t m = 0; m < na; ++m) lo[m] = 0, hi[m] = nb - 1;
  } else {
    uint32_t j = 0;
    for (uint32_t m = 0; m < na; ++m) {
      const uint32_t j_prev = j;
      while (j < nb - 1 && pa[m] > pb[j]) ++j;
      uint32_t jn = j;
      if (m + 1 < na && j < nb - 1) {
        while (jn < nb - 1 && pa[m + 1] > pb[jn]) ++jn;
      }
      lo[m] = m > 0 && j_prev > kBand ? j_prev - kBand : 0;
      hi[m] = m + 1 == na ? nb - 1 : (jn + kBand < nb - 1 ? jn + kBand : nb - 1);
    }
  }
  uint64_t* row = w->row_start;
  row[0] = 0;
  for (uint32_t m = 0; m < na; ++m) row[m + 1] = row[m] + (hi[m] - lo[m] + 1);
  const uint64_t total = row[na];
  if (total > g_limits.max_cells) return 0;
  w->cells += total;
  ++w->zippers;

  const double start_ms = w->timing ? Clock_wall_ms() : 0;
  if (!grow_cells(w, total)) return 0;
  double* cost = w->cell_cost;
  uint8_t* choice = w->cell_choice;
  // Planar rails: each edge's differences and length are formed once (rail
  // B's per column, the cross edges A[m] - B[t] per row, kept for the next
  // row) instead of once per cell that has the edge.
  ZipEdge* b_edge = nullptr;
  ZipEdge* cur_x = nullptr;
  ZipEdge* prev_x = nullptr;
  if (planar) {
    if (!grow(&w->edges, &w->edge_capacity, 3 * uint64_t{nb})) return 0;
    b_edge = w->edges, cur_x = w->edges + nb, prev_x = w->edges + 2 * uint64_t{nb};
    for (uint32_t t = 1; t < nb; ++t) b_edge[t] = edge_of(&B[t], &B[t - 1]);
  }
  auto in_band = [&](uint32_t m, uint32_t t) { return t >= lo[m] && t <= hi[m]; };
  auto at = [&](uint32_t m, uint32_t t) { return row[m] + (t - lo[m]); };
  for (uint32_t m = 0; m < na; ++m) {
    // Cell (m, t) of this row is at base + t, of the row before at prev + t
    // (modular, so a band start past the row start is fine).
    const uint64_t base = row[m] - lo[m];
    const uint64_t prev = m > 0 ? row[m - 1] - lo[m - 1] : 0;
    const uint32_t prev_lo = m > 0 ? lo[m - 1] : 1, prev_hi = m > 0 ? hi[m - 1] : 0;
    const RailPoint* am = &A[m];
    const RailPoint* ap = m > 0 ? &A[m - 1] : am;
    const bool a_step = m > 0 && ap->point != am->point;
    ZipEdge a_edge{};
    if (planar) {
      std::swap(cur_x, prev_x);
      if (m > 0) a_edge = edge_of(am, ap);
    }
    for (uint32_t t = lo[m]; t <= hi[m]; ++t) {
      const uint64_t c = base + t;
      if (planar) cur_x[t] = edge_of(&B[t], am);
      if (m == 0 && t == 0) {
        cost[c] = 0;
        choice[c] = 0;
        continue;
      }
      const RailPoint* bt = &B[t];
      const RailPoint* bp = t > 0 ? &B[t - 1] : bt;
      // Every cell here shares the cross edge A[m] - B[t]: a valid cell of
      // three or more distinct points costs at least its weighted square
      // (plus 0.3 with exactly three), one of fewer costs 0.
      const bool cross_step = am->point != bt->point;
      const double cross = cross_step ? weight * Vec3d_length_sq(Vec3d_sub(bt->position, am->position)) : 0.0;
      double cross3 = cross;
      cross3 += 0.3;
      const bool b_step = t > 0 && bt->point != bp->point;
      const bool ab_step = ap->point != bt->point;  // A[m-1] - B[t], closing the A step
      const bool aq_step = ap->point != bp->point;  // A[m-1] - B[t-1], closing the quad
      const bool bc_step = am->point != bp->point;  // A[m] - B[t-1], closing the B step
      // Each move's predecessor cost and lower bound (predecessor plus the
      // cell's floor); a move that may not be tried has an infinite bound.
      // Rank is the tie order: A step, quad, B step.
      double from[3] = {0, 0, 0}, lb[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
      if (m > 0 && t >= prev_lo && t <= prev_hi && cost[prev + t] < kReachable) {
        const uint32_t d = ab_step + a_step + cross_step;
        from[0] = cost[prev + t];
        if (d != 0) lb[0] = from[0] + (d > 2 ? cross3 : 0.0);
      }
      if (m > 0 && t >= 1 && t - 1 >= prev_lo && t - 1 <= prev_hi && cost[prev + t - 1] < kReachable) {
        const uint32_t d = aq_step + a_step + cross_step + b_step;
        from[1] = cost[prev + t - 1];
        if (d != 0) lb[1] = from[1] + (d > 3 ? cross : (d > 2 ? cross3 : 0.0));
      }
      if (t > lo[m] && cost[base + t - 1] < kReachable) {
        const uint32_t d = bc_step + cross_step + b_step;
        from[2] = cost[base + t - 1];
        if (d != 0) lb[2] = from[2] + (d > 2 ? cross3 : 0.0);
      }
      // The result is the smallest (cost, rank) among the valid moves, so the
      // moves may be costed in any order; the lowest bound goes first, and a
      // move whose bound already loses to the best so far is never costed
      // (x + e >= x + floor in any rounding).
      uint32_t first = 0;
      if (lb[1] < lb[first]) first = 1;
      if (lb[2] < lb[first]) first = 2;
      const uint32_t order[3] = {first, first == 0 ? 1u : 0u, first == 2 ? 1u : 2u};
      double best = kUnreachable;
      int32_t best_rank = -1;
      uint8_t how = 0;
      for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t r = order[i];
        const int32_t rank = static_cast<int32_t>(r);
        if (lb[r] > best || (lb[r] == best && rank > best_rank)) continue;
        const RailPoint* cell[4];
        uint32_t index[4];
        uint32_t d = 0;
        if (r == 0) {
          cell[0] = ap, cell[1] = am, cell[2] = bt;
          if (ab_step) index[d++] = 0;
          if (a_step) index[d++] = 1;
          if (cross_step) index[d++] = 2;
        } else if (r == 1) {
          cell[0] = ap, cell[1] = am, cell[2] = bt, cell[3] = bp;
          if (aq_step) index[d++] = 0;
          if (a_step) index[d++] = 1;
          if (cross_step) index[d++] = 2;
          if (b_step) index[d++] = 3;
        } else {
          cell[0] = am, cell[1] = bt, cell[2] = bp;
          if (bc_step) index[d++] = 0;
          if (cross_step) index[d++] = 1;
          if (b_step) index[d++] = 2;
        }
        double e;
        if (planar && d == (r == 1 ? 4u : 3u)) {
          // All corners distinct: the cell's edges are the stored ones.
          ZipEdge edge[4];
          if (r == 0) {
            edge[0] = reversed(prev_x[t]), edge[1] = a_edge, edge[2] = cur_x[t];
          } else if (r == 1) {
            edge[0] = reversed(prev_x[t - 1]), edge[1] = a_edge, edge[2] = cur_x[t], edge[3] = reversed(b_edge[t]);
          } else {
            edge[0] = reversed(cur_x[t - 1]), edge[1] = cur_x[t], edge[2] = reversed(b_edge[t]);
          }
          e = cell_cost_edges(cell, edge, d, cross);
        } else {
          e = cell_cost_known(cell, index, d, cross, planar);
        }
        if (!(e >= 0)) continue;
        const double total = from[r] + e;
        if (total < best || (total == best && rank < best_rank)) {
          best = total;
          best_rank = rank;
          how = r == 0 ? 1 : (r == 1 ? 3 : 2);
        }
      }
      cost[c] = best;
      choice[c] = how;
    }
  }
  if (w->timing) w->dp_ms += Clock_wall_ms() - start_ms;

  if (!in_band(na - 1, nb - 1) || !(cost[at(na - 1, nb - 1)] < kReachable)) return 0;
  if (!grow(&w->path, &w->path_capacity, uint64_t{na} + nb)) return 0;
  uint32_t steps = 0;
  for (uint32_t m = na - 1, t = nb - 1; m > 0 || t > 0;) {
    if (!in_band(m, t)) return 0;
    const uint8_t how = choice[at(m, t)];
    if (how == 0) return 0;
    w->path[steps++] = how;
    if (how != 2) --m;
    if (how != 1) --t;
  }

  const RailPoint* pending[kMaxFan];
  uint32_t h = 0;
  int32_t kind = 0;
  uint32_t a = 0, b = 0;
  for (uint32_t s = steps; s-- > 0;) {
    const uint8_t how = w->path[s];
    if (how == 1 && kind == 1 && h + 1 < kMaxFan) {
      pending[h] = pending[h - 1];
      pending[h - 1] = &A[a + 1];
      if (CarveBorder_is_flat_convex(pending, h + 1)) {
        ++h;
        ++a;
        continue;
      }
      pending[h - 1] = pending[h];
    }
    if (how == 2 && kind == 2 && h + 1 < kMaxFan) {
      for (uint32_t i = h; i > 1; --i) pending[i] = pending[i - 1];
      pending[1] = &B[b + 1];
      if (CarveBorder_is_flat_convex(pending, h + 1)) {
        ++h;
        ++b;
        continue;
      }
      for (uint32_t i = 1; i < h; ++i) pending[i] = pending[i + 1];
    }
    if (h && !CarveBorder_emit_points(border, pending, h, kind, source_face)) return 0;
    h = 0;
    kind = 0;
    if (how == 1) {
      pending[0] = &A[a], pending[1] = &A[a + 1], pending[2] = &B[b];
      h = 3, kind = 1, ++a;
    } else if (how == 2) {
      pending[0] = &A[a], pending[1] = &B[b + 1], pending[2] = &B[b];
      h = 3, kind = 2, ++b;
    } else {
      const CarveCorner quad[4] = {A[a].lead, A[a + 1].trail, B[b + 1].lead, B[b].trail};
      if (!CarveBorder_emit_corners(border, quad, 4, source_face)) return 0;
      ++a, ++b;
    }
  }
  if (h && !CarveBorder_emit_points(border, pending, h, kind, source_face)) return 0;
  return 1;
}

}  // namespace brim

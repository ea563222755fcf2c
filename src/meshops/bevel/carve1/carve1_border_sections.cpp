// The border stage's sections step: per span, the ladder of cross-sections
// is planned through the rail stops that must stay (plain stops and sites),
// optionally re-spaced to the span's node spacing, and landed on optional
// stops where a planned fraction falls close to one, else on a new rail
// point. Optional stops no section lands on are dropped afterwards, which
// tells the zip which regions to rebuild.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_border.h"
#include "meshops/bevel/carve1/carve1_border_sections.h"
#include "meshops/bevel/carve1/carve1_sections.h"
#include "meshops/bevel/carve1/carve1_walks.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {
namespace {

constexpr uint32_t kNoStop = 0xFFFFFFFFu;
constexpr double kOrderEps = 1e-12;
constexpr double kSpanEnd = 0.999999999999;

struct Planned {
  double f0, f1, tol;
  int64_t point0, point1;
  uint32_t stop0, stop1;
  uint8_t side;
  uint8_t near_next;
};

double rail_length(const BevelState* s, const CarveSegment& g) {
  return Vec3d_length(Vec3d_sub(Bevel_point_position(s, g.point_b), Bevel_point_position(s, g.point_a)));
}

double stop_fraction(const CarveState* c, uint32_t segment, uint32_t stop, double length) {
  if (!(length > 0)) return 0.0;
  const double f = c->stops[stop].fwd / length;
  return c->segments[segment].side ? 1.0 - f : f;
}

bool is_corner(const BevelState* s, uint32_t point) {
  if (!s->point_vertex) return true;
  const uint32_t v = s->point_vertex[point];
  return v == kBevelNone || s->vertices[v].fill != 1;
}

}  // namespace

int32_t CarveBorder_rail_entries(const CarveState* c, const CarveBorder* b, uint32_t segment, double length,
                                 CarveRailEntry* entries, uint32_t* stops) {
  const CarveSegment& g = c->segments[segment];
  if (g.stop_count < 2) return 0;
  int32_t count = 0;
  const uint32_t inner = g.stop_count - 2;
  for (uint32_t q = 0; q < inner; ++q) {
    const uint32_t k = g.first_stop + (g.side ? inner - q : q + 1);
    if (b->stop_kind[k] == 1 && b->stop_site[k] == 0) continue;
    const uint32_t point = c->stops[k].point;
    if (count > 0 && entries[count - 1].point == point) continue;
    entries[count] = CarveRailEntry{stop_fraction(c, segment, k, length), point};
    stops[count] = k;
    ++count;
  }
  return count;
}

int64_t CarveBorder_nearest_stop(const CarveState* c, const CarveBorder* b, uint32_t segment, double length,
                                 double fraction, double tolerance) {
  const CarveSegment& g = c->segments[segment];
  const uint32_t n = g.stop_count;
  if (n < 3) return -1;
  const CarveStop* st = c->stops + g.first_stop;
  const double d = g.side ? (1.0 - fraction) * length : fraction * length;
  uint32_t lo = 1, hi = n - 1;  // first interior stop with fwd >= d; n - 1 when none
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (st[mid].fwd < d) lo = mid + 1;
    else hi = mid;
  }
  const uint32_t from = lo >= 3 ? lo - 2 : 1;
  const uint32_t to = std::min(lo + 1, n - 2);
  int64_t best = -1;
  double best_diff = 0;
  for (uint32_t k = from; k <= to; ++k) {
    const uint32_t i = g.first_stop + k;
    if (b->stop_kind[i] != 1 || b->stop_used[i]) continue;
    const double diff = std::fabs(st[k].fwd - d);
    if (diff > tolerance * length) continue;
    if (best < 0 || diff <= best_diff) best = i, best_diff = diff;
  }
  return best;
}

int64_t CarveBorder_add_rail_point(BevelState* s, CarveState* c, CarveBorder* b, uint32_t segment, double distance) {
  const CarveSegment& g = c->segments[segment];
  const uint32_t n = g.stop_count;
  if (n < 2) return -1;
  const CarveStop* st = c->stops + g.first_stop;
  uint32_t lo = 1, hi = n - 1;  // first k >= 1 with fwd_k >= distance
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (st[mid].fwd < distance) lo = mid + 1;
    else hi = mid;
  }
  const uint32_t k = lo;
  if (!(st[k - 1].fwd < distance && distance < st[k].fwd)) return -1;
  const double u = (distance - st[k - 1].fwd) / (st[k].fwd - st[k - 1].fwd);
  const Vec3d p0 = st[k - 1].location.position;
  const Vec3d x = Vec3d_add(p0, Vec3d_scale(Vec3d_sub(st[k].location.position, p0), u));
  CarveLocation where{};
  where.position = x;
  if (st[k].via_edge >= 0 && st[k].via_face < 0) {
    uint32_t a = 0, e = 0;
    EdgeTopology_edge_points(s->topology, static_cast<uint32_t>(st[k].via_edge), &a, &e);
    const Vec3d pa = Bevel_point_position(s, a);
    const Vec3d d = Vec3d_sub(Bevel_point_position(s, e), pa);
    const double l2 = Vec3d_length_sq(d);
    where.kind = kCarveOnEdge;
    where.index = static_cast<uint32_t>(st[k].via_edge);
    where.t = l2 > 0 ? Vec3d_dot(Vec3d_sub(x, pa), d) / l2 : 0.0;
  } else {
    if (st[k].via_face < 0) return -1;
    where.kind = kCarveInFace;
    where.index = static_cast<uint32_t>(st[k].via_face);
  }
  const uint32_t point = Carve_new_point_at(s, c, &where);
  if (point == kBevelNone) return -1;
  if (!Carve_grow(b->added_points, b->added_point_capacity, uint64_t{b->added_point_count} + 1)) return -1;
  b->added_points[b->added_point_count++] = CarveAddedPoint{g.first_stop + k, point, distance};
  return point;
}

int32_t CarveBorder_section_row(BevelState* s, CarveState* c, uint32_t start_point, const Vec3d* S, const Vec3d* E,
                                uint32_t* row, double f0, uint32_t point0, double f1, uint32_t point1) {
  const uint32_t n = s->segments;
  row[0] = point0;
  row[n] = point1;
  if (n >= 2) {
    const uint32_t first = Bevel_new_points(s, n - 1, start_point);
    if (first == kBevelNone) return 0;
    const Vec3d d0 =
        Vec3d_sub(Bevel_point_position(s, point0), Vec3d_add(S[0], Vec3d_scale(Vec3d_sub(E[0], S[0]), f0)));
    const Vec3d dn =
        Vec3d_sub(Bevel_point_position(s, point1), Vec3d_add(S[n], Vec3d_scale(Vec3d_sub(E[n], S[n]), f1)));
    for (uint32_t i = 1; i < n; ++i) {
      const double u = s->profile_t[i];
      const double g = f0 + u * (f1 - f0);
      const Vec3d x = Vec3d_add(Vec3d_add(S[i], Vec3d_scale(Vec3d_sub(E[i], S[i]), g)),
                                Vec3d_add(Vec3d_scale(d0, 1.0 - u), Vec3d_scale(dn, u)));
      s->new_points[first + i - 1 - s->mesh_point_count] = Vec3_of(x);
      row[i] = first + i - 1;
    }
  }
  return Carve_add_section(c, n, row, static_cast<float>(f0), static_cast<float>(f1));
}

int32_t CarveBorder_rail_is_straight(const BevelState* s, const CarveState* c, uint32_t segment, double tolerance) {
  const CarveSegment& g = c->segments[segment];
  const Vec3d a = Bevel_point_position(s, g.point_a);
  const Vec3d d = Vec3d_sub(Bevel_point_position(s, g.point_b), a);
  const double l2 = Vec3d_length_sq(d);
  if (g.stop_count == 0 || l2 <= 1e-300) return 1;
  for (uint32_t k = 0; k < g.stop_count; ++k) {
    const CarveStop& st = c->stops[g.first_stop + k];
    const Vec3d p = st.point == kBevelNone ? st.location.position : Bevel_point_position(s, st.point);
    const Vec3d ap = Vec3d_sub(p, a);
    const double dist = Vec3d_length(Vec3d_sub(ap, Vec3d_scale(d, Vec3d_dot(ap, d) / l2)));
    if (dist > tolerance) return 0;
  }
  return 1;
}

uint32_t CarveBorder_respace_intervals(double u, double delta, double stretch, int32_t straight) {
  if (straight && u <= stretch * delta) return 1;
  const double v = std::floor(u / delta + 0.5);
  return v > 1 ? static_cast<uint32_t>(v) : 1;
}

double CarveBorder_respace_chain(const double* x, const uint8_t* fixed, uint32_t count, double delta, double stretch,
                                 int32_t straight, int32_t start_corner, int32_t end_corner, uint32_t* chain,
                                 uint32_t* chain_length) {
  *chain_length = 0;
  if (count < 2) return 0.0;
  double* best = static_cast<double*>(Heap_alloc(sizeof(double) * count));
  uint32_t* from = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * count));
  uint32_t* fixed_before = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * (count + 1)));
  if (!best || !from || !fixed_before) {
    Heap_free(best), Heap_free(from), Heap_free(fixed_before);
    return -1.0;
  }
  fixed_before[0] = 0;
  for (uint32_t i = 0; i < count; ++i) fixed_before[i + 1] = fixed_before[i] + (fixed[i] ? 1 : 0);
  const uint32_t last = count - 1;
  best[0] = 0.0;
  from[0] = 0;
  for (uint32_t m = 1; m <= last; ++m) {
    best[m] = 1e300;
    from[m] = m - 1;
    const uint32_t stop = m > 65 ? m - 65 : 0;
    for (uint32_t i = m; i-- > stop;) {
      if (!(best[i] < 1e299)) continue;
      const double u = x[m] - x[i];
      const uint32_t v = CarveBorder_respace_intervals(u, delta, stretch, straight);
      const double r = u / v / delta;
      const double q = (i == 0 && start_corner) || (m == last && end_corner) ? 0.2 : 0.6;
      const double shrt = r < q ? 3.0 * (q - r) / q : 0.0;
      const double lng = r > stretch ? (r - stretch) / stretch : 0.0;
      const uint32_t between = fixed_before[m] - fixed_before[i + 1];
      const double candidate =
          best[i] + v * (shrt * shrt + lng * lng) + 0.02 * (v - 1.0) + 0.01 * (m - i - 1.0) + 0.02 * between;
      if (candidate < best[m]) best[m] = candidate, from[m] = i;
    }
  }
  const double total = best[last];
  uint32_t k = 0;
  for (uint32_t m = last;; m = from[m]) {
    chain[k++] = m;
    if (m == 0) break;
  }
  std::reverse(chain, chain + k);
  *chain_length = k;
  Heap_free(best), Heap_free(from), Heap_free(fixed_before);
  return total;
}

int32_t CarveBorder_sections(BevelState* s, CarveState* c, CarveBorder* b) {
  const uint32_t n = s->segments;
  const bool debug = Os_env_is_set("BRIM_BEVEL_BORDER_DEBUG");
  CarveRailEntry* entries[2] = {nullptr, nullptr};
  uint32_t* entry_stops[2] = {nullptr, nullptr};
  uint8_t* plan = nullptr;
  Planned* planned = nullptr;
  Planned* list = nullptr;
  Planned* sided = nullptr;
  uint32_t* sided_at = nullptr;
  double* xs = nullptr;
  uint8_t* fixed = nullptr;
  uint8_t* chosen = nullptr;
  uint32_t* chain = nullptr;
  uint32_t* pending = nullptr;
  uint32_t entry_caps[2] = {0, 0}, stop_caps[2] = {0, 0}, plan_cap = 0, planned_cap = 0, list_cap = 0;
  uint32_t sided_cap = 0, sided_at_cap = 0, xs_cap = 0, fixed_cap = 0, chosen_cap = 0, chain_cap = 0;
  uint32_t pending_cap = 0;
  uint32_t* row = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * 3 * (n + 1)));
  Vec3d* ends = static_cast<Vec3d*>(Heap_alloc(sizeof(Vec3d) * 2 * (n + 1)));
  auto finish = [&](int32_t r) {
    for (int k = 0; k < 2; ++k) Heap_free(entries[k]), Heap_free(entry_stops[k]);
    Heap_free(plan), Heap_free(planned), Heap_free(list), Heap_free(sided), Heap_free(sided_at);
    Heap_free(xs), Heap_free(fixed), Heap_free(chosen), Heap_free(chain), Heap_free(pending);
    Heap_free(row), Heap_free(ends);
    return r;
  };
  auto fail = [&](const char* message) {
    c->message = message;
    return finish(0);
  };
  if (!row || !ends) return finish(0);
  if (!Carve_resize_exact(c->span_first_section, c->span_count) || !Carve_resize_exact(c->span_section_count, c->span_count)) {
    return finish(0);
  }
  uint32_t* B = row + n + 1;  // the last full row
  uint32_t* end_row = row + 2 * (n + 1);
  Vec3d* S = ends;
  Vec3d* E = ends + n + 1;
  const double straight_tol = 0.001 * s->min_width;
  for (uint32_t j = 0; j < c->span_count; ++j) {
    const uint32_t seg[2] = {2 * j, 2 * j + 1};
    const double L[2] = {rail_length(s, c->segments[seg[0]]), rail_length(s, c->segments[seg[1]])};
    c->span_first_section[j] = c->section_count;
    for (uint32_t i = 0; i <= n; ++i) {
      B[i] = Carve_row_point(s, c->span_start_edge[j], c->span_start_point[j], c->span_start_from[j], i);
      end_row[i] = Carve_row_point(s, c->span_end_edge[j], c->span_end_point[j], c->span_end_from[j], i);
      S[i] = Bevel_point_position(s, B[i]);
      E[i] = Bevel_point_position(s, end_row[i]);
    }
    if (!Carve_add_section(c, n, B, 0.0f, 0.0f)) return finish(0);

    uint32_t a[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const uint32_t m = c->segments[seg[k]].stop_count;
      if (!Carve_grow(entries[k], entry_caps[k], m ? m : 1) || !Carve_grow(entry_stops[k], stop_caps[k], m ? m : 1)) {
        return finish(0);
      }
      a[k] = static_cast<uint32_t>(CarveBorder_rail_entries(c, b, seg[k], L[k], entries[k], entry_stops[k]));
    }
    const uint32_t most = std::max(a[0], a[1]);
    if (!Carve_grow(planned, planned_cap, uint64_t{a[0]} + a[1] + 1) || !Carve_grow(plan, plan_cap, uint64_t{a[0]} + a[1] + 1)) {
      return finish(0);
    }
    uint32_t count = 0;
    if (a[0] || a[1]) {
      const uint32_t steps = Carve_align_rails(entries[0], a[0], entries[1], a[1], plan);
      if (steps == 0) return fail("border: sections unplanned");
      const double tol = 0.02 / (most + 1.0);
      uint32_t k0 = 0, k1 = 0;
      for (uint32_t t = 0; t < steps; ++t) {
        Planned p{0, 0, tol, -1, -1, kNoStop, kNoStop, 0, 0};
        if ((plan[t] == 1 || plan[t] == 2) && k0 < a[0]) {
          p.f0 = entries[0][k0].fraction, p.point0 = entries[0][k0].point, p.stop0 = entry_stops[0][k0];
          ++k0;
        }
        if ((plan[t] == 1 || plan[t] == 3) && k1 < a[1]) {
          p.f1 = entries[1][k1].fraction, p.point1 = entries[1][k1].point, p.stop1 = entry_stops[1][k1];
          ++k1;
        }
        if (p.stop0 == kNoStop) p.f0 = p.f1;
        if (p.stop1 == kNoStop) p.f1 = p.f0;
        planned[count++] = p;
      }
    }

    const double delta = c->span_spacing ? c->span_spacing[j] : 0.0;
    const int32_t corner0 = is_corner(s, c->span_start_point[j]) ? 1 : 0;
    const int32_t corner1 = is_corner(s, c->span_end_point[j]) ? 1 : 0;
    uint32_t total = count;
    if (delta > 0) {
      const uint32_t positions = count + 2;
      if (!Carve_grow(xs, xs_cap, positions) || !Carve_grow(fixed, fixed_cap, positions) ||
          !Carve_grow(chosen, chosen_cap, positions) || !Carve_grow(chain, chain_cap, positions)) {
        return finish(0);
      }
      xs[0] = 0.0, fixed[0] = 1;
      for (uint32_t i = 0; i < count; ++i) {
        const Planned& p = planned[i];
        xs[i + 1] = (L[0] * p.f0 + L[1] * p.f1) / 2;
        fixed[i + 1] = (p.stop0 != kNoStop && b->stop_kind[p.stop0] == 0) ||
                       (p.stop1 != kNoStop && b->stop_kind[p.stop1] == 0);
      }
      xs[count + 1] = (L[0] + L[1]) / 2, fixed[count + 1] = 1;
      const int32_t straight =
          CarveBorder_rail_is_straight(s, c, seg[0], straight_tol) && CarveBorder_rail_is_straight(s, c, seg[1], straight_tol);
      const double stretch = straight ? 2.5 : 1.5;
      uint32_t chain_length = 0;
      if (CarveBorder_respace_chain(xs, fixed, positions, delta, stretch, straight, corner0, corner1, chain,
                                    &chain_length) < 0) {
        return finish(0);
      }
      std::memset(chosen, 0, positions);
      uint64_t room = 0;
      for (uint32_t q = 0; q + 1 < chain_length; ++q) {
        chosen[chain[q]] = 1;
        room += CarveBorder_respace_intervals(xs[chain[q + 1]] - xs[chain[q]], delta, stretch, straight);
      }
      if (!Carve_grow(list, list_cap, room + 2 * uint64_t{count} + 1)) return finish(0);
      uint32_t built = 0;
      auto fractions = [&](uint32_t i, double* f0, double* f1) {
        if (i == 0) *f0 = *f1 = 0.0;
        else if (i == count + 1) *f0 = *f1 = 1.0;
        else *f0 = planned[i - 1].f0, *f1 = planned[i - 1].f1;
      };
      for (uint32_t q = 0; q + 1 < chain_length; ++q) {
        const uint32_t i = chain[q], m = chain[q + 1];
        const uint32_t v = CarveBorder_respace_intervals(xs[m] - xs[i], delta, stretch, straight);
        double fi0, fi1, fm0, fm1;
        fractions(i, &fi0, &fi1);
        fractions(m, &fm0, &fm1);
        for (uint32_t w = 1; w < v; ++w) {
          const double u = static_cast<double>(w) / v;
          list[built++] = Planned{fi0 + u * (fm0 - fi0), fi1 + u * (fm1 - fi1),
                                  0.2 * std::min(fm0 - fi0, fm1 - fi1) / v, -1, -1, kNoStop, kNoStop, 0, 0};
        }
        if (m != count + 1) list[built++] = planned[m - 1];
      }
      // Plain stops of skipped fixed sections come back one-sided.
      uint32_t sides = 0;
      if (!Carve_grow(sided, sided_cap, 2 * uint64_t{count} + 1) || !Carve_grow(sided_at, sided_at_cap, 2 * uint64_t{count} + 1)) {
        return finish(0);
      }
      for (uint32_t i = 1; i <= count; ++i) {
        if (!fixed[i] || chosen[i]) continue;
        const Planned& p = planned[i - 1];
        for (int side = 1; side <= 2; ++side) {
          const uint32_t stop = side == 1 ? p.stop0 : p.stop1;
          if (stop == kNoStop || b->stop_kind[stop] != 0) continue;
          Planned o = p;
          o.side = static_cast<uint8_t>(side);
          const double f = side == 1 ? p.f0 : p.f1;
          uint32_t at = 0;
          while (at < built && (side == 1 ? list[at].f0 : list[at].f1) < f) ++at;
          const double before = at > 0 ? (side == 1 ? list[at - 1].f0 : list[at - 1].f1) : 0.0;
          const double after = at < built ? (side == 1 ? list[at].f0 : list[at].f1) : 1.0;
          o.near_next = after - f < f - before ? 1 : 0;
          sided[sides] = o;
          sided_at[sides] = at;
          ++sides;
        }
      }
      // Merge: at one position the near_next 0 ones first, then the 1s.
      if (!Carve_grow(planned, planned_cap, uint64_t{built} + sides + 1)) return finish(0);
      total = 0;
      for (uint32_t at = 0; at <= built; ++at) {
        for (int near = 0; near <= 1; ++near) {
          for (uint32_t q = 0; q < sides; ++q) {
            if (sided_at[q] == at && sided[q].near_next == near) planned[total++] = sided[q];
          }
        }
        if (at < built) planned[total++] = list[at];
      }
    }

    if (debug) {
      std::fprintf(stderr, "span %u (p %u q %u) h %.3f lenl %.5f lenr %.5f delta %.5f corners %d %d\n  L:", j,
                   c->span_start_point[j], c->span_end_point[j], 1.0 / (most + 1.0), L[0], L[1],
                   delta > 0 ? delta : 0.0, corner0, corner1);
      for (int k = 0; k < 2; ++k) {
        if (k == 1) std::fprintf(stderr, "\n  R:");
        for (uint32_t i = 0; i < a[k]; ++i) {
          std::fprintf(stderr, " %.3f%s", entries[k][i].fraction, b->stop_kind[entry_stops[k][i]] == 0 ? "F" : "");
        }
      }
      std::fprintf(stderr, "\n  sections:");
      for (uint32_t i = 0; i < total; ++i) {
        const Planned& p = planned[i];
        std::fprintf(stderr, " %s(%.3f%s,%.3f%s)", p.side == 1 ? "L" : (p.side == 2 ? "R" : ""), p.f0,
                     p.point0 >= 0 ? "*" : "", p.f1, p.point1 >= 0 ? "*" : "");
      }
      std::fprintf(stderr, "\n");
    }
    for (uint32_t i = 0; i < total; ++i) {
      if (planned[i].stop0 != kNoStop) b->stop_used[planned[i].stop0] = 1;
      if (planned[i].stop1 != kNoStop) b->stop_used[planned[i].stop1] = 1;
    }

    // Emit.
    double M[2] = {0.0, 0.0};
    uint32_t last_point[2] = {B[0], B[n]};
    uint32_t anchor = c->span_first_section[j];
    uint32_t pending_count = 0;
    if (!Carve_grow(pending, pending_cap, uint64_t{total} + 1)) return finish(0);
    auto settle_pending = [&](uint32_t section) {
      for (uint32_t q = 0; q < pending_count; ++q) {
        uint32_t* dst = c->section_points + uint64_t{n + 1} * pending[q];
        const uint32_t* src = c->section_points + uint64_t{n + 1} * section;
        for (uint32_t i = 1; i < n; ++i) dst[i] = src[i];
        c->section_order[pending[q]] = section;
      }
      pending_count = 0;
    };
    for (uint32_t i = 0; i < total; ++i) {
      Planned& p = planned[i];
      if (p.side != 0) {
        const int k = p.side - 1;
        const double u = k == 0 ? p.f0 : p.f1;
        if (u <= M[k] + kOrderEps || u >= kSpanEnd) return fail("border: sections out of order");
        std::memcpy(row, B, sizeof(uint32_t) * (n + 1));
        const uint32_t own = static_cast<uint32_t>(k == 0 ? p.point0 : p.point1);
        row[k == 0 ? 0 : n] = own;
        row[k == 0 ? n : 0] = last_point[1 - k];
        const double g0 = k == 0 ? u : M[0], g1 = k == 0 ? M[1] : u;
        if (!Carve_add_section(c, n, row, static_cast<float>(g0), static_cast<float>(g1))) return finish(0);
        const uint32_t made = c->section_count - 1;
        c->section_order[made] = anchor;
        if (p.near_next) pending[pending_count++] = made;
        last_point[k] = own;
        M[k] = u;
        continue;
      }
      if (p.point0 < 0) {
        const int64_t st = CarveBorder_nearest_stop(c, b, seg[0], L[0], p.f0, p.tol);
        if (st >= 0) {
          p.point0 = c->stops[st].point;
          b->stop_used[st] = 1;
          if (L[0] > 0) p.f0 = c->stops[st].fwd / L[0];
        } else {
          p.point0 = CarveBorder_add_rail_point(s, c, b, seg[0], p.f0 * L[0]);
          if (p.point0 < 0) return fail("border: rail point");
        }
      }
      if (p.point1 < 0) {
        const int64_t st = CarveBorder_nearest_stop(c, b, seg[1], L[1], p.f1, p.tol);
        if (st >= 0) {
          p.point1 = c->stops[st].point;
          b->stop_used[st] = 1;
          if (L[1] > 0) p.f1 = 1.0 - c->stops[st].fwd / L[1];
        } else {
          p.point1 = CarveBorder_add_rail_point(s, c, b, seg[1], (1.0 - p.f1) * L[1]);
          if (p.point1 < 0) return fail("border: rail point");
        }
      }
      if (p.f0 <= M[0] + kOrderEps || p.f1 <= M[1] + kOrderEps || p.f0 >= kSpanEnd || p.f1 >= kSpanEnd) {
        return fail("border: sections out of order");
      }
      if (!CarveBorder_section_row(s, c, c->span_start_point[j], S, E, row, p.f0, static_cast<uint32_t>(p.point0),
                                   p.f1, static_cast<uint32_t>(p.point1))) {
        return finish(0);
      }
      const uint32_t made = c->section_count - 1;
      settle_pending(made);
      std::memcpy(B, row, sizeof(uint32_t) * (n + 1));
      anchor = made;
      M[0] = p.f0, M[1] = p.f1;
      last_point[0] = B[0], last_point[1] = B[n];
    }
    if (!Carve_add_section(c, n, end_row, 1.0f, 1.0f)) return finish(0);
    settle_pending(c->section_count - 1);
    c->span_section_count[j] = c->section_count - c->span_first_section[j];
  }
  for (uint32_t k = 0; k < c->stop_count; ++k) {
    if (b->stop_kind[k] == 1 && !b->stop_used[k]) b->stop_kind[k] = 2;
  }
  return finish(1);
}

}  // namespace brim

// The border stage's sections step: per span, the ladder of cross-sections
// is planned through the rail stops that must stay (plain stops and sites),
// optionally re-spaced to the span's node spacing, and landed on optional
// stops where a planned fraction falls close to one, else on a new rail
// point. Optional stops no section lands on are dropped afterwards, which
// tells the zip which regions to rebuild.
#include "meshops/bevel/carve1/carve1_border_sections.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_border.h"
#include "meshops/bevel/carve1/carve1_sections.h"
#include "meshops/bevel/carve1/carve1_walks.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {
namespace {

// Turns each span's two rails, segments 2j and 2j + 1, into an ordered run of sections from its
// start row to its end row. Positions are fractions from 0 at the span's start to 1 at its end on
// both rails, whichever way a rail's stops are stored. For each span, kept stops are paired into a
// plan, the plan is re-spaced if the span has a positive spacing, and the result is emitted in
// order. The spans share one scratch block and the stop_used flags, which must be set for planned
// stops before emission looks for free ones. Only after the last span are unused optional stops
// marked dropped.
constexpr uint32_t kNoStop = 0xFFFFFFFFu;
// Each section must advance by more than this over the last one on its rail, so two sections at an
// equal fraction are rejected.
constexpr double kOrderEps = 1e-12;
// Fractions from here up are refused, because they would coincide with the end row at 1.0.
constexpr double kSpanEnd = 0.999999999999;

// A section to be made: f0 and f1 are its fractions on the two rails, and tol is how far, as a
// fraction of rail length, it may move to land on an optional stop. A point of -1 means none is
// chosen yet; the wider signed type keeps that apart from any point index. side is 0 for a full
// section, 1 or 2 for one that advances only on the first or second rail.
struct Planned {
  double f0, f1, tol;
  int64_t point0, point1;
  uint32_t stop0, stop1;
  uint8_t side;
  uint8_t near_next;
};

// The straight distance between the rail's end points, not the summed distance between its stops.
double rail_length(const BevelState* s, const CarveSegment& g) {
  return Vec3d_length(Vec3d_sub(Bevel_point_position(s, g.point_b), Bevel_point_position(s, g.point_a)));
}

// Divides the stop's fwd by the rail length and flips it on a side rail, so fractions grow from
// the span's start on both. With length 4 and fwd 1 the result is 0.25, or 0.75 when side is set.
// A rail without positive length gives 0 for each stop.
double stop_fraction(const CarveState* c, uint32_t segment, uint32_t stop, double length) {
  if (!(length > 0)) return 0.0;
  const double f = c->stops[stop].fwd / length;
  return c->segments[segment].side ? 1.0 - f : f;
}

// Without a point_vertex table each point counts as a corner. Otherwise a corner is a point with
// no vertex, or one whose vertex has a fill other than 1. Re-spacing tolerates shorter intervals
// next to a corner.
bool is_corner(const BevelState* s, uint32_t point) {
  if (!s->point_vertex) return true;
  const uint32_t v = s->point_vertex[point];
  return v == kBevelNone || s->vertices[v].fill != 1;
}

}  // namespace

// Collects the interior stops that sections must pass through, in rising fraction order, and
// returns how many were written. The first and last stops are left out because the span's end rows
// cover them. Both output arrays need room for stop_count - 2 entries.
int32_t CarveBorder_rail_entries(const CarveState* c, const CarveBorder* b, uint32_t segment, double length,
                                 CarveRailEntry* entries, uint32_t* stops) {
  const CarveSegment& g = c->segments[segment];
  if (g.stop_count < 2) return 0;
  int32_t count = 0;
  const uint32_t inner = g.stop_count - 2;
  for (uint32_t q = 0; q < inner; ++q) {
    // A side rail is read backwards: with 5 stops the offsets are 1, 2, 3 normally and 3, 2, 1
    // when side is set.
    const uint32_t k = g.first_stop + (g.side ? inner - q : q + 1);
    // An optional stop stays only if it carries a site; the others are left for sections to land
    // on later.
    if (b->stop_kind[k] == 1 && b->stop_site[k] == 0) continue;
    const uint32_t point = c->stops[k].point;
    // Neighbouring stops on the same point would give two sections there, so only the first is
    // kept.
    if (count > 0 && entries[count - 1].point == point) continue;
    entries[count] = CarveRailEntry{stop_fraction(c, segment, k, length), point};
    stops[count] = k;
    ++count;
  }
  return count;
}

// Finds a free optional stop near a fraction and returns its index in c->stops, or -1. The binary
// search needs fwd to rise along the segment. The tolerance is a fraction of the length: 0.004 on
// a rail of length 5 allows a distance of 0.02.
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
  // Looks at no more than four interior stops around the search position: lo = 5 gives offsets 3
  // to 6, cut off at the last interior stop.
  const uint32_t from = lo >= 3 ? lo - 2 : 1;
  const uint32_t to = std::min(lo + 1, n - 2);
  int64_t best = -1;
  double best_diff = 0;
  for (uint32_t k = from; k <= to; ++k) {
    const uint32_t i = g.first_stop + k;
    if (b->stop_kind[i] != 1 || b->stop_used[i]) continue;
    const double diff = std::fabs(st[k].fwd - d);
    if (diff > tolerance * length) continue;
    // On an equal distance the later stop wins.
    if (best < 0 || diff <= best_diff) best = i, best_diff = diff;
  }
  return best;
}

// Makes a new point at a distance measured in the stops' own fwd direction, so callers must
// convert from span fractions first. Returns its index, or -1 when the distance is not strictly
// between two neighbouring stops, when the gap has neither edge nor face, or when an allocation
// fails.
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
  // Strict on both sides: a distance equal to a stop's is refused, which also keeps the division
  // below from having a zero divisor.
  if (!(st[k - 1].fwd < distance && distance < st[k].fwd)) return -1;
  // With stops at 2 and 6, a distance of 3 gives u = 0.25, a quarter of the way between their
  // positions.
  const double u = (distance - st[k - 1].fwd) / (st[k].fwd - st[k - 1].fwd);
  const Vec3d p0 = st[k - 1].location.position;
  const Vec3d x = Vec3d_add(p0, Vec3d_scale(Vec3d_sub(st[k].location.position, p0), u));
  CarveLocation where{};
  where.position = x;
  // The stop at the far end of the gap tells what the gap runs along. On an edge, t is the new
  // position projected onto that edge, measured from its first point; a zero-length edge gives 0.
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
  // Records the new point against the stop that follows it, together with its distance, because
  // the stop array itself is not changed here.
  b->added_points[b->added_point_count++] = CarveAddedPoint{g.first_stop + k, point, distance};
  return point;
}

// Creates the n - 1 inner points of a section and stores the whole row as a new section. Each
// inner point blends the matching columns of the start row S and end row E, then is shifted so
// that the row meets the real rail points. With a single segment there are no inner points and the
// row is just the two rail points. Returns 0 on failure.
int32_t CarveBorder_section_row(BevelState* s, CarveState* c, uint32_t start_point, const Vec3d* S, const Vec3d* E,
                                uint32_t* row, double f0, uint32_t point0, double f1, uint32_t point1) {
  const uint32_t n = s->segments;
  row[0] = point0;
  row[n] = point1;
  if (n >= 2) {
    const uint32_t first = Bevel_new_points(s, n - 1, start_point);
    if (first == kBevelNone) return 0;
    // How far the real rail points lie from the straight blend of the end rows; both are zero when
    // a point lies exactly on that blend.
    const Vec3d d0 =
        Vec3d_sub(Bevel_point_position(s, point0), Vec3d_add(S[0], Vec3d_scale(Vec3d_sub(E[0], S[0]), f0)));
    const Vec3d dn =
        Vec3d_sub(Bevel_point_position(s, point1), Vec3d_add(S[n], Vec3d_scale(Vec3d_sub(E[n], S[n]), f1)));
    for (uint32_t i = 1; i < n; ++i) {
      const double u = s->profile_t[i];
      // The fraction slides from one rail to the other across the row: f0 = 0.2, f1 = 0.4 and u =
      // 0.5 give 0.3, so slanted sections stay slanted inside. The rail offsets fade with the same
      // u.
      const double g = f0 + u * (f1 - f0);
      const Vec3d x = Vec3d_add(Vec3d_add(S[i], Vec3d_scale(Vec3d_sub(E[i], S[i]), g)),
                                Vec3d_add(Vec3d_scale(d0, 1.0 - u), Vec3d_scale(dn, u)));
      // Point indices continue after the mesh's own points, while new_points starts at 0, hence
      // the subtraction.
      s->new_points[first + i - 1 - s->mesh_point_count] = Vec3_of(x);
      row[i] = first + i - 1;
    }
  }
  return Carve_add_section(c, n, row, static_cast<float>(f0), static_cast<float>(f1));
}

// Tests each stop's perpendicular distance from the line through the rail's ends against an
// absolute tolerance. A rail without stops, or whose ends practically coincide, counts as
// straight.
int32_t CarveBorder_rail_is_straight(const BevelState* s, const CarveState* c, uint32_t segment, double tolerance) {
  const CarveSegment& g = c->segments[segment];
  const Vec3d a = Bevel_point_position(s, g.point_a);
  const Vec3d d = Vec3d_sub(Bevel_point_position(s, g.point_b), a);
  const double l2 = Vec3d_length_sq(d);
  if (g.stop_count == 0 || l2 <= 1e-300) return 1;
  for (uint32_t k = 0; k < g.stop_count; ++k) {
    const CarveStop& st = c->stops[g.first_stop + k];
    // A stop that has no point yet is measured at its stored location.
    const Vec3d p = st.point == kBevelNone ? st.location.position : Bevel_point_position(s, st.point);
    const Vec3d ap = Vec3d_sub(p, a);
    const double dist = Vec3d_length(Vec3d_sub(ap, Vec3d_scale(d, Vec3d_dot(ap, d) / l2)));
    if (dist > tolerance) return 0;
  }
  return 1;
}

// How many intervals a gap of length u is split into, at least 1; delta must be positive. A
// straight rail leaves gaps up to stretch * delta whole, otherwise the nearest whole number is
// taken. With delta 1 and stretch 2.5, u = 2.4 gives 1 if straight and 2 if not, and u = 2.6 gives
// 3 either way.
uint32_t CarveBorder_respace_intervals(double u, double delta, double stretch, int32_t straight) {
  if (straight && u <= stretch * delta) return 1;
  const double v = std::floor(u / delta + 0.5);
  return v > 1 ? static_cast<uint32_t>(v) : 1;
}

// Finds the cheapest path from the first position to the last, choosing which positions in between
// to keep. best[m] is the lowest cost of reaching m and from[m] the position before it. Positions
// must be ascending and chain needs room for count entries; it comes back in rising order with
// both ends included. Returns the cost, 0 with an empty chain for fewer than two positions, or -1
// after an allocation failure.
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
  // Running count of fixed positions, so the number skipped by a link is one subtraction.
  for (uint32_t i = 0; i < count; ++i) fixed_before[i + 1] = fixed_before[i] + (fixed[i] ? 1 : 0);
  const uint32_t last = count - 1;
  best[0] = 0.0;
  from[0] = 0;
  for (uint32_t m = 1; m <= last; ++m) {
    best[m] = 1e300;
    // The default predecessor guarantees that the walk back from the end reaches 0 even if no
    // candidate is accepted.
    from[m] = m - 1;
    // A link reaches back at most 65 positions, which bounds the work for each m.
    const uint32_t stop = m > 65 ? m - 65 : 0;
    for (uint32_t i = m; i-- > stop;) {
      if (!(best[i] < 1e299)) continue;
      const double u = x[m] - x[i];
      const uint32_t v = CarveBorder_respace_intervals(u, delta, stretch, straight);
      const double r = u / v / delta;
      // Next to a span end at a corner, intervals may be as short as 0.2 of the spacing before
      // they cost anything; elsewhere the limit is 0.6.
      const double q = (i == 0 && start_corner) || (m == last && end_corner) ? 0.2 : 0.6;
      // An interval of 0.3 spacings costs 1.5 squared, or 2.25, under the 0.6 limit and nothing
      // under the 0.2 one.
      const double shrt = r < q ? 3.0 * (q - r) / q : 0.0;
      const double lng = r > stretch ? (r - stretch) / stretch : 0.0;
      const uint32_t between = fixed_before[m] - fixed_before[i + 1];
      // Besides bad lengths, a link pays 0.02 for each section it adds, 0.01 for each position it
      // skips and another 0.02 if that one is fixed. These are small next to the length terms, so
      // fixed positions can be skipped; one_sided_stops brings their plain stops back.
      const double candidate =
          best[i] + v * (shrt * shrt + lng * lng) + 0.02 * (v - 1.0) + 0.01 * (m - i - 1.0) + 0.02 * between;
      // Nearer predecessors are tried first and the comparison is strict, so a tie keeps the
      // shorter link.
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

namespace {

// The step's scratch: grown span by span, freed once at the end.
struct SectionScratch {
  CarveRailEntry* entries[2];
  uint32_t* entry_stops[2];
  uint8_t* plan;
  Planned* planned;
  Planned* list;
  Planned* sided;
  // For each sided entry, the index in list that it goes in front of.
  uint32_t* sided_at;
  double* xs;
  uint8_t* fixed;
  uint8_t* chosen;
  uint32_t* chain;
  uint32_t* pending;
  uint32_t entry_caps[2], stop_caps[2], plan_cap, planned_cap, list_cap;
  uint32_t sided_cap, sided_at_cap, xs_cap, fixed_cap, chosen_cap, chain_cap;
  uint32_t pending_cap;
  uint32_t* row;  // 3 rows of n + 1: the one being filled, the last full one, the end row
  Vec3d* ends;    // 2 rows of n + 1: start and end row positions
};

void free_scratch(SectionScratch* w) {
  for (int k = 0; k < 2; ++k) Heap_free(w->entries[k]), Heap_free(w->entry_stops[k]);
  Heap_free(w->plan), Heap_free(w->planned), Heap_free(w->list), Heap_free(w->sided), Heap_free(w->sided_at);
  Heap_free(w->xs), Heap_free(w->fixed), Heap_free(w->chosen), Heap_free(w->chain), Heap_free(w->pending);
  Heap_free(w->row), Heap_free(w->ends);
}

// One span's rails and its planned sections.
struct SpanPlan {
  uint32_t span;
  uint32_t seg[2];
  double L[2];
  uint32_t a[2];  // entries per rail
  uint32_t most;
  uint32_t count;  // sections through the entries
  uint32_t total;  // sections after re-spacing
  // The wanted distance between sections; zero or less leaves the plan as paired.
  double delta;
  int32_t corner0, corner1;
};

// The span's start and end rows and their positions; the start row is its
// first section.
int32_t start_span(BevelState* s, CarveState* c, SectionScratch* w, uint32_t n, uint32_t j) {
  // The middle row starts as the span's start row and later holds the last full section, which
  // one-sided sections copy.
  uint32_t* B = w->row + n + 1;
  c->span_first_section[j] = c->section_count;
  Carve_span_end_rows(s, c, j, B, w->row + 2 * (n + 1), w->ends, w->ends + n + 1);
  return Carve_add_section(c, n, B, 0.0f, 0.0f);
}

// Both rails' entries (the stops that stay), paired into planned sections.
int32_t plan_entries(CarveState* c, const CarveBorder* b, SectionScratch* w, SpanPlan* sp) {
  for (int k = 0; k < 2; ++k) {
    const uint32_t m = c->segments[sp->seg[k]].stop_count;
    if (!Carve_grow(w->entries[k], w->entry_caps[k], m ? m : 1) ||
        !Carve_grow(w->entry_stops[k], w->stop_caps[k], m ? m : 1)) {
      return 0;
    }
    sp->a[k] = static_cast<uint32_t>(
        CarveBorder_rail_entries(c, b, sp->seg[k], sp->L[k], w->entries[k], w->entry_stops[k]));
  }
  const uint32_t* a = sp->a;
  sp->most = std::max(a[0], a[1]);
  // Room for the case where no entry of one rail pairs with one of the other.
  if (!Carve_grow(w->planned, w->planned_cap, uint64_t{a[0]} + a[1] + 1) ||
      !Carve_grow(w->plan, w->plan_cap, uint64_t{a[0]} + a[1] + 1)) {
    return 0;
  }
  sp->count = 0;
  // With no kept stops on either rail the plan is empty, which is not a failure, so the alignment
  // is skipped.
  if (a[0] || a[1]) {
    const uint32_t steps = Carve_align_rails(w->entries[0], a[0], w->entries[1], a[1], w->plan);
    if (steps == 0) {
      c->message = "border: sections unplanned";
      return 0;
    }
    // The tolerance shrinks as the plan gets denser: 4 entries on the fuller rail give 0.02 / 5 =
    // 0.004.
    const double tol = 0.02 / (sp->most + 1.0);
    uint32_t k0 = 0, k1 = 0;
    for (uint32_t t = 0; t < steps; ++t) {
      Planned p{0, 0, tol, -1, -1, kNoStop, kNoStop, 0, 0};
      // Step code 1 takes the next entry of both rails, 2 only the first rail's and 3 only the
      // second's.
      if ((w->plan[t] == 1 || w->plan[t] == 2) && k0 < a[0]) {
        p.f0 = w->entries[0][k0].fraction, p.point0 = w->entries[0][k0].point, p.stop0 = w->entry_stops[0][k0];
        ++k0;
      }
      if ((w->plan[t] == 1 || w->plan[t] == 3) && k1 < a[1]) {
        p.f1 = w->entries[1][k1].fraction, p.point1 = w->entries[1][k1].point, p.stop1 = w->entry_stops[1][k1];
        ++k1;
      }
      // A rail with no entry in this step borrows the other's fraction, and its point stays -1
      // until land_section finds one.
      if (p.stop0 == kNoStop) p.f0 = p.f1;
      if (p.stop1 == kNoStop) p.f1 = p.f0;
      w->planned[sp->count++] = p;
    }
  }
  return 1;
}

// What the re-spacing's steps hand on.
struct Respacing {
  uint32_t positions;  // the planned sections and the two span ends
  int32_t straight;
  double stretch;
  uint32_t chain_length;
  uint64_t room;   // sections the chain's intervals split into
  uint32_t built;  // entries of list
  uint32_t sides;  // entries of sided
};

// The positions of the planned sections along the span's mean rail (plain
// stops fixed) and the cheapest chain through them; chosen marks its links.
int32_t respace_chain(const BevelState* s, const CarveState* c, const CarveBorder* b, SectionScratch* w,
                      const SpanPlan& sp, double straight_tol, Respacing* r) {
  const uint32_t count = sp.count;
  const uint32_t positions = count + 2;
  r->positions = positions;
  if (!Carve_grow(w->xs, w->xs_cap, positions) || !Carve_grow(w->fixed, w->fixed_cap, positions) ||
      !Carve_grow(w->chosen, w->chosen_cap, positions) || !Carve_grow(w->chain, w->chain_cap, positions)) {
    return 0;
  }
  double* xs = w->xs;
  uint8_t* fixed = w->fixed;
  xs[0] = 0.0, fixed[0] = 1;
  for (uint32_t i = 0; i < count; ++i) {
    const Planned& p = w->planned[i];
    // Position i + 1 belongs to planned section i, as 0 and count + 1 are the span ends. Lengths 4
    // and 6 with fractions 0.5 and 0.25 give (2 + 1.5) / 2 = 1.75.
    xs[i + 1] = (sp.L[0] * p.f0 + sp.L[1] * p.f1) / 2;
    fixed[i + 1] = (p.stop0 != kNoStop && b->stop_kind[p.stop0] == 0) ||
                   (p.stop1 != kNoStop && b->stop_kind[p.stop1] == 0);
  }
  xs[count + 1] = (sp.L[0] + sp.L[1]) / 2, fixed[count + 1] = 1;
  r->straight = CarveBorder_rail_is_straight(s, c, sp.seg[0], straight_tol) &&
                CarveBorder_rail_is_straight(s, c, sp.seg[1], straight_tol);
  // Straight rails accept longer intervals before splitting or paying for them.
  r->stretch = r->straight ? 2.5 : 1.5;
  r->chain_length = 0;
  if (CarveBorder_respace_chain(xs, fixed, positions, sp.delta, r->stretch, r->straight, sp.corner0, sp.corner1,
                                w->chain, &r->chain_length) < 0) {
    return 0;
  }
  std::memset(w->chosen, 0, positions);
  r->room = 0;
  // The last link, the span's end, is not marked; one_sided_stops never asks about it.
  for (uint32_t q = 0; q + 1 < r->chain_length; ++q) {
    w->chosen[w->chain[q]] = 1;
    r->room +=
        CarveBorder_respace_intervals(xs[w->chain[q + 1]] - xs[w->chain[q]], sp.delta, r->stretch, r->straight);
  }
  return 1;
}

// The chain's links with evenly spaced sections between them, in list.
int32_t respace_list(SectionScratch* w, const SpanPlan& sp, Respacing* r) {
  const uint32_t count = sp.count;
  if (!Carve_grow(w->list, w->list_cap, r->room + 2 * uint64_t{count} + 1)) return 0;
  const Planned* planned = w->planned;
  const double* xs = w->xs;
  uint32_t built = 0;
  auto fractions = [&](uint32_t i, double* f0, double* f1) {
    if (i == 0) *f0 = *f1 = 0.0;
    else if (i == count + 1) *f0 = *f1 = 1.0;
    else *f0 = planned[i - 1].f0, *f1 = planned[i - 1].f1;
  };
  for (uint32_t q = 0; q + 1 < r->chain_length; ++q) {
    const uint32_t i = w->chain[q], m = w->chain[q + 1];
    const uint32_t v = CarveBorder_respace_intervals(xs[m] - xs[i], sp.delta, r->stretch, r->straight);
    double fi0, fi1, fm0, fm1;
    fractions(i, &fi0, &fi1);
    fractions(m, &fm0, &fm1);
    // A link split into v intervals gets v - 1 new sections. From (0.2, 0.2) to (0.5, 0.6) with v
    // = 3, the first is at (0.3, 0.333) and may move by 0.2 * 0.3 / 3 = 0.02. They have no stops,
    // so emission must find their rail points.
    for (uint32_t step = 1; step < v; ++step) {
      const double u = static_cast<double>(step) / v;
      w->list[built++] = Planned{fi0 + u * (fm0 - fi0), fi1 + u * (fm1 - fi1),
                                 0.2 * std::min(fm0 - fi0, fm1 - fi1) / v, -1, -1, kNoStop, kNoStop, 0, 0};
    }
    // The span's end is left out because emit_sections adds the end row itself.
    if (m != count + 1) w->list[built++] = planned[m - 1];
  }
  r->built = built;
  return 1;
}

// Plain stops of skipped fixed sections come back one-sided.
int32_t one_sided_stops(const CarveBorder* b, SectionScratch* w, const SpanPlan& sp, Respacing* r) {
  const uint32_t count = sp.count, built = r->built;
  const Planned* list = w->list;
  uint32_t sides = 0;
  if (!Carve_grow(w->sided, w->sided_cap, 2 * uint64_t{count} + 1) ||
      !Carve_grow(w->sided_at, w->sided_at_cap, 2 * uint64_t{count} + 1)) {
    return 0;
  }
  for (uint32_t i = 1; i <= count; ++i) {
    if (!w->fixed[i] || w->chosen[i]) continue;
    const Planned& p = w->planned[i - 1];
    // A skipped section with plain stops on both rails yields two one-sided entries, one per rail.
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
      // With neighbours at 0.2 and 0.5, a stop at 0.4 is nearer the next section and gets 1; a tie
      // gives 0.
      o.near_next = after - f < f - before ? 1 : 0;
      w->sided[sides] = o;
      w->sided_at[sides] = at;
      ++sides;
    }
  }
  r->sides = sides;
  return 1;
}

// Merge: at one position the near_next 0 ones first, then the 1s.
int32_t merge_one_sided(SectionScratch* w, SpanPlan* sp, const Respacing& r) {
  if (!Carve_grow(w->planned, w->planned_cap, uint64_t{r.built} + r.sides + 1)) return 0;
  sp->total = 0;
  for (uint32_t at = 0; at <= r.built; ++at) {
    for (int near = 0; near <= 1; ++near) {
      for (uint32_t q = 0; q < r.sides; ++q) {
        if (w->sided_at[q] == at && w->sided[q].near_next == near) w->planned[sp->total++] = w->sided[q];
      }
    }
    if (at < r.built) w->planned[sp->total++] = w->list[at];
  }
  return 1;
}

// Re-spaces the planned sections to the span's spacing.
int32_t respace(const BevelState* s, const CarveState* c, const CarveBorder* b, SectionScratch* w, SpanPlan* sp,
                double straight_tol) {
  Respacing r{};
  return respace_chain(s, c, b, w, *sp, straight_tol, &r) && respace_list(w, *sp, &r) &&
         one_sided_stops(b, w, *sp, &r) && merge_one_sided(w, sp, r);
}

// In the output F marks a plain stop, a star marks a side that already has its rail point, and a
// leading L or R marks a one-sided section.
void print_plan(const CarveState* c, const CarveBorder* b, const SectionScratch& w, const SpanPlan& sp) {
  const uint32_t j = sp.span;
  std::fprintf(stderr, "span %u (p %u q %u) h %.3f lenl %.5f lenr %.5f delta %.5f corners %d %d\n  L:", j,
               c->span_start_point[j], c->span_end_point[j], 1.0 / (sp.most + 1.0), sp.L[0], sp.L[1],
               sp.delta > 0 ? sp.delta : 0.0, sp.corner0, sp.corner1);
  for (int k = 0; k < 2; ++k) {
    if (k == 1) std::fprintf(stderr, "\n  R:");
    for (uint32_t i = 0; i < sp.a[k]; ++i) {
      std::fprintf(stderr, " %.3f%s", w.entries[k][i].fraction, b->stop_kind[w.entry_stops[k][i]] == 0 ? "F" : "");
    }
  }
  std::fprintf(stderr, "\n  sections:");
  for (uint32_t i = 0; i < sp.total; ++i) {
    const Planned& p = w.planned[i];
    std::fprintf(stderr, " %s(%.3f%s,%.3f%s)", p.side == 1 ? "L" : (p.side == 2 ? "R" : ""), p.f0,
                 p.point0 >= 0 ? "*" : "", p.f1, p.point1 >= 0 ? "*" : "");
  }
  std::fprintf(stderr, "\n");
}

// Where the emitted sections have reached along each rail.
struct EmitState {
  double M[2];             // fractions of the last section
  uint32_t last_point[2];  // its rail points
  uint32_t anchor;         // the last full section
  uint32_t pending_count;  // one-sided sections waiting for the next full one
};

// One-sided sections waiting for the next full section take its interior.
void settle_pending(CarveState* c, const SectionScratch* w, uint32_t n, EmitState* e, uint32_t section) {
  for (uint32_t q = 0; q < e->pending_count; ++q) {
    uint32_t* dst = c->section_points + uint64_t{n + 1} * w->pending[q];
    const uint32_t* src = c->section_points + uint64_t{n + 1} * section;
    for (uint32_t i = 1; i < n; ++i) dst[i] = src[i];
    c->section_order[w->pending[q]] = section;
  }
  e->pending_count = 0;
}

// A section of one rail's stop, the other rail kept at its last point.
int32_t emit_one_sided(CarveState* c, SectionScratch* w, uint32_t n, EmitState* e, const Planned& p) {
  uint32_t* row = w->row;
  const uint32_t* B = w->row + n + 1;
  double* M = e->M;
  const int k = p.side - 1;
  const double u = k == 0 ? p.f0 : p.f1;
  if (u <= M[k] + kOrderEps || u >= kSpanEnd) {
    c->message = "border: sections out of order";
    return 0;
  }
  // Starting from the last full row makes the new section share that row's inner points instead of
  // creating any.
  std::memcpy(row, B, sizeof(uint32_t) * (n + 1));
  const uint32_t own = static_cast<uint32_t>(k == 0 ? p.point0 : p.point1);
  row[k == 0 ? 0 : n] = own;
  row[k == 0 ? n : 0] = e->last_point[1 - k];
  // Only the own rail advances: with the last section at (0.3, 0.35), a first-rail stop at 0.4 is
  // recorded as (0.4, 0.35).
  const double g0 = k == 0 ? u : M[0], g1 = k == 0 ? M[1] : u;
  if (!Carve_add_section(c, n, row, static_cast<float>(g0), static_cast<float>(g1))) return 0;
  const uint32_t made = c->section_count - 1;
  c->section_order[made] = e->anchor;
  if (p.near_next) w->pending[e->pending_count++] = made;
  e->last_point[k] = own;
  M[k] = u;
  return 1;
}

// A full section without a rail point on a side lands on the nearest unused
// optional stop, else on a new rail point.
int32_t land_section(BevelState* s, CarveState* c, CarveBorder* b, const SpanPlan& sp, Planned* p) {
  const uint32_t* seg = sp.seg;
  const double* L = sp.L;
  if (p->point0 < 0) {
    const int64_t st = CarveBorder_nearest_stop(c, b, seg[0], L[0], p->f0, p->tol);
    if (st >= 0) {
      p->point0 = c->stops[st].point;
      // Marks the stop taken so that no later section lands on it.
      b->stop_used[st] = 1;
      if (L[0] > 0) p->f0 = c->stops[st].fwd / L[0];
    } else {
      p->point0 = CarveBorder_add_rail_point(s, c, b, seg[0], p->f0 * L[0]);
      if (p->point0 < 0) return 0;
    }
  }
  if (p->point1 < 0) {
    const int64_t st = CarveBorder_nearest_stop(c, b, seg[1], L[1], p->f1, p->tol);
    if (st >= 0) {
      p->point1 = c->stops[st].point;
      b->stop_used[st] = 1;
      if (L[1] > 0) p->f1 = 1.0 - c->stops[st].fwd / L[1];
    } else {
      // On the second rail fwd is measured from the span's end: f1 = 0.25 on length 8 means a
      // distance of 6.
      p->point1 = CarveBorder_add_rail_point(s, c, b, seg[1], (1.0 - p->f1) * L[1]);
      if (p->point1 < 0) return 0;
    }
  }
  return 1;
}

// The planned sections in order, then the end row.
int32_t emit_sections(BevelState* s, CarveState* c, CarveBorder* b, SectionScratch* w, uint32_t n,
                      const SpanPlan& sp) {
  const uint32_t j = sp.span;
  uint32_t* row = w->row;
  uint32_t* B = w->row + n + 1;
  const uint32_t* end_row = w->row + 2 * (n + 1);
  const Vec3d* S = w->ends;
  const Vec3d* E = w->ends + n + 1;
  // The start row counts as the last full section at first, so one-sided sections before any other
  // can lean on it.
  EmitState e{{0.0, 0.0}, {B[0], B[n]}, c->span_first_section[j], 0};
  if (!Carve_grow(w->pending, w->pending_cap, uint64_t{sp.total} + 1)) return 0;
  for (uint32_t i = 0; i < sp.total; ++i) {
    Planned& p = w->planned[i];
    if (p.side != 0) {
      if (!emit_one_sided(c, w, n, &e, p)) return 0;
      continue;
    }
    if (!land_section(s, c, b, sp, &p)) {
      c->message = "border: rail point";
      return 0;
    }
    // Checked after landing, since moving to a stop can carry a section past its neighbour.
    if (p.f0 <= e.M[0] + kOrderEps || p.f1 <= e.M[1] + kOrderEps || p.f0 >= kSpanEnd || p.f1 >= kSpanEnd) {
      c->message = "border: sections out of order";
      return 0;
    }
    if (!CarveBorder_section_row(s, c, c->span_start_point[j], S, E, row, p.f0, static_cast<uint32_t>(p.point0),
                                 p.f1, static_cast<uint32_t>(p.point1))) {
      return 0;
    }
    const uint32_t made = c->section_count - 1;
    settle_pending(c, w, n, &e, made);
    std::memcpy(B, row, sizeof(uint32_t) * (n + 1));
    e.anchor = made;
    e.M[0] = p.f0, e.M[1] = p.f1;
    e.last_point[0] = B[0], e.last_point[1] = B[n];
  }
  if (!Carve_add_section(c, n, end_row, 1.0f, 1.0f)) return 0;
  // One-sided sections still waiting after the last planned one take the end row's inner points.
  settle_pending(c, w, n, &e, c->section_count - 1);
  // Counts the start row, the one-sided sections and the end row as well.
  c->span_section_count[j] = c->section_count - c->span_first_section[j];
  return 1;
}

}  // namespace

// Each span runs through start row, pairing, optional re-spacing and emission; a failure frees the
// scratch and returns 0 at once, leaving sections already added in c.
int32_t CarveBorder_sections(BevelState* s, CarveState* c, CarveBorder* b) {
  const uint32_t n = s->segments;
  const bool debug = Os_env_is_set("BRIM_BEVEL_BORDER_DEBUG");
  SectionScratch w{};
  w.row = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * 3 * (n + 1)));
  w.ends = static_cast<Vec3d*>(Heap_alloc(sizeof(Vec3d) * 2 * (n + 1)));
  auto finish = [&](int32_t r) {
    free_scratch(&w);
    return r;
  };
  if (!w.row || !w.ends) return finish(0);
  if (!Carve_resize_exact(c->span_first_section, c->span_count) ||
      !Carve_resize_exact(c->span_section_count, c->span_count)) {
    return finish(0);
  }
  // Straightness is judged relative to the bevel's size, at a thousandth of min_width.
  const double straight_tol = 0.001 * s->min_width;
  for (uint32_t j = 0; j < c->span_count; ++j) {
    SpanPlan sp{};
    sp.span = j;
    sp.seg[0] = 2 * j, sp.seg[1] = 2 * j + 1;
    sp.L[0] = rail_length(s, c->segments[sp.seg[0]]), sp.L[1] = rail_length(s, c->segments[sp.seg[1]]);
    if (!start_span(s, c, &w, n, j)) return finish(0);
    if (!plan_entries(c, b, &w, &sp)) return finish(0);
    sp.delta = c->span_spacing ? c->span_spacing[j] : 0.0;
    sp.corner0 = is_corner(s, c->span_start_point[j]) ? 1 : 0;
    sp.corner1 = is_corner(s, c->span_end_point[j]) ? 1 : 0;
    sp.total = sp.count;
    if (sp.delta > 0 && !respace(s, c, b, &w, &sp, straight_tol)) return finish(0);
    if (debug) print_plan(c, b, w, sp);
    // Reserves the stops the plan already holds, so land_section cannot give one of them to
    // another section.
    for (uint32_t i = 0; i < sp.total; ++i) {
      if (w.planned[i].stop0 != kNoStop) b->stop_used[w.planned[i].stop0] = 1;
      if (w.planned[i].stop1 != kNoStop) b->stop_used[w.planned[i].stop1] = 1;
    }
    if (!emit_sections(s, c, b, &w, n, sp)) return finish(0);
  }
  // This also drops optional stops with a site if re-spacing skipped them and nothing else used
  // them.
  for (uint32_t k = 0; k < c->stop_count; ++k) {
    if (b->stop_kind[k] == 1 && !b->stop_used[k]) b->stop_kind[k] = 2;
  }
  return finish(1);
}

}  // namespace brim

// Cross-sections of the spans without the border rebuild: a row at each
// end of a span and one wherever a rail crosses an edge, the crossings of
// the two rails paired by a banded dynamic programme, and a point inserted
// into the other rail where only one of them crosses.
#include "meshops/bevel/carve1/carve1_sections.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_walks.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

// Columns kept on each side of the merge position in every row of the alignment table, so the
// table grows with the length of A rather than with a times b.
constexpr uint32_t kAlignBand = 12;
// Counts table entries, three per cell. Above it Carve_align_rails returns 0 and
// Carve_build_sections picks its steps greedily.
constexpr uint64_t kAlignMaxStates = 16000000;
// Share of the even spacing below which the gap between two sections starts to cost extra.
constexpr double kAlignThin = 0.35;
constexpr double kAlignEps = 1e-9;
constexpr double kUnreached = 1e300;
// Lies below kUnreached so that an entry still holding the initial value can never be extended.
constexpr double kReached = 1e299;

}  // namespace

// Each record owns two consecutive rows of n + 1 points, the row at point_a first. Any `at` other
// than point_a selects the second row, so it must be one of the record's two ends.
uint32_t Carve_row_point(const BevelState* s, uint32_t record, uint32_t at, uint32_t from, uint32_t j) {
  const uint32_t n = s->segments;
  const uint32_t end = s->bevel_edges[record].point_a == at ? 0 : 1;
  // Rows are stored for travel from point_a, so travel from the other end reads them backwards:
  // with n = 4, j = 1 becomes step 3.
  const uint32_t step = s->bevel_edges[record].point_a == from ? j : n - j;
  return Bevel_resolve(s, s->edge_profile_points[(uint64_t{2} * record + end) * (n + 1) + step]);
}

// Both rows are read in the span's own direction, so index i means the same line along the span in
// each. Carve_build_sections relies on this when it blends S[i] towards E[i].
void Carve_span_end_rows(const BevelState* s, const CarveState* c, uint32_t span, uint32_t* start_row,
                         uint32_t* end_row, Vec3d* S, Vec3d* E) {
  const uint32_t n = s->segments;
  for (uint32_t i = 0; i <= n; ++i) {
    start_row[i] = Carve_row_point(s, c->span_start_edge[span], c->span_start_point[span], c->span_start_from[span], i);
    end_row[i] = Carve_row_point(s, c->span_end_edge[span], c->span_end_point[span], c->span_end_from[span], i);
    S[i] = Bevel_point_position(s, start_row[i]);
    E[i] = Bevel_point_position(s, end_row[i]);
  }
}

// section_count rises only after all three arrays have room, so a failed call leaves the existing
// sections as they were. The row is copied, which lets the caller reuse its buffer for the next
// section.
int32_t Carve_add_section(CarveState* c, uint32_t n, const uint32_t* row, float g0, float g1) {
  const uint64_t need = uint64_t{n + 1} * (uint64_t{c->section_count} + 1);
  if (!Carve_grow(c->section_points, c->section_point_capacity, need)) return 0;
  if (!Carve_resize_exact(c->section_params, 2 * (uint64_t{c->section_count} + 1))) return 0;
  if (!Carve_resize_exact(c->section_order, uint64_t{c->section_count} + 1)) return 0;
  const uint32_t k = c->section_count;
  // The order starts out as the order of appending.
  c->section_order[k] = k;
  std::memcpy(c->section_points + uint64_t{n + 1} * k, row, sizeof(uint32_t) * (n + 1));
  c->section_params[2 * k] = g0;
  c->section_params[2 * k + 1] = g1;
  ++c->section_count;
  return 1;
}

// The table is indexed by entries of A used, entries of B used and the kind of the last step,
// because that kind decides where the previous section lies on each rail. With A = {0.5} and B =
// {0.6}, d is 0.5 and pairing costs (0.1 / 0.5) squared = 0.04, against more than 2 for two single
// steps, so the plan is {1}.
uint32_t Carve_align_rails(const CarveRailEntry* A, uint32_t a, const CarveRailEntry* B, uint32_t b, uint8_t* plan) {
  if (a == 0 && b == 0) return 0;
  // The spacing that the longer list would have if spread evenly; three entries against one give
  // 0.25.
  const double d = 1.0 / (std::max(a, b) + 1.0);
  const double thin = kAlignThin * d;
  // Rises linearly from 0 at a gap of `thin` to 2 at no gap, so a sliver can cost more than a
  // whole extra section.
  auto penalty = [&](double m) { return m < thin ? 2.0 * (thin - m) / thin : 0.0; };

  // lo, hi and start share this one block, so freeing lo releases all three.
  uint32_t* lo = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * (uint64_t{a} + 1) * 3));
  if (!lo) return 0;
  uint32_t* hi = lo + a + 1;
  uint32_t* start = hi + a + 1;  // first state entry / 3 of each row
  uint64_t cells = 0;
  uint32_t j = 0;
  // j counts the B entries not beyond A[k], which is where a plain merge would stand. Row k spans
  // the merge position before and after this entry, widened by the band: with 20 before, 23 after
  // and b = 40 it covers columns 8 to 35.
  for (uint32_t k = 0; k <= a; ++k) {
    const uint32_t before = j;
    if (k < a) {
      while (j < b && !(B[j].fraction > A[k].fraction)) ++j;
    } else {
      // The last row must reach column b, where every complete plan ends.
      j = b;
    }
    lo[k] = before > kAlignBand ? before - kAlignBand : 0;
    hi[k] = std::min(j + kAlignBand, b);
    // The clamp keeps the narrowing defined. A table big enough to need it is rejected below,
    // before any start is used.
    start[k] = static_cast<uint32_t>(std::min<uint64_t>(cells, UINT32_MAX));
    cells += hi[k] - lo[k] + 1;
  }
  if (3 * cells > kAlignMaxStates) {
    Heap_free(lo);
    return 0;
  }
  double* cost = static_cast<double*>(Heap_alloc(sizeof(double) * 3 * cells));
  uint8_t* from = static_cast<uint8_t*>(Heap_alloc(3 * cells));
  if (!cost || !from) {
    Heap_free(lo);
    Heap_free(cost);
    Heap_free(from);
    return 0;
  }
  for (uint64_t i = 0; i < 3 * cells; ++i) cost[i] = kUnreached;
  auto inside = [&](uint32_t k, uint32_t l) { return k <= a && l >= lo[k] && l <= hi[k]; };
  auto at = [&](uint32_t k, uint32_t l, uint32_t st) { return 3 * (uint64_t{start[k]} + (l - lo[k])) + st; };
  // All three kinds are open at the origin, since no step precedes it; the trace back stops there
  // and never reads its `from`.
  cost[at(0, 0, 0)] = cost[at(0, 0, 1)] = cost[at(0, 0, 2)] = 0.0;
  auto offer = [&](uint32_t k, uint32_t l, uint32_t st, double value, uint8_t came) {
    const uint64_t i = at(k, l, st);
    // The strict comparison keeps the first predecessor on a tie, so equal costs give the same
    // plan on every run.
    if (value < cost[i]) cost[i] = value, from[i] = came;
  };
  // Moves only lead to a later row or a later column, so each cost is final by the time it is read
  // here.
  for (uint32_t k = 0; k <= a; ++k) {
    for (uint32_t l = lo[k]; l <= hi[k]; ++l) {
      for (uint8_t st = 0; st < 3; ++st) {
        const double g = cost[at(k, l, st)];
        if (!(g < kReached)) continue;
        // Fractions of the previous section on rail A (o) and rail B (h). After a single step both
        // are equal, as the other rail gets its point at the same fraction. At the origin they
        // stay 0, the start row.
        double o = 0, h = 0;
        if (k != 0 || l != 0) {
          if (st == 0) {
            if (k == 0 || l == 0) continue;
            o = A[k - 1].fraction, h = B[l - 1].fraction;
          } else if (st == 1) {
            if (k == 0) continue;
            o = h = A[k - 1].fraction;
          } else {
            if (l == 0) continue;
            o = h = B[l - 1].fraction;
          }
        }
        if (k < a && l < b) {
          const double x = A[k].fraction, y = B[l].fraction;
          // Each section must advance on both rails, so sections never cross or coincide. Two
          // entries of one rail at the same fraction therefore leave no plan, and the result is 0
          // steps.
          if (x > o + kAlignEps && y > h + kAlignEps && inside(k + 1, l + 1)) {
            // Points further apart than one even spacing may not share a section. Within it a pair
            // costs at most 1 before the penalty, while two single steps cost at least 2.
            const double e = std::fabs(x - y) / d;
            if (e <= 1.0) offer(k + 1, l + 1, 0, g + e * e + penalty(std::min(x - o, y - h)), st);
          }
        }
        if (k < a) {
          const double x = A[k].fraction;
          if (x > o + kAlignEps && x > h + kAlignEps && inside(k + 1, l)) {
            offer(k + 1, l, 1, g + 1.0 + penalty(std::min(x - o, x - h)), st);
          }
        }
        if (l < b) {
          const double y = B[l].fraction;
          if (y > o + kAlignEps && y > h + kAlignEps && inside(k, l + 1)) {
            offer(k, l + 1, 2, g + 1.0 + penalty(std::min(y - o, y - h)), st);
          }
        }
      }
    }
  }
  uint32_t steps = 0;
  int32_t st = -1;
  if (inside(a, b)) {
    const double c0 = cost[at(a, b, 0)], c1 = cost[at(a, b, 1)], c2 = cost[at(a, b, 2)];
    // Ties go to the lower kind, so a plan ending in a shared section wins over an equally cheap
    // one ending in a single step.
    if (c2 < c1 && c2 < c0 && c2 < kUnreached) {
      st = 2;
    } else if (c1 < c0 && c1 < kUnreached) {
      st = 1;
    } else if (c0 < kUnreached) {
      st = 0;
    }
  }
  if (st >= 0) {
    uint32_t k = a, l = b;
    while (k != 0 || l != 0) {
      // The kind of a state is also the step that led into it, stored one higher to give plan
      // codes 1 to 3. The trace runs from the end, hence the reversal after it.
      plan[steps++] = static_cast<uint8_t>(st + 1);
      const uint8_t came = from[at(k, l, static_cast<uint32_t>(st))];
      if (st == 0) --k, --l;
      else if (st == 1) --k;
      else --l;
      st = came;
    }
    std::reverse(plan, plan + steps);
  }
  Heap_free(lo);
  Heap_free(cost);
  Heap_free(from);
  return steps;
}

// The stop list is measured from the rail's own first point, so a reversed rail turns the fraction
// round: g = 0.25 on length 8 gives a distance of 6.
uint32_t Carve_insert_rail_point(BevelState* s, CarveState* c, CarveStop** list, uint32_t* count, uint32_t* capacity,
                                 double g, int32_t reversed, double length) {
  const uint32_t n = *count;
  if (n <= 1) return kBevelNone;
  const double d = reversed ? (1.0 - g) * length : g * length;
  CarveStop* st = *list;
  // Both comparisons are strict, so a distance that falls on an existing stop is bracketed by no
  // pair. This also keeps the divisor of u positive.
  uint32_t i = 0;
  while (i + 1 < n && !(st[i].fwd < d && d < st[i + 1].fwd)) ++i;
  if (i + 1 >= n) return kBevelNone;
  const CarveStop& after = st[i + 1];
  const double u = (d - st[i].fwd) / (after.fwd - st[i].fwd);
  const Vec3d x =
      Vec3d_add(st[i].location.position, Vec3d_scale(Vec3d_sub(after.location.position, st[i].location.position), u));
  CarveLocation where{};
  where.position = x;
  // The later stop records what the stretch leading to it runs along, so the new point lies in
  // that same face or on that same edge.
  if (after.via_edge < 0) {
    where.kind = kCarveInFace;
    where.index = static_cast<uint32_t>(after.via_face);
  } else {
    uint32_t a = 0, b = 0;
    EdgeTopology_edge_points(s->topology, static_cast<uint32_t>(after.via_edge), &a, &b);
    const Vec3d pa = Bevel_point_position(s, a);
    const Vec3d e = Vec3d_sub(Bevel_point_position(s, b), pa);
    const double len2 = Vec3d_length_sq(e);
    where.kind = kCarveOnEdge;
    where.index = static_cast<uint32_t>(after.via_edge);
    where.t = len2 > 0 ? Vec3d_dot(Vec3d_sub(x, pa), e) / len2 : 0.0;
  }
  const uint32_t p = Carve_new_point_at(s, c, &where);
  if (p == kBevelNone) return kBevelNone;
  if (!Carve_grow(*list, *capacity, uint64_t{n} + 1)) return kBevelNone;
  // Growing may move the list, so the pointer is read again and `after` must not be used from here
  // on.
  st = *list;
  std::memmove(st + i + 2, st + i + 1, sizeof(CarveStop) * (n - i - 1));
  // Copying the later stop, now at i + 2, hands its edge or face to the new one, so both halves of
  // the divided stretch still name what they run along.
  CarveStop inserted = st[i + 2];
  inserted.location = where;
  inserted.point = p;
  inserted.fwd = d;
  st[i + 1] = inserted;
  *count = n + 1;
  return p;
}

// Handles one span at a time: its rail stops become fractions, the fractions a plan of steps, and
// each step a row. A span's sections are appended without a break, so its first section and count
// describe them completely. Requires the rails to be segments 2i and 2i + 1 with their stops
// already filled in.
int32_t Carve_build_sections(BevelState* s, CarveState* c) {
  const uint32_t n = s->segments;
  CarveStop* lists[2] = {nullptr, nullptr};
  uint32_t counts[2] = {0, 0}, caps[2] = {0, 0};
  CarveRailEntry* entries[2] = {nullptr, nullptr};
  uint32_t entry_caps[2] = {0, 0};
  uint8_t* plan = nullptr;
  uint32_t plan_cap = 0;
  uint32_t* row = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * 2 * (n + 1)));
  Vec3d* ends = static_cast<Vec3d*>(Heap_alloc(sizeof(Vec3d) * 2 * (n + 1)));
  // Every exit after the allocations goes through here, since the scratch buffers are kept from
  // span to span.
  auto finish = [&](int32_t r) {
    for (int k = 0; k < 2; ++k) Heap_free(lists[k]), Heap_free(entries[k]);
    Heap_free(plan);
    Heap_free(row);
    Heap_free(ends);
    return r;
  };
  if (!row || !ends) return finish(0);
  if (!Carve_resize_exact(c->span_first_section, c->span_count) || !Carve_resize_exact(c->span_section_count, c->span_count)) {
    return finish(0);
  }
  uint32_t* end_row = row + n + 1;
  Vec3d* S = ends;
  Vec3d* E = ends + n + 1;
  for (uint32_t i = 0; i < c->span_count; ++i) {
    const CarveSegment* rail[2] = {&c->segments[2 * i], &c->segments[2 * i + 1]};
    double L[2];
    for (int k = 0; k < 2; ++k) {
      // Straight distance between the rail's ends, the length against which stop distances become
      // fractions.
      L[k] =
          Vec3d_length(Vec3d_sub(Bevel_point_position(s, rail[k]->point_b), Bevel_point_position(s, rail[k]->point_a)));
    }
    c->span_first_section[i] = c->section_count;
    Carve_span_end_rows(s, c, i, row, end_row, S, E);
    if (!Carve_add_section(c, n, row, 0.0f, 0.0f)) return finish(0);
    uint32_t inner[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const uint32_t m = rail[k]->stop_count;
      counts[k] = 0;
      if (!Carve_grow(lists[k], caps[k], m ? m : 1)) return finish(0);
      // The rails work on copies because insertions lengthen them, while the shared stop array has
      // no gaps to grow into.
      if (m) std::memcpy(lists[k], c->stops + rail[k]->first_stop, sizeof(CarveStop) * m);
      counts[k] = m;
      // The outermost stops are the rail's ends, which the start and end rows already cover.
      inner[k] = m > 2 ? m - 2 : 0;
      if (!Carve_grow(entries[k], entry_caps[k], inner[k] ? inner[k] : 1)) return finish(0);
      for (uint32_t q = 0; q < inner[k]; ++q) {
        const CarveStop& st = lists[k][q + 1];
        double f = L[k] > 0 ? st.fwd / L[k] : 0.0;
        // Rail 1 runs from the span's end back to its start, so a stop at 2 on length 8 lies at
        // fraction 0.75 of the span.
        if (k == 1) f = L[k] > 0 ? 1.0 - st.fwd / L[k] : 0.0;
        // Entries keep the point itself rather than an index into the list, so later insertions do
        // not disturb them.
        entries[k][q] = CarveRailEntry{f, st.point};
      }
      // Turning rail 1 round leaves its fractions descending, and the alignment needs ascending
      // ones.
      std::stable_sort(entries[k], entries[k] + inner[k], [](const CarveRailEntry& x, const CarveRailEntry& y) {
        return x.fraction < y.fraction;
      });
    }
    // The extra one keeps the request above zero when neither rail has inner stops.
    if (!Carve_grow(plan, plan_cap, uint64_t{inner[0]} + inner[1] + 1)) return finish(0);
    const uint32_t steps = Carve_align_rails(entries[0], inner[0], entries[1], inner[1], plan);
    uint32_t k = 0, m = 0, at = 0;
    double f = 0.0;
    while (k < inner[0] || m < inner[1]) {
      uint8_t step = 0;
      // A plan that exists uses up all entries of both rails. The branches after this one serve
      // the case of 0 steps.
      if (at < steps) {
        step = plan[at++];
      } else if (m >= inner[1]) {
        step = 2;
      } else if (k >= inner[0]) {
        step = 3;
      } else {
        const double a = entries[0][k].fraction, b = entries[1][m].fraction;
        const double lo = std::min(a, b), hi = std::max(a, b);
        double nxt = 1.0;
        if (k + 1 < inner[0]) nxt = std::min(nxt, entries[0][k + 1].fraction);
        if (m + 1 < inner[1]) nxt = std::min(nxt, entries[1][m + 1].fraction);
        // Without a plan, two crossings share a section when they are no further apart than half
        // the nearer neighbouring gap. After f = 0, 0.40 and 0.45 with nothing following pair up,
        // as 0.05 is under 0.20. If another A entry follows at 0.42, the gap to the next is
        // negative and 0.40 goes alone.
        step = hi - lo <= 0.5 * std::min(lo - f, nxt - hi) ? 1 : (b > a ? 2 : 3);
      }
      uint32_t p0 = kBevelNone, p1 = kBevelNone;
      double g0 = 0, g1 = 0;
      if (step == 1 && k < inner[0] && m < inner[1]) {
        p0 = entries[0][k].point, g0 = entries[0][k].fraction;
        p1 = entries[1][m].point, g1 = entries[1][m].fraction;
        ++k, ++m;
      } else if (step == 2 && k < inner[0]) {
        p0 = entries[0][k].point, g0 = g1 = entries[0][k].fraction;
        p1 = Carve_insert_rail_point(s, c, &lists[1], &counts[1], &caps[1], g0, 1, L[1]);
        ++k;
      } else if (step == 3 && m < inner[1]) {
        p1 = entries[1][m].point, g1 = g0 = entries[1][m].fraction;
        p0 = Carve_insert_rail_point(s, c, &lists[0], &counts[0], &caps[0], g1, 0, L[0]);
        ++m;
      }
      if (p0 == kBevelNone || p1 == kBevelNone) {
        c->message = "rail insertion";
        return finish(0);
      }
      // The greedy choice measures its next gap from the further side of this section.
      f = std::max(g0, g1);
      row[0] = p0;
      row[n] = p1;
      // With a single segment the two rail points are the whole row.
      if (n > 1) {
        const uint32_t first = Bevel_new_points(s, n - 1, c->span_start_point[i]);
        if (first == kBevelNone) return finish(0);
        // How far the real rail point lies from the straight blend of the end rows at its
        // fraction.
        const Vec3d d0 = Vec3d_sub(Bevel_point_position(s, p0), Vec3d_add(S[0], Vec3d_scale(Vec3d_sub(E[0], S[0]), g0)));
        const Vec3d dn = Vec3d_sub(Bevel_point_position(s, p1), Vec3d_add(S[n], Vec3d_scale(Vec3d_sub(E[n], S[n]), g1)));
        for (uint32_t j = 1; j < n; ++j) {
          const double u = s->profile_t[j];
          const double g = g0 + u * (g1 - g0);
          // Blends the end rows at this point's fraction, then adds both rail offsets weighted by
          // the position across the profile, so the row bends gradually from one rail to the
          // other. With g0 = 0.4, g1 = 0.6 and u = 0.5 it takes the blend at 0.5 plus half of each
          // offset.
          const Vec3d x = Vec3d_add(Vec3d_add(Vec3d_scale(d0, 1.0 - u), Vec3d_scale(dn, u)),
                                    Vec3d_add(S[j], Vec3d_scale(Vec3d_sub(E[j], S[j]), g)));
          // New points are numbered after the input points but stored from index 0.
          s->new_points[first + j - 1 - s->mesh_point_count] = Vec3_of(x);
          row[j] = first + j - 1;
        }
      }
      if (!Carve_add_section(c, n, row, static_cast<float>(g0), static_cast<float>(g1))) return finish(0);
    }
    if (!Carve_add_section(c, n, end_row, 1.0f, 1.0f)) return finish(0);
    c->span_section_count[i] = c->section_count - c->span_first_section[i];
    for (int q = 0; q < 2; ++q) {
      const uint64_t need = uint64_t{c->stop_count} + counts[q];
      // The lengthened lists go to the end of the stop array and the segments are pointed at them;
      // the old ranges stay in place, so first_stop of other segments remains valid.
      if (!Carve_grow(c->stops, c->stop_capacity, need ? need : 1)) return finish(0);
      CarveSegment* seg = &c->segments[2 * i + q];
      if (counts[q]) std::memcpy(c->stops + c->stop_count, lists[q], sizeof(CarveStop) * counts[q]);
      seg->first_stop = c->stop_count;
      seg->stop_count = counts[q];
      c->stop_count += counts[q];
    }
  }
  return finish(1);
}

}  // namespace brim

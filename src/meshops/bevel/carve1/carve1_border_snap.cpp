// Snapping of border regions whose carve line runs along mesh edges: the
// stretches of rail A (carve side) within a quarter of min_width of rail B
// (mesh side) are moved or merged onto rail B, only the stretches between
// them are zipped, and the points each side needs in the other's edges are
// requested from the insert stage so both sides stay conforming.
#include "meshops/bevel/carve1/carve1_border_snap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_border.h"
#include "meshops/bevel/carve1/carve1_border_zip.h"
#include "meshops/bevel/carve1/carve1_loop_fill.h"
#include "meshops/bevel/carve1/carve1_zipper.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {
namespace {

constexpr uint32_t kNoWeld = 0xFFFFFFFFu;

// std::fmod(x, period), bit for bit, for the callers' x in [0, 3 period):
// the remainder is x, x - period or x - 2 period, and for p <= x <= 2p the
// difference x - p is exact (Sterbenz), so it is the exact remainder fmod
// returns. Anything else goes to fmod itself.
[[gnu::always_inline]] inline double fmod_positive(double x, double period) {
  if (x >= 0 && x < period) return x;
  const double twice = 2 * period;  // exact unless it overflows
  if (std::isfinite(twice)) {
    if (x >= period && x <= twice) {
      const double r = x - period;
      if (r < period) return r;
    }
    if (x >= twice && x <= 2 * twice) {
      const double r = x - twice;
      if (r < period) return r;
    }
  }
  return std::fmod(x, period);
}

template <class T>
T* alloc(uint64_t n) {
  return static_cast<T*>(Heap_alloc(sizeof(T) * (n ? n : 1)));
}

struct Buffer {
  RailPoint* p = nullptr;
  uint32_t count = 0, capacity = 0;
  ~Buffer() { Heap_free(p); }
  bool push(const RailPoint& r) {
    if (!Bevel_grow_buffer(reinterpret_cast<void**>(&p), &capacity, uint64_t{count} + 1, sizeof(RailPoint))) {
      return false;
    }
    p[count++] = r;
    return true;
  }
};

// The plain scan, for when the segment tables cannot be allocated.
double CarveBorder_polyline_distance_plain(Vec3d p, const RailPoint* line, uint32_t k, double* param_out,
                                           Vec3d* closest_out) {
  double best = 1e300, param = 0, length = 0;
  Vec3d closest = k ? line[0].position : p;
  for (uint32_t i = 0; i + 1 < k; ++i) {
    const Vec3d a = line[i].position;
    const Vec3d ab = Vec3d_sub(line[i + 1].position, a);
    const double l2 = Vec3d_length_sq(ab);
    double t = 0;
    if (l2 != 0) {
      t = Vec3d_dot(Vec3d_sub(p, a), ab) / l2;
      t = t < 0 ? 0 : (t > 1 ? 1 : t);
    }
    const Vec3d c = Vec3d_add(a, Vec3d_scale(ab, t));
    const double d = Vec3d_length(Vec3d_sub(p, c));
    const double len = std::sqrt(l2);
    if (d < best) best = d, param = length + t * len, closest = c;
    length += len;
  }
  if (param_out) *param_out = param;
  if (closest_out) *closest_out = closest;
  return best;
}

// A polyline's segments (start, direction, squared length, length, arc
// length before it) for many distance queries: the same values the plain
// scan forms per query, formed once. A query takes a square root only for
// a segment closer than the best so far, since sqrt(x) >= sqrt(best_x)
// whenever x >= best_x, so the answer is the plain scan's bit for bit.
//
// Long polylines also keep a box per run of kBlock segments, grown by a
// margin far above the rounding of a segment's points. The scan still goes
// in segment order; it passes over a run whose box lies clearly farther
// than a segment already known (the last query's answer, then the best so
// far), as no segment there can reach or tie the nearest distance.
struct Polyline {
  static constexpr uint32_t kBlock = 8;
  Vec3d* a = nullptr;
  Vec3d* ab = nullptr;
  double* l2 = nullptr;
  double* len = nullptr;
  double* before = nullptr;
  Vec3d* box_lo = nullptr;
  Vec3d* box_hi = nullptr;
  uint32_t segments = 0, capacity = 0, blocks = 0;
  mutable uint32_t hint = 0;
  Vec3d first{0, 0, 0};
  bool empty = true;

  ~Polyline() { release(); }
  void release() {
    Heap_free(a), Heap_free(ab), Heap_free(l2), Heap_free(len), Heap_free(before);
    Heap_free(box_lo), Heap_free(box_hi);
    a = ab = box_lo = box_hi = nullptr, l2 = len = before = nullptr, capacity = 0;
  }
  bool set(const RailPoint* line, uint32_t k) {
    segments = k > 1 ? k - 1 : 0;
    empty = k == 0;
    hint = 0;
    if (k) first = line[0].position;
    if (segments > capacity) {
      release();
      const uint32_t nb = (segments + kBlock - 1) / kBlock;
      a = alloc<Vec3d>(segments), ab = alloc<Vec3d>(segments);
      l2 = alloc<double>(segments), len = alloc<double>(segments), before = alloc<double>(segments);
      box_lo = alloc<Vec3d>(nb), box_hi = alloc<Vec3d>(nb);
      if (!a || !ab || !l2 || !len || !before || !box_lo || !box_hi) {
        release();
        return false;
      }
      capacity = segments;
    }
    double length = 0;
    for (uint32_t i = 0; i < segments; ++i) {
      a[i] = line[i].position;
      ab[i] = Vec3d_sub(line[i + 1].position, a[i]);
      l2[i] = Vec3d_length_sq(ab[i]);
      len[i] = std::sqrt(l2[i]);
      before[i] = length;
      length += len[i];
    }
    blocks = segments >= 2 * kBlock ? (segments + kBlock - 1) / kBlock : 0;
    for (uint32_t bk = 0; bk < blocks; ++bk) {
      const uint32_t lo = bk * kBlock, hi = std::min(segments, lo + kBlock);
      Vec3d mn = line[lo].position, mx = mn;
      double reach = 0;
      for (uint32_t i = lo; i <= hi; ++i) {
        const Vec3d q = line[i].position;
        mn = Vec3d{std::fmin(mn.x, q.x), std::fmin(mn.y, q.y), std::fmin(mn.z, q.z)};
        mx = Vec3d{std::fmax(mx.x, q.x), std::fmax(mx.y, q.y), std::fmax(mx.z, q.z)};
        reach = std::fmax(reach, std::fmax(std::fabs(q.x), std::fmax(std::fabs(q.y), std::fabs(q.z))));
      }
      const double m = 1e-9 * reach + 1e-300;
      box_lo[bk] = Vec3d{mn.x - m, mn.y - m, mn.z - m};
      box_hi[bk] = Vec3d{mx.x + m, mx.y + m, mx.z + m};
    }
    return true;
  }
  // Squared distance of p to segment i's nearest point, and that point.
  double to_segment(Vec3d p, uint32_t i, double* t_out, Vec3d* c_out) const {
    double t = 0;
    if (l2[i] != 0) {
      t = Vec3d_dot(Vec3d_sub(p, a[i]), ab[i]) / l2[i];
      t = t < 0 ? 0 : (t > 1 ? 1 : t);
    }
    const Vec3d c = Vec3d_add(a[i], Vec3d_scale(ab[i], t));
    *t_out = t;
    *c_out = c;
    return Vec3d_length_sq(Vec3d_sub(p, c));
  }
  // True when every segment of run bk is clearly farther from p than
  // squared distance `near`: its square root cannot equal the nearest one.
  bool run_is_far(Vec3d p, uint32_t bk, double near) const {
    const Vec3d lo = box_lo[bk], hi = box_hi[bk];
    // Plain compares rather than library calls; a NaN gap counts as 0 (near).
    auto gap = [](double below, double above) {
      double g = 0.0;
      if (below > g) g = below;
      if (above > g) g = above;
      return g;
    };
    const double dx = gap(lo.x - p.x, p.x - hi.x);
    const double dy = gap(lo.y - p.y, p.y - hi.y);
    const double dz = gap(lo.z - p.z, p.z - hi.z);
    const double box = dx * dx + dy * dy + dz * dz;
    return box * (1.0 - 1e-12) > near * (1.0 + 1e-9);
  }
  double distance(Vec3d p, double* param_out, Vec3d* closest_out) const {
    double best = 1e300, best_sq = HUGE_VAL, param = 0;
    Vec3d closest = empty ? p : first;
    uint32_t winner = hint;
    double known = HUGE_VAL;
    if (blocks && hint < segments) {
      double t = 0;
      Vec3d c{0, 0, 0};
      known = to_segment(p, hint, &t, &c);
    }
    for (uint32_t bk = 0, i = 0; i < segments; ++bk) {
      const uint32_t end = blocks ? std::min(segments, i + kBlock) : segments;
      if (blocks && run_is_far(p, bk, known < best_sq ? known : best_sq)) {
        i = end;
        continue;
      }
      for (; i < end; ++i) {
        double t = 0;
        Vec3d c{0, 0, 0};
        const double x = to_segment(p, i, &t, &c);
        if (x >= best_sq) continue;
        const double d = std::sqrt(x);
        if (d < best) best = d, best_sq = x, param = before[i] + t * len[i], closest = c, winner = i;
      }
    }
    hint = winner;
    if (param_out) *param_out = param;
    if (closest_out) *closest_out = closest;
    return best;
  }
};

}  // namespace

void SnapMatch_free(SnapMatch* m) {
  Heap_free(m->a_param);
  Heap_free(m->a_target);
  Heap_free(m->a_snapped);
  Heap_free(m->a_edge_on_mesh);
  Heap_free(m->a_weld);
  Heap_free(m->b_param);
  *m = SnapMatch{};
}

double CarveBorder_polyline_distance(Vec3d p, const RailPoint* line, uint32_t k, double* param_out,
                                     Vec3d* closest_out) {
  Polyline pl;
  if (!pl.set(line, k)) return CarveBorder_polyline_distance_plain(p, line, k, param_out, closest_out);
  return pl.distance(p, param_out, closest_out);
}

uint32_t CarveBorder_match_snap(const BevelState* s, RailPoint* rail_a, uint32_t n_a, RailPoint* rail_b,
                                uint32_t n_b, int32_t closed, SnapMatch* m) {
  *m = SnapMatch{};
  if (n_a < 2 || n_b < 2) return 0;
  if (!closed && (rail_b[0].point != rail_a[0].point || rail_b[n_b - 1].point != rail_a[n_a - 1].point)) return 0;
  m->a_param = alloc<double>(n_a);
  m->a_target = alloc<Vec3d>(n_a);
  m->a_snapped = alloc<uint8_t>(n_a);
  m->a_edge_on_mesh = alloc<uint8_t>(n_a);
  m->a_weld = alloc<uint32_t>(n_a);
  m->b_param = alloc<double>(uint64_t{n_b} + 1);
  double* b_dist = alloc<double>(n_b);
  RailPoint* line = alloc<RailPoint>(uint64_t{(n_a > n_b ? n_a : n_b)} + 1);
  uint8_t* near = alloc<uint8_t>(n_a);
  uint32_t* far = alloc<uint32_t>(n_b);
  uint64_t* by_point = alloc<uint64_t>(n_b);
  auto give_up = [&]() {
    Heap_free(b_dist), Heap_free(line), Heap_free(near), Heap_free(far), Heap_free(by_point);
    SnapMatch_free(m);
    return 0u;
  };
  if (!m->a_param || !m->a_target || !m->a_snapped || !m->a_edge_on_mesh || !m->a_weld || !m->b_param || !b_dist ||
      !line || !near || !far || !by_point) {
    return give_up();
  }
  const double tol = 0.25 * s->min_width;
  const double ptol = 0.001 * tol;
  // Distances of the B points to rail A.
  std::memcpy(line, rail_a, sizeof(RailPoint) * n_a);
  line[n_a] = rail_a[0];
  Polyline pl;
  if (!pl.set(line, closed ? n_a + 1 : n_a)) return give_up();
  for (uint32_t k = 0; k < n_b; ++k) b_dist[k] = pl.distance(rail_b[k].position, nullptr, nullptr);
  if (closed) {
    for (uint32_t i = 0, j = n_b - 1; i < j; ++i, --j) {
      const RailPoint t = rail_b[i];
      rail_b[i] = rail_b[j], rail_b[j] = t;
      const double d = b_dist[i];
      b_dist[i] = b_dist[j], b_dist[j] = d;
    }
  }
  double* bp = m->b_param;
  bp[0] = 0;
  for (uint32_t k = 1; k < n_b; ++k)
    bp[k] = bp[k - 1] + Vec3d_length(Vec3d_sub(rail_b[k].position, rail_b[k - 1].position));
  m->period = bp[n_b - 1];
  if (closed) {
    bp[n_b] = bp[n_b - 1] + Vec3d_length(Vec3d_sub(rail_b[0].position, rail_b[n_b - 1].position));
    m->period = bp[n_b];
  }
  const double period = m->period;
  if (!(period > 0)) return give_up();
  std::memcpy(line, rail_b, sizeof(RailPoint) * n_b);
  line[n_b] = rail_b[0];
  if (!pl.set(line, closed ? n_b + 1 : n_b)) return give_up();
  const uint32_t u_first = closed ? 0 : 1;
  const uint32_t u_end = closed ? n_b : n_b - 1;
  // The B points u_first .. u_end by point, then rail order: an A point's
  // two face corner points find their B points without a scan of rail B.
  const uint32_t listed = u_end > u_first ? u_end - u_first : 0;
  for (uint32_t u = u_first; u < u_end; ++u) by_point[u - u_first] = uint64_t{rail_b[u].point} << 32 | u;
  std::sort(by_point, by_point + listed);
  auto of_point = [&](uint32_t point, const uint64_t** lo, const uint64_t** hi) {
    const uint64_t* end = by_point + listed;
    *lo = std::lower_bound(static_cast<const uint64_t*>(by_point), end, uint64_t{point} << 32);
    *hi = std::upper_bound(*lo, end, uint64_t{point} << 32 | 0xFFFFFFFFu);
  };
  for (uint32_t i = 0; i < n_a; ++i) {
    const RailPoint& a = rail_a[i];
    const double d = pl.distance(a.position, &m->a_param[i], &m->a_target[i]);
    m->a_weld[i] = kNoWeld;
    near[i] = d <= tol && a.point >= s->mesh_point_count;
    if (!closed && (i == 0 || i == n_a - 1)) {
      near[i] = 1;
      m->a_param[i] = i == 0 ? 0.0 : period;
      m->a_target[i] = a.position;
      continue;
    }
    if (closed && m->a_param[i] >= period - ptol) m->a_param[i] = 0;
    if (!near[i]) continue;
    auto weld = [&](uint32_t u) {
      m->a_weld[i] = u;
      m->a_param[i] = bp[u];
      m->a_target[i] = rail_b[u].position;
    };
    if (a.lead.kind == 1) {
      const uint32_t face = a.lead.face;
      const uint32_t first = s->face_offsets[face], size = s->face_offsets[face + 1] - first;
      const uint32_t c0 = a.lead.corner;
      const uint32_t p0 = s->corner_points[c0];
      const uint32_t p1 = s->corner_points[first + (c0 - first + 1) % size];
      // The first B point of either, in rail order, within tol.
      const uint64_t *x0, *x1, *y0, *y1;
      of_point(p0, &x0, &x1);
      if (p1 != p0) {
        of_point(p1, &y0, &y1);
      } else {
        y0 = y1 = x1;
      }
      while ((x0 < x1 || y0 < y1) && m->a_weld[i] == kNoWeld) {
        const bool from_x = y0 == y1 || (x0 < x1 && static_cast<uint32_t>(*x0) < static_cast<uint32_t>(*y0));
        const uint32_t u = static_cast<uint32_t>(from_x ? *x0++ : *y0++);
        if (Vec3d_length(Vec3d_sub(rail_b[u].position, a.position)) <= tol) weld(u);
      }
    }
    if (m->a_weld[i] != kNoWeld) continue;
    const double x = m->a_param[i];
    if (std::isfinite(period) && std::isfinite(x)) {
      // The B parameters ascend, so x - bp[u] descends: the first u within
      // ptol is the first with x - bp[u] <= ptol, when it is not below -ptol.
      uint32_t lo = u_first, hi = u_end;
      while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (x - bp[mid] <= ptol)
          hi = mid;
        else
          lo = mid + 1;
      }
      if (lo < u_end && std::fabs(x - bp[lo]) <= ptol) weld(lo);
    } else {
      for (uint32_t u = u_first; u < u_end && m->a_weld[i] == kNoWeld; ++u) {
        if (std::fabs(m->a_param[i] - bp[u]) <= ptol) weld(u);
      }
    }
  }
  // The near points must follow rail B's order (one wrap when closed).
  uint32_t reversals = 0, first_near = kNoWeld, last_near = kNoWeld;
  for (uint32_t i = 0; i < n_a; ++i) {
    if (!near[i]) continue;
    if (last_near != kNoWeld && m->a_param[i] < m->a_param[last_near] - ptol) ++reversals;
    if (first_near == kNoWeld) first_near = i;
    last_near = i;
  }
  if (closed && first_near != kNoWeld && m->a_param[first_near] < m->a_param[last_near] - ptol) ++reversals;
  if (closed ? reversals > 1 : reversals > 0) return give_up();
  // Only B points farther than tol from rail A can keep an A edge off the mesh.
  uint32_t far_count = 0;
  for (uint32_t k = 0; k < n_b; ++k) {
    if (b_dist[k] > tol) far[far_count++] = k;
  }
  const uint32_t edges = closed ? n_a : n_a - 1;
  uint32_t flagged = 0;
  std::memset(m->a_edge_on_mesh, 0, n_a);
  for (uint32_t o = 0; o < edges; ++o) {
    const uint32_t o2 = (o + 1) % n_a;
    if (!near[o] || !near[o2]) continue;
    const double s0 = m->a_param[o], s1 = m->a_param[o2];
    const double e = closed ? fmod_positive(s1 - s0 + 2 * period, period) : 0.0;
    const bool same_weld = m->a_weld[o] != kNoWeld && m->a_weld[o] == m->a_weld[o2];
    const bool candidate = same_weld || (closed ? (ptol < e && e < period / 2) : s1 > s0 + ptol);
    if (!candidate) continue;
    bool away = false;
    for (uint32_t j = 0; j < far_count && !away; ++j) {
      const uint32_t k = far[j];
      const double b = bp[k];
      const bool inside = closed ? [&] {
        const double x = fmod_positive(b - s0 + 2 * period, period);
        return 0 < x && x < e;
      }()
                                 : (s0 < b && b < s1);
      if (inside) away = true;
    }
    if (away) continue;
    m->a_edge_on_mesh[o] = 1;
    ++flagged;
  }
  if (flagged == 0) return give_up();
  for (uint32_t u = 0; u < n_a; ++u) {
    bool adjacent;
    if (closed) {
      adjacent = m->a_edge_on_mesh[u] || m->a_edge_on_mesh[(u + n_a - 1) % n_a];
    } else {
      adjacent = (u < n_a - 1 && m->a_edge_on_mesh[u]) || (u > 0 && m->a_edge_on_mesh[u - 1]);
    }
    m->a_snapped[u] = near[u] && adjacent;
    if (!closed && (u == 0 || u == n_a - 1)) m->a_snapped[u] = 1;
  }
  m->on_mesh_count = flagged;
  Heap_free(b_dist), Heap_free(line), Heap_free(near), Heap_free(far), Heap_free(by_point);
  return flagged;
}

uint32_t CarveBorder_closed_between(const double* bp, uint32_t n_b, double period, bool ascending, double s0, double s1,
                                    uint32_t skip_a, uint32_t skip_b, uint32_t* out) {
  const double e = fmod_positive(s1 - s0 + 2 * period, period);
  uint32_t count = 0;
  auto take = [&](uint32_t k) {
    const double v = fmod_positive(bp[k] - s0 + 2 * period, period);
    if (0 < v && v < e && k != skip_a && k != skip_b) out[count++] = k;
  };
  if (!(ascending && s0 >= 0 && s0 <= period && e >= 0 && e < period)) {
    uint32_t start = 0;
    while (start < n_b && !(bp[start] > s0)) ++start;
    for (uint32_t q = 0; q < n_b; ++q) take((start + q) % n_b);
    return count;
  }
  // The scan starts at the first point above s0 and wraps. Only points
  // within a margin (far above the test's rounding) of s0 .. s0 + e, shifted
  // by -1, 0 or 1 periods, can pass: the rest are skipped, and the runs
  // found by binary search keep the scan order.
  auto first_above = [&](double x) { return static_cast<uint32_t>(std::upper_bound(bp, bp + n_b, x) - bp); };
  auto first_from = [&](double x) { return static_cast<uint32_t>(std::lower_bound(bp, bp + n_b, x) - bp); };
  const uint32_t start = first_above(s0);
  const double margin = 1e-9 * period;
  uint32_t lo[3] = {}, hi[3] = {}, runs = 0;
  for (int j = -1; j <= 1; ++j) {
    const uint32_t a = first_from(s0 + j * period - margin), b = first_above(s0 + j * period + e + margin);
    if (a >= b) continue;
    if (runs && a <= hi[runs - 1]) {
      if (b > hi[runs - 1]) hi[runs - 1] = b;
    } else {
      lo[runs] = a, hi[runs] = b, ++runs;
    }
  }
  for (uint32_t r = 0; r < runs; ++r) {
    for (uint32_t k = lo[r] > start ? lo[r] : start; k < hi[r]; ++k) take(k);
  }
  for (uint32_t r = 0; r < runs; ++r) {
    for (uint32_t k = lo[r], end = hi[r] < start ? hi[r] : start; k < end; ++k) take(k);
  }
  return count;
}

int32_t CarveBorder_apply_snap(BevelState* s, CarveState* c, CarveBorder* border, ZipWork* w, uint32_t source_face,
                               double weight, const RailPoint* rail_a, uint32_t n_a, const RailPoint* rail_b,
                               uint32_t n_b, int32_t closed, const SnapMatch* m) {
  const uint32_t edges = closed ? n_a : n_a - 1;
  const uint32_t corners_before = border->out_corner_count, faces_before = border->out_face_count;
  const double period = m->period;
  auto end_point = [&](uint32_t i) { return !closed && (i == 0 || i == n_a - 1); };
  RailPoint* ap = alloc<RailPoint>(n_a);
  uint32_t* ids = alloc<uint32_t>(uint64_t{n_a > n_b ? n_a : n_b} + 1);
  uint32_t* order = alloc<uint32_t>(n_a);
  if (!ap || !ids || !order) {
    Heap_free(ap), Heap_free(ids), Heap_free(order);
    return 0;
  }
  Buffer sa, sb, loop;
  auto finish = [&](int32_t r) {
    Heap_free(ap), Heap_free(ids), Heap_free(order);
    return r;
  };
  for (uint32_t i = 0; i < n_a; ++i) {
    ap[i] = rail_a[i];
    if (m->a_weld[i] != kNoWeld) {
      ap[i] = rail_b[m->a_weld[i]];
    } else if (m->a_snapped[i] && !end_point(i)) {
      ap[i].position = m->a_target[i];
      ap[i].lead.kind = 2;
      ap[i].trail.kind = 2;
    }
  }
  if (Os_env_is_set("BRIM_BEVEL_SNAP_DEBUG")) {
    std::fprintf(stderr, "snap region face %u closed %d: A", source_face, closed);
    for (uint32_t i = 0; i < n_a; ++i) {
      std::fprintf(stderr, " %u%s%s(k%u s%.3f)%s", rail_a[i].point, m->a_snapped[i] ? "*" : "",
                   m->a_weld[i] != kNoWeld ? "W" : "", static_cast<unsigned>(rail_a[i].lead.kind), m->a_param[i],
                   i < edges && m->a_edge_on_mesh[i] ? "=" : " ");
    }
    std::fprintf(stderr, "\n  O");
    for (uint32_t k = 0; k < n_b; ++k) std::fprintf(stderr, " %u(s%.3f)", rail_b[k].point, m->b_param[k]);
    std::fprintf(stderr, "\n");
  }
  // The B parameters are sums of lengths: with a finite period they ascend
  // from 0 to at most the period (checked once here).
  const double* bp = m->b_param;
  bool b_ascending = n_b > 0 && std::isfinite(period) && period > 0 && bp[0] >= 0 && bp[n_b - 1] <= period;
  for (uint32_t k = 1; k < n_b && b_ascending; ++k) b_ascending = bp[k - 1] <= bp[k];
  // B points strictly inside the parameter range of A points x -> y, in
  // scan order, without the points either end is welded to.
  auto between = [&](uint32_t x, uint32_t y, bool all_b, uint32_t* out) {
    const double s0 = m->a_param[x], s1 = m->a_param[y];
    uint32_t count = 0;
    auto keep = [&](uint32_t k) { return k != m->a_weld[x] && k != m->a_weld[y]; };
    if (closed) {
      return CarveBorder_closed_between(bp, n_b, period, b_ascending, s0, s1, m->a_weld[x], m->a_weld[y], out);
    } else {
      const uint32_t lo = all_b ? 0 : 1, hi = all_b ? n_b : n_b - 1;
      for (uint32_t k = lo; k < hi; ++k) {
        if (s0 < m->b_param[k] && m->b_param[k] < s1 && keep(k)) out[count++] = k;
      }
    }
    return count;
  };
  uint32_t f = 0;
  if (closed) {
    for (uint32_t i = 0; i < n_a; ++i) {
      if (m->a_edge_on_mesh[(i + n_a - 1) % n_a] && !m->a_edge_on_mesh[i]) {
        f = i;
        break;
      }
    }
  }
  for (uint32_t i = 0; i < edges;) {
    const uint32_t pos = (f + i) % n_a;
    if (m->a_edge_on_mesh[pos]) {
      ++i;
      continue;
    }
    uint32_t g = i;
    while (g < edges && !m->a_edge_on_mesh[(f + g) % n_a]) ++g;
    const uint32_t h = (f + g) % n_a, j = g - i;
    sa.count = sb.count = 0;
    if (!sa.push(ap[pos])) return finish(0);
    for (uint32_t q = 1; q < j; ++q) {
      if (!sa.push(rail_a[(pos + q) % n_a])) return finish(0);
    }
    if (!sa.push(ap[h])) return finish(0);
    if (!sb.push(ap[pos])) return finish(0);
    const uint32_t inner = between(pos, h, false, ids);
    for (uint32_t q = 0; q < inner; ++q) {
      if (!sb.push(rail_b[ids[q]])) return finish(0);
    }
    if (!sb.push(ap[h])) return finish(0);
    if (sa.count > 2 || sb.count > 2) {
      if (!CarveBorder_zipper(border, w, sa.p, sa.count, sb.p, sb.count, source_face, weight)) {
        loop.count = 0;
        for (uint32_t q = 0; q < sa.count; ++q) {
          if (!loop.push(sa.p[q])) return finish(0);
        }
        for (uint32_t q = sb.count - 1; q-- > 1;) {
          if (!loop.push(sb.p[q])) return finish(0);
        }
        if (!CarveBorder_fill_loop(border, w, loop.p, loop.count, source_face)) {
          border->out_corner_count = corners_before;
          border->out_face_count = faces_before;
          return finish(-1);
        }
      }
    }
    i = g;
  }
  // Kind 0: rail B points into the snapped rail A edges.
  for (uint32_t e = 0; e < edges; ++e) {
    if (!m->a_edge_on_mesh[e]) continue;
    const uint32_t e2 = (e + 1) % n_a;
    const uint32_t count = between(e, e2, true, ids);
    for (uint32_t q = 0; q < count; ++q) ids[q] = rail_b[ids[q]].point;
    if (!Carve_request_insertion(c, ap[e].point, ap[e2].point, 0, ids, count)) return finish(0);
  }
  // Kind 1: moved rail A points into the rail B edges they fall in.
  uint32_t from = 0;
  if (closed) {
    bool found = false;
    for (uint32_t i = 0; i < n_a; ++i) {
      if (!found || m->a_param[i] < m->a_param[from]) from = i, found = true;
    }
  }
  const uint32_t b_edges = closed ? n_b : n_b - 1;
  // The moved points in scan order, listed once for all B edges.
  uint32_t moved = 0;
  for (uint32_t q = 0; q < n_a; ++q) {
    const uint32_t i = (from + q) % n_a;
    if (m->a_snapped[i] && m->a_weld[i] == kNoWeld && !end_point(i)) order[moved++] = i;
  }
  for (uint32_t k = 0; k < b_edges; ++k) {
    const double lo = m->b_param[k];
    const double hi = k + 1 < n_b ? m->b_param[k + 1] : period;
    uint32_t count = 0;
    for (uint32_t q = 0; q < moved; ++q) {
      const uint32_t i = order[q];
      if (lo < m->a_param[i] && m->a_param[i] < hi) ids[count++] = rail_a[i].point;
    }
    if (!Carve_request_insertion(c, rail_b[k].point, rail_b[(k + 1) % n_b].point, 1, ids, count)) return finish(0);
  }
  for (uint32_t i = 0; i < n_a; ++i) {
    const uint32_t p = rail_a[i].point;
    if (!m->a_snapped[i] || end_point(i) || p < s->mesh_point_count) continue;
    s->new_points[p - s->mesh_point_count] = Vec3_of(m->a_target[i]);
    // point_merge is kept per new point.
    uint32_t& merge = s->point_merge[p - s->mesh_point_count];
    if (m->a_weld[i] != kNoWeld && merge == p) merge = rail_b[m->a_weld[i]].point;
  }
  return finish(1);
}

int32_t CarveBorder_annulus_loops(BevelState* s, CarveState* c, CarveBorder* b, ZipWork* w, uint32_t region,
                                  uint32_t* n_out, uint32_t* m_out) {
  const uint64_t* mesh_list = nullptr;
  uint32_t m = 0, n = 0;
  if (!CarveBorder_annulus_carve_points(s, c, b, w, region, &mesh_list, &m, &n)) return 0;
  if (n < 3 || m < 3) return 0;
  if (!Bevel_grow_buffer(reinterpret_cast<void**>(&w->rail_b), &w->rail_b_capacity, m, sizeof(RailPoint))) return 0;
  auto corner_of = [&](uint64_t h, uint32_t step) -> const CarveCorner& {
    const uint32_t piece = static_cast<uint32_t>(h >> 32), corner = static_cast<uint32_t>(h);
    return c->piece_corners[c->piece_first_corner[piece] + (corner + step) % c->piece_corner_count[piece]];
  };
  for (uint32_t k = 0; k < m; ++k) {
    RailPoint r{};
    r.lead = corner_of(mesh_list[k], 0);
    r.trail = corner_of(mesh_list[(k + m - 1) % m], 1);
    r.point = r.lead.point;
    w->rail_b[k] = r;
  }
  CarveBorder_fill_rail_geometry(s, w->loop, n);
  CarveBorder_fill_rail_geometry(s, w->rail_b, m);
  *n_out = n;
  *m_out = m;
  return 1;
}

int32_t CarveBorder_snap(BevelState* s, CarveState* c, CarveBorder* b, ZipWork* w) {
  b->region_snap = static_cast<uint8_t*>(Heap_calloc_array(b->region_count ? b->region_count : 1, 1));
  if (!b->region_snap) return 0;
  uint32_t regions = 0, edges = 0;
  for (uint32_t r = 0; r < b->region_count; ++r) {
    const uint8_t kind = b->region_kind[r];
    if (kind != 1 && kind != 2) continue;
    uint32_t na = 0, nb = 0;
    const int32_t closed = kind == 2;
    if (closed ? !CarveBorder_annulus_loops(s, c, b, w, r, &na, &nb) : !CarveBorder_run_rails(s, c, b, w, r, &na, &nb)) {
      continue;
    }
    SnapMatch match{};
    const uint32_t e = CarveBorder_match_snap(s, closed ? w->loop : w->rail_a, na, w->rail_b, nb, closed, &match);
    SnapMatch_free(&match);
    if (e > 0) {
      b->region_snap[r] = 1;
      b->region_zip[r] = 1;
      ++regions;
      edges += e;
    }
  }
  if (Os_env_is_set("BRIM_BEVEL_BORDER_DEBUG")) {
    std::fprintf(stderr, "border snap: %u regions, %u rail edges onto mesh edges\n", regions, edges);
  }
  return 1;
}

int32_t CarveBorder_snap_region(BevelState* s, CarveState* c, CarveBorder* b, ZipWork* w, uint32_t region) {
  const int32_t closed = b->region_kind[region] == 2;
  uint32_t na = 0, nb = 0;
  if (closed ? !CarveBorder_annulus_loops(s, c, b, w, region, &na, &nb)
             : !CarveBorder_run_rails(s, c, b, w, region, &na, &nb)) {
    return -1;
  }
  RailPoint* a_src = closed ? w->loop : w->rail_a;
  SnapMatch match{};
  if (CarveBorder_match_snap(s, a_src, na, w->rail_b, nb, closed, &match) == 0) return -1;
  RailPoint* a = alloc<RailPoint>(na);
  RailPoint* bb = alloc<RailPoint>(nb);
  if (!a || !bb) {
    Heap_free(a), Heap_free(bb);
    SnapMatch_free(&match);
    return 0;
  }
  std::memcpy(a, a_src, sizeof(RailPoint) * na);
  std::memcpy(bb, w->rail_b, sizeof(RailPoint) * nb);
  const double weight = CarveBorder_zip_weight(s, c, b, region, a, na);
  const int32_t r =
      CarveBorder_apply_snap(s, c, b, w, b->region_face[region], weight, a, na, bb, nb, closed, &match);
  if (r == 1) ++w->snapped;
  Heap_free(a), Heap_free(bb);
  SnapMatch_free(&match);
  return r;
}

}  // namespace brim

// Chart merging: candidates, the similarity fit with its tests, the merge
// passes and the re-solves that undo failed merges.
#include "uv/merge/uv_merge.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "uv/analysis/uv_analysis.h"
#include "uv/cascade/uv_cascade.h"

namespace brim {

namespace {

// Least part of the shorter perimeter that two charts must share to become a candidate.
constexpr double kMinScore = 0.05;
constexpr double kFeatureShare = 0.2;
// Shared length is measured against the square roots of the chart areas, so both size factors are
// independent of the mesh's scale.
constexpr double kSizeShared = 0.8;
constexpr double kSizeSmall = 1.6;
constexpr double kResidual = 0.1;
constexpr double kResidualSmall = 0.25;
constexpr double kSmallShare = 0.05;
// Variance of the log length scale: 0.09 is a standard deviation of 0.3.
constexpr double kDensityVariance = 0.09;
constexpr double kBoxSprawl = 64;
constexpr double kBoxLoose = 8;
constexpr double kBoxArea = 1.5;
constexpr uint32_t kMaxPasses = 4096;
constexpr uint32_t kMaxSolvePasses = 64;
constexpr uint32_t kRelax = 6;
constexpr uint32_t kSolveSerialFaces = 2048;

// The versions are copies taken at push time. A join raises the version of the chart that grew,
// which makes its older entries recognisably stale without searching the heap for them.
struct Candidate {
  double score;
  uint32_t lo, hi, version_lo, version_hi;
};

// Max-heap order: higher score, then the lower pair.
bool Below(const Candidate& x, const Candidate& y) {
  if (x.score != y.score) return x.score < y.score;
  if (x.lo != y.lo) return x.lo > y.lo;
  return x.hi > y.hi;
}

// A bare growable array with no destructor: copies share data, so whoever drops a list must free
// it. A failed push returns false.
struct List {
  uint32_t* data = nullptr;
  uint64_t count = 0, capacity = 0;
  bool push(uint32_t v) {
    if (!Heap_reserve_doubling(&data, &capacity, count + 1, 8)) return false;
    data[count++] = v;
    return true;
  }
};

// Working state of one UvCharts_merge_parts call. It borrows its arrays from there; heap and pairs
// grow here and are freed by that function's release guard.
struct State {
  UvSegmenter* s;
  UvMesh* m;
  const uint8_t* cls;
  uint32_t n;
  uint8_t* status;
  uint32_t limit;
  List* border;
  double* perimeter;
  UvChartStats* stats;
  uint8_t* alive;
  uint32_t* version;
  uint32_t* faces;  // per chart
  Candidate* heap = nullptr;
  uint64_t heap_count = 0, heap_capacity = 0;
  struct Pair {
    uint32_t chart;
    double length;
  };
  Pair* pairs = nullptr;
  uint64_t pair_capacity = 0;
};

// Tested once per corner of the mesh: kept inline.
[[gnu::always_inline]] inline bool Is_border(const UvMesh* m, uint32_t c) {
  const uint32_t t = m->twin[c];
  // A seam flag on either side is enough, so a cut inside a single chart counts as border too.
  return t == kUvNone || m->seam[c] || m->seam[t] || m->face_chart[m->corner_face[t]] != m->face_chart[m->corner_face[c]];
}

bool Heap_push(State* st, const Candidate& e) {
  if (!Heap_reserve_doubling(&st->heap, &st->heap_capacity, st->heap_count + 1, 256)) return false;
  st->heap[st->heap_count++] = e;
  std::push_heap(st->heap, st->heap + st->heap_count, Below);
  return true;
}

// Adds chart a's possible partners to the heap and returns false only when memory runs out. The
// initial sweep visits every chart, so it takes only b > a to enter each pair once; later calls
// look at all neighbours of a chart that grew.
bool Push_candidates(State* st, uint32_t a, bool initial) {
  if (st->status[a] != 0) return true;
  const UvMesh* m = st->m;
  uint64_t np = 0;
  const List& bl = st->border[a];
  if (!Heap_reserve_doubling(&st->pairs, &st->pair_capacity, bl.count + 1, 16)) return false;
  for (uint64_t i = 0; i < bl.count; ++i) {
    const uint32_t c = bl.data[i], t = m->twin[c];
    if (t == kUvNone || st->cls[c] > kUvEdgeFeature) continue;
    const uint32_t b = m->face_chart[m->corner_face[t]];
    if (b == a || (initial && b < a)) continue;
    st->pairs[np++] = State::Pair{b, UvMesh_edge_length(m, c)};
  }
  // Sorting brings the border pieces of one neighbour together so they can be summed in a single
  // sweep; stability keeps the order of the additions fixed.
  std::stable_sort(st->pairs, st->pairs + np, [](const State::Pair& x, const State::Pair& y) { return x.chart < y.chart; });
  for (uint64_t i = 0; i < np;) {
    const uint32_t b = st->pairs[i].chart;
    double shared = 0;
    while (i < np && st->pairs[i].chart == b) shared += st->pairs[i++].length;
    if (!st->alive[b] || st->status[b] != 0) continue;
    // With 2 of shared border and perimeters of 10 and 40 the score is 2 / 10 = 0.2, so a small
    // chart scores high against a large neighbour.
    const double score = shared / std::fmin(st->perimeter[a], st->perimeter[b]);
    // Written as a negation so that a NaN score, as from 0 / 0, is refused too.
    if (!(score >= kMinScore)) continue;
    // The sum is taken in 64 bits so that it cannot wrap; a limit of 0 skips the test.
    if (st->limit && uint64_t(st->faces[a]) + st->faces[b] > st->limit) continue;
    const uint32_t lo = std::min(a, b), hi = std::max(a, b);
    if (!Heap_push(st, Candidate{score, lo, hi, st->version[lo], st->version[hi]})) return false;
  }
  return true;
}

}  // namespace

uint32_t UvCharts_merge_limit(uint32_t max_chart_faces, uint32_t faces) {
  // For 0 and 1,000,000 faces this gives 15625; up to 512,000 faces the floor of 8000 holds.
  return max_chart_faces ? max_chart_faces : std::max<uint32_t>(8000, faces / 64);
}

// Fits the similarity by weighted least squares over the common edges, then runs the tests with
// the border crossing search, the costliest, last. The mesh is only read, and sim and merged are
// written only on success. A failed allocation is also answered with 0, so the caller sees it as a
// refused pair.
int UvCharts_try_merge(const UvMesh* m, const uint8_t* cls, int size_test, const UvMergeBorders* borders, uint32_t A,
                       uint32_t B, const UvChartStats* stats, double sim[4], UvChartStats* merged) {
  const UvChartStats& sa = stats[A];
  const UvChartStats& sb = stats[B];
  const uint32_t* bc = borders->corners[B];
  const uint32_t nb = borders->counts[B];
  double W = 0, Sb[2] = {0, 0}, Sa[2] = {0, 0}, SbSq = 0, dot = 0, cross = 0, uv_len = 0;
  bool any = false, feature = false;
  // For corners of B's border: true when the edge leads to A and is not classed as a seam. Such
  // edges drive the fit and vanish from the border if the join stands.
  const auto shared = [&](uint32_t c) {
    const uint32_t t = m->twin[c];
    return t != kUvNone && cls[c] != kUvEdgeSeam && m->face_chart[m->corner_face[t]] == A;
  };
  for (uint32_t i = 0; i < nb; ++i) {
    const uint32_t c = bc[i];
    if (!shared(c)) continue;
    any = true;
    feature = feature || cls[c] == kUvEdgeFeature;
    const uint32_t t = m->twin[c], cn = m->next_corner[c], tn = m->next_corner[t];
    // Each end of an edge carries half its length, so W ends up as the total shared length.
    const double w = 0.5 * UvMesh_edge_length(m, c);
    // The twin runs the other way, so c's start matches the end of t's edge and c's end matches t.
    const uint32_t pb[2] = {c, cn}, pa[2] = {tn, t};
    for (int k = 0; k < 2; ++k) {
      const double bu = m->u[pb[k]], bv = m->v[pb[k]], au = m->u[pa[k]], av = m->v[pa[k]];
      W += w;
      Sb[0] += w * bu, Sb[1] += w * bv, Sa[0] += w * au, Sa[1] += w * av;
      SbSq += w * (bu * bu + bv * bv);
      dot += w * (bu * au + bv * av);
      cross += w * (bu * av - bv * au);
    }
    uv_len += std::hypot(m->u[t] - m->u[tn], m->v[t] - m->v[tn]);
  }
  // Across a feature edge only a B of at most a fifth of A's area may join.
  if (!any || (feature && sb.area > kFeatureShare * sa.area) || !(W > 0)) return 0;
  // Weighted spread of B's shared points about their mean. It is zero when they all coincide, and
  // then no rotation or scale can be found.
  const double Q = SbSq - (Sb[0] * Sb[0] + Sb[1] * Sb[1]) / W;
  if (!(Q > 0)) return 0;
  // Closed-form solution about the two means. If B's (0,0) and (1,0) meet A's (0,0) and (0,2) with
  // weight 0.5 each, Q is 0.25, a is 0 and b is 0.5 / 0.25 = 2: a quarter turn with doubled size,
  // and tx = ty = 0.
  const double a = (dot - (Sb[0] * Sa[0] + Sb[1] * Sa[1]) / W) / Q;
  const double b = (cross - (Sb[0] * Sa[1] - Sb[1] * Sa[0]) / W) / Q;
  const double tx = (Sa[0] - (a * Sb[0] - b * Sb[1])) / W;
  const double ty = (Sa[1] - (b * Sb[0] + a * Sb[1])) / W;
  const auto map_u = [&](double u, double v) { return a * u - b * v + tx; };
  const auto map_v = [&](double u, double v) { return a * v + b * u + ty; };
  if (size_test) {
    const double big = std::fmax(sa.area, sb.area), small = std::fmin(sa.area, sb.area);
    // Passing either bound is enough. For areas 100 and 4 the bounds are 8 and 3.2, so a shared
    // length of 4 passes through the smaller chart.
    if (W < kSizeShared * std::sqrt(big) && W < kSizeSmall * std::sqrt(small)) return 0;
  }
  double res = 0;
  for (uint32_t i = 0; i < nb; ++i) {
    const uint32_t c = bc[i];
    if (!shared(c)) continue;
    const uint32_t t = m->twin[c], cn = m->next_corner[c], tn = m->next_corner[t];
    const double w = 0.5 * UvMesh_edge_length(m, c);
    const uint32_t pb[2] = {c, cn}, pa[2] = {tn, t};
    for (int k = 0; k < 2; ++k) {
      const double du = map_u(m->u[pb[k]], m->v[pb[k]]) - m->u[pa[k]];
      const double dv = map_v(m->u[pb[k]], m->v[pb[k]]) - m->v[pa[k]];
      res += w * (du * du + dv * dv);
    }
  }
  // The weighted RMS gap may reach a tenth of the shared length in A's layout, or a quarter when B
  // is under a twentieth of A's area.
  const double limit = (sb.area < kSmallShare * sa.area ? kResidualSmall : kResidual) * uv_len;
  if (std::sqrt(res / W) > limit) return 0;
  // Factor by which the map scales B's UV area. Every log term of B moves by its logarithm.
  const double J = a * a + b * b;
  if (!(J > 0) || !(sa.area > 0) || !(sb.area > 0)) return 0;
  const double lj = std::log(J);
  UvChartStats out;
  out.area = sa.area + sb.area;
  out.log_sum = sa.log_sum + sb.log_sum + sb.area * lj;
  // Expands the sum of area * (x + lj)^2 over B, which updates the statistics without visiting any
  // face.
  out.log_squares = sa.log_squares + sb.log_squares + 2 * lj * sb.log_sum + sb.area * lj * lj;
  const double mean = out.log_sum / out.area;
  // The logs are of area factors, and a length factor has half that log, hence the division by 4.
  // Two equal areas whose logs differ by x give x^2 / 16, so the limit is reached at x = 1.2, an
  // area ratio of about 3.3.
  if ((out.log_squares / out.area - mean * mean) / 4 > kDensityVariance) return 0;
  out.uv_area = sa.uv_area + J * sb.uv_area;
  out.min_u = sa.min_u, out.min_v = sa.min_v, out.max_u = sa.max_u, out.max_v = sa.max_v;
  // A does not move, so its box is reused; B's box is rebuilt from its mapped border corners,
  // since a rotated box would be too loose.
  double bmin_u = DBL_MAX, bmin_v = DBL_MAX, bmax_u = -DBL_MAX, bmax_v = -DBL_MAX;
  for (uint32_t i = 0; i < nb; ++i) {
    const uint32_t c = bc[i];
    const double u = map_u(m->u[c], m->v[c]), v = map_v(m->u[c], m->v[c]);
    bmin_u = std::fmin(bmin_u, u), bmax_u = std::fmax(bmax_u, u);
    bmin_v = std::fmin(bmin_v, v), bmax_v = std::fmax(bmax_v, v);
  }
  out.min_u = std::fmin(out.min_u, bmin_u), out.max_u = std::fmax(out.max_u, bmax_u);
  out.min_v = std::fmin(out.min_v, bmin_v), out.max_v = std::fmax(out.max_v, bmax_v);
  const double du = out.max_u - out.min_u, dv = out.max_v - out.min_v;
  const double Dg = du * du + dv * dv, U = out.uv_area;
  // The squared diagonal is compared with the UV area: a full square gives 2, a 1 by 8 strip about
  // 8. Above 8 the join is still allowed while the diagonal, scaled to surface units, stays small
  // against the whole mesh.
  if (!(U > 0) || Dg > kBoxSprawl * U || (Dg > kBoxLoose * U && (out.area / U) * Dg > kBoxArea * m->total_area))
    return 0;
  // Borders in UV: A's edges near B's box and B's mapped edges, none shared.
  const uint32_t* ac = borders->corners[A];
  const uint32_t na = borders->counts[A];
  HeapScope scope;
  // Each border corner adds at most one segment, so this size is enough for both charts.
  UvSegment2* seg = scope.alloc_array<UvSegment2>(uint64_t(na) + nb + 1);
  if (!seg) return 0;
  uint32_t ns = 0;
  const auto add = [&](double x0, double y0, double x1, double y1, uint32_t c) {
    // The welded position of each end goes along with its coordinates, which tells the crossing
    // test which mesh vertex each end belongs to.
    seg[ns++] = UvSegment2{x0, y0, x1, y1, std::fmin(x0, x1), std::fmax(x0, x1), m->position_corner[c],
                           m->position_corner[m->next_corner[c]]};
  };
  for (uint32_t i = 0; i < na; ++i) {
    const uint32_t c = ac[i], t = m->twin[c];
    if (t != kUvNone && cls[c] != kUvEdgeSeam && m->face_chart[m->corner_face[t]] == B) continue;
    const uint32_t cn = m->next_corner[c];
    const double x0 = m->u[c], y0 = m->v[c], x1 = m->u[cn], y1 = m->v[cn];
    // An edge wholly to one side of B's mapped box cannot meet B's border, so it is left out to
    // keep the search small.
    if (std::fmax(x0, x1) < bmin_u || std::fmin(x0, x1) > bmax_u || std::fmax(y0, y1) < bmin_v ||
        std::fmin(y0, y1) > bmax_v)
      continue;
    add(x0, y0, x1, y1, c);
  }
  for (uint32_t i = 0; i < nb; ++i) {
    const uint32_t c = bc[i];
    if (shared(c)) continue;
    const uint32_t cn = m->next_corner[c];
    add(map_u(m->u[c], m->v[c]), map_v(m->u[c], m->v[c]), map_u(m->u[cn], m->v[cn]), map_v(m->u[cn], m->v[cn]), c);
  }
  if (UvSegments_any_crossing(seg, ns)) return 0;
  sim[0] = a, sim[1] = b, sim[2] = tx, sim[3] = ty;
  *merged = out;
  return 1;
}

// Works in three stages: collect borders, perimeters and statistics per chart; join greedily in
// passes; then solve the grown charts again and take joins back where that fails. A return of 0
// can come midway and does not restore the mesh.
int UvCharts_merge_parts(UvSegmenter* s, const uint32_t* offsets, const uint32_t* list, uint8_t* status,
                         uint32_t* uf, uint32_t* map, uint32_t limit) {
  (void)offsets, (void)list;
  UvMesh* m = s->mesh;
  const uint32_t n = s->segment_count, nf = m->face_count, nc = m->corner_count;
  const int32_t* off = m->geometry->face_offsets.data;
  HeapScope scope;
  List* border = scope.calloc_array<List>(uint64_t(n) + 1);
  double* perimeter = scope.calloc_array<double>(uint64_t(n) + 1);
  UvChartStats* stats = scope.alloc_array<UvChartStats>(uint64_t(n) + 1);
  uint8_t* alive = scope.calloc_array<uint8_t>(uint64_t(n) + 1);
  uint32_t* version = scope.calloc_array<uint32_t>(uint64_t(n) + 1);
  uint32_t* count = scope.calloc_array<uint32_t>(uint64_t(n) + 1);
  uint32_t* first = scope.alloc_array<uint32_t>(uint64_t(n) + 1);
  uint32_t* last = scope.alloc_array<uint32_t>(uint64_t(n) + 1);
  // first, last and next thread each chart's faces into a linked list, so a join can append all of
  // B's faces in one step.
  uint32_t* next = scope.alloc_array<uint32_t>(nf);
  uint32_t* merged_into = scope.alloc_array<uint32_t>(uint64_t(n) + 1);
  uint32_t* stamp = scope.calloc_array<uint32_t>(uint64_t(n) + 1);
  uint32_t* received = scope.calloc_array<uint32_t>(uint64_t(n) + 1);
  uint8_t* needs = scope.calloc_array<uint8_t>(uint64_t(n) + 1);
  uint32_t* pass_of = scope.calloc_array<uint32_t>(uint64_t(n) + 1);
  // Marks faces on either side of an opened edge; the later solves receive them as their face
  // region.
  uint8_t* touched = scope.calloc_array<uint8_t>(nf);
  // The entry arrays keep charts, seams and UVs as they were before any join, which is what an
  // undo goes back to.
  uint32_t* entry_chart = scope.alloc_array<uint32_t>(nf);
  uint8_t* entry_seam = scope.alloc_array<uint8_t>(nc);
  double* entry_u = scope.alloc_array<double>(nc);
  double* entry_v = scope.alloc_array<double>(nc);
  uint32_t* merged_now = scope.alloc_array<uint32_t>(uint64_t(n) + 1);
  const uint32_t** bc = scope.alloc_array<const uint32_t*>(uint64_t(n) + 1);
  uint32_t* bn = scope.alloc_array<uint32_t>(uint64_t(n) + 1);
  // Frees the border lists and the two growing arrays on every return path. Declared after scope,
  // it is destroyed first, while the border array it walks still exists.
  struct Free {
    List* b;
    uint32_t n;
    State* st;
    ~Free() {
      if (b)
        for (uint32_t k = 0; k < n; ++k) Heap_free(b[k].data);
      if (st) Heap_free(st->heap), Heap_free(st->pairs);
    }
  } release{border, n, nullptr};
  if (!border || !perimeter || !stats || !alive || !version || !count || !first || !last || !next || !merged_into ||
      !stamp || !received || !needs || !pass_of || !touched || !entry_chart || !entry_seam || !entry_u || !entry_v ||
      !merged_now || !bc || !bn)
    return 0;
  std::memcpy(entry_chart, m->face_chart, sizeof(uint32_t) * nf);
  std::memcpy(entry_seam, m->seam, nc);
  std::memcpy(entry_u, m->u, sizeof(double) * nc);
  std::memcpy(entry_v, m->v, sizeof(double) * nc);
  UvMesh_chart_stats(m, stats, n);
  for (uint32_t k = 0; k < n; ++k) first[k] = kUvNone, last[k] = kUvNone, merged_into[k] = kUvNone;
  for (uint32_t f = 0; f < nf; ++f) {
    const uint32_t k = m->face_chart[f];
    next[f] = kUvNone;
    if (first[k] == kUvNone) first[k] = f; else next[last[k]] = f;
    last[k] = f;
    ++count[k];
    alive[k] = 1;
  }
  const uint8_t* cls = s->edge_class;
  for (uint32_t c = 0; c < nc; ++c) {
    const uint32_t k = m->face_chart[m->corner_face[c]], t = m->twin[c];
    const bool inside = t != kUvNone && m->face_chart[m->corner_face[t]] == k;
    if (Is_border(m, c)) {
      if (!border[k].push(c)) return 0;
      // Smooth edges inside a chart add nothing even when cut, whereas other classes count even
      // when they are not border. The amount subtracted at a join follows the same rule.
      if (!(inside && cls[c] == kUvEdgeSmooth)) perimeter[k] += UvMesh_edge_length(m, c);
    } else if (cls[c] != kUvEdgeSmooth) {
      perimeter[k] += UvMesh_edge_length(m, c);
    }
  }
  State st{s, m, cls, n, status, limit, border, perimeter, stats, alive, version, count};
  release.st = &st;
  for (uint32_t k = 0; k < n; ++k)
    if (alive[k] && !Push_candidates(&st, k, true)) return 0;
  // Joins replace the lists' storage, so these pointers and counts must be taken again before each
  // try.
  const auto refresh_borders = [&]() {
    for (uint32_t k = 0; k < n; ++k) bc[k] = border[k].data, bn[k] = static_cast<uint32_t>(border[k].count);
  };
  const int size_test = s->coarse_normals != nullptr;
  // Passes start at 1 because pass_of is zeroed and 0 must mean not joined yet.
  uint32_t pass = 1, counter = 0;
  for (;;) {
    uint32_t nm = 0;
    while (st.heap_count > 0) {
      std::pop_heap(st.heap, st.heap + st.heap_count, Below);
      const Candidate e = st.heap[--st.heap_count];
      // Drops entries whose chart was absorbed or has changed since the push; their score and
      // statistics no longer hold.
      if (!alive[e.lo] || !alive[e.hi] || version[e.lo] != e.version_lo || version[e.hi] != e.version_hi) continue;
      if (pass_of[e.lo] == pass || pass_of[e.hi] == pass) continue;
      // The chart with more area stays in place and the other is mapped onto it; on equal areas
      // the lower index stays.
      const uint32_t A = stats[e.hi].area > stats[e.lo].area ? e.hi : e.lo;
      const uint32_t B = A == e.lo ? e.hi : e.lo;
      refresh_borders();
      const UvMergeBorders borders{bc, bn};
      double sim[4];
      UvChartStats merged;
      // A refused pair leaves the heap for good unless one of the two later grows and pushes it
      // again.
      if (!UvCharts_try_merge(m, cls, size_test, &borders, A, B, stats, sim, &merged)) continue;
      double removed = 0;
      // Has to run before B's faces are relabelled, because common edges are recognised by A's
      // index on the far side.
      for (uint64_t i = 0; i < border[B].count; ++i) {
        const uint32_t c = border[B].data[i], t = m->twin[c];
        if (t == kUvNone || cls[c] == kUvEdgeSeam || m->face_chart[m->corner_face[t]] != A) continue;
        m->seam[c] = 0, m->seam[t] = 0;
        touched[m->corner_face[c]] = 1, touched[m->corner_face[t]] = 1;
        // A smooth edge was counted once in each perimeter, hence twice the length. Perimeters of
        // 10 and 6 sharing 2 become 12.
        if (cls[c] == kUvEdgeSmooth) removed += 2 * UvMesh_edge_length(m, c);
      }
      for (uint32_t f = first[B]; f != kUvNone; f = next[f]) {
        m->face_chart[f] = A;
        for (int32_t c = off[f]; c < off[f + 1]; ++c) {
          // Both old coordinates are saved first, as each new one depends on the two of them.
          const double u = m->u[c], v = m->v[c];
          m->u[c] = sim[0] * u - sim[1] * v + sim[2];
          m->v[c] = sim[0] * v + sim[1] * u + sim[3];
        }
      }
      next[last[A]] = first[B], last[A] = last[B];
      first[B] = last[B] = kUvNone;
      // Labels and seam flags are already updated, so the border test now drops the opened edges
      // and keeps those still cut. The old lists are freed only after both have been read.
      List kept;
      for (const List* src : {&border[A], &border[B]}) {
        for (uint64_t i = 0; i < src->count; ++i) {
          if (Is_border(m, src->data[i]) && !kept.push(src->data[i])) {
            Heap_free(kept.data);
            return 0;
          }
        }
      }
      Heap_free(border[A].data), Heap_free(border[B].data);
      border[A] = kept, border[B] = List{};
      stats[A] = merged;
      perimeter[A] += perimeter[B] - removed;
      count[A] += count[B];
      alive[B] = 0;
      ++version[A];
      ++counter;
      // The stamps number the joins in order from 1, so an undo can pick the latest ones and 0 can
      // mean none.
      merged_into[B] = A, stamp[B] = counter;
      ++received[A], needs[A] = 1;
      pass_of[A] = pass_of[B] = pass;
      merged_now[nm++] = A;
    }
    if (nm == 0 || pass == kMaxPasses) break;
    // New candidates wait until the pass is over, so they see the final neighbours and a chart
    // cannot grow repeatedly within one pass.
    for (uint32_t i = 0; i < nm; ++i)
      if (!Push_candidates(&st, merged_now[i], false)) return 0;
    ++pass;
  }

  // Re-solves from the glued layouts; a failure undoes the later merges.
  uint32_t* goff = scope.alloc_array<uint32_t>(uint64_t(n) + 2);
  uint32_t* glist = scope.alloc_array<uint32_t>(uint64_t(nf) + 1);
  uint32_t* listed = scope.alloc_array<uint32_t>(uint64_t(n) + 1);
  uint8_t* region = scope.alloc_array<uint8_t>(nf);
  if (!goff || !glist || !listed || !region) return 0;
  for (uint32_t round = 0; round < kMaxSolvePasses; ++round) {
    std::memset(goff, 0, sizeof(uint32_t) * (uint64_t(n) + 2));
    for (uint32_t f = 0; f < nf; ++f) ++goff[m->face_chart[f] + 1];
    for (uint32_t k = 0; k < n; ++k) goff[k + 1] += goff[k];
    for (uint32_t f = 0; f < nf; ++f) glist[goff[m->face_chart[f]]++] = f;
    // Filling moved each start to its group's end, so shifting by one restores them. Counts 2, 0,
    // 3 give 0 2 2 5, after filling 2 2 5 5, and after the shift 0 2 2 5.
    for (uint32_t k = n; k > 0; --k) goff[k] = goff[k - 1];
    goff[0] = 0;
    uint32_t nl = 0;
    for (uint32_t k = 0; k < n; ++k) {
      if (!needs[k] || goff[k + 1] == goff[k]) continue;
      status[k] = 1;
      listed[nl++] = k;
    }
    if (nl == 0) break;
    std::memcpy(region, touched, nf);
    // The copy shares the mesh arrays, so solved UVs land in m, while the changed solver settings
    // stay local to this view.
    UvMesh view = *m;
    view.face_region = region;
    view.relax_iterations = kRelax;
    view.warm_mode = 3;
    UvSolveRange r{&view, goff, glist, listed, uf, map, status, 0};
    if (nl >= 2 && nf >= kSolveSerialFaces) {
      Parallel_for_each(0, nl, UvUnwrap_solve_chart_range, &r);
    } else {
      UvUnwrap_solve_chart_range(&r, 0, 0, nl);
    }
    bool any_failed = false;
    for (uint32_t i = 0; i < nl; ++i) {
      const uint32_t k = listed[i];
      needs[k] = 0;
      // Status 2 after the solve means failure. The chart goes back to 0 and part of its joins is
      // undone below.
      if (status[k] != 2) continue;
      any_failed = true;
      status[k] = 0;
      uint32_t J = UINT32_MAX, I = 0;
      for (uint32_t b = 0; b < n; ++b)
        if (merged_into[b] == k) J = std::min(J, stamp[b]), I = std::max(I, stamp[b]);
      if (I == 0) continue;
      // Splits the range of stamps, not the number of joins. With stamps 3, 4 and 10, from is 10 -
      // 3 = 7 and only the last is undone. The newest join always goes, so repeated failures run
      // out of joins to undo.
      const uint32_t from = I - (I - J) / 2;
      for (uint32_t b = 0; b < n; ++b) {
        // Only direct joins are released. A released chart keeps what it had absorbed itself,
        // since those links still point to it.
        if (merged_into[b] != k || stamp[b] < from) continue;
        merged_into[b] = kUvNone;
        --received[k];
        alive[b] = 1;
      }
      for (uint32_t q = goff[k]; q < goff[k + 1]; ++q) {
        const uint32_t f = glist[q];
        // Follows the remaining links from the face's entry chart to the chart that holds it now.
        uint32_t e = entry_chart[f];
        while (merged_into[e] != kUvNone) e = merged_into[e];
        m->face_chart[f] = e;
      }
      // A separate loop, because the flags compare the charts of both faces and need all
      // relabelling finished. Edges within one entry chart regain their entry flag; edges between
      // entry charts are cut if the charts differ again or the class is a seam.
      for (uint32_t q = goff[k]; q < goff[k + 1]; ++q) {
        const uint32_t f = glist[q];
        for (int32_t cc = off[f]; cc < off[f + 1]; ++cc) {
          const uint32_t c = static_cast<uint32_t>(cc), t = m->twin[c];
          if (t == kUvNone) continue;
          const uint32_t g = m->corner_face[t];
          if (entry_chart[f] == entry_chart[g]) {
            m->seam[c] = entry_seam[c];
          } else {
            m->seam[c] = (m->face_chart[f] != m->face_chart[g] || cls[c] == kUvEdgeSeam) ? 1 : 0;
          }
        }
      }
      for (uint32_t q = goff[k]; q < goff[k + 1]; ++q) {
        const uint32_t f = glist[q], e = m->face_chart[f];
        // A chart that still holds joins is queued for another solve. One with none left is
        // exactly an entry chart, so its original seams and UVs fit it again.
        if (received[e]) {
          needs[e] = 1;
          continue;
        }
        for (int32_t c = off[f]; c < off[f + 1]; ++c)
          m->seam[c] = entry_seam[c], m->u[c] = entry_u[c], m->v[c] = entry_v[c];
      }
    }
    if (!any_failed) break;
  }
  return 1;
}

}  // namespace brim

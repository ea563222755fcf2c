// The pair stage: a self-traversal of the box tree finds folded triangles
// whose boxes overlap, and exact predicates on the explicit points say
// where each pair meets, as point keys with their places on both triangles.
#include <algorithm>
#include <cmath>
#include <cstdio>
#if defined(__AVX2__)
#include <immintrin.h>
#endif
#include <new>
#include <utility>

#include "foundation/geometry/boolean/exact/gbx_builder.h"
#include "foundation/geometry/boolean/exact/gbx_records.h"

namespace gbx {

namespace {

// Reported when a pair yields more than two distinct points.
constexpr const char* kPairSource = "src/foundation/geometry/boolean/exact/pair_classify";
constexpr int kOverfullSite = 514;
constexpr int kMaxEvents = 12;

// All six comparisons without a branch between them: whether two boxes
// overlap is close to a coin toss in the walk, so early exits mispredict.
inline bool boxes_overlap(const double* a, const double* b) {
  return !(a[0] > b[3]) & !(a[1] > b[4]) & !(a[2] > b[5]) & !(b[0] > a[3]) & !(b[1] > a[4]) & !(b[2] > a[5]);
}

double extent_sum(const double* box) { return (box[3] - box[0]) + (box[4] - box[1]) + (box[5] - box[2]); }

uint64_t pack(uint32_t i, uint32_t j) { return (uint64_t{i} << 32) | j; }

struct Events {
  PairEvent e[kMaxEvents];
  int n = 0;
  void add(PointKey key, uint8_t on_a, uint8_t on_b) {
    for (int i = 0; i < n; ++i)
      if (e[i].key == key) return;
    if (n < kMaxEvents) e[n++] = {key, on_a, on_b};
  }
};

// Whether the segment between two places on one triangle runs along its
// border (and so cuts nothing).
bool along_border(uint8_t l0, uint8_t l1) {
  if (l0 < 3 && l1 < 3) return true;
  if (l0 >= 3 && l1 >= 3) return l0 == l1 && l0 != kLocInside;
  const uint8_t c = l0 < 3 ? l0 : l1;
  const uint8_t other = l0 < 3 ? l1 : l0;
  return other == kLocEdge + c || other == kLocEdge + (c + 2) % 3;
}

struct Point2 {
  double u, w;
};

// (c + 1) mod 3 at c and (c + 2) mod 3 at c + 1: the two coordinates of the
// projection that drops axis c.
constexpr int kNextAxis[4] = {1, 2, 0, 1};

// The corner matches of every shared-corner mask (bit 3i + j: corner i of
// the first triangle carries corner j's vertex of the second): per corner
// of either triangle the matching corner of the other, -1 for none, the
// last in corner order when there are several, read from a table instead
// of worked out bit by bit at every pair.
// With them the corners the pair tests take: for two shared vertices the
// first and second shared corner of the first triangle (c, d) and the free
// corners of both (i, j); for one, the first triangle's shared corner (m).
struct CornerMatches {
  int8_t a[3], b[3];
  int8_t c, d, i, j, m;
};

struct CornerMatchTable {
  CornerMatches of[512];
  constexpr CornerMatchTable() : of{} {
    for (uint32_t eq = 0; eq < 512; ++eq)
      for (int q = 0; q < 3; ++q) {
        of[eq].a[q] = -1;
        of[eq].b[q] = -1;
        for (int r = 0; r < 3; ++r) {
          if ((eq >> (3 * q + r)) & 1) of[eq].a[q] = static_cast<int8_t>(r);
          if ((eq >> (3 * r + q)) & 1) of[eq].b[q] = static_cast<int8_t>(r);
        }
      }
    for (uint32_t eq = 0; eq < 512; ++eq) {
      CornerMatches& cm = of[eq];
      cm.c = cm.d = cm.i = cm.j = cm.m = -1;
      for (int q = 0; q < 3; ++q) {
        if (cm.a[q] < 0)
          cm.i = static_cast<int8_t>(q);
        else if (cm.c < 0)
          cm.c = static_cast<int8_t>(q);
        else
          cm.d = static_cast<int8_t>(q);
        if (cm.b[q] < 0) cm.j = static_cast<int8_t>(q);
        if (cm.a[q] >= 0 && cm.m < 0) cm.m = static_cast<int8_t>(q);
      }
    }
  }
};

constexpr CornerMatchTable kCornerMatches;

// Builder::outside_edge on projected coordinates; turn is the triangle's
// orientation in that projection.
inline bool outside_2d(Point2 s, Point2 p, Point2 q, Point2 r, Point2 d, int32_t turn) {
  const int32_t o = orient2d_explicit(p.u, p.w, q.u, q.w, d.u, d.w) * turn;
  if (o < 0) return true;
  if (o > 0) return false;
  const double rc[2] = {r.u, r.w}, sc[2] = {s.u, s.w}, dc[2] = {d.u, d.w};
  for (int k = 0; k < 2; ++k) {
    if (rc[k] == sc[k]) continue;
    const double rs = rc[k] - sc[k], ds = dc[k] - sc[k];
    return (rs > 0 && ds < 0) || (rs < 0 && ds > 0);
  }
  return false;
}

}  // namespace

const double* Builder::point(uint32_t v) const { return mesh_->points.data() + 3 * uint64_t{v}; }

inline int32_t Builder::orient2d_on(uint32_t t, uint32_t p, uint32_t q, uint32_t r) const {
  const int u = kNextAxis[axis[t]], w = kNextAxis[axis[t] + 1];
  const double *P = point(p), *Q = point(q), *R = point(r);
  return orient2d_explicit(P[u], P[w], Q[u], Q[w], R[u], R[w]);
}

inline int32_t Builder::orient3d(uint32_t p, uint32_t q, uint32_t r, uint32_t s) const {
  return orient3d_explicit(point(p), point(q), point(r), point(s));
}

// Whether d lies beyond the line p q of triangle x, seen from x's inside
// at its corner s; on the line, the side is told by the direction from s
// towards r on x's first projection coordinate where they differ.
bool Builder::outside_edge(uint32_t x, uint32_t s, uint32_t p, uint32_t q, uint32_t r, uint32_t d) const {
  const int u = kNextAxis[axis[x]], w = kNextAxis[axis[x] + 1];
  auto at = [&](uint32_t i) {
    const double* c = point(i);
    return Point2{c[u], c[w]};
  };
  return outside_2d(at(s), at(p), at(q), at(r), at(d), orientation[x]);
}

// The same test on the points' coordinates in x's projection, each loaded
// once for the four lines of the two wedges.
bool Builder::wedge_separates(uint32_t x, const uint32_t* X, int m, const uint32_t* Y, int v) const {
  const int u = kNextAxis[axis[x]], w = kNextAxis[axis[x] + 1];
  const int32_t turn = orientation[x];
  auto at = [&](uint32_t i) {
    const double* c = point(i);
    return Point2{c[u], c[w]};
  };
  // kNextAxis gives (c + 1) mod 3 and (c + 2) mod 3 without a division.
  const Point2 s = at(X[m]), f1 = at(X[kNextAxis[m]]), f2 = at(X[kNextAxis[m + 1]]);
  const Point2 g = at(Y[kNextAxis[v]]), h = at(Y[kNextAxis[v + 1]]);
  if (outside_2d(s, s, f1, f1, g, turn) && outside_2d(s, s, f1, f1, h, turn)) return true;
  return outside_2d(s, f2, s, f2, g, turn) && outside_2d(s, f2, s, f2, h, turn);
}

// Whether all of y lies strictly beyond one edge line of x, both seen in
// the projection of fold `proj`, with x turning the way ox says there.
bool Builder::edge_separates(uint32_t proj, const uint32_t* X, int32_t ox, const uint32_t* Y) const {
  if (ox == 0) return false;
  // Both triangles' points projected once for the nine tests.
  const int u = kNextAxis[axis[proj]], w = kNextAxis[axis[proj] + 1];
  Point2 x[3], y[3];
  for (int k = 0; k < 3; ++k) {
    const double *cx = point(X[k]), *cy = point(Y[k]);
    x[k] = {cx[u], cx[w]};
    y[k] = {cy[u], cy[w]};
  }
  for (int e = 0; e < 3; ++e) {
    const Point2 p = x[e], q = x[(e + 1) % 3];
    bool all = true;
    for (int j = 0; j < 3 && all; ++j) all = orient2d_explicit(p.u, p.w, q.u, q.w, y[j].u, y[j].w) * ox < 0;
    if (all) return true;
  }
  return false;
}

void Builder::classify_pair(uint32_t a, uint32_t b, PairWorker& w) const {
  classify_pair(a, &folded_triangles[3 * uint64_t{a}], b, &folded_triangles[3 * uint64_t{b}], w);
}

void Builder::classify_pair(uint32_t a, const uint32_t* A, uint32_t b, const uint32_t* B, PairWorker& w) const {
  // Bit 3i + j: A's corner i carries B's corner j's vertex. Which corners
  // match is close to random from one pair to the next, so the nine
  // compares run as three vector compares instead of nine branches. Each
  // corner keeps its last match, as a scan in order would.
#if defined(__AVX2__)
  const __m128i bv = _mm_setr_epi32(static_cast<int>(B[0]), static_cast<int>(B[1]), static_cast<int>(B[2]),
                                    static_cast<int>(B[2]));
  auto row_of = [&](uint32_t v) {
    const __m128i e = _mm_cmpeq_epi32(_mm_set1_epi32(static_cast<int>(v)), bv);
    return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(e))) & 7;
  };
  const uint32_t eq = row_of(A[0]) | (row_of(A[1]) << 3) | (row_of(A[2]) << 6);
#else
  uint32_t eq = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) eq |= static_cast<uint32_t>(A[i] == B[j]) << (3 * i + j);
#endif
  const CornerMatches& cm = kCornerMatches.of[eq];
  const int k = __builtin_popcount(eq);
  if (k == 3) return;
  if (k == 2) {
    ++w.shared2;
    const int c = cm.c, d = cm.d, i = cm.i, j = cm.j;
    // A's own corners in the order (c, d, i) with c < d: an even
    // permutation of (0, 1, 2) unless i is 1, so the exact sign is A's
    // orientation or its opposite, with no predicate to evaluate.
    const int32_t s1 = i == 1 ? -orientation[a] : orientation[a];
    const int32_t s2 = orient2d_on(a, A[c], A[d], B[j]);
    if (s2 != s1) return;
    if (orient3d(A[0], A[1], A[2], B[j]) != 0) return;
    coplanar_pair(a, b, w);
    return;
  }
  if (k == 1) {
    ++w.shared1;
    const int m = cm.m;
    const int v = cm.a[m];
    if (wedge_separates(a, A, m, B, v) || wedge_separates(b, B, v, A, m)) return;
  } else {
    const int32_t oA = orient2d_on(a, A[0], A[1], A[2]);
    const int32_t oB = orient2d_on(a, B[0], B[1], B[2]);
    if (edge_separates(a, A, oA, B) || edge_separates(a, B, oB, A)) return;
  }
  classify_general(a, A, b, B, eq, w);
}

// Kept out of line: few pairs get this far, and the separation tests above
// then run without this part's large frame.
void Builder::classify_general(uint32_t a, const uint32_t* A, uint32_t b, const uint32_t* B, uint32_t eq,
                               PairWorker& w) const {
  const CornerMatches& cm = kCornerMatches.of[eq];
  const int match_a[3] = {cm.a[0], cm.a[1], cm.a[2]}, match_b[3] = {cm.b[0], cm.b[1], cm.b[2]};
  ++w.general;
  int32_t sB[3], sA[3];
  bool zB = false, zA = false, posB = false, negB = false, posA = false, negA = false;
  for (int j = 0; j < 3; ++j) {
    sB[j] = match_b[j] >= 0 ? 0 : orient3d(A[0], A[1], A[2], B[j]);
    if (match_b[j] < 0 && sB[j] == 0) zB = true;
    posB |= sB[j] > 0;
    negB |= sB[j] < 0;
  }
  if (!zB) {
    if (!posB || !negB) return;
  } else if (!posB && !negB) {
    coplanar_pair(a, b, w);
    return;
  }
  for (int l = 0; l < 3; ++l) {
    sA[l] = match_a[l] >= 0 ? 0 : orient3d(B[0], B[1], B[2], A[l]);
    if (match_a[l] < 0 && sA[l] == 0) zA = true;
    posA |= sA[l] > 0;
    negA |= sA[l] < 0;
  }
  if (!zA && (!posA || !negA)) return;

  ++w.candidates_tested;
  Events ev;
  // Pass 0: A's corners and edges against B; pass 1 the other way round.
  for (int pass = 0; pass < 2; ++pass) {
    const uint32_t y = pass == 0 ? a : b, x = pass == 0 ? b : a;
    const uint32_t* Y = pass == 0 ? A : B;
    const uint32_t* X = pass == 0 ? B : A;
    const int32_t* side = pass == 0 ? sA : sB;
    const int* match = pass == 0 ? match_a : match_b;
    auto add = [&](PointKey key, uint8_t on_y, uint8_t on_x) {
      if (pass == 0)
        ev.add(key, on_y, on_x);
      else
        ev.add(key, on_x, on_y);
    };
    for (int j = 0; j < 3; ++j) {
      if (side[j] != 0) continue;
      if (match[j] >= 0) {
        add(Y[j], static_cast<uint8_t>(j), static_cast<uint8_t>(match[j]));
        continue;
      }
      int zeros = 0, zero_edge = -1;
      bool outside = false;
      for (int e = 0; e < 3 && !outside; ++e) {
        const int32_t o = orient2d_on(x, X[e], X[(e + 1) % 3], Y[j]) * orientation[x];
        if (o < 0) outside = true;
        if (o == 0) {
          ++zeros;
          zero_edge = e;
        }
      }
      if (outside || zeros >= 2) continue;
      add(Y[j], static_cast<uint8_t>(j), zeros == 0 ? kLocInside : static_cast<uint8_t>(kLocEdge + zero_edge));
    }
    for (int e = 0; e < 3; ++e) {
      const int32_t s0 = side[e], s1 = side[(e + 1) % 3];
      if (!((s0 > 0 && s1 < 0) || (s0 < 0 && s1 > 0))) continue;
      const uint32_t p = Y[e], q = Y[(e + 1) % 3];
      int32_t s[3];
      bool pos = false, neg = false;
      int zeros = 0;
      for (int f = 0; f < 3; ++f) {
        s[f] = orient3d(p, q, X[f], X[(f + 1) % 3]);
        pos |= s[f] > 0;
        neg |= s[f] < 0;
        zeros += s[f] == 0;
      }
      if (pos && neg) continue;
      const uint32_t y_edge = corner_edges[3 * uint64_t{y} + e];
      const uint8_t on_y = static_cast<uint8_t>(kLocEdge + e);
      if (zeros == 0) {
        add(key_edge_face(y_edge, x), on_y, kLocInside);
      } else if (zeros == 1) {
        const int f = s[0] == 0 ? 0 : (s[1] == 0 ? 1 : 2);
        add(key_edge_edge(y_edge, corner_edges[3 * uint64_t{x} + f]), on_y, static_cast<uint8_t>(kLocEdge + f));
      } else {
        const int c = (s[0] == 0 && s[1] == 0) ? 1 : ((s[1] == 0 && s[2] == 0) ? 2 : 0);
        add(X[c], on_y, static_cast<uint8_t>(c));
      }
    }
  }

  if (ev.n == 0) return;
  ++w.hit;
  if (ev.n > 2) {
    report_anomaly(kPairSource, kOverfullSite);
    ++w.overfull;
    ev.n = 2;
  }
  for (int side = 0; side < 2; ++side) {
    const uint32_t t = side == 0 ? a : b, other = side == 0 ? b : a;
    for (int i = 0; i < ev.n; ++i) {
      const uint8_t loc = side == 0 ? ev.e[i].on_a : ev.e[i].on_b;
      if (loc >= kLocEdge && loc < kLocInside)
        w.edge_points.push_back({corner_edges[3 * uint64_t{t} + (loc - kLocEdge)], ev.e[i].key});
      else if (loc == kLocInside)
        w.face_points.push_back({t, ev.e[i].key});
    }
    if (ev.n == 2) {
      const uint8_t l0 = side == 0 ? ev.e[0].on_a : ev.e[0].on_b;
      const uint8_t l1 = side == 0 ? ev.e[1].on_a : ev.e[1].on_b;
      if (!along_border(l0, l1)) w.segments.push_back({t, other, ev.e[0].key, ev.e[1].key});
    }
  }
}

bool Builder::strictly_between(uint32_t e0, uint32_t e1, uint32_t v) const {
  const double *P = point(e0), *Q = point(e1), *V = point(v);
  for (int k = 0; k < 3; ++k) {
    if (P[k] == Q[k]) continue;
    return P[k] < Q[k] ? (P[k] < V[k] && V[k] < Q[k]) : (Q[k] < V[k] && V[k] < P[k]);
  }
  return false;
}

void Builder::coplanar_pair(uint32_t a, uint32_t b, PairWorker& w) const {
  ++w.coplanar;
  const uint32_t* A = &folded_triangles[3 * uint64_t{a}];
  const uint32_t* B = &folded_triangles[3 * uint64_t{b}];
  const int32_t oA = orient2d_on(a, A[0], A[1], A[2]);
  const int32_t oB = orient2d_on(a, B[0], B[1], B[2]);
  int32_t t1[3][3], t2[3][3];
  bool z = false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const uint32_t p = A[i], q = A[(i + 1) % 3];
      t1[i][j] = (B[j] == p || B[j] == q) ? 0 : orient2d_on(a, p, q, B[j]);
      z |= t1[i][j] == 0;
    }
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      const uint32_t p = B[j], q = B[(j + 1) % 3];
      t2[j][i] = (A[i] == p || A[i] == q) ? 0 : orient2d_on(a, p, q, A[i]);
      z |= t2[j][i] == 0;
    }
  bool apart = false;
  for (int i = 0; i < 3 && !apart; ++i) apart = t1[i][0] * oA <= 0 && t1[i][1] * oA <= 0 && t1[i][2] * oA <= 0;
  for (int j = 0; j < 3 && !apart; ++j) apart = t2[j][0] * oB <= 0 && t2[j][1] * oB <= 0 && t2[j][2] * oB <= 0;
  if (apart) {
    if (!z) return;
  } else {
    w.coplanar_pairs.push_back({a, b});
  }
  for (int k = 0; k < 3; ++k) {
    const uint32_t ea = corner_edges[3 * uint64_t{a} + k];
    const uint32_t a0 = A[k], a1 = A[(k + 1) % 3];
    for (int d = 0; d < 3; ++d) {
      const uint32_t eb = corner_edges[3 * uint64_t{b} + d];
      if (ea == eb) continue;
      const uint32_t b0 = B[d], b1 = B[(d + 1) % 3];
      const int32_t y = t1[k][d], x = t1[k][(d + 1) % 3], p = t2[d][k], q = t2[d][(k + 1) % 3];
      if (y * x < 0 && p * q < 0) {
        const PointKey key = key_edge_edge(ea, eb);
        w.edge_points.push_back({ea, key});
        w.edge_points.push_back({eb, key});
        continue;
      }
      if (y == 0 && b0 != a0 && b0 != a1 && strictly_between(a0, a1, b0)) w.edge_points.push_back({ea, b0});
      if (x == 0 && b1 != a0 && b1 != a1 && strictly_between(a0, a1, b1)) w.edge_points.push_back({ea, b1});
      if (p == 0 && a0 != b0 && a0 != b1 && strictly_between(b0, b1, a0)) w.edge_points.push_back({eb, a0});
      if (q == 0 && a1 != b0 && a1 != b1 && strictly_between(b0, b1, a1)) w.edge_points.push_back({eb, a1});
    }
  }
}

namespace {

// boxes_overlap on two nodes of the tree. The fourth lane of each load runs
// past the box into the node's own index fields and is ignored.
inline bool node_boxes_overlap(const BoxNode& a, const BoxNode& b) {
#if defined(__AVX2__)
  static_assert(sizeof(BoxNode) >= 7 * sizeof(double), "a node holds a double's room past its box");
  const __m256d m1 = _mm256_cmp_pd(_mm256_loadu_pd(a.box), _mm256_loadu_pd(b.box + 3), _CMP_NGT_UQ);
  const __m256d m2 = _mm256_cmp_pd(_mm256_loadu_pd(b.box), _mm256_loadu_pd(a.box + 3), _CMP_NGT_UQ);
  return (_mm256_movemask_pd(_mm256_and_pd(m1, m2)) & 7) == 7;
#else
  return boxes_overlap(a.box, b.box);
#endif
}

// A triangle's box, gathered from the per-bound arrays.
struct LaneBox {
  double b[6];
};

// Nodes of at most this many triangles are walked as one run of the tree's
// order: one box against the run's boxes costs a few vector compares, far
// less than the node pairs below it.
constexpr uint32_t kRunMax = 32;  // one bit per triangle of a run in a u32 mask
// Room past the last position for a run's last load of four lanes.
constexpr uint64_t kRunPad = 4;

inline LaneBox run_box(const double* bounds, uint64_t stride, uint64_t p) {
  LaneBox r;
  for (int k = 0; k < 6; ++k) r.b[k] = bounds[k * stride + p];
  return r;
}

// Bit l set when the box overlaps the box at position at + l (closed
// intervals, the same comparisons as boxes_overlap), for l below count and
// among `lanes`; groups of four lanes outside `lanes` are not loaded.
inline uint32_t run_overlaps(const LaneBox& p, const double* bounds, uint64_t stride, uint64_t at, uint32_t count,
                             uint32_t lanes = ~0u) {
#if defined(__AVX2__)
  auto ngt = [](__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_NGT_UQ); };
  const __m256d lo0 = _mm256_set1_pd(p.b[0]), lo1 = _mm256_set1_pd(p.b[1]), lo2 = _mm256_set1_pd(p.b[2]);
  const __m256d hi0 = _mm256_set1_pd(p.b[3]), hi1 = _mm256_set1_pd(p.b[4]), hi2 = _mm256_set1_pd(p.b[5]);
  uint32_t bits = 0;
  // From the group of the first lane asked for: a row inside one run asks
  // only for the positions after its own.
  for (uint32_t h = lanes ? __builtin_ctz(lanes) & ~3u : count; h < count; h += 4) {
    if (((lanes >> h) & 15) == 0) continue;
    const double* q = bounds + at + h;
    __m256d m = ngt(lo0, _mm256_loadu_pd(q + 3 * stride));
    m = _mm256_and_pd(m, ngt(lo1, _mm256_loadu_pd(q + 4 * stride)));
    m = _mm256_and_pd(m, ngt(lo2, _mm256_loadu_pd(q + 5 * stride)));
    m = _mm256_and_pd(m, ngt(_mm256_loadu_pd(q), hi0));
    m = _mm256_and_pd(m, ngt(_mm256_loadu_pd(q + stride), hi1));
    m = _mm256_and_pd(m, ngt(_mm256_loadu_pd(q + 2 * stride), hi2));
    bits |= static_cast<uint32_t>(_mm256_movemask_pd(m)) << h;
  }
#else
  uint32_t bits = 0;
  for (uint32_t l = 0; l < count; ++l) {
    const LaneBox q = run_box(bounds, stride, at + l);
    bits |= static_cast<uint32_t>(boxes_overlap(p.b, q.b)) << l;
  }
#endif
  return (count >= 32 ? bits : bits & ((1u << count) - 1)) & lanes;
}

}  // namespace

void Builder::find_pairs(const HeapVector<uint64_t>& tasks, uint32_t slot, uint64_t lo, uint64_t hi) {
  const BoxTree& tree = store_->box_tree;
  PairWorker& w = workers.at(slot);
  const bool skip = skip_pairs_enabled();
  const double* bounds = run_bounds_.data();
  const uint64_t stride = run_stride_;
  // Positions in the tree's order whose boxes are known to overlap.
  auto visit = [&](uint64_t p, uint64_t q) {
    ++w.pairs;
    if (skip) return;
    // Each fold's id and vertices sit in the tree's order too, so the
    // classification reads them next to the boxes just tested.
    const uint32_t* P = &ordered_folds_[4 * p];
    const uint32_t* Q = &ordered_folds_[4 * q];
    if (P[0] > Q[0]) std::swap(P, Q);
    if (probe) probe(P[0], Q[0]);
    classify_pair(P[0], P + 1, Q[0], Q + 1, w);
  };
  const uint32_t* first = node_first_.data();
  const uint32_t* count = node_count_.data();
  // Two distinct nodes go on the stack only when their boxes overlap, so a
  // pair taken off it needs no second test. Every pair of triangles under
  // a node pair is reached once, whichever side is split first.
  HeapVector<uint64_t> stack;
  stack.reserve(256);
  auto push = [&](uint32_t a, uint32_t b) {
    if (node_boxes_overlap(tree.nodes[a], tree.nodes[b])) stack.push_back(pack(a, b));
  };
  for (uint64_t task = lo; task < hi; ++task) {
    {
      const uint32_t i = static_cast<uint32_t>(tasks[task] >> 32), j = static_cast<uint32_t>(tasks[task]);
      if (i != j && !node_boxes_overlap(tree.nodes[i], tree.nodes[j])) continue;
    }
    stack.assign(1, tasks[task]);
    while (!stack.empty()) {
      const uint32_t i = static_cast<uint32_t>(stack.back() >> 32), j = static_cast<uint32_t>(stack.back());
      stack.pop_back();
      const uint32_t ci = count[i], cj = count[j];
      if (i == j) {
        if (ci <= kRunMax) {
          const uint64_t f = first[i];
          for (uint32_t p = 0; p + 1 < ci; ++p) {
            // Positions after p only, in order.
            uint32_t bits = run_overlaps(run_box(bounds, stride, f + p), bounds, stride, f, ci, ~((2u << p) - 1));
            for (; bits; bits &= bits - 1) visit(f + p, f + static_cast<uint32_t>(__builtin_ctz(bits)));
          }
        } else {
          const uint32_t l = tree.nodes[i].first_or_left;
          stack.push_back(pack(l, l));
          stack.push_back(pack(l + 1, l + 1));
          push(l, l + 1);
        }
        continue;
      }
      if (ci <= kRunMax && cj <= kRunMax) {
        // A box apart from j's whole box meets none of j's triangles; i's
        // boxes are tested against that box all at once.
        const uint64_t fi = first[i], fj = first[j];
        // Likewise j's boxes apart from i's whole box are left out of every
        // row.
        LaneBox whole_i, whole_j;
        for (int k = 0; k < 6; ++k) {
          whole_i.b[k] = tree.nodes[i].box[k];
          whole_j.b[k] = tree.nodes[j].box[k];
        }
        const uint32_t columns = run_overlaps(whole_i, bounds, stride, fj, cj);
        for (uint32_t rows = columns ? run_overlaps(whole_j, bounds, stride, fi, ci) : 0; rows; rows &= rows - 1) {
          const uint64_t p = fi + static_cast<uint32_t>(__builtin_ctz(rows));
          for (uint32_t bits = run_overlaps(run_box(bounds, stride, p), bounds, stride, fj, cj, columns); bits;
               bits &= bits - 1)
            visit(p, fj + static_cast<uint32_t>(__builtin_ctz(bits)));
        }
      } else if (ci <= kRunMax) {
        const uint32_t l = tree.nodes[j].first_or_left;
        push(i, l);
        push(i, l + 1);
      } else if (cj <= kRunMax || node_extent_[i] >= node_extent_[j]) {
        const uint32_t l = tree.nodes[i].first_or_left;
        push(l, j);
        push(l + 1, j);
      } else {
        const uint32_t l = tree.nodes[j].first_or_left;
        push(i, l);
        push(i, l + 1);
      }
    }
  }
}

void Builder::find_overlaps() {
  const BoxTree& tree = store_->box_tree;
  if (tree.nodes.empty()) return;
  const uint64_t want = 16 * (uint64_t{brim::Parallel_thread_count()} + 1);
  HeapVector<uint64_t> frontier{pack(0, 0)}, next;
  while (frontier.size() < want) {
    bool expanded = false;
    next.clear();
    for (const uint64_t pr : frontier) {
      const uint32_t i = static_cast<uint32_t>(pr >> 32), j = static_cast<uint32_t>(pr);
      const BoxNode& ni = tree.nodes[i];
      const BoxNode& nj = tree.nodes[j];
      const uint32_t li = ni.first_or_left, lj = nj.first_or_left;
      if (i == j) {
        if (ni.count > 0) {
          next.push_back(pr);
        } else {
          next.push_back(pack(li, li));
          next.push_back(pack(li + 1, li + 1));
          next.push_back(pack(li, li + 1));
          expanded = true;
        }
        continue;
      }
      if (!boxes_overlap(ni.box, nj.box)) continue;
      if (ni.count > 0 && nj.count > 0) {
        next.push_back(pr);
        continue;
      }
      expanded = true;
      if (ni.count > 0) {
        next.push_back(pack(i, lj));
        next.push_back(pack(i, lj + 1));
      } else if (nj.count > 0 || i < j) {
        next.push_back(pack(li, j));
        next.push_back(pack(li + 1, j));
      } else {
        next.push_back(pack(i, lj));
        next.push_back(pack(i, lj + 1));
      }
    }
    frontier.swap(next);
    if (!expanded) break;
  }
  const HeapVector<double>& boxes = store_->triangle_boxes;
  const uint64_t n = tree.order.size();
  reserve_large(ordered_folds_, 4 * n);
  ordered_folds_.resize(4 * n);
  run_stride_ = n + kRunPad;
  reserve_large(run_bounds_, 6 * run_stride_);
  run_bounds_.resize(6 * run_stride_);
  // Only the padding past each bound's last position is left to set; the
  // loop below writes the rest.
  for (int k = 0; k < 6; ++k) std::fill_n(run_bounds_.begin() + k * run_stride_ + n, kRunPad, 0.0);
  parallel_range(n, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) {
      const uint32_t t = tree.order[p];
      ordered_folds_[4 * p] = t;
      for (int k = 0; k < 3; ++k) ordered_folds_[4 * p + 1 + k] = folded_triangles[3 * uint64_t{t} + k];
      for (int k = 0; k < 6; ++k) run_bounds_[k * run_stride_ + p] = boxes[6 * uint64_t{t} + k];
    }
  });
  // Each node's run of the order and the sum of its box's extents; children
  // come after their parents, so one backward pass fills the runs.
  const uint64_t nodes = tree.nodes.size();
  node_first_.resize(nodes);
  node_count_.resize(nodes);
  node_extent_.resize(nodes);
  for (uint64_t i = nodes; i-- > 0;) {
    const BoxNode& node = tree.nodes[i];
    node_extent_[i] = extent_sum(node.box);
    if (node.count > 0) {
      node_first_[i] = node.first_or_left;
      node_count_[i] = node.count;
    } else {
      node_first_[i] = node_first_[node.first_or_left];
      node_count_[i] = node_count_[node.first_or_left] + node_count_[node.first_or_left + 1];
    }
  }
  parallel_range(frontier.size(), 1,
                 [&](uint32_t slot, uint64_t lo, uint64_t hi) { find_pairs(frontier, slot, lo, hi); });
}

void Builder::classify_pairs() {
  if (!workers.init(brim::Parallel_thread_count() + 1)) throw std::bad_alloc();
  find_overlaps();
  // The search's own copies of the boxes and folds are not read again.
  release(run_bounds_);
  release(ordered_folds_);
  release(node_first_);
  release(node_count_);
  release(node_extent_);
  PairWorker sum;
  for (const PairWorker& w : workers) {
    sum.shared2 += w.shared2;
    sum.shared1 += w.shared1;
    sum.general += w.general;
    sum.candidates_tested += w.candidates_tested;
    stats_->pairs += w.pairs;
    stats_->hit += w.hit;
    stats_->coplanar += w.coplanar;
    stats_->anomalies += w.overfull;
  }
  if (profile_enabled())
    std::fprintf(stderr, "GBX pairs: shared2=%zu shared1=%zu general=%zu candidates_tested=%zu\n",
                 static_cast<size_t>(sum.shared2), static_cast<size_t>(sum.shared1), static_cast<size_t>(sum.general),
                 static_cast<size_t>(sum.candidates_tested));
}

}  // namespace gbx

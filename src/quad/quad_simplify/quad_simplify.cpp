// Quadric half-edge collapse in passes. Each pass classifies the vertices
// from the current triangles, ranks every allowed collapse by its quadric
// error and performs the cheapest ones that touch no vertex an earlier
// collapse of the pass changed, so the pass's adjacency stays exact for
// every collapse it checks.
#include "quad/quad_simplify/quad_simplify.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "runtime/math/array3.h"
#include "runtime/os/os.h"

namespace brim {
namespace {

constexpr double kBorderWeight = 2.0;       // open-edge planes against face planes
constexpr double kFlipCosine = 0.2;         // a moved triangle keeps its facing within ~78 degrees
constexpr double kSliverSine = 1e-3;        // a moved triangle may not become a needle
constexpr double kRegularizeWeight = 0.05;  // shape penalty per squared edge length
constexpr double kPassErrorFactor = 1.5;    // a pass stops at 1.5x the error of its goal's collapse
constexpr float kNoErrorLimit = 3.4e38f;
constexpr uint32_t kShortRow = 16;  // rows up to this length are classified with one sixteen-wide match
constexpr size_t kAhead = 16;       // ranked entries whose corner data is prefetched
constexpr size_t kRadixFrom = 2048;  // slices from this size are sorted by digits
constexpr size_t kLargeArray = size_t{2} << 20;  // working arrays from this size ask for large pages

// Sizes an empty working array's block and asks for large pages in it
// before anything touches it: a run fills tens of megabytes once, and small
// pages would each cost a fault. The simplifier's results do not depend on
// where its arrays live.
template <class T>
void ReserveLarge(std::vector<T>* v, size_t n) {
  if (v->capacity() >= n) return;
  v->clear();
  v->reserve(n);
  Os_vm_prefer_large_pages_inside(v->data(), v->capacity() * sizeof(T), kLargeArray);
}

enum Kind : uint8_t { kInterior = 0, kBorder = 1, kLocked = 2 };

struct Quadric {
  double a00 = 0, a01 = 0, a02 = 0, a11 = 0, a12 = 0, a22 = 0, b0 = 0, b1 = 0, b2 = 0, c = 0, w = 0;

  void add_plane(const double n[3], double d, double weight) {
    a00 += weight * n[0] * n[0];
    a01 += weight * n[0] * n[1];
    a02 += weight * n[0] * n[2];
    a11 += weight * n[1] * n[1];
    a12 += weight * n[1] * n[2];
    a22 += weight * n[2] * n[2];
    b0 += weight * d * n[0];
    b1 += weight * d * n[1];
    b2 += weight * d * n[2];
    c += weight * d * d;
    w += weight;
  }
  void add(const Quadric& q) {
    a00 += q.a00, a01 += q.a01, a02 += q.a02, a11 += q.a11, a12 += q.a12, a22 += q.a22;
    b0 += q.b0, b1 += q.b1, b2 += q.b2, c += q.c, w += q.w;
  }
  double signed_eval(const double* p) const {
    const double x = p[0], y = p[1], z = p[2];
    return a00 * x * x + a11 * y * y + a22 * z * z + 2 * (a01 * x * y + a02 * x * z + a12 * y * z) +
           2 * (b0 * x + b1 * y + b2 * z) + c;
  }
};

struct Candidate {
  double cost;
  double error;  // the quadric part of the cost
  uint32_t u, v;
  uint32_t faces = 0;  // the triangles a collapse removes, once it passed its check
};

// A corner's two collapses (its start onto its end, and back) as a pass
// ranked them. Their costs and checks read only the two vertices' fans and
// quadrics, so they hold in later passes until a collapse marks either
// vertex busy. The flags sit apart from the costs: a pass reads the flags
// of every edge it reaches in cost order, the costs only of those it keeps.
// Without shapes a cost is its quadric error, so the errors are kept
// apart and only when shapes count.
struct CornerPair {
  double d[2];
};
constexpr uint8_t kCosted = 1;   // bit d: cost d (and with shapes error d) is set
constexpr uint8_t kChecked = 4;  // bit 2 + d: the check of direction d is known
constexpr uint8_t kPassed = 16;  // bit 4 + d: direction d passed its check
// Per vertex in a pass: a triangle of its fan changes; it moves or takes
// the quadric of a vertex that moves onto it.
constexpr uint8_t kFanChanged = 1;
constexpr uint8_t kMoved = 2;

// A ranked collapse of a pass.
// Its cost is held as the key CostKey gives, which the slices sort by and
// from which the cost comes back unchanged (but for the sign of a zero).
struct Entry {
  uint64_t key;
  uint32_t u, v, corner;
  int8_t dir, second;  // the ranked direction, and the edge's other allowed one (-1 none)
};

static_assert(kShortRow == 16, "the row matcher compares sixteen entries");

// Which of a short row's sixteen ends and starts equal a vertex, as bit
// masks over the row's entries.
class RowMatcher {
 public:
  RowMatcher(const uint32_t* ends, const uint32_t* starts) : ends_(ends), starts_(starts) {
#if defined(__AVX2__)
    e0_ = _mm256_load_si256(reinterpret_cast<const __m256i*>(ends));
    e1_ = _mm256_load_si256(reinterpret_cast<const __m256i*>(ends + 8));
    s0_ = _mm256_load_si256(reinterpret_cast<const __m256i*>(starts));
    s1_ = _mm256_load_si256(reinterpret_cast<const __m256i*>(starts + 8));
#endif
  }
  // *in_ends: entries whose end is x; *in_starts: entries whose start is x.
  void masks(uint32_t x, uint32_t* in_ends, uint32_t* in_starts) const {
#if defined(__AVX2__)
    const __m256i v = _mm256_set1_epi32(static_cast<int>(x));
    const auto bits = [&](__m256i lo, __m256i hi) {
      const uint32_t a = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(lo, v))));
      const uint32_t b = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(hi, v))));
      return a | b << 8;
    };
    *in_ends = bits(e0_, e1_);
    *in_starts = bits(s0_, s1_);
#else
    uint32_t e = 0, s = 0;
    for (uint32_t j = 0; j < 16; ++j) {
      e |= (ends_[j] == x ? 1u : 0u) << j;
      s |= (starts_[j] == x ? 1u : 0u) << j;
    }
    *in_ends = e;
    *in_starts = s;
#endif
  }

 private:
  const uint32_t* ends_;
  const uint32_t* starts_;
#if defined(__AVX2__)
  __m256i e0_, e1_, s0_, s1_;
#endif
};

class Simplifier {
 public:
  Simplifier(const float* positions, size_t n, size_t stride, const uint8_t* lock, uint32_t options)
      : n_(n), lock_(lock), options_(options), shapes_((options & kQuadSimplifyRegularize) != 0) {
    ReserveLarge(&p_, 3 * n);
    p_.resize(3 * n);
    double lo[3] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                    std::numeric_limits<double>::max()};
    double hi[3] = {-lo[0], -lo[1], -lo[2]};
    const char* base = reinterpret_cast<const char*>(positions);
    for (size_t i = 0; i < n; ++i) {
      float f[3];
      std::memcpy(f, base + i * stride, sizeof f);
      for (int k = 0; k < 3; ++k) {
        p_[3 * i + k] = f[k];
        lo[k] = std::min(lo[k], p_[3 * i + k]);
        hi[k] = std::max(hi[k], p_[3 * i + k]);
      }
    }
    double extent = n ? std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}) : 0.0;
    if (!(extent > 0.0) || !std::isfinite(extent)) extent = 1.0;
    const double s = 1.0 / extent;
    for (size_t i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) p_[3 * i + k] = (p_[3 * i + k] - (n ? lo[k] : 0.0)) * s;
  }

  size_t run(std::vector<uint32_t>* tris, size_t target, double error_limit, double* max_error) {
    tris_.swap(*tris);
    const size_t corners = tris_.size();
    ReserveLarge(&quadrics_, n_);
    ReserveLarge(&flags_, corners);
    ReserveLarge(&costs_, corners);
    if (shapes_) ReserveLarge(&errors_, corners);
    ReserveLarge(&offsets_, n_ + 1);
    ReserveLarge(&cursor_, n_);
    ReserveLarge(&vcorners_, corners);
    ReserveLarge(&fans_, 3 * corners);
    ReserveLarge(&mark_, n_);
    ReserveLarge(&reverse_, corners);
    ReserveLarge(&remap_, n_);
    // A pass ranks at most one entry per corner, and keeps at most one
    // candidate per two faces (plus the goal's own).
    ReserveLarge(&heap_, corners);
    ReserveLarge(&scratch_, corners);
    ReserveLarge(&candidates_, corners / 6 + 2);
    quadrics_.assign(n_, Quadric{});
    // The first classification finds the open edges the quadrics need.
    if (tris_.size() > target) {
      classify(true);
      build_face_quadrics();
    }
    flags_.assign(tris_.size(), 0);
    costs_.resize(tris_.size());
    if (shapes_) errors_.resize(tris_.size());
    double reached = 0.0;
    for (bool first = true; tris_.size() > target; first = false) {
      if (!first) classify(false);
      if (!pass(target, error_limit, &reached)) break;
    }
    *max_error = reached;
    tris->swap(tris_);
    return tris->size();
  }

 private:
  const double* P(uint32_t v) const { return &p_[3ull * v]; }

  // Needs the first classification's twin marks.
  void build_face_quadrics() {
    for (size_t t = 0; t < tris_.size(); t += 3) {
      const uint32_t a = tris_[t], b = tris_[t + 1], c = tris_[t + 2];
      double e1[3], e2[3], nn[3];
      Array3d_sub(P(b), P(a), e1);
      Array3d_sub(P(c), P(a), e2);
      Array3d_cross(e1, e2, nn);
      const double len = std::sqrt(Array3d_dot(nn, nn));
      if (!(len > 0.0)) continue;
      const double unit[3] = {nn[0] / len, nn[1] / len, nn[2] / len};
      const double d = -Array3d_dot(unit, P(a));
      const double area = 0.5 * len;
      for (uint32_t v : {a, b, c}) quadrics_[v].add_plane(unit, d, area);
    }
    // Planes through open edges, perpendicular to their triangle, hold the
    // boundary's shape while its vertices slide along it.
    for (uint32_t corner = 0; corner < tris_.size(); ++corner) {
      if (reverse_[corner]) continue;
      const uint32_t a = tris_[corner], b = tris_[Next(corner)], c = tris_[Next(Next(corner))];
      double e[3], e2[3], nn[3], m[3];
      Array3d_sub(P(b), P(a), e);
      Array3d_sub(P(c), P(a), e2);
      Array3d_cross(e, e2, nn);
      Array3d_cross(e, nn, m);
      const double len = std::sqrt(Array3d_dot(m, m));
      if (!(len > 0.0)) continue;
      const double unit[3] = {m[0] / len, m[1] / len, m[2] / len};
      const double d = -Array3d_dot(unit, P(a));
      const double weight = Array3d_dot(e, e) * kBorderWeight;
      quadrics_[a].add_plane(unit, d, weight);
      quadrics_[b].add_plane(unit, d, weight);
    }
  }

  static uint32_t Next(uint32_t c) { return c % 3 == 2 ? c - 2 : c + 1; }
  static uint32_t Prev(uint32_t c) { return c % 3 == 0 ? c + 2 : c - 1; }

  void build_adjacency() {
    offsets_.assign(n_ + 1, 0);
    for (uint32_t v : tris_) ++offsets_[v + 1];
    for (size_t v = 0; v < n_; ++v) offsets_[v + 1] += offsets_[v];
    vcorners_.resize(tris_.size());
    cursor_.assign(offsets_.begin(), offsets_.end() - 1);
    for (size_t c = 0; c < tris_.size(); ++c) vcorners_[cursor_[tris_[c]]++] = static_cast<uint32_t>(c);
    // Each row's triangles copied in row order, so that a fan is read from
    // one stretch of memory rather than from triangles all over the list.
    fans_.resize(3 * vcorners_.size());
    for (size_t i = 0; i < vcorners_.size(); ++i) {
      const uint32_t* t = &tris_[3ull * (vcorners_[i] / 3)];
      fans_[3 * i] = t[0];
      fans_[3 * i + 1] = t[1];
      fans_[3 * i + 2] = t[2];
    }
  }

  // Every vertex's kind and every corner's twin mark on the first pass;
  // later passes redo only the vertices whose fans a collapse changed,
  // since both read nothing but the vertex's own triangles.
  void classify(bool all) {
    build_adjacency();
    mark_.assign(n_, 0);
    stamp_ = 0;
    if (all) {
      kind_.assign(n_, kInterior);
      reverse_.assign(tris_.size(), 0);
      for (uint32_t a = 0; a < n_; ++a) classify_vertex(a);
      return;
    }
    for (uint32_t a = 0; a < n_; ++a)
      if (busy_[a] & kFanChanged) classify_vertex(a);
  }

  // The half-edges out of a and into a all lie in a's triangles, so a's
  // row decides its open and doubled edges and whether its triangles form
  // one fan: following each out-edge to the triangle of its twin walks the
  // fan, and a fan of the whole row is one piece.
  void classify_vertex(uint32_t a) {
    const uint32_t lo = offsets_[a], hi = offsets_[a + 1], k = hi - lo;
    uint32_t open_out = 0, open_in = 0;
    bool bad = false, one_piece = true;
    if (k <= kShortRow) {
      // Padded with a value no vertex has, so that every row compares as
      // sixteen entries.
      alignas(32) uint32_t ends[kShortRow], starts[kShortRow];
      for (uint32_t i = 0; i < kShortRow; ++i) ends[i] = starts[i] = 0xFFFFFFFFu;
      for (uint32_t i = 0; i < k; ++i) {
        const uint32_t c = vcorners_[lo + i], j = c % 3;
        const uint32_t* t = &fans_[3ull * (lo + i)];
        ends[i] = t[j == 2 ? 0 : j + 1];
        starts[i] = t[j == 0 ? 2 : j - 1];
      }
      RowMatcher match(ends, starts);
      // twin[i]: the row entry whose in-edge pairs with i's out-edge.
      uint32_t twin[kShortRow];
      uint32_t out_open = 0, in_open = 0;  // row entries, one bit each
      for (uint32_t i = 0; i < k; ++i) {
        uint32_t same_end, end_back, same_start, start_back;
        match.masks(ends[i], &same_end, &end_back);
        match.masks(starts[i], &start_back, &same_start);
        reverse_[vcorners_[lo + i]] = end_back != 0;
        if ((same_end & (same_end - 1)) | (end_back & (end_back - 1)) | (same_start & (same_start - 1))) bad = true;
        twin[i] = end_back ? static_cast<uint32_t>(__builtin_ctz(end_back)) : 0;
        out_open |= (end_back == 0 ? 1u : 0u) << i;
        in_open |= (start_back == 0 ? 1u : 0u) << i;
      }
      open_out = static_cast<uint32_t>(__builtin_popcount(out_open));
      open_in = static_cast<uint32_t>(__builtin_popcount(in_open));
      if (!bad && k > 0 && ((open_out == 0 && open_in == 0) || (open_out == 1 && open_in == 1))) {
        uint32_t cur = in_open ? static_cast<uint32_t>(__builtin_ctz(in_open)) : 0;
        const uint32_t first = cur;
        uint32_t steps = 1;
        while (!((out_open >> cur) & 1u) && twin[cur] != first) {
          cur = twin[cur];
          ++steps;
        }
        one_piece = steps == k;
      }
    } else {
      // Long rows: the same counts from sorted copies.
      long_ends_.clear();
      long_starts_.clear();
      for (uint32_t i = lo; i < hi; ++i) {
        const uint32_t c = vcorners_[i];
        long_ends_.push_back(tris_[Next(c)]);
        long_starts_.push_back({tris_[Prev(c)], i - lo});
      }
      std::vector<uint32_t> ends_sorted(long_ends_);
      std::sort(ends_sorted.begin(), ends_sorted.end());
      std::sort(long_starts_.begin(), long_starts_.end());
      for (uint32_t i = 1; i < k; ++i)
        if (ends_sorted[i] == ends_sorted[i - 1] || long_starts_[i].first == long_starts_[i - 1].first) bad = true;
      const auto start_at = [&](uint32_t b) {
        const auto it = std::lower_bound(long_starts_.begin(), long_starts_.end(), std::make_pair(b, 0u));
        return it != long_starts_.end() && it->first == b ? static_cast<int64_t>(it->second) : int64_t{-1};
      };
      for (uint32_t i = 0; i < k; ++i) {
        const bool twinned = start_at(long_ends_[i]) >= 0;
        reverse_[vcorners_[lo + i]] = twinned;
        if (!twinned) ++open_out;
        if (!std::binary_search(ends_sorted.begin(), ends_sorted.end(), long_starts_[i].first)) ++open_in;
      }
      if (!bad && ((open_out == 0 && open_in == 0) || (open_out == 1 && open_in == 1))) {
        uint32_t cur = 0;
        if (open_in == 1)
          for (uint32_t i = 0; i < k; ++i)
            if (!std::binary_search(ends_sorted.begin(), ends_sorted.end(), long_starts_[i].first))
              cur = long_starts_[i].second;
        const uint32_t first = cur;
        uint32_t steps = 1;
        for (;;) {
          const int64_t next = start_at(long_ends_[cur]);
          if (next < 0 || static_cast<uint32_t>(next) == first) break;
          cur = static_cast<uint32_t>(next);
          ++steps;
        }
        one_piece = steps == k;
      }
    }
    const bool open = open_out + open_in > 0;
    const bool lock_border = (options_ & kQuadSimplifyLockBorder) != 0;
    if ((lock_ && lock_[a]) || bad || !one_piece || (open && (lock_border || open_out != 1 || open_in != 1))) {
      kind_[a] = kLocked;
    } else if (open) {
      kind_[a] = kBorder;
    } else {
      kind_[a] = kInterior;
    }
  }

  // Cost of moving u onto v, or a negative value when the move is not
  // allowed by the kinds.
  bool allowed(uint32_t u, uint32_t v, bool open_edge) const {
    if (kind_[u] == kInterior) return true;
    return kind_[u] == kBorder && open_edge && kind_[v] != kInterior;
  }

  Candidate cost(uint32_t u, uint32_t v) const {
    const Quadric& qu = quadrics_[u];
    const Quadric& qv = quadrics_[v];
    const double w = qu.w + qv.w;
    const double err = w > 0 ? std::fabs(qu.signed_eval(P(v)) + qv.signed_eval(P(v))) / w : 0.0;
    double total = err;
    if (options_ & kQuadSimplifyRegularize) {
      // The worst new triangle's quality, compared squared to spare roots.
      double q2min = 1.0;
      for (uint32_t k = offsets_[u]; k < offsets_[u + 1]; ++k) {
        const uint32_t* t = &fans_[3ull * k];
        if (t[0] == v || t[1] == v || t[2] == v) continue;
        const double* q3[3];
        for (int j = 0; j < 3; ++j) q3[j] = P(t[j] == u ? v : t[j]);
        double e0[3], e1[3], e2[3], nn[3];
        Array3d_sub(q3[1], q3[0], e0);
        Array3d_sub(q3[2], q3[1], e1);
        Array3d_sub(q3[0], q3[2], e2);
        Array3d_cross(e0, e1, nn);
        const double l2 = Array3d_dot(e0, e0) + Array3d_dot(e1, e1) + Array3d_dot(e2, e2);
        const double q2 = l2 > 0 ? 12.0 * Array3d_dot(nn, nn) / (l2 * l2) : 0.0;
        q2min = std::min(q2min, q2);
      }
      double e[3];
      Array3d_sub(P(u), P(v), e);
      total += kRegularizeWeight * (1.0 - std::sqrt(q2min)) * Array3d_dot(e, e);
    }
    return Candidate{total, err, u, v};
  }

  // Both directions' costs of the edge a-b without shapes, each as cost()
  // gives it: the four quadric values are taken side by side, each lane in
  // signed_eval's order of operations.
  void costs_both(uint32_t a, uint32_t b, double* ab, double* ba) const {
#if defined(__AVX2__)
    const Quadric& qa = quadrics_[a];
    const Quadric& qb = quadrics_[b];
    const double *pa = P(a), *pb = P(b);
    // Lanes: qa at b, qb at b, qb at a, qa at a.
    const auto lanes = [&](double Quadric::*f) { return _mm256_setr_pd(qa.*f, qb.*f, qb.*f, qa.*f); };
    const __m256d x = _mm256_setr_pd(pb[0], pb[0], pa[0], pa[0]);
    const __m256d y = _mm256_setr_pd(pb[1], pb[1], pa[1], pa[1]);
    const __m256d z = _mm256_setr_pd(pb[2], pb[2], pa[2], pa[2]);
    const __m256d two = _mm256_set1_pd(2.0);
    const auto mul = [](__m256d l, __m256d r) { return _mm256_mul_pd(l, r); };
    const auto add = [](__m256d l, __m256d r) { return _mm256_add_pd(l, r); };
    __m256d sum = add(mul(mul(lanes(&Quadric::a00), x), x), mul(mul(lanes(&Quadric::a11), y), y));
    sum = add(sum, mul(mul(lanes(&Quadric::a22), z), z));
    const __m256d cross = add(add(mul(mul(lanes(&Quadric::a01), x), y), mul(mul(lanes(&Quadric::a02), x), z)),
                              mul(mul(lanes(&Quadric::a12), y), z));
    sum = add(sum, mul(two, cross));
    const __m256d linear =
        add(add(mul(lanes(&Quadric::b0), x), mul(lanes(&Quadric::b1), y)), mul(lanes(&Quadric::b2), z));
    sum = add(sum, mul(two, linear));
    sum = add(sum, lanes(&Quadric::c));
    alignas(32) double e[4];
    _mm256_store_pd(e, sum);
    const double wab = qa.w + qb.w, wba = qb.w + qa.w;
    *ab = wab > 0 ? std::fabs(e[0] + e[1]) / wab : 0.0;
    *ba = wba > 0 ? std::fabs(e[2] + e[3]) / wba : 0.0;
#else
    *ab = cost(a, b).cost;
    *ba = cost(b, a).cost;
#endif
  }

  // A fresh stamp for marking vertices; the marks of earlier stamps stay
  // behind but never equal a newer one.
  uint32_t next_stamp() {
    if (++stamp_ == 0) {
      std::fill(mark_.begin(), mark_.end(), 0u);
      stamp_ = 1;
    }
    return stamp_;
  }

  // Link condition, no flipped or needle triangle, no doubled triangle.
  bool collapse_ok(uint32_t u, uint32_t v, uint32_t* shared_faces) {
    // v's neighbours carry one stamp; u's neighbours that carry it are the
    // common ones, each counted once through a second stamp.
    // u and v themselves take the second stamp, so that neither counts.
    const uint32_t of_v = next_stamp();
    for (uint32_t k = offsets_[v]; k < offsets_[v + 1]; ++k) {
      const uint32_t* t = &fans_[3ull * k];
      mark_[t[0]] = of_v;
      mark_[t[1]] = of_v;
      mark_[t[2]] = of_v;
    }
    const uint32_t seen = next_stamp();
    mark_[u] = mark_[v] = seen;
    uint32_t shared = 0, common = 0;
    for (uint32_t k = offsets_[u]; k < offsets_[u + 1]; ++k) {
      const uint32_t* t = &fans_[3ull * k];
      shared += (t[0] == v) | (t[1] == v) | (t[2] == v);
      for (int j = 0; j < 3; ++j) {
        uint32_t& m = mark_[t[j]];
        const bool hit = m == of_v;
        m = hit ? seen : m;
        common += hit;
      }
    }
    if (shared == 0 || common != shared) return false;
    for (uint32_t k = offsets_[u]; k < offsets_[u + 1]; ++k) {
      const uint32_t* t = &fans_[3ull * k];
      if (t[0] == v || t[1] == v || t[2] == v) continue;
      const int j = t[0] == u ? 0 : (t[1] == u ? 1 : 2);
      const uint32_t x = t[(j + 1) % 3], y = t[(j + 2) % 3];
      double a[3], b[3], n0[3], n1[3];
      Array3d_sub(P(x), P(u), a);
      Array3d_sub(P(y), P(u), b);
      Array3d_cross(a, b, n0);
      Array3d_sub(P(x), P(v), a);
      Array3d_sub(P(y), P(v), b);
      Array3d_cross(a, b, n1);
      const double l0 = std::sqrt(Array3d_dot(n0, n0)), l1 = std::sqrt(Array3d_dot(n1, n1));
      if (!(Array3d_dot(n0, n1) > kFlipCosine * l0 * l1)) return false;
      if (!(l1 > kSliverSine * std::sqrt(Array3d_dot(a, a) * Array3d_dot(b, b)))) return false;
      // A doubled triangle needs both x and y next to v: only then is v's
      // fan searched.
      if (mark_[x] != seen || mark_[y] != seen) continue;
      for (uint32_t m = offsets_[v]; m < offsets_[v + 1]; ++m) {
        const uint32_t* s = &fans_[3ull * m];
        const bool hx = s[0] == x || s[1] == x || s[2] == x, hy = s[0] == y || s[1] == y || s[2] == y;
        if (hx && hy) return false;
      }
    }
    *shared_faces = shared;
    return true;
  }

  // Direction 0 of a corner moves its vertex onto the next corner's,
  // direction 1 back; costs and checks are kept in the corner's cache.
  Candidate candidate(uint32_t corner, int d) {
    uint8_t& f = flags_[corner];
    CornerPair& k = costs_[corner];
    const uint32_t a = tris_[corner], b = tris_[Next(corner)];
    if (!(f & (kCosted << d))) {
      const Candidate fresh = d == 0 ? cost(a, b) : cost(b, a);
      k.d[d] = fresh.cost;
      if (shapes_) errors_[corner].d[d] = fresh.error;
      f |= static_cast<uint8_t>(kCosted << d);
    }
    const double error = shapes_ ? errors_[corner].d[d] : k.d[d];
    return d == 0 ? Candidate{k.d[0], error, a, b} : Candidate{k.d[1], error, b, a};
  }
  // u and v: the direction's moving and kept vertex, as the entry holds them.
  bool passes(uint32_t corner, int d, uint32_t u, uint32_t v) {
    uint8_t& f = flags_[corner];
    if (!(f & (kChecked << d))) {
      uint32_t shared = 0;
      const bool ok = collapse_ok(u, v, &shared);
      f |= static_cast<uint8_t>(kChecked << d);
      if (ok) f |= static_cast<uint8_t>(kPassed << d);
    }
    return (f & (kPassed << d)) != 0;
  }

  // A cost's bits as an unsigned key in the order of the cost (both zeros
  // one key); keys of costs that are not numbers have no order, but still
  // give their costs back.
  static uint64_t CostKey(double cost) {
    if (cost == 0.0) cost = 0.0;
    uint64_t bits;
    std::memcpy(&bits, &cost, sizeof bits);
    return (bits >> 63) ? ~bits : bits | (1ull << 63);
  }
  static double KeyCost(uint64_t key) {
    const uint64_t bits = (key >> 63) ? key & ~(1ull << 63) : ~key;
    double cost;
    std::memcpy(&cost, &bits, sizeof cost);
    return cost;
  }

  // Moves to the front of the count entries (none of them not a number) at
  // least `want` with the least cost keys, whole histogram buckets of keys
  // at a time, and returns how many: the first that many of the entries'
  // order.
  size_t split_front(Entry* first, size_t count, size_t want) {
    constexpr int kBits = 11;
    constexpr uint32_t kBuckets = 1u << kBits;
    uint64_t lo = ~0ull, hi = 0;
    for (size_t i = 0; i < count; ++i) {
      const uint64_t key = first[i].key;
      lo = std::min(lo, key);
      hi = std::max(hi, key);
    }
    if (lo == hi) return count;
    const int used = 64 - __builtin_clzll(hi - lo);
    const int shift = used > kBits ? used - kBits : 0;
    histogram_.assign(kBuckets, 0);
    for (size_t i = 0; i < count; ++i) ++histogram_[(first[i].key - lo) >> shift];
    size_t sum = 0;
    uint32_t last = 0;
    for (; last < kBuckets; ++last) {
      sum += histogram_[last];
      if (sum >= want) break;
    }
    if (sum >= count) return count;
    std::partition(first, first + count, [&](const Entry& e) { return ((e.key - lo) >> shift) <= last; });
    return sum;
  }

  // Sorts entries, none of them not a number, by (cost, u, v): least
  // significant digits of the cost first, each pass stable, then every run
  // of equal costs by its vertices. Keys are unique, so the order is the
  // one any sort by that key gives.
  void sort_slice(Entry* first, size_t count) {
    const auto by_vertices = [](const Entry& x, const Entry& y) { return x.u != y.u ? x.u < y.u : x.v < y.v; };
    if (count < kRadixFrom) {
      std::sort(first, first + count, [](const Entry& x, const Entry& y) {
        if (x.key != y.key) return x.key < y.key;
        return x.u != y.u ? x.u < y.u : x.v < y.v;
      });
      return;
    }
    constexpr int kDigits = 6, kBits = 11;
    constexpr uint32_t kBuckets = 1u << kBits;
    histogram_.assign(kDigits * kBuckets, 0);
    for (size_t i = 0; i < count; ++i) {
      const uint64_t key = first[i].key;
      for (int d = 0; d < kDigits; ++d) ++histogram_[d * kBuckets + ((key >> (d * kBits)) & (kBuckets - 1))];
    }
    scratch_.resize(count);
    Entry* from = first;
    Entry* to = scratch_.data();
    for (int d = 0; d < kDigits; ++d) {
      uint32_t* h = &histogram_[d * kBuckets];
      const uint64_t one = (first[0].key >> (d * kBits)) & (kBuckets - 1);
      if (h[one] == count) continue;  // every key has this digit
      uint32_t sum = 0;
      for (uint32_t b = 0; b < kBuckets; ++b) {
        const uint32_t n = h[b];
        h[b] = sum;
        sum += n;
      }
      for (size_t i = 0; i < count; ++i) to[h[(from[i].key >> (d * kBits)) & (kBuckets - 1)]++] = from[i];
      std::swap(from, to);
    }
    if (from != first) std::copy(from, from + count, first);
    for (size_t i = 0; i < count;) {
      size_t j = i + 1;
      while (j < count && first[j].key == first[i].key) ++j;
      if (j - i > 1) std::sort(first + i, first + j, by_vertices);
      i = j;
    }
  }

  static bool Before(const Candidate& x, const Candidate& y) {
    if (x.cost != y.cost) return x.cost < y.cost;
    if (x.u != y.u) return x.u < y.u;
    return x.v < y.v;
  }

  // Each edge's cheaper allowed collapse (or the other when only that one
  // may be performed) is a candidate; the pass performs candidates in cost
  // order up to 1.5x the cost of the candidate whose rank is half the
  // faces still to go. Edges are ranked by their cheaper collapse, and a
  // collapse is checked only when the ranking reaches it: one that fails
  // gives way to its edge's other collapse at that one's cost.
  // The triangles stay as they were until the pass ends, so a check gives
  // the same answer whenever the pass makes it.
  bool pass(size_t target, double error_limit, double* reached) {
    heap_.clear();
    bool ordered = true;
    for (uint32_t corner = 0; corner < tris_.size(); ++corner) {
      const uint32_t a = tris_[corner], b = tris_[Next(corner)];
      const bool reverse = reverse_[corner] != 0;
      if (reverse && a > b) continue;  // listed from its other half
      if (kind_[a] == kLocked && kind_[b] == kLocked) continue;
      const bool open = !reverse;
      const bool ab = allowed(a, b, open), ba = allowed(b, a, open);
      if (!ab && !ba) continue;
      int first = ab ? 0 : 1, second = -1;
      if (ab && ba) {
        if (!shapes_ && !(flags_[corner] & (kCosted | kCosted << 1))) {
          costs_both(a, b, &costs_[corner].d[0], &costs_[corner].d[1]);
          flags_[corner] |= kCosted | kCosted << 1;
        }
        const Candidate x = candidate(corner, 0), y = candidate(corner, 1);
        if (y.cost < x.cost || (y.cost == x.cost && y.u < x.u)) first = 1, second = 0;
        else second = 1;
      }
      const Candidate c = candidate(corner, first);
      if (std::isnan(c.cost)) ordered = false;
      heap_.push_back(
          Entry{CostKey(c.cost), c.u, c.v, corner, static_cast<int8_t>(first), static_cast<int8_t>(second)});
    }
    const auto after = [](const Entry& x, const Entry& y) {
      const double xc = KeyCost(x.key), yc = KeyCost(y.key);
      if (xc != yc) return xc > yc;
      if (x.u != y.u) return x.u > y.u;
      return x.v > y.v;
    };
    // Every ranked collapse has its own (cost, u, v), so any queue pops
    // them in one order. Most passes take well under half the edges: the
    // edges are ordered in slices from the front as the pass reaches them,
    // and a collapse that comes back at its other direction's cost waits
    // in a small heap beside them. A cost that is not a number has no
    // order; then the one heap of all edges decides as before.
    const size_t faces = tris_.size() / 3, target_faces = target / 3;
    const size_t face_goal = faces > target_faces ? faces - target_faces : 0;
    const size_t goal_rank = std::max<size_t>(face_goal / 2, 1);
    // A pass reaches a little past its goal's rank: the first slice covers
    // that, each later one half the one before. Slices only decide how much
    // is sorted at a time, never the order entries come out in.
    size_t head = 0, sorted_end = 0, next_slice = goal_rank + goal_rank / 4;
    back_.clear();
    if (!ordered) std::make_heap(heap_.begin(), heap_.end(), after);
    const auto pop = [&](Entry* out) {
      if (!ordered) {
        if (heap_.empty()) return false;
        std::pop_heap(heap_.begin(), heap_.end(), after);
        *out = heap_.back();
        heap_.pop_back();
        return true;
      }
      if (head == sorted_end && sorted_end < heap_.size()) {
        const size_t left = heap_.size() - sorted_end;
        size_t slice = std::min(left, std::max<size_t>(1024, next_slice));
        next_slice /= 2;
        if (slice < left) slice = split_front(heap_.data() + sorted_end, left, slice);
        sort_slice(heap_.data() + sorted_end, slice);
        sorted_end += slice;
      }
      const bool from_main = head < sorted_end;
      if (!back_.empty() && (!from_main || after(heap_[head], back_.front()))) {
        std::pop_heap(back_.begin(), back_.end(), after);
        *out = back_.back();
        back_.pop_back();
        return true;
      }
      if (!from_main) return false;
      // The slice is read in order while its corners lie anywhere: their
      // flags and costs, and the rows and fans the check reads, are fetched
      // a few entries ahead (the rows' starts twice as far ahead).
      if (head + 2 * kAhead < sorted_end) {
        const Entry& far = heap_[head + 2 * kAhead];
        __builtin_prefetch(&offsets_[far.u]);
        __builtin_prefetch(&offsets_[far.v]);
      }
      if (head + kAhead < sorted_end) {
        const Entry& near = heap_[head + kAhead];
        __builtin_prefetch(&flags_[near.corner]);
        __builtin_prefetch(&reverse_[near.corner]);
        // Without shapes the entry's cost is the error the pass reads.
        if (shapes_) __builtin_prefetch(&errors_[near.corner]);
        for (const uint32_t x : {near.u, near.v}) {
          const uint32_t* row = fans_.data() + 3ull * offsets_[x];
          __builtin_prefetch(row);
          __builtin_prefetch(row + 15);
        }
      }
      // The points a check reads, once its rows have arrived.
      if (head + kAhead / 2 < sorted_end) {
        const Entry& close = heap_[head + kAhead / 2];
        if (!(flags_[close.corner] & (kChecked << close.dir))) {
          const uint32_t lo = offsets_[close.u], hi = offsets_[close.u + 1];
          if (hi - lo <= kShortRow)
            for (uint32_t k = lo; k < hi; ++k) {
              const uint32_t* t = &fans_[3ull * k];
              __builtin_prefetch(P(t[0]));
              __builtin_prefetch(P(t[1]));
              __builtin_prefetch(P(t[2]));
            }
          __builtin_prefetch(P(close.v));
        }
      }
      *out = heap_[head++];
      return true;
    };
    const auto push = [&](const Entry& e) {
      std::vector<Entry>& h = ordered ? back_ : heap_;
      h.push_back(e);
      std::push_heap(h.begin(), h.end(), after);
    };
    // The next candidate in order, or false when none is left. Busy edges
    // are let through unchecked when `skip_busy`: the pass passes them over
    // whichever collapse of theirs ranks.
    const auto next = [&](bool skip_busy, Candidate* out) {
      Entry e;
      while (pop(&e)) {
        if (skip_busy && (busy_[e.u] || busy_[e.v])) continue;
        if (passes(e.corner, e.dir, e.u, e.v)) {
          // The entry holds the direction's cost and vertices as costed.
          // A collapsing vertex has no doubled edge, so its fan holds v on
          // the ranked edge and, when that has a twin, on the twin.
          const double cost = KeyCost(e.key);  // no cost is a negative zero
          const double error = shapes_ ? errors_[e.corner].d[e.dir] : cost;
          *out = Candidate{cost, error, e.u, e.v, reverse_[e.corner] ? 2u : 1u};
          return true;
        }
        if (e.second < 0) continue;
        const Candidate other = candidate(e.corner, e.second);
        e.key = CostKey(other.cost);
        e.u = other.u;
        e.v = other.v;
        e.dir = e.second;
        e.second = -1;
        push(e);
      }
      return false;
    };
    candidates_.clear();
    Candidate c{};
    while (candidates_.size() <= goal_rank && next(false, &c)) candidates_.push_back(c);
    if (candidates_.empty()) return false;
    const size_t edge_goal = std::min(candidates_.size() - 1, goal_rank);
    const double pass_limit = candidates_[edge_goal].cost * kPassErrorFactor;
    remap_.resize(n_);
    std::iota(remap_.begin(), remap_.end(), 0u);
    busy_.assign(n_, 0);
    size_t removed = 0, collapses = 0;
    for (size_t i = 0;; ++i) {
      // The quadrics a collapse adds, fetched ahead for candidates not yet held.
      if (i + kAhead < candidates_.size()) {
        const Candidate& ahead = candidates_[i + kAhead];
        if (!(busy_[ahead.u] | busy_[ahead.v])) {
          for (const uint32_t x : {ahead.u, ahead.v}) {
            const char* q = reinterpret_cast<const char*>(&quadrics_[x]);
            __builtin_prefetch(q);
            __builtin_prefetch(q + 64);
            __builtin_prefetch(q + sizeof(Quadric) - 1);
          }
        }
      }
      if (i < candidates_.size()) c = candidates_[i];
      else if (!next(true, &c)) break;
      if (removed >= face_goal) break;
      if (c.error > error_limit) continue;
      if (c.cost > pass_limit && collapses > 0) break;
      if (busy_[c.u] || busy_[c.v]) continue;
      remap_[c.u] = c.v;
      quadrics_[c.v].add(quadrics_[c.u]);
      removed += c.faces;
      ++collapses;
      *reached = std::max(*reached, c.error);
      // Only u's triangles change; v does not move. Holding u's ring and
      // v keeps every later collapse of the pass on unchanged triangles.
      busy_[c.u] = busy_[c.v] = kFanChanged | kMoved;
      for (uint32_t k = offsets_[c.u]; k < offsets_[c.u + 1]; ++k) {
        const uint32_t* t = &fans_[3ull * k];
        busy_[t[0]] |= kFanChanged;
        busy_[t[1]] |= kFanChanged;
        busy_[t[2]] |= kFanChanged;
      }
    }
    if (collapses == 0) return false;
    const bool regularize = (options_ & kQuadSimplifyRegularize) != 0;
    size_t w = 0;
    for (size_t t = 0; t < tris_.size(); t += 3) {
      const uint32_t a = remap_[tris_[t]], b = remap_[tris_[t + 1]], c = remap_[tris_[t + 2]];
      if (a == b || b == c || a == c) continue;
      // A corner keeps its checks while neither of its vertices was busy
      // (a changed triangle holds the busy vertex that moved). A cost
      // reads both quadrics and, when shapes count, the moving vertex's
      // fan: it stays while neither end took a quadric or went away and,
      // with shapes, the moving end's fan is as it was.
      for (size_t j = 0; j < 3; ++j) {
        const uint8_t bx = busy_[tris_[t + j]], by = busy_[tris_[t + (j + 1) % 3]];
        uint8_t f = flags_[t + j];
        if (bx | by) {
          uint8_t keep = 0;
          if (!((bx | by) & kMoved)) {
            const uint8_t fan = regularize ? kFanChanged : 0;
            if (!(bx & fan)) keep |= kCosted;
            if (!(by & fan)) keep |= kCosted << 1;
          }
          f &= keep;
        }
        flags_[w + j] = f;
        reverse_[w + j] = reverse_[t + j];
        if (f & (kCosted | kCosted << 1)) {
          costs_[w + j] = costs_[t + j];
          if (shapes_) errors_[w + j] = errors_[t + j];
        }
      }
      tris_[w++] = a;
      tris_[w++] = b;
      tris_[w++] = c;
    }
    tris_.resize(w);
    flags_.resize(w);
    reverse_.resize(w);
    costs_.resize(w);
    if (shapes_) errors_.resize(w);
    return true;
  }

  size_t n_;
  const uint8_t* lock_;
  uint32_t options_;
  bool shapes_;  // kQuadSimplifyRegularize
  std::vector<double> p_;
  std::vector<uint32_t> tris_, offsets_, vcorners_, cursor_, remap_, mark_;
  std::vector<uint32_t> fans_;  // per row entry: the three vertices of its corner's triangle
  uint32_t stamp_ = 0;
  std::vector<uint8_t> reverse_;  // per corner: its half-edge has a twin
  std::vector<uint32_t> long_ends_;                         // a long row's out-edge ends
  std::vector<std::pair<uint32_t, uint32_t>> long_starts_;  // a long row's in-edge starts and entries
  std::vector<Quadric> quadrics_;
  std::vector<uint8_t> kind_, busy_;
  std::vector<Candidate> candidates_;
  std::vector<Entry> heap_, back_;  // the pass's edges; collapses back at their other direction
  std::vector<Entry> scratch_;      // the slice sort's other buffer
  std::vector<uint32_t> histogram_;
  std::vector<uint8_t> flags_;      // per corner of tris_: kCosted, kChecked, kPassed bits
  std::vector<CornerPair> costs_;   // per corner of tris_, where kCosted says
  std::vector<CornerPair> errors_;  // the same, with shapes, for the quadric errors
};

}  // namespace

size_t QuadSimplify_run(uint32_t* destination, const uint32_t* indices, size_t index_count, const float* positions,
                        size_t vertex_count, size_t stride, const uint8_t* vertex_lock, size_t target_index_count,
                        float target_error, uint32_t options, float* result_error) {
  if (result_error) *result_error = 0.0f;
  if (index_count % 3 != 0 || stride < 12 || stride % 4 != 0 || vertex_count > 0xFFFFFFFFull) return 0;
  if (index_count == 0) return 0;
  if (!destination || !indices || !positions) return 0;
  std::vector<uint32_t> tris;
  ReserveLarge(&tris, index_count);
  for (size_t i = 0; i < index_count; i += 3) {
    const uint32_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
    if (a >= vertex_count || b >= vertex_count || c >= vertex_count) return 0;
    if (a == b || b == c || a == c) continue;
    tris.insert(tris.end(), {a, b, c});
  }
  double limit = std::numeric_limits<double>::infinity();
  if (target_error < kNoErrorLimit && target_error >= 0.0f) limit = static_cast<double>(target_error) * target_error;
  if (!(target_error >= 0.0f)) limit = 0.0;
  Simplifier s(positions, vertex_count, stride, vertex_lock, options);
  double reached = 0.0;
  const size_t count = s.run(&tris, target_index_count, limit, &reached);
  std::copy(tris.begin(), tris.end(), destination);
  if (result_error) *result_error = static_cast<float>(std::sqrt(reached));
  return count;
}

}  // namespace brim

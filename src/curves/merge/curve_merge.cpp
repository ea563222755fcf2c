// The network merge: clusters of near points through a union-find, then
// crossings between segments of different curves, then every curve walked
// and cut at its junctions and crossings.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "curves/builders/curve_builders.h"
#include "curves/edit/curve_edit.h"
#include "curves/merge/curve_merge.h"
#include "foundation/geometry/boolean/union_find/union_find.h"
#include "runtime/heap/heap.h"
#include "spatial/kdtree/kdtree.h"

namespace brim {

namespace {

// Turns curves into a network by finding shared points first and cutting afterwards. Curves_merge
// calls MergeInto, which fills per-point tables and seeds a union-find with the source's ids;
// PointPass then unites near points and CrossingPass records where segments of different curves
// meet. Clusters holding points of several curves are marked as junctions, and WalkCurves sends
// the runs between cuts to EmitPiece. The order matters: CrossingPass skips segments that already
// share a cluster, and the junction and group tables are indexed by union-find roots, which must
// no longer change. Group numbers collected on the way finally become point ids.
constexpr float kZeroToleranceRadius = 1e-12f;  // point search when the tolerance is 0
constexpr double kCoincident2 = 1e-24;          // points this close always merge
constexpr double kCrossingGap2 = 1e-12;         // crossings this close are always taken
constexpr double kParallel = 1e-20;
constexpr float kParamLow = 0.001f, kParamHigh = 0.999f;
constexpr uint32_t kLeafSize = 16;
constexpr float kSegmentSlack = 1e-6f;
// All bits are set, so filling a table's bytes with 0xff makes every entry kNone.
constexpr uint32_t kNone = 0xffffffffu;

// One side of a crossing. Each crossing is stored twice, once per curve, and the equal group ties
// the two together.
struct MergeCrossing {
  uint32_t curve;
  uint32_t segment;
  float param;
  uint32_t group;
};

// One stop on a curve's walk: a source point, or a crossing placed at param between point and
// next. A set split lets WalkCurves cut there.
struct MergeEntry {
  int32_t point;
  int32_t next;  // -1 for a plain point, the segment's end for a crossing
  float param;
  uint32_t group;
  uint8_t split;
};

bool MergeCrossing_less(const MergeCrossing& a, const MergeCrossing& b) {
  if (a.curve != b.curve) return a.curve < b.curve;
  if (a.segment != b.segment) return a.segment < b.segment;
  // Crossings on one segment must come in travel order, or the walk would double back between
  // them.
  return a.param < b.param;
}

// A growable block of T on the engine heap.
template <class T>
struct Grow {
  T* data = nullptr;
  uint64_t count = 0;
  uint64_t capacity = 0;
  // Frees the block on every return path, so the passes can return early. Elements are not
  // destroyed, so T must not need a destructor.
  ~Grow() { Heap_free(data); }
  bool push(const T& v) {
    if (!Heap_reserve_doubling(&data, &capacity, count + 1, 32)) return false;
    data[count++] = v;
    return true;
  }
};

// Working data of one merge. The five raw tables come from a scope local to MergeInto and must not
// be read after it returns; log, point_src and curve_src are still needed by Curves_merge.
struct MergeState {
  const Curves* src;
  uint64_t n;
  brim_boolean::UnionFind uf;
  // -1 marks a point that belongs to no curve of two or more points.
  int32_t* curve_of;
  // Length of the shorter segment touching the point, infinity when there is none.
  float* shortest;
  uint8_t* end_flag;
  // Indexed by union-find root, as is cluster_group; entries of other points mean nothing.
  uint8_t* junction;
  uint32_t* cluster_group;
  Grow<MergeCrossing> crossings;
  ProvenanceLog log;
  // Source point of each output point, kept in step with the output and the log.
  Grow<uint32_t> point_src;
  Grow<uint32_t> curve_src;
};

double Dist2(Vec3 a, Vec3 b) {
  // Doubles hold squares that floats cannot: a difference of 1e25 squares to 1e50.
  const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// Groups are drawn in walk order, so which root the union-find keeps never
// shows in the result.
uint32_t ClusterGroup(MergeState& st, uint32_t p) {
  const uint32_t r = st.uf.find(p);
  // The first visit to a cluster draws its number and later visits reuse it, so a cluster met on
  // several curves has one group.
  if (st.cluster_group[r] == kNone) st.cluster_group[r] = st.log.group_count++;
  return st.cluster_group[r];
}

// Expects i < j. For a closed curve on points 10 to 13, the pairs 10, 11 and 10, 13 are
// neighbours, while 10, 12 is not.
bool SameCurveNeighbours(const MergeState& st, uint32_t i, uint32_t j) {
  if (st.curve_of[i] < 0 || st.curve_of[i] != st.curve_of[j]) return false;
  if (j == i + 1) return true;
  const uint64_t c = static_cast<uint64_t>(st.curve_of[i]);
  uint64_t first = 0, end = 0;
  Curves_point_range(st.src, c, &first, &end);
  return Curves_is_closed(st.src, c) && end - first >= 3 && i == first && j == end - 1;
}

// False when the search could not be made (its tree or its hit lists ran
// out of memory): the pairs it would have merged are unknown.
bool PointPass(MergeState& st, float tol) {
  const Curves* s = st.src;
  KdTree tree;
  KdTree_init(&tree);
  KdTree_build(&tree, &s->positions, kLeafSize);
  FloatArray radius;
  PodArray_init(AsPod(&radius));
  KdRadiusResult hits;
  KdRadiusResult_init(&hits);
  if (FloatArray_push(&radius, tol > 0 ? tol : kZeroToleranceRadius))
    KdTree_radius_each(&tree, &s->positions, &radius, 0, &hits);
  const double tol2 = double(tol) * tol;
  // A complete search has one offset per point plus a closing one. If the radius could not be
  // stored, the search never ran and this is false.
  const bool searched = hits.offsets.count == st.n + 1;
  if (searched) {
    const uint32_t* offsets = reinterpret_cast<const uint32_t*>(hits.offsets.data);
    for (uint32_t i = 0; i < st.n; ++i) {
      const Vec3 pi = VectorArray_get(&s->positions, i);
      for (uint32_t h = offsets[i]; h < offsets[i + 1]; ++h) {
        const uint32_t j = static_cast<uint32_t>(hits.indices.data[h]);
        // A pair can turn up from both of its points; taking just j > i handles it once and drops
        // the point's match with itself.
        if (j <= i || SameCurveNeighbours(st, i, j)) continue;
        const double d2 = Dist2(pi, VectorArray_get(&s->positions, j));
        if (d2 > tol2 && d2 > kCoincident2) continue;
        // Two interior points must also lie within half of the shortest segment touching either.
        // With m = 0.2 the limit is 0.1, so points 0.15 apart stay separate even under a tolerance
        // of 0.2. Curve ends, exact duplicates and points without a usable length skip this limit.
        const float m = std::min(st.shortest[i], st.shortest[j]);
        const bool usable_m = std::isfinite(m) && m > 0;
        if (d2 <= 0 || st.end_flag[i] || st.end_flag[j] || !usable_m || d2 <= 0.25 * double(m) * m)
          st.uf.unite(i, j);
      }
    }
  }
  KdRadiusResult_free(&hits);
  PodArray_free(AsPod(&radius));
  KdTree_free(&tree);
  return searched;
}

struct SegmentRecord {
  // start and end are point indices in the source; index counts segments within the curve and has
  // to match the step number used by WalkCurves.
  uint32_t start, end, curve, index;
};

bool CrossingPass(MergeState& st, float tol) {
  const Curves* s = st.src;
  const uint64_t curves = Curves_curve_count(s);
  Grow<SegmentRecord> segs;
  for (uint64_t c = 0; c < curves; ++c) {
    uint64_t first = 0, end = 0;
    if (!Curves_point_range(s, c, &first, &end) || end - first < 2) continue;
    const uint64_t k = end - first;
    // A closed curve of 4 points has 4 segments, the last running back to the first point; an open
    // one has 3. WalkCurves applies the same rule of at least 3 points.
    const uint64_t count = k - 1 + ((Curves_is_closed(s, c) && k >= 3) ? 1 : 0);
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t a = first + i, b = (i + 1 < k) ? a + 1 : first;
      if (!segs.push(SegmentRecord{uint32_t(a), uint32_t(b), uint32_t(c), uint32_t(i)})) return false;
    }
  }
  if (segs.count < 2) return true;
  VectorArray mids;
  VectorArray_init(&mids);
  if (!VectorArray_resize(&mids, segs.count)) {
    VectorArray_free(&mids);
    return false;
  }
  float longest = 0;
  for (uint64_t k = 0; k < segs.count; ++k) {
    const Vec3 a = VectorArray_get(&s->positions, segs.data[k].start);
    const Vec3 b = VectorArray_get(&s->positions, segs.data[k].end);
    VectorArray_set(&mids, k, Vec3_scale(Vec3_add(a, b), 0.5f));
    longest = std::max(longest, Vec3_length(Vec3_sub(b, a)));
  }
  // Two segments within the tolerance of each other have midpoints at most
  // half of each length plus the tolerance apart, so the search reaches out
  // by the longest whole segment, not half of it: crossings near the ends
  // of two long segments are otherwise missed.
  KdTree tree;
  KdTree_init(&tree);
  KdTree_build(&tree, &mids, kLeafSize);
  FloatArray radius;
  PodArray_init(AsPod(&radius));
  KdRadiusResult hits;
  KdRadiusResult_init(&hits);
  if (FloatArray_push(&radius, longest + tol + kSegmentSlack)) KdTree_radius_each(&tree, &mids, &radius, 0, &hits);
  const double tol2 = double(tol) * tol;
  // A search that could not be made fails the pass: its crossings are
  // unknown, and a network without them is not the merge's result.
  bool ok = hits.offsets.count == segs.count + 1;
  if (ok) {
    const uint32_t* offsets = reinterpret_cast<const uint32_t*>(hits.offsets.data);
    for (uint64_t k = 0; k < segs.count && ok; ++k) {
      const SegmentRecord& a = segs.data[k];
      // Nothing is united during this pass, so the roots of segment a hold for its whole hit list.
      const uint32_t ra0 = st.uf.find(a.start), ra1 = st.uf.find(a.end);
      for (uint32_t h = offsets[k]; h < offsets[k + 1]; ++h) {
        const uint64_t si = static_cast<uint64_t>(hits.indices.data[h]);
        if (si <= k) continue;
        const SegmentRecord& b = segs.data[si];
        if (b.curve == a.curve) continue;
        const uint32_t rb0 = st.uf.find(b.start), rb1 = st.uf.find(b.end);
        // Segments with a common end cluster already meet at that node, and another point beside
        // it would be redundant.
        if (ra0 == rb0 || ra0 == rb1 || ra1 == rb0 || ra1 == rb1) continue;
        const SegmentClosest q =
            Segment_closest_params(VectorArray_get(&s->positions, a.start), VectorArray_get(&s->positions, a.end),
                                   VectorArray_get(&s->positions, b.start), VectorArray_get(&s->positions, b.end));
        if (!q.found || (q.gap2 > tol2 && q.gap2 > kCrossingGap2)) continue;
        // Both records carry this new number, which later gives the two inserted points the same
        // id.
        const uint32_t g = st.log.group_count++;
        if (!st.crossings.push(MergeCrossing{a.curve, a.index, q.s, g}) ||
            !st.crossings.push(MergeCrossing{b.curve, b.index, q.t, g})) {
          ok = false;
          break;
        }
      }
    }
  }
  KdRadiusResult_free(&hits);
  PodArray_free(AsPod(&radius));
  KdTree_free(&tree);
  VectorArray_free(&mids);
  // Hits arrive in search order and the second record may belong to a much later curve. WalkCurves
  // reads the list with one forward cursor, so it has to be sorted here.
  std::sort(st.crossings.data, st.crossings.data + st.crossings.count, MergeCrossing_less);
  return ok;
}

// Appends the points of one piece: `len` entries from `first`, wrapping
// past the walk's end. A cluster met twice in a row gives one point.
bool EmitPiece(MergeState& st, Curves* out, const MergeEntry* e, uint64_t j, uint64_t first, uint64_t len,
               int closed, uint32_t curve) {
  const uint64_t start_points = Curves_point_count(out);
  uint32_t last_group = kNone;
  for (uint64_t q = 0; q < len; ++q) {
    const MergeEntry& x = e[(first + q) % j];
    // Just consecutive repeats collapse: groups 4, 4, 7, 4 give three points, 4, 7, 4.
    if (q > 0 && x.group == last_group) continue;
    last_group = x.group;
    const uint32_t p = static_cast<uint32_t>(x.point);
    bool pushed;
    PointProvenance rec{0, kProvenanceNone, kProvenanceNone, x.group, 0.0f};
    if (x.next < 0) {
      pushed = Curves_push_point_copy(out, st.src, p);
    } else {
      const Vec3 a = VectorArray_get(&st.src->positions, p);
      const Vec3 b = VectorArray_get(&st.src->positions, static_cast<uint64_t>(x.next));
      // The point is placed on this curve's own segment, so its twin on the other curve can lie up
      // to the tolerance away until points of one id are brought together.
      pushed = Curves_push_point_at(out, st.src, p, Vec3_add(a, Vec3_scale(Vec3_sub(b, a), x.param)));
      rec = PointProvenance{2, p, static_cast<uint32_t>(x.next), x.group, x.param};
    }
    // Failure may leave a partial piece in out; Curves_merge then replaces the whole set with a
    // copy of the source.
    if (!pushed || !st.point_src.push(p) || !ProvenanceLog_push(&st.log, rec)) return false;
  }
  const uint64_t added = Curves_point_count(out) - start_points;
  if (added == 0) return true;
  if (added < 2) {
    // A piece of one point adds nothing: take its point back.
    const uint64_t n = start_points;
    VectorArray_truncate(&out->positions, n);
    PodArray_truncate(AsPod(&out->radius), n);
    PodArray_truncate(AsPod(&out->roll), n);
    VectorArray_truncate(&out->normals, n);
    VectorArray_truncate(&out->colors, n);
    // Every output point has exactly one source entry and one log record, so all three are cut
    // back to the same count. Offsets need no undo because they are appended only for a kept
    // piece.
    st.point_src.count = n;
    st.log.count = n;
    return true;
  }
  return IntArray_push(&out->offsets, static_cast<int32_t>(Curves_point_count(out))) &&
         IntArray_push(&out->closed, closed) && st.curve_src.push(curve);
}

bool WalkCurves(MergeState& st, Curves* out) {
  const Curves* s = st.src;
  const uint64_t curves = Curves_curve_count(s);
  // Runs on across curves and is never reset, which relies on the sorted crossings.
  uint64_t next_crossing = 0;
  Grow<MergeEntry> e;
  for (uint64_t c = 0; c < curves; ++c) {
    uint64_t first = 0, end = 0;
    if (!Curves_point_range(s, c, &first, &end) || end - first < 2) continue;
    const uint64_t k = end - first;
    // A closed curve of two points is walked, and written, as open.
    const bool closed = Curves_is_closed(s, c) && k >= 3;
    const uint64_t walk = closed ? k : k - 1;
    e.count = 0;
    for (uint64_t w = 0; w < walk; ++w) {
      const uint32_t p = static_cast<uint32_t>(first + w);
      // The first point of an open curve is never a cut, since no piece lies before it; on a
      // closed curve every point can be one.
      const uint8_t split = (st.junction[st.uf.find(p)] && (closed || w > 0)) ? 1 : 0;
      if (!e.push(MergeEntry{int32_t(p), -1, 0.0f, ClusterGroup(st, p), split})) return false;
      const int32_t next = static_cast<int32_t>(w + 1 < k ? p + 1 : first);
      while (next_crossing < st.crossings.count) {
        const MergeCrossing& x = st.crossings.data[next_crossing];
        // This crossing belongs to a later segment or curve, so it waits for its turn.
        if (x.curve != c || x.segment != w) break;
        if (!e.push(MergeEntry{int32_t(p), next, x.param, x.group, 1})) return false;
        ++next_crossing;
      }
    }
    // The loop above visits segment starts, so an open curve's last point is added here, never as
    // a cut.
    if (!closed) {
      const uint32_t p = static_cast<uint32_t>(end - 1);
      if (!e.push(MergeEntry{int32_t(p), -1, 0.0f, ClusterGroup(st, p), 0})) return false;
    }
    // Crossings recorded on the closing pair of a curve walked as open
    // cannot occur (such a curve has no closing segment), but skip any
    // left behind so the next curve starts at its own.
    while (next_crossing < st.crossings.count && st.crossings.data[next_crossing].curve == c) ++next_crossing;

    const uint64_t j = e.count;
    const uint32_t cu = static_cast<uint32_t>(c);
    if (closed) {
      uint64_t w = j;
      for (uint64_t q = 0; q < j; ++q)
        if (e.data[q].split) {
          w = q;
          break;
        }
      // Without any cut the curve stays whole and closed.
      if (w == j) {
        if (!EmitPiece(st, out, e.data, j, 0, j, 1, cu)) return false;
        continue;
      }
      uint64_t from = w;
      bool more = true;
      while (more) {
        uint64_t x = (from + 1) % j;
        while (!e.data[x].split) x = (x + 1) % j;
        // The piece includes both cuts. With j = 5, from = 3 and x = 1 the length is 4: entries 3,
        // 4, 0, 1. With a single cut x equals from, and the length of 6 goes once round and
        // repeats the cut at the end.
        if (!EmitPiece(st, out, e.data, j, from, (x + j - from) % j + (x == from ? j : 0) + 1, 0, cu)) return false;
        from = x;
        more = x != w;
      }
    } else {
      uint64_t from = 0;
      for (uint64_t x = 1; x + 1 < j; ++x) {
        if (!e.data[x].split) continue;
        // The cut entry ends this piece and starts the next, so it is written twice under one
        // group. Five entries cut at 2 give 0 to 2 and 2 to 4.
        if (!EmitPiece(st, out, e.data, j, from, x - from + 1, 0, cu)) return false;
        from = x;
      }
      if (!EmitPiece(st, out, e.data, j, from, j - from, 0, cu)) return false;
    }
  }
  return true;
}

bool MergeInto(MergeState& st, float tol, Curves* out) {
  const Curves* s = st.src;
  const uint64_t n = st.n;
  HeapScope scope;
  st.curve_of = scope.alloc_array<int32_t>(n);
  st.shortest = scope.alloc_array<float>(n);
  st.end_flag = scope.calloc_array<uint8_t>(n);
  st.junction = scope.calloc_array<uint8_t>(n);
  st.cluster_group = scope.alloc_array<uint32_t>(n);
  if (!st.curve_of || !st.shortest || !st.end_flag || !st.junction || !st.cluster_group) return false;
  for (uint64_t i = 0; i < n; ++i) {
    st.curve_of[i] = -1;
    st.shortest[i] = std::numeric_limits<float>::infinity();
    st.cluster_group[i] = kNone;
  }
  const uint64_t curves = Curves_curve_count(s);
  for (uint64_t c = 0; c < curves; ++c) {
    uint64_t first = 0, end = 0;
    if (!Curves_point_range(s, c, &first, &end) || end - first < 2) continue;
    const bool closed = Curves_is_closed(s, c);
    for (uint64_t i = first; i < end; ++i) st.curve_of[i] = static_cast<int32_t>(c);
    if (!closed) st.end_flag[first] = st.end_flag[end - 1] = 1;
    // Offers a segment's length to both of its end points.
    auto lower = [&](uint64_t a, uint64_t b) {
      const float len = Vec3_length(Vec3_sub(VectorArray_get(&s->positions, a), VectorArray_get(&s->positions, b)));
      st.shortest[a] = std::min(st.shortest[a], len);
      st.shortest[b] = std::min(st.shortest[b], len);
    };
    for (uint64_t i = first; i + 1 < end; ++i) lower(i, i + 1);
    if (closed && end - first > 2) lower(end - 1, first);
  }
  st.uf = brim_boolean::UnionFind(n);
  // Points that already share an id in the source start out united, so joins made earlier survive
  // whatever the tolerance.
  if (Curves_has_point_ids(s) && s->point_ids.count == n && s->next_point_id > 0) {
    uint32_t* first_with = static_cast<uint32_t*>(Heap_alloc_array(s->next_point_id, sizeof(uint32_t)));
    if (!first_with) return false;  // the source's own joins would be lost
    {
      std::memset(first_with, 0xff, sizeof(uint32_t) * s->next_point_id);
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t id = static_cast<uint32_t>(s->point_ids.data[i]);
        // Ids outside the table are ignored; negative ones become large unsigned values and
        // usually land here too.
        if (id >= s->next_point_id) continue;
        if (first_with[id] == kNone)
          first_with[id] = i;
        else
          st.uf.unite(first_with[id], i);
      }
      Heap_free(first_with);
    }
  }
  if (n >= 2 && !PointPass(st, tol)) return false;
  if (!CrossingPass(st, tol)) return false;
  {
    int32_t* root_curve = scope.alloc_array<int32_t>(n);
    if (!root_curve) return false;
    for (uint64_t i = 0; i < n; ++i) root_curve[i] = -1;
    // A cluster becomes a junction once it holds points of two different curves. Points of a
    // single curve meeting each other do not mark it, so such a contact alone causes no cut.
    for (uint32_t i = 0; i < n; ++i) {
      if (st.curve_of[i] < 0) continue;
      const uint32_t r = st.uf.find(i);
      if (root_curve[r] < 0)
        root_curve[r] = st.curve_of[i];
      else if (root_curve[r] != st.curve_of[i])
        st.junction[r] = 1;
    }
  }
  return WalkCurves(st, out);
}

}  // namespace

// Solves for the closest points of the two infinite lines and rejects parameters outside the range
// instead of clamping them. For (0,0,0) to (2,0,0) against (1,-1,0) to (1,1,0): a = e = 4, b = 0,
// c = -2, f = 2, den = 16, so s = t = 0.5 and the gap is 0.
SegmentClosest Segment_closest_params(Vec3 p0, Vec3 p1, Vec3 q0, Vec3 q1) {
  SegmentClosest r{0, 0.0f, 0.0f, 0.0};
  const double d1[3] = {double(p1.x) - p0.x, double(p1.y) - p0.y, double(p1.z) - p0.z};
  const double d2[3] = {double(q1.x) - q0.x, double(q1.y) - q0.y, double(q1.z) - q0.z};
  const double rr[3] = {double(p0.x) - q0.x, double(p0.y) - q0.y, double(p0.z) - q0.z};
  auto dot = [](const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
  const double a = dot(d1, d1), e = dot(d2, d2), b = dot(d1, d2), c = dot(d1, rr), f = dot(d2, rr);
  // Equals a * e times the squared sine of the angle between the segments, so it goes to 0 as they
  // become parallel.
  const double den = a * e - b * b;
  if (a < kParallel || e < kParallel || den < kParallel) return r;
  const double s = (b * f - c * e) / den, t = (a * f - b * c) / den;
  if (s < kParamLow || s > kParamHigh || t < kParamLow || t > kParamHigh) return r;
  double g2 = 0;
  for (int k = 0; k < 3; ++k) {
    const double pa = (k == 0 ? p0.x : k == 1 ? p0.y : p0.z) + s * d1[k];
    const double qa = (k == 0 ? q0.x : k == 1 ? q0.y : q0.z) + t * d2[k];
    g2 += (pa - qa) * (pa - qa);
  }
  r.found = 1;
  r.s = static_cast<float>(s);
  r.t = static_cast<float>(t);
  r.gap2 = g2;
  return r;
}

// source and out must be different sets, because out is cleared before source is read.
int Curves_merge(const Curves* source, float tolerance, Curves* out) {
  if (!out) return 1;
  Curves_clear(out);
  if (!source || Curves_point_count(source) == 0 || Curves_curve_count(source) == 0) return 1;
  const float tol = (tolerance > 0 && std::isfinite(tolerance)) ? tolerance : 0.0f;
  MergeState st{};
  st.src = source;
  st.n = Curves_point_count(source);
  ProvenanceLog_init(&st.log, source);
  st.log.active = 1;
  bool ok = false;
  try {
    ok = MergeInto(st, tol, out);
  } catch (...) {
    ok = false;  // the union-find's words could not be had
  }
  if (ok && Curves_point_count(out) > 0) {
    // Ids are what makes the result a network, and the weld what makes a
    // cluster's points coincide: without either it is not the merge.
    ok = Curves_carry_attributes(out, source, st.point_src.data, st.curve_src.data) != 0 &&
         Curves_ids_from_provenance(&st.log, out) != 0;
    if (ok && Curves_has_point_ids(out)) {
      // The weld is begun only to learn whether it can start, then freed without being applied
      // here.
      PointIdWeld w;
      PointIdWeld_begin(&w, out);
      ok = w.active != 0;
      PointIdWeld_free(&w);
    }
  }
  ProvenanceLog_free(&st.log);
  if (ok && Curves_point_count(out) > 0) return 1;
  // Tells a walk that succeeded but kept no piece, which returns 1, from a failure, which returns
  // 0; both hand back the source copy.
  const bool no_points = ok;
  if (!Curves_copy(source, out)) return -1;
  return no_points ? 1 : 0;
}

}  // namespace brim

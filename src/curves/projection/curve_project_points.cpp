// Closest locations on a curve set for a batch of queries.
#include <cmath>
#include <limits>

#include "curves/arc_length/arc_length.h"
#include "curves/projection/curve_projection.h"
#include "curves/projection/curve_segment_test.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Queries per task; the hint restarts with every block.
constexpr uint64_t kQueryBlock = 256;
// The index pays off past this many query-segment pairs.
constexpr uint64_t kMinIndexedSegments = 32;
constexpr uint64_t kMinIndexedQueries = 8;
// All three limits must be met: 32 segments need 2048 queries, since 32 * 2048 = 65536 is the
// first product past this one.
constexpr uint64_t kMinIndexedWork = 65535;

// While found is false the other fields are placeholders and d2 is infinite.
struct Winner {
  float d2;
  float u;
  uint32_t a;      // start point
  uint32_t b;      // end point
  uint32_t curve;  // cache curve
  bool found;
};

// Every segment of the cache's curves in order; the first nearest wins.
Winner Scan(const Curves* c, const ArcLengthCache* cache, const float q[3]) {
  Winner w{std::numeric_limits<float>::infinity(), 0.0f, 0, 0, 0, false};
  const float* x = c->positions.x.data;
  const float* y = c->positions.y.data;
  const float* z = c->positions.z.data;
  for (uint64_t k = 0; k < cache->curve_count; ++k) {
    const ArcLengthCurve& cv = cache->curves[k];
    const uint64_t e = cv.point_count;
    if (e <= 1 || cv.lengths_count == 0) continue;
    // A closed curve has one more segment, from its last point back to its first: with e = 4, j =
    // 3 joins point 3 to point 0 through the remainder below.
    const uint64_t segments = cv.closed ? e : e - 1;
    for (uint64_t j = 0; j < segments; ++j) {
      const uint64_t a = cv.first_point + j, b = cv.first_point + (j + 1) % e;
      const float dx = x[b] - x[a], dy = y[b] - y[a], dz = z[b] - z[a];
      // CurveSegmentIndex_build applies the same threshold; the two must agree, or the scan and
      // the index could pick different segments.
      if (dx * dx + dy * dy + dz * dz <= kCurveSegmentEpsilon) continue;
      float u;
      const float d = CurveSegment_distance2(q, x[a], y[a], z[a], x[b], y[b], z[b], &u);
      if (d < w.d2)
        w = Winner{d, u, static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(k), true};
    }
  }
  return w;
}

}  // namespace

void CurveProjection_init(CurveProjection* p) {
  if (!p) return;
  PodArray_init(AsPod(&p->parameters));
  PodArray_init(AsPod(&p->distances));
  VectorArray_init(&p->closest_points);
  PodArray_init(AsPod(&p->curve_indices));
}

void CurveProjection_free(CurveProjection* p) {
  if (!p) return;
  PodArray_free(AsPod(&p->parameters));
  PodArray_free(AsPod(&p->distances));
  VectorArray_free(&p->closest_points);
  PodArray_free(AsPod(&p->curve_indices));
}

// Fills one result per query and returns 0 only for a null out or when the arrays cannot be sized.
// out is initialised, not freed, so an earlier result has to be released with CurveProjection_free
// before out is reused.
int Curves_project_points(Curves* c, const VectorArray* queries, int normalized, CurveProjection* out) {
  if (!out) return 0;
  CurveProjection_init(out);
  const uint64_t m = VectorArray_length(queries);
  if (!PodArray_resize(AsPod(&out->parameters), m) || !PodArray_resize(AsPod(&out->distances), m) ||
      !VectorArray_resize(&out->closest_points, m) || !PodArray_resize(AsPod(&out->curve_indices), m)) {
    CurveProjection_free(out);
    return 0;
  }
  if (m == 0) return 1;
  float* param = out->parameters.data;
  float* dist = out->distances.data;
  float* cx = out->closest_points.x.data;
  float* cy = out->closest_points.y.data;
  float* cz = out->closest_points.z.data;
  int32_t* curve = out->curve_indices.data;
  auto fill = [&](float p, float d, Vec3 at, int32_t k, uint64_t i) {
    param[i] = p;
    dist[i] = d;
    cx[i] = at.x;
    cy[i] = at.y;
    cz[i] = at.z;
    curve[i] = k;
  };
  // Without any curve to project on, each query still gets an entry, all zeros, and the call
  // succeeds.
  if (!c || Curves_point_count(c) == 0 || Curves_curve_count(c) == 0 || !c->positions.x.data) {
    for (uint64_t i = 0; i < m; ++i) fill(0.0f, 0.0f, Vec3{0, 0, 0}, 0, i);
    return 1;
  }
  // Built here, before any worker reads it.
  const ArcLengthCache* cache = Curves_arc_length_cache(c);
  // Without a cache or a usable total length, the set is treated as its first point: parameter 0
  // and the plain distance to it. The negated comparison also catches a NaN total, which would
  // otherwise reach the division further down.
  if (!cache || !(cache->total_length > kCurvesLengthEpsilon)) {
    const Vec3 p0 = VectorArray_get(&c->positions, 0);
    for (uint64_t i = 0; i < m; ++i) fill(0.0f, Vec3_distance(VectorArray_get(queries, i), p0), p0, 0, i);
    return 1;
  }
  // This count only chooses between index and scan, so segments too short to be searched may be
  // included.
  uint64_t segments = 0;
  for (uint64_t k = 0; k < cache->curve_count; ++k) {
    const uint64_t e = cache->curves[k].point_count;
    if (e > 1) segments += cache->curves[k].closed ? e : e - 1;
  }
  CurveSegmentIndex index;
  bool indexed = false;
  if (segments >= kMinIndexedSegments && m >= kMinIndexedQueries && m * segments > kMinIndexedWork) {
    // A build can succeed and still have no nodes, either because no segment was kept or because
    // flattening failed. Such an index is freed at once and the queries use Scan.
    indexed = CurveSegmentIndex_build(&index, c) && index.nodes != nullptr;
    if (!indexed) CurveSegmentIndex_free(&index);
  }
  const float total = cache->total_length;
  const float* px = c->positions.x.data;
  const float* py = c->positions.y.data;
  const float* pz = c->positions.z.data;
  // Workers share the cache and the index read-only, and each query writes only its own slot i, so
  // no locking is needed.
  Parallel_for(0, m, kQueryBlock, [&](uint32_t, uint64_t lo, uint64_t hi) {
    uint32_t hint = kCurveSegmentNone;
    for (uint64_t i = lo; i < hi; ++i) {
      // Restarting by query number keeps the hints independent of how the range is split, even if
      // one task receives several blocks.
      if (i % kQueryBlock == 0) hint = kCurveSegmentNone;
      const float q[3] = {queries->x.data[i], queries->y.data[i], queries->z.data[i]};
      Winner w{std::numeric_limits<float>::infinity(), 0.0f, 0, 0, 0, false};
      if (indexed) {
        const CurveSegmentHit h = CurveSegmentIndex_closest(&index, q, hint);
        // The winner of one query is the starting guess for the next, which pays when neighbouring
        // queries lie close together.
        hint = h.segment;
        if (h.segment != kCurveSegmentNone)
          w = Winner{h.distance2,
                     h.u,
                     static_cast<uint32_t>(index.starts[h.segment]),
                     static_cast<uint32_t>(index.ends[h.segment]),
                     static_cast<uint32_t>(index.curves[h.segment]),
                     true};
      } else {
        w = Scan(c, cache, q);
      }
      // Reached when no segment gave a usable distance, for example with a NaN query. The infinite
      // distance marks the entry; its curve index 0 means nothing.
      if (!w.found) {
        fill(0.0f, std::numeric_limits<float>::infinity(), Vec3{0, 0, 0}, 0, i);
        continue;
      }
      const float dx = px[w.b] - px[w.a], dy = py[w.b] - py[w.a], dz = pz[w.b] - pz[w.a];
      const Vec3 at{px[w.a] + w.u * dx, py[w.a] + w.u * dy, pz[w.a] + w.u * dz};
      const ArcLengthCurve& cv = cache->curves[w.curve];
      // Length before the curve, plus length up to the segment's start, plus the part covered
      // inside it: 10 + 3 + 0.5 * 2 = 14. On a closing segment w.a is the last point, so the value
      // runs on towards the full length instead of dropping to 0.
      float p = cache->curve_starts[w.curve] + cache->lengths[cv.lengths_start + (w.a - cv.first_point)] +
                w.u * std::sqrt(dx * dx + dy * dy + dz * dz);
      // With a total of 20, 14 becomes 0.7. Rounding in the sums can push the quotient slightly
      // past 1, hence the clamp.
      if (normalized) p = std::fmin(std::fmax(p / total, 0.0f), 1.0f);
      fill(p, std::sqrt(w.d2), at, static_cast<int32_t>(w.curve), i);
    }
  });
  if (indexed) CurveSegmentIndex_free(&index);
  return 1;
}

}  // namespace brim

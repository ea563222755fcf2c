// Splitting every curve at arc-length cuts and slicing one stretch out of
// every curve, both from a cache of the source built for the call.
#include <algorithm>
#include <cmath>

#include "curves/edit/curve_edit.h"
#include "curves/slice/curve_slice.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// How close to a curve's end (and to the previous cut) a cut may lie.
constexpr float kCutMargin = 1e-7f;
constexpr float kCutMinGap = 1e-6f;
// Slices copy the source points this far inside their ends.
constexpr float kSliceMargin = 1e-6f;
// A closed curve sliced over this close to its whole length stays whole.
constexpr float kWholeSliceSlack = 1e-4f;

// Writes one output curve at a time: points first, then end_curve. Each point pushed to out gets
// its record in log straight away, so the two stay in step. It borrows all four pointers and frees
// none of them.
struct Piece {
  const Curves* source;
  const ArcLengthCache* cache;
  Curves* out;
  ProvenanceLog* log;

  void sample(uint64_t i, float s, uint32_t group = kProvenanceNone) {
    CurvePointSample p;
    Curves_sample_curve(source, cache, i, s, &p);
    Curves_push_sample(out, p);
    Curves_log_sample(log, cache, i, s, group);
  }
  void copy(uint64_t p) {
    Curves_push_point_copy(out, source, p);
    ProvenanceLog_push(log, PointProvenance{1, static_cast<uint32_t>(p), kProvenanceNone, kProvenanceNone, 0.0f});
  }
  // The source points of curve i whose cumulative length lies strictly
  // inside (lo, hi), in order.
  void copy_between(uint64_t i, float lo, float hi) {
    // Relies on the cumulative lengths rising, as upper_bound needs. With lengths 0, 1, 2, 3 and
    // the range (0.5, 2) only point 1 is copied, since 2 is not below hi. The modulo takes an
    // entry past the last point back to the first one.
    const ArcLengthCurve& cv = cache->curves[i];
    if (cv.lengths_count == 0 || cv.point_count == 0) return;
    const float* v = cache->lengths + cv.lengths_start;
    for (uint64_t j = std::upper_bound(v, v + cv.lengths_count, lo) - v; j < cv.lengths_count && v[j] < hi; ++j)
      copy(cv.first_point + j % cv.point_count);
  }
  // The offset is the point count so far, so this must come after the curve's last point.
  void end_curve(int closed) {
    IntArray_push(&out->offsets, static_cast<int32_t>(Curves_point_count(out)));
    IntArray_push(&out->closed, closed ? 1 : 0);
  }
  bool last_differs(const CurvePointSample& p) const {
    const uint64_t n = Curves_point_count(out);
    if (n == 0) return true;
    const Vec3 a = VectorArray_get(&out->positions, n - 1);
    return Vec3_length_sq(Vec3_sub(a, Vec3{p.position[0], p.position[1], p.position[2]})) > kCurvesLengthEpsilon;
  }
  // The end sample of an open stretch, left out when it lands on the
  // point before it.
  void end_sample(uint64_t i, float s) {
    // A stretch of no length therefore ends as a curve of one point, not two equal ones.
    CurvePointSample p;
    Curves_sample_curve(source, cache, i, s, &p);
    if (!last_differs(p)) return;
    Curves_push_sample(out, p);
    Curves_log_sample(log, cache, i, s);
  }
};

float ValueAt(const FloatArray* a, uint64_t i, float fallback) {
  if (!a || a->count == 0 || !a->data) return fallback;
  if (a->count == 1) return a->data[0];
  return i < a->count ? a->data[i] : fallback;
}

// fmax returns its other argument for a NaN, so a NaN position becomes 0.
float Clamp01(float v) { return std::fmin(std::fmax(v, 0.0f), 1.0f); }

}  // namespace

// The margins on copy_between keep a source point lying on a cut from being written beside the
// sample already taken there. The negated test also turns away NaN bounds.
void Curves_emit_arc_piece(const Curves* source, const ArcLengthCache* cache, uint64_t i, float a, float b,
                           uint32_t start_group, uint32_t end_group, Curves* out, ProvenanceLog* log) {
  if (!cache || i >= cache->curve_count || cache->curves[i].point_count == 0 || !(b > a + kCutMargin)) return;
  Piece piece{source, cache, out, log};
  piece.sample(i, a, start_group);
  piece.copy_between(i, a + kCutMargin, b - kCutMargin);
  piece.sample(i, b, end_group);
  piece.end_curve(0);
}

// Gathers the cuts of one curve, sorts and thins them, then emits the pieces between neighbouring
// cuts. The cut and group arrays are reused for every curve, so both are cleared at the start of
// each.
void Curves_split_at_params(const Curves* source, const FloatArray* params, int normalized, Curves* out) {
  if (!out) return;
  Curves_clear(out);
  if (!source || Curves_point_count(source) == 0 || Curves_curve_count(source) == 0) return;
  if (!params || params->count == 0 || !params->data) {
    Curves_copy(source, out);
    return;
  }
  ArcLengthCache cache;
  ArcLengthCache_build(&cache, source);
  ProvenanceLog log;
  ProvenanceLog_init(&log, source);
  Piece piece{source, &cache, out, &log};
  FloatArray cuts{};
  IntArray groups{};
  for (uint64_t i = 0; i < cache.curve_count; ++i) {
    const ArcLengthCurve& cv = cache.curves[i];
    if (cv.point_count == 0) continue;
    const float length = cv.length;
    // Too short to cut: the points are copied and the curve keeps its closed flag.
    if (!(length > kCutMargin)) {
      for (uint64_t p = 0; p < cv.point_count; ++p) piece.copy(cv.first_point + p);
      piece.end_curve(static_cast<int>(cv.closed));
      continue;
    }
    PodArray_clear(AsPod(&cuts));
    PodArray_clear(AsPod(&groups));
    bool ok = PodArray_reserve(AsPod(&cuts), params->count) != 0;
    for (uint64_t j = 0; ok && j < params->count; ++j) {
      const float p = params->data[j];
      float c;
      if (normalized) {
        c = length * Clamp01(p);
      } else {
        if (!(p >= 0.0f)) continue;
        c = std::fmin(p, length);
      }
      // Positions clamped to either end fall out here. With length 4, normalized 0.25 gives a cut
      // at 1, while 1.5 clamps to 4 and is dropped.
      if (c > kCutMargin && c < length - kCutMargin) FloatArray_push(&cuts, c);
    }
    if (!ok) continue;
    std::sort(cuts.data, cuts.data + cuts.count);
    uint64_t kept = 0;
    // The gap is measured from the last cut kept, not the last one seen: of 0.5, 0.5000006 and
    // 0.5000012 the second goes and the third stays.
    for (uint64_t j = 0; j < cuts.count; ++j)
      if (kept == 0 || cuts.data[j] - cuts.data[kept - 1] > kCutMinGap) cuts.data[kept++] = cuts.data[j];
    cuts.count = kept;
    // Each cut gets a group number of its own, counted on across curves, and only when the log is
    // active.
    if (log.active) {
      if (!PodArray_reserve(AsPod(&groups), kept)) continue;
      for (uint64_t j = 0; j < kept; ++j) IntArray_push(&groups, static_cast<int32_t>(log.group_count++));
    }
    auto group = [&](uint64_t j) { return log.active ? static_cast<uint32_t>(groups.data[j]) : kProvenanceNone; };
    // With length 10 and cuts at 3 and 7 the pieces are 0 to 3, 3 to 7 and 7 to 10. The group that
    // ends one piece starts the next, which ties the two copies of the cut point together; the
    // outer ends have none.
    float from = 0.0f;
    uint32_t from_group = kProvenanceNone;
    for (uint64_t j = 0; j < kept; ++j) {
      Curves_emit_arc_piece(source, &cache, i, from, cuts.data[j], from_group, group(j), out, &log);
      from = cuts.data[j];
      from_group = group(j);
    }
    Curves_emit_arc_piece(source, &cache, i, from, length, from_group, kProvenanceNone, out, &log);
  }
  PodArray_free(AsPod(&cuts));
  PodArray_free(AsPod(&groups));
  ArcLengthCache_release(&cache);
  Curves_finish_from_source(out, source, &log);
  ProvenanceLog_free(&log);
}

void Curves_slice(const Curves* source, const FloatArray* starts, const FloatArray* ends, int normalized,
                  Curves* out) {
  if (!out) return;
  Curves_clear(out);
  if (!source || Curves_point_count(source) == 0 || Curves_curve_count(source) == 0) return;
  const uint64_t points = Curves_point_count(source);
  (void)VectorArray_reserve(&out->positions, points);
  (void)PodArray_reserve(AsPod(&out->closed), Curves_curve_count(source));
  ArcLengthCache cache;
  ArcLengthCache_build(&cache, source);
  ProvenanceLog log;
  ProvenanceLog_init(&log, source);
  Piece piece{source, &cache, out, &log};
  for (uint64_t i = 0; i < cache.curve_count; ++i) {
    const ArcLengthCurve& cv = cache.curves[i];
    // Unlike the split, an empty curve still yields an empty one, so output curve i belongs to
    // source curve i.
    if (cv.point_count == 0) {
      piece.end_curve(0);
      continue;
    }
    const float length = cv.length;
    if (cv.point_count == 1 || !(length > kCurvesLengthEpsilon)) {
      piece.copy(cv.first_point);
      piece.end_curve(0);
      continue;
    }
    float s = ValueAt(starts, i, 0.0f), e = ValueAt(ends, i, 1.0f);
    if (normalized) s = length * Clamp01(s), e = length * Clamp01(e);
    if (cv.closed) {
      // Must be tested before wrapping: a start of 0 and an end of the full length both wrap to 0
      // and would leave a single point.
      if (std::fabs(e - s - length) <= kWholeSliceSlack) {
        for (uint64_t p = 0; p < cv.point_count; ++p) piece.copy(cv.first_point + p);
        piece.end_curve(1);
        continue;
      }
      // fmod keeps the sign of its argument, so negative results are lifted by one length. With
      // length 4, 5 becomes 1 and -1 becomes 3.
      auto wrap = [&](float v) {
        float r = std::fmod(v, length);
        return r < 0.0f ? r + length : r;
      };
      const float a = wrap(s), b = wrap(e);
      piece.sample(i, a);
      // With length 4, a stretch from 3 to 1 takes the other branch: the sample at 3, the points
      // up to 4, the first point, the points before 1 and the sample at 1.
      if (a <= b) {
        piece.copy_between(i, a + kSliceMargin, b - kSliceMargin);
        piece.end_sample(i, b);
      } else {
        // Through the first point: up to the end of the curve, then on
        // from its start.
        piece.copy_between(i, a + kSliceMargin, length - kSliceMargin);
        // The first point is written once, by this sample; the margins of both copies around it
        // leave it out.
        piece.sample(i, 0.0f);
        piece.copy_between(i, kSliceMargin, b - kSliceMargin);
        piece.sample(i, b);
      }
      piece.end_curve(0);
      continue;
    }
    // Swapping comes before clamping, and the clamp matters for arc lengths: on a curve of length
    // 10, 20 and -1 become 0 to 10, while 12 and 15 both become 10 and leave one point.
    if (s > e) std::swap(s, e);
    s = std::fmin(std::fmax(s, 0.0f), length);
    e = std::fmin(std::fmax(e, 0.0f), length);
    piece.sample(i, s);
    piece.copy_between(i, s + kSliceMargin, e - kSliceMargin);
    piece.end_sample(i, e);
    piece.end_curve(0);
  }
  ArcLengthCache_release(&cache);
  // Uses the log, so it has to run before the log is freed; the cache is no longer needed by then.
  Curves_finish_from_source(out, source, &log);
  ProvenanceLog_free(&log);
}

}  // namespace brim

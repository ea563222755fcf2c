// Adaptive resampling: each segment gets samples in proportion to its
// length over the spacing, up to four times as many where the curve bends
// hardest.
#include <algorithm>
#include <cmath>

#include "curves/edit/curve_edit.h"
#include "curves/resample/curve_resample.h"
#include "curves/simplify/curve_simplify.h"

namespace brim {

namespace {

// Extra sample density per unit of bend: a full reversal gets 1 + 3 times
// the uniform count.
constexpr double kBendDensity = 3.0;

}  // namespace

// Adaptive mode runs one segment walk twice, first to total the samples and then to write them, so
// the limit check covers the same counts that the second pass produces.
void Curves_resample(const Curves* source, float spacing, int keep_end, int adaptive, Curves* out) {
  if (!adaptive) return Curves_resample_uniform(source, spacing, keep_end, out);
  if (!out) return;
  Curves_clear(out);
  if (!source || Curves_point_count(source) == 0 || Curves_curve_count(source) == 0) return;
  // The negated test sends NaN down the copy branch along with zero and negative spacings.
  if (!(spacing > 0.0f)) {
    Curves_copy(source, out);
    return;
  }
  FloatArray bend{};
  const CurvesCurvatureOptions once{1.0f, 1, 0.5f};
  if (!Curves_curvature(&bend, source, &once)) PodArray_free(AsPod(&bend));
  // Reads 0 past the end of the array, so points without a bend value add no density.
  auto bend_at = [&](uint64_t p) { return p < bend.count ? bend.data[p] : 0.0f; };
  ArcLengthCache cache;
  ArcLengthCache_build(&cache, source);
  const uint64_t k = cache.curve_count;
  if (k != Curves_curve_count(source)) {
    PodArray_free(AsPod(&bend));
    ArcLengthCache_release(&cache);
    return;
  }
  const double d = spacing;
  // Per-segment sample counts, in doubles so that a tiny spacing is caught
  // as a total past int32 offsets instead of wrapping an int.
  auto visit = [&](auto&& on_segment, auto&& on_curve) {
    for (uint64_t i = 0; i < k; ++i) {
      const ArcLengthCurve& cv = cache.curves[i];
      const uint64_t n = cv.point_count;
      if (n) {
        // A closed curve has one more segment, from its last point back to its first, which the
        // modulo below wraps to.
        const uint64_t segments = cv.closed ? n : n - 1;
        const float* v = cache.lengths + cv.lengths_start;
        for (uint64_t j = 0; j < segments; ++j) {
          const uint64_t a = cv.first_point + j, b = cv.first_point + (j + 1) % n;
          const float start = cv.lengths_count > j + 1 ? v[j] : 0.0f;
          // Missing cumulative lengths count as a segment of no length, which still gets one
          // sample.
          const float len = cv.lengths_count > j + 1 ? std::max(v[j + 1] - v[j], 0.0f) : 0.0f;
          const double bent = kBendDensity * std::max(bend_at(a), bend_at(b)) + 1.0;
          // With spacing 1, length 2.5 and a larger end bend of 0.5, the factor is 2.5 and 6.25
          // rounds up to 7 samples. The floor of 1 keeps the start point of even a zero-length
          // segment.
          on_segment(a, b, start, len, std::max(1.0, std::ceil(bent * (len / d))));
        }
      }
      on_curve(i, cv);
    }
  };
  double estimate = 0.0;
  visit([&](uint64_t, uint64_t, float, float, double samples) { estimate += samples; },
        [&](uint64_t, const ArcLengthCurve& cv) { estimate += keep_end && cv.point_count && !cv.closed ? 1.0 : 0.0; });
  if (estimate > static_cast<double>(kCurvesMaxPoints)) {
    PodArray_free(AsPod(&bend));
    ArcLengthCache_release(&cache);
    Curves_copy(source, out);
    return;
  }
  ProvenanceLog log;
  ProvenanceLog_init(&log, source);
  visit(
      [&](uint64_t a, uint64_t b, float, float, double samples) {
        const uint64_t m = static_cast<uint64_t>(samples);
        for (uint64_t j = 0; j < m; ++j) {
          // Four samples fall at 0, 0.25, 0.5 and 0.75; the segment's end is left to the next
          // segment's start, so shared points are not doubled.
          const float t = static_cast<float>(static_cast<double>(j) / samples);
          Curves_push_sample(out, Curves_sample_between(source, a, b, t));
          ProvenanceLog_push(&log, PointProvenance{2, static_cast<uint32_t>(a), static_cast<uint32_t>(b),
                                                   kProvenanceNone, t});
        }
      },
      [&](uint64_t i, const ArcLengthCurve& cv) {
        // Only open curves need this, as a closed curve's end is the first point it already wrote.
        if (keep_end && cv.point_count && !cv.closed) {
          CurvePointSample end;
          Curves_sample_curve(source, &cache, i, cv.length, &end);
          Curves_push_sample(out, end);
          Curves_log_sample(&log, &cache, i, cv.length);
        }
        // The running point total ends the curve; an empty curve repeats the previous total, which
        // keeps curve indices matching the source.
        IntArray_push(&out->offsets, static_cast<int32_t>(Curves_point_count(out)));
        IntArray_push(&out->closed, cv.point_count ? static_cast<int32_t>(cv.closed) : 0);
      });
  PodArray_free(AsPod(&bend));
  ArcLengthCache_release(&cache);
  Curves_finish_from_source(out, source, &log);
  ProvenanceLog_free(&log);
}

}  // namespace brim

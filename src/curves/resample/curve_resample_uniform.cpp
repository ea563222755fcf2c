// Resampling at a fixed spacing and to a fixed count per curve, both from
// the set's own arc-length cache.
#include <cmath>

#include "curves/edit/curve_edit.h"
#include "curves/resample/curve_resample.h"

namespace brim {

namespace {

// The source's cache; building it is the only write a resample makes to
// its source, and it describes the source unchanged.
const ArcLengthCache* SourceCache(const Curves* source) {
  const ArcLengthCache* cache = Curves_arc_length_cache(const_cast<Curves*>(source));
  if (!cache || cache->curve_count != Curves_curve_count(source)) return nullptr;
  return cache;
}

bool Degenerate(const ArcLengthCurve& cv) { return cv.point_count == 1 || !(cv.length > kCurvesLengthEpsilon); }

// One sample, or a copy of a curve's first point, appended with its
// provenance.
struct Emitter {
  const Curves* source;
  const ArcLengthCache* cache;
  Curves* out;
  ProvenanceLog* log;
  void sample(uint64_t i, float s) {
    CurvePointSample p;
    Curves_sample_curve(source, cache, i, s, &p);
    Curves_push_sample(out, p);
    Curves_log_sample(log, cache, i, s);
  }
  void first_point(const ArcLengthCurve& cv) {
    Curves_push_point_copy(out, source, cv.first_point);
    ProvenanceLog_push(
        log, PointProvenance{1, static_cast<uint32_t>(cv.first_point), kProvenanceNone, kProvenanceNone, 0.0f});
  }
  void end_curve(int closed) {
    IntArray_push(&out->offsets, static_cast<int32_t>(Curves_point_count(out)));
    IntArray_push(&out->closed, closed ? 1 : 0);
  }
};

bool ReserveOutput(Curves* out, uint64_t points, uint64_t curves) {
  return VectorArray_reserve(&out->positions, points) && PodArray_reserve(AsPod(&out->radius), points) &&
         PodArray_reserve(AsPod(&out->roll), points) && VectorArray_reserve(&out->normals, points) &&
         VectorArray_reserve(&out->colors, points) && PodArray_reserve(AsPod(&out->offsets), curves + 1) &&
         PodArray_reserve(AsPod(&out->closed), curves);
}

// What both modes share: the early exits, the output estimated by
// estimate(curve) per curve of some length (in doubles, so that a total
// past what int32 offsets can number shows up instead of wrapping) and
// reserved, empty and degenerate curves, and the carry at the end;
// body(emitter, curve index, curve) samples the others.
template <class Estimate, class Body>
void Resample(const Curves* source, bool usable, Curves* out, Estimate&& estimate, Body&& body) {
  if (!out) return;
  Curves_clear(out);
  if (!source || Curves_point_count(source) == 0 || Curves_curve_count(source) == 0) return;
  const ArcLengthCache* cache = usable ? SourceCache(source) : nullptr;
  double total = 0.0;
  const uint64_t k = cache ? cache->curve_count : 0;
  for (uint64_t i = 0; i < k; ++i) {
    const ArcLengthCurve& cv = cache->curves[i];
    if (cv.point_count) total += Degenerate(cv) ? 1.0 : estimate(cv);
  }
  if (!cache || total > static_cast<double>(kCurvesMaxPoints)) {
    Curves_copy(source, out);
    return;
  }
  ReserveOutput(out, static_cast<uint64_t>(total), k);
  ProvenanceLog log;
  ProvenanceLog_init(&log, source);
  Emitter emit{source, cache, out, &log};
  for (uint64_t i = 0; i < k; ++i) {
    const ArcLengthCurve& cv = cache->curves[i];
    if (cv.point_count == 0) {
      emit.end_curve(0);
    } else if (Degenerate(cv)) {
      emit.first_point(cv);
      emit.end_curve(0);
    } else {
      body(emit, i, cv);
    }
  }
  Curves_finish_from_source(out, source, &log);
  ProvenanceLog_free(&log);
}

}  // namespace

void Curves_resample_uniform(const Curves* source, float spacing, int keep_end, Curves* out) {
  const double d = spacing;
  auto estimate = [&](const ArcLengthCurve& cv) { return std::floor(cv.length / d) + 2.0; };
  Resample(source, spacing > 0.0f, out, estimate, [&](Emitter& emit, uint64_t i, const ArcLengthCurve& cv) {
    const float length = cv.length;
    const uint64_t whole = static_cast<uint64_t>(std::floor(length / d));
    if (cv.closed) {
      if (whole >= 3) {
        for (uint64_t j = 0; j < whole; ++j) emit.sample(i, static_cast<float>(static_cast<double>(j) * d));
      } else {
        // Too short for three spacings: thirds keep the curve a closed
        // loop of three points in their order along it.
        for (int j = 0; j < 3; ++j) emit.sample(i, static_cast<float>(static_cast<double>(length) * j / 3.0));
      }
      emit.end_curve(1);
      return;
    }
    // The running sum stops growing once spacing drops below half its
    // float step; the sample count bounds the walk regardless.
    const uint64_t limit = whole + 1;
    float s = 0.0f;
    for (uint64_t j = 0; j < limit && (j == 0 || s < length); ++j, s += spacing) emit.sample(i, s);
    if (keep_end) {
      CurvePointSample end;
      Curves_sample_curve(source, emit.cache, i, length, &end);
      const Vec3 a = VectorArray_get(&out->positions, Curves_point_count(out) - 1);
      const Vec3 b{end.position[0], end.position[1], end.position[2]};
      if (Vec3_length_sq(Vec3_sub(a, b)) > kCurvesLengthEpsilon) {
        Curves_push_sample(out, end);
        Curves_log_sample(emit.log, emit.cache, i, length);
      }
    }
    emit.end_curve(0);
  });
}

void Curves_resample_by_count(const Curves* source, int32_t count, int flag, Curves* out) {
  const uint64_t c = count >= 1 ? static_cast<uint64_t>(count) : 0;
  auto estimate = [&](const ArcLengthCurve&) { return static_cast<double>(c); };
  Resample(source, c >= 1, out, estimate, [&](Emitter& emit, uint64_t i, const ArcLengthCurve& cv) {
    const double length = cv.length;
    const double step = cv.closed ? length / static_cast<double>(c) : (c >= 2 ? length / static_cast<double>(c - 1) : 0.0);
    for (uint64_t j = 0; j < c; ++j) emit.sample(i, static_cast<float>(static_cast<double>(j) * step));
    emit.end_curve(static_cast<int>(cv.closed));
  });
}

}  // namespace brim

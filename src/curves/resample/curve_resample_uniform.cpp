// Resampling at a fixed spacing and to a fixed count per curve, both from
// the set's own arc-length cache. Samples along a curve come in rising arc
// length, so each curve's cumulative lengths are walked forward once, and
// the output is sized once and written in place.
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

// Writes samples into an output sized up front, walking each curve's
// cumulative lengths forward; the segment and fraction it finds are the
// ones ArcLengthCache_locate gives for the same arc length.
struct Emitter {
  const Curves* source;
  const ArcLengthCache* cache;
  Curves* out;
  ProvenanceLog* log;
  uint64_t written = 0;
  const ArcLengthCurve* curve = nullptr;
  const float* lengths = nullptr;
  uint64_t segment = 0;

  bool full = false;  // every channel covers every point: blend without defaults

  void begin(const ArcLengthCurve& cv) {
    curve = &cv;
    lengths = cache->lengths + cv.lengths_start;
    segment = 0;
  }
  void put(const CurvePointSample& p) {
    const uint64_t k = written++;
    out->positions.x.data[k] = p.position[0];
    out->positions.y.data[k] = p.position[1];
    out->positions.z.data[k] = p.position[2];
    out->radius.data[k] = p.radius;
    out->roll.data[k] = p.roll;
    out->normals.x.data[k] = p.normal[0];
    out->normals.y.data[k] = p.normal[1];
    out->normals.z.data[k] = p.normal[2];
    out->colors.x.data[k] = p.color[0];
    out->colors.y.data[k] = p.color[1];
    out->colors.z.data[k] = p.color[2];
  }
  // Arc lengths passed to one curve never decrease.
  void sample(float s) {
    const ArcLengthCurve& cv = *curve;
    const float length = cv.length;
    float sp = s;
    if (cv.closed && !(s >= 0.0f && s < length)) {
      sp = std::fmod(s, length);
      if (sp < 0.0f) sp += length;
    } else if (!cv.closed) {
      sp = s > 0.0f ? (s < length ? s : length) : 0.0f;
    }
    const float* v = lengths;
    while (segment + 2 < cv.lengths_count && sp >= v[segment + 1]) ++segment;
    const float span = v[segment + 1] - v[segment];
    float t = 0.0f;
    if (span > kCurvesLengthEpsilon) {
      t = (sp - v[segment]) / span;
      t = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
    }
    const uint64_t e = cv.point_count, j = cv.closed ? segment % e : segment;
    const uint64_t i0 = cv.first_point + j, i1 = cv.first_point + (cv.closed ? (j + 1) % e : j + 1);
    if (full)
      put_blend(i0, i1, t);
    else
      put(Curves_sample_between(source, i0, i1, t));
    if (log->active)
      ProvenanceLog_push(log,
                         PointProvenance{2, static_cast<uint32_t>(i0), static_cast<uint32_t>(i1), kProvenanceNone, t});
  }
  // Curves_sample_between for a source whose channels cover every point.
  void put_blend(uint64_t a, uint64_t b, float t) {
    const float r = 1.0f - t;
    const uint64_t k = written++;
    auto mix = [&](const FloatArray& c) { return r * c.data[a] + t * c.data[b]; };
    const Curves* c = source;
    out->positions.x.data[k] = mix(c->positions.x);
    out->positions.y.data[k] = mix(c->positions.y);
    out->positions.z.data[k] = mix(c->positions.z);
    out->radius.data[k] = mix(c->radius);
    out->roll.data[k] = mix(c->roll);
    out->normals.x.data[k] = mix(c->normals.x);
    out->normals.y.data[k] = mix(c->normals.y);
    out->normals.z.data[k] = mix(c->normals.z);
    out->colors.x.data[k] = mix(c->colors.x);
    out->colors.y.data[k] = mix(c->colors.y);
    out->colors.z.data[k] = mix(c->colors.z);
  }
  void first_point(const ArcLengthCurve& cv) {
    put(Curves_sample_between(source, cv.first_point, cv.first_point, 0.0f));
    ProvenanceLog_push(
        log, PointProvenance{1, static_cast<uint32_t>(cv.first_point), kProvenanceNone, kProvenanceNone, 0.0f});
  }
  void end_curve(int closed) {
    IntArray_push(&out->offsets, static_cast<int32_t>(written));
    IntArray_push(&out->closed, closed ? 1 : 0);
  }
  // Position of the last point written.
  Vec3 last() const {
    const uint64_t k = written - 1;
    return Vec3{out->positions.x.data[k], out->positions.y.data[k], out->positions.z.data[k]};
  }
};

bool SizeOutput(Curves* out, uint64_t points, uint64_t curves) {
  return VectorArray_resize(&out->positions, points) && PodArray_resize(AsPod(&out->radius), points) &&
         PodArray_resize(AsPod(&out->roll), points) && VectorArray_resize(&out->normals, points) &&
         VectorArray_resize(&out->colors, points) && PodArray_reserve(AsPod(&out->offsets), curves + 1) &&
         PodArray_reserve(AsPod(&out->closed), curves);
}

void TrimOutput(Curves* out, uint64_t points) {
  VectorArray_truncate(&out->positions, points);
  PodArray_truncate(AsPod(&out->radius), points);
  PodArray_truncate(AsPod(&out->roll), points);
  VectorArray_truncate(&out->normals, points);
  VectorArray_truncate(&out->colors, points);
}

// What both modes share: the early exits, the output bounded by
// estimate(curve) per curve of some length (in doubles, so that a total
// past what int32 offsets can number shows up instead of wrapping) and
// sized, empty and degenerate curves, and the carry at the end;
// body(emitter, curve) samples the others, at most the estimate each.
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
  if (!SizeOutput(out, static_cast<uint64_t>(total), k)) {
    Curves_clear(out);
    return;
  }
  ProvenanceLog log;
  ProvenanceLog_init(&log, source);
  Emitter emit{source, cache, out, &log};
  const uint64_t n = Curves_point_count(source);
  emit.full = source->radius.count >= n && source->roll.count >= n && source->normals.x.count >= n &&
              source->normals.y.count >= n && source->normals.z.count >= n && source->colors.x.count >= n &&
              source->colors.y.count >= n && source->colors.z.count >= n;
  for (uint64_t i = 0; i < k; ++i) {
    const ArcLengthCurve& cv = cache->curves[i];
    if (cv.point_count == 0) {
      emit.end_curve(0);
    } else if (Degenerate(cv)) {
      emit.first_point(cv);
      emit.end_curve(0);
    } else {
      emit.begin(cv);
      body(emit, cv);
    }
  }
  TrimOutput(out, emit.written);
  Curves_finish_from_source(out, source, &log);
  ProvenanceLog_free(&log);
}

}  // namespace

void Curves_resample_uniform(const Curves* source, float spacing, int keep_end, Curves* out) {
  const double d = spacing;
  auto estimate = [&](const ArcLengthCurve& cv) {
    const double whole = std::floor(cv.length / d);
    return cv.closed ? std::fmax(whole, 3.0) : whole + 2.0;
  };
  Resample(source, spacing > 0.0f, out, estimate, [&](Emitter& emit, const ArcLengthCurve& cv) {
    const float length = cv.length;
    const uint64_t whole = static_cast<uint64_t>(std::floor(length / d));
    if (cv.closed) {
      if (whole >= 3) {
        for (uint64_t j = 0; j < whole; ++j) emit.sample(static_cast<float>(static_cast<double>(j) * d));
      } else {
        // Too short for three spacings: thirds keep the curve a closed
        // loop of three points in their order along it.
        for (int j = 0; j < 3; ++j) emit.sample(static_cast<float>(static_cast<double>(length) * j / 3.0));
      }
      emit.end_curve(1);
      return;
    }
    // The running sum stops growing once spacing drops below half its
    // float step; the sample count bounds the walk regardless.
    const uint64_t limit = whole + 1;
    float s = 0.0f;
    for (uint64_t j = 0; j < limit && (j == 0 || s < length); ++j, s += spacing) emit.sample(s);
    if (keep_end) {
      const Vec3 before = emit.last();
      emit.sample(length);
      if (Vec3_length_sq(Vec3_sub(emit.last(), before)) <= kCurvesLengthEpsilon) {
        // The end lands on the last sample: take it back.
        --emit.written;
        if (emit.log->active && emit.log->count) --emit.log->count;
      }
    }
    emit.end_curve(0);
  });
}

void Curves_resample_by_count(const Curves* source, int32_t count, int flag, Curves* out) {
  const uint64_t c = count >= 1 ? static_cast<uint64_t>(count) : 0;
  auto estimate = [&](const ArcLengthCurve&) { return static_cast<double>(c); };
  Resample(source, c >= 1, out, estimate, [&](Emitter& emit, const ArcLengthCurve& cv) {
    const double length = cv.length;
    const double step = cv.closed ? length / static_cast<double>(c) : (c >= 2 ? length / static_cast<double>(c - 1) : 0.0);
    for (uint64_t j = 0; j < c; ++j) emit.sample(static_cast<float>(static_cast<double>(j) * step));
    emit.end_curve(static_cast<int>(cv.closed));
  });
}

}  // namespace brim

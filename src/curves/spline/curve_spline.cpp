// Spline resampling: one cubic per segment between neighbouring points,
// evaluated at subdivisions steps. Curves are built one after the other
// when ids have to follow; otherwise the Bezier form sizes its output once
// and fills each curve's own range, in parallel for large results.
#include "curves/builders/curve_builders.h"
#include "curves/spline/curve_spline.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr int32_t kBezierDefaultSubdivisions = 4;
constexpr int32_t kCatmullRomDefaultSubdivisions = 1;

// Segment k of a curve of n points from `first`, with its neighbours
// clamped (open) or wrapped (closed).
struct SegmentPoints {
  Vec3 prev, a, b, next;
};

SegmentPoints SegmentAt(const VectorArray* p, uint64_t first, uint64_t n, int closed, uint64_t k) {
  auto at = [&](int64_t i) {
    const int64_t m = static_cast<int64_t>(n);
    i = closed ? ((i % m) + m) % m : (i < 0 ? 0 : (i >= m ? m - 1 : i));
    return VectorArray_get(p, first + static_cast<uint64_t>(i));
  };
  const int64_t j = static_cast<int64_t>(k);
  return SegmentPoints{at(j - 1), at(j), at(j + 1), at(j + 2)};
}

// Per component in scalars: the vector helpers are calls of their own,
// and these run once per output coordinate.
struct Bezier {
  float a;  // tangent_scale * (1 - tension) / 2
  Vec3 operator()(const SegmentPoints& s, float u) const {
    const float v = 1.0f - u;
    const float w0 = v * v * v, w1 = 3.0f * v * v * u, w2 = 3.0f * v * u * u, w3 = u * u * u;
    auto one = [&](float prev, float p0, float p1, float next) {
      const float c1 = p0 + (p1 - prev) * a, c2 = p1 - (next - p0) * a;
      return w0 * p0 + w1 * c1 + w2 * c2 + w3 * p1;
    };
    return Vec3{one(s.prev.x, s.a.x, s.b.x, s.next.x), one(s.prev.y, s.a.y, s.b.y, s.next.y),
                one(s.prev.z, s.a.z, s.b.z, s.next.z)};
  }
};

struct CatmullRom {
  float k;  // (1 - tension) / 2
  Vec3 operator()(const SegmentPoints& s, float u) const {
    const float u2 = u * u, u3 = u2 * u;
    const float h00 = 2.0f * u3 - 3.0f * u2 + 1.0f, h10 = u3 - 2.0f * u2 + u, h01 = 3.0f * u2 - 2.0f * u3,
                h11 = u3 - u2;
    auto one = [&](float prev, float p0, float p1, float next) {
      return h00 * p0 + h10 * ((p1 - prev) * k) + h01 * p1 + h11 * ((next - p0) * k);
    };
    return Vec3{one(s.prev.x, s.a.x, s.b.x, s.next.x), one(s.prev.y, s.a.y, s.b.y, s.next.y),
                one(s.prev.z, s.a.z, s.b.z, s.next.z)};
  }
};

// Output points of a curve of n points: none for an empty curve, the point
// of a one-point curve, else the first point and s per segment, plus the
// closing copy when a closed curve asks for it.
uint64_t OutputCount(uint64_t n, int closed, uint64_t s, int flag) {
  if (n <= 1) return n;
  return 1 + (closed ? n : n - 1) * s + (closed && !flag ? 1 : 0);
}

// Calls put(point, kind, source point) for every output point of curve i
// in order; kind as in PointProvenance (0 new, 1 on a source point, 3 the
// closing copy).
template <class Eval, class Put>
void EvaluateCurve(const Curves* c, uint64_t f, uint64_t n, int closed, uint64_t s, int flag, const Eval& eval,
                   Put&& put) {
  const VectorArray* p = &c->positions;
  if (n == 0) return;
  put(VectorArray_get(p, f), 1u, f);
  if (n == 1) return;
  const uint64_t segments = closed ? n : n - 1;
  const float inv = 1.0f / static_cast<float>(s);
  for (uint64_t k = 0; k < segments; ++k) {
    const SegmentPoints seg = SegmentAt(p, f, n, closed, k);
    for (uint64_t l = 1; l < s; ++l) put(eval(seg, static_cast<float>(l) * inv), 0u, 0);
    put(eval(seg, 1.0f), 1u, f + (k + 1) % n);
  }
  if (closed && !flag) put(VectorArray_get(p, f), 3u, f);
}

// Curve by curve through a point list, with provenance when the source
// keeps ids.
template <class Eval>
void BuildSequential(const Curves* source, uint64_t s, int flag, const Eval& eval, Curves* out) {
  ProvenanceLog log;
  ProvenanceLog_init(&log, source);
  VectorArray pts;
  VectorArray_init(&pts);
  const uint64_t k = Curves_curve_count(source);
  for (uint64_t i = 0; i < k; ++i) {
    uint64_t f = 0, e = 0;
    if (!Curves_point_range(source, i, &f, &e) || e == f) continue;
    const uint64_t n = e - f;
    const int closed = Curves_is_closed(source, i) && n >= 2;
    VectorArray_clear(&pts);
    EvaluateCurve(source, f, n, closed, s, flag, eval, [&](Vec3 v, uint32_t kind, uint64_t from) {
      VectorArray_push(&pts, v);
      ProvenanceLog_push(&log, PointProvenance{kind, kind ? static_cast<uint32_t>(from) : kProvenanceNone,
                                               kProvenanceNone, kProvenanceNone, 0.0f});
    });
    Curves_append_curve(out, &pts, closed);
  }
  VectorArray_free(&pts);
  Curves_sync_attributes(out);
  Curves_ids_from_provenance(&log, out);
  ProvenanceLog_free(&log);
}

uint64_t Subdivisions(int32_t subdivisions, int32_t fallback) {
  return static_cast<uint64_t>(subdivisions > 0 ? subdivisions : fallback);
}

}  // namespace

int Curves_resample_bezier_presized(const Curves* source, int32_t subdivisions, float tangent_scale, float tension,
                                    int flag, Curves* out) {
  if (!out) return 0;
  Curves_clear(out);
  const uint64_t k = Curves_curve_count(source);
  if (!source || k == 0 || Curves_point_count(source) == 0) return 1;
  const uint64_t s = Subdivisions(subdivisions, kBezierDefaultSubdivisions);
  const Bezier eval{tangent_scale * (1.0f - tension) * 0.5f};
  HeapScope scope;
  auto* starts = scope.alloc_array<uint64_t>(k + 1);
  if (!starts) return 0;
  starts[0] = 0;
  for (uint64_t i = 0; i < k; ++i) {
    uint64_t f = 0, e = 0;
    Curves_point_range(source, i, &f, &e);
    starts[i + 1] = starts[i] + OutputCount(e - f, Curves_is_closed(source, i), s, flag);
  }
  const uint64_t total = starts[k];
  auto fail = [&] {
    Curves_clear(out);
    return 0;
  };
  if (total > kCurvesMaxPoints) return fail();
  if (!VectorArray_resize(&out->positions, total) || !FloatArray_fill(&out->radius, total, 1.0f) ||
      !FloatArray_fill(&out->roll, total, 0.0f) || !VectorArray_zeros(&out->normals, total) ||
      !VectorArray_fill(&out->colors, total, Vec3{1, 1, 1}) || !PodArray_reserve(AsPod(&out->offsets), k + 1) ||
      !PodArray_reserve(AsPod(&out->closed), k))
    return fail();
  // Each curve writes only its own range, so the bodies need no lock.
  auto range = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      uint64_t f = 0, e = 0;
      Curves_point_range(source, i, &f, &e);
      uint64_t at = starts[i];
      EvaluateCurve(source, f, e - f, Curves_is_closed(source, i) && e - f >= 2, s, flag, eval,
                    [&](Vec3 v, uint32_t, uint64_t) { VectorArray_set(&out->positions, at++, v); });
    }
  };
  if (total < kSplineParallelPoints)
    range(0, 0, k);
  else
    Parallel_for(0, k, 1, range);
  for (uint64_t i = 0; i < k; ++i) {
    if (starts[i + 1] == starts[i]) continue;
    IntArray_push(&out->offsets, static_cast<int32_t>(starts[i + 1]));
    IntArray_push(&out->closed, Curves_is_closed(source, i) && starts[i + 1] - starts[i] >= 2 ? 1 : 0);
  }
  Curves_free_caches(out);
  if (!Curves_sync_attributes(out)) return fail();
  return 1;
}

void Curves_resample_bezier_auto(const Curves* source, int32_t subdivisions, float tangent_scale, float tension,
                                 int flag, Curves* out) {
  if (!out) return;
  Curves_clear(out);
  if (!source || Curves_curve_count(source) == 0 || Curves_point_count(source) == 0) return;
  if (!Curves_has_point_ids(source)) {
    Curves_resample_bezier_presized(source, subdivisions, tangent_scale, tension, flag, out);
    return;
  }
  BuildSequential(source, Subdivisions(subdivisions, kBezierDefaultSubdivisions), flag,
                  Bezier{tangent_scale * (1.0f - tension) * 0.5f}, out);
}

void Curves_resample_catmull_rom(const Curves* source, int32_t subdivisions, float tension, int flag, Curves* out) {
  if (!out) return;
  Curves_clear(out);
  if (!source || Curves_curve_count(source) == 0 || Curves_point_count(source) == 0) return;
  BuildSequential(source, Subdivisions(subdivisions, kCatmullRomDefaultSubdivisions), flag,
                  CatmullRom{(1.0f - tension) * 0.5f}, out);
}

}  // namespace brim

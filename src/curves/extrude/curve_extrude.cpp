// Grown curves along frame directions, and the ties between them.
#include <algorithm>
#include <cmath>

#include "curves/builders/curve_builders.h"
#include "curves/extrude/curve_extrude.h"
#include "curves/frames/curve_frames.h"
#include "curves/lift/curve_lift.h"
#include "curves/slice/curve_slice.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Grows one straight polyline from each chosen source point and can tie neighbouring ones together
// level by level. Curves_extrude keeps source and result apart, clears the result and hands over
// to Extrude, which numbers the chosen points, finds one direction per number, sizes the output
// and only then fills it. The map from source point to grown curve number links these stages, with
// -1 for points that grow nothing. Ties read the finished positions of the grown curves, so they
// are written last.
constexpr float kDegree = 0.017453292f;
constexpr float kTiny2 = 1e-12f;
constexpr float kRampFlat = 1e-6f;
constexpr uint64_t kFillGrain = 8192;

Vec3 UnitOr(Vec3 v, Vec3 fallback) { return CurveFrames_unit_or(v, kTiny2, fallback); }

void Extrude(const Curves* src, const CurvesExtrudeOptions& o, Curves* out) {
  const uint64_t n = Curves_point_count(src);
  if (n == 0) return;
  HeapScope scope;
  int64_t* grown = scope.alloc_array<int64_t>(n);
  if (!grown) return;
  // -1 means not grown and 0 is a temporary mark for a selected point; the numbering loop below
  // turns marks into consecutive curve numbers. Duplicates therefore count once, and the result
  // follows point order: selecting 4, 1, 4 makes point 1 curve 0 and point 4 curve 1.
  std::fill(grown, grown + n, -1);
  const bool chosen = o.selection && o.selection->count > 0;
  if (chosen) {
    for (uint64_t k = 0; k < o.selection->count; ++k) {
      // A negative index turns into a huge unsigned one and fails the bound test.
      const uint32_t p = static_cast<uint32_t>(o.selection->data[k]);
      if (p < n) grown[p] = 0;
    }
  }
  uint64_t g_count = 0;
  for (uint64_t p = 0; p < n; ++p)
    if (!chosen || grown[p] == 0) grown[p] = static_cast<int64_t>(g_count++);
  if (g_count == 0) return;

  // Directions from each curve's frames.
  Vec3* dirs = scope.alloc_array<Vec3>(g_count);
  int64_t* owner = scope.alloc_array<int64_t>(g_count);  // source point of grown curve g
  if (!dirs || !owner) return;
  for (uint64_t p = 0; p < n; ++p)
    if (grown[p] >= 0) owner[grown[p]] = static_cast<int64_t>(p), dirs[grown[p]] = Vec3{0, 1, 0};
  const float theta = o.angle * kDegree;
  const float ct = std::cos(theta), st = std::sin(theta);
  CurveFrames f;
  CurveFrames_init(&f);
  const uint64_t curves = Curves_curve_count(src);
  for (uint64_t c = 0; c < curves; ++c) {
    uint64_t first = 0, end = 0;
    if (!Curves_point_range(src, c, &first, &end) || end == first) continue;
    const uint64_t k = end - first;
    // Curves_curve_frames leaves f untouched for curves below two points, so the previous curve's
    // frames must go first; the length checks below then pick the fallbacks.
    VectorArray_clear(&f.tangents);
    VectorArray_clear(&f.normals);
    VectorArray_clear(&f.binormals);
    if (k >= 2) Curves_curve_frames(src, c, Vec3{0, 1, 0}, 1, &f);
    for (uint64_t j = 0; j < k; ++j) {
      const uint64_t p = first + j;
      if (grown[p] < 0) continue;
      const Vec3 P = VectorArray_get(&src->positions, p);
      Vec3 t{1, 0, 0};
      // The direction follows the segment leaving the point, and at the last point the one
      // arriving, on closed curves too. It can differ from the central-difference tangent of the
      // frames.
      if (j + 1 < k)
        t = Vec3_sub(VectorArray_get(&src->positions, p + 1), P);
      else if (j > 0)
        t = Vec3_sub(P, VectorArray_get(&src->positions, p - 1));
      t = UnitOr(t, Vec3{1, 0, 0});
      Vec3 nrm = j < VectorArray_length(&f.normals) ? VectorArray_get(&f.normals, j) : Vec3{0, 0, 0};
      if (Vec3_length_sq(nrm) < kTiny2) nrm = Vec3{0, 1, 0};
      Vec3 b = j < VectorArray_length(&f.binormals) ? VectorArray_get(&f.binormals, j) : Vec3{0, 0, 0};
      if (Vec3_length_sq(b) < kTiny2) b = Vec3_cross(t, nrm);
      nrm = UnitOr(nrm, nrm);
      b = UnitOr(b, b);
      Vec3 x = t, axis = nrm;
      if (o.direction == 1)
        x = b, axis = t;
      else if (o.direction >= 2)
        x = nrm, axis = t;
      // Tilts x about axis by the cosine and sine terms alone, which is an exact rotation when the
      // two are perpendicular; the next line restores unit length otherwise. With x (1, 0, 0),
      // axis (0, 1, 0) and 90 degrees, d is (0, 0, -1).
      const Vec3 d = Vec3_add(Vec3_scale(x, ct), Vec3_scale(Vec3_cross(axis, x), st));
      dirs[grown[p]] = Vec3_length_sq(d) < kTiny2 ? nrm : UnitOr(d, nrm);
    }
  }
  CurveFrames_free(&f);

  const uint64_t m = static_cast<uint64_t>(std::max(o.segments, 1)) + 1;
  uint64_t ties = 0;
  if (o.connect)
    for (uint64_t c = 0; c < curves; ++c) {
      uint64_t first = 0, end = 0;
      if (!Curves_point_range(src, c, &first, &end) || end - first < 2) continue;
      for (uint64_t p = first; p + 1 < end; ++p)
        if (grown[p] >= 0 && grown[p + 1] >= 0) ties += m;
    }
  // Counted in 64 bits: past the int32 offsets the result is empty.
  if (g_count > kCurvesMaxPoints / m) return;
  const uint64_t grown_points = g_count * m;
  // Comparing by division and subtraction keeps the test itself from overflowing. Each tie has two
  // points: five selected neighbours on one curve with three segments give m = 4, 20 grown points,
  // 16 ties and 52 points in total.
  if (ties > (kCurvesMaxPoints - grown_points) / 2) return;
  const uint64_t total = grown_points + 2 * ties;
  if (!VectorArray_resize(&out->positions, total) || !PodArray_resize(AsPod(&out->radius), total) ||
      !PodArray_resize(AsPod(&out->roll), total) || !VectorArray_resize(&out->normals, total) ||
      !VectorArray_resize(&out->colors, total) || !PodArray_resize(AsPod(&out->offsets), g_count + ties + 1) ||
      !IntArray_resize_zero(&out->closed, g_count + ties)) {
    Curves_clear(out);
    return;
  }
  const bool ramp = o.ramp && !LiftProfile_is_trivial(o.ramp);
  const float r0 = ramp ? LiftProfile_evaluate(o.ramp, 0.0f) : 0.0f;
  const float r1 = ramp ? LiftProfile_evaluate(o.ramp, 1.0f) : 1.0f;
  // Ramp values are rescaled so that spacing runs from 0 to 1 whatever the ramp's own range: with
  // ends 2 and 6, a value of 3 becomes 0.25. Nearly equal ends would divide by almost zero, so
  // such a ramp gives even spacing.
  const bool use_ramp = ramp && std::fabs(r1 - r0) >= kRampFlat;
  Parallel_for(0, g_count, kFillGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t g = lo; g < hi; ++g) {
      const uint64_t a = static_cast<uint64_t>(owner[g]);
      // Keyed by the source point, not by g, so the arguments of the draw do not change when other
      // points are selected.
      float len = Curves_random_in_range(o.length, o.length_max, o.seed, static_cast<int32_t>(a), 0);
      if (o.length_scale && a < o.length_scale->count) len *= o.length_scale->data[a];
      const Vec3 P = VectorArray_get(&src->positions, a);
      for (uint64_t i = 0; i < m; ++i) {
        float s = std::clamp(float(i) / float(m - 1), 0.0f, 1.0f);
        if (use_ramp) s = std::clamp((LiftProfile_evaluate(o.ramp, s) - r0) / (r1 - r0), 0.0f, 1.0f);
        Curves_write_point_at(out, g * m + i, src, a, Vec3_add(P, Vec3_scale(dirs[g], s * len)));
      }
      out->offsets.data[g + 1] = static_cast<int32_t>((g + 1) * m);
    }
  });
  out->offsets.data[0] = 0;
  // Ties start behind the grown curves, whose last end offset is already in place, so the first
  // tie only writes its own end.
  uint64_t k = grown_points, curve = g_count;
  if (o.connect)
    for (uint64_t c = 0; c < curves; ++c) {
      uint64_t first = 0, end = 0;
      if (!Curves_point_range(src, c, &first, &end) || end - first < 2) continue;
      for (uint64_t p = first; p + 1 < end; ++p) {
        if (grown[p] < 0 || grown[p + 1] < 0) continue;
        for (uint64_t i = 0; i < m; ++i) {
          Curves_write_point_at(out, k, src, p, VectorArray_get(&out->positions, uint64_t(grown[p]) * m + i));
          Curves_write_point_at(out, k + 1, src, p + 1, VectorArray_get(&out->positions, uint64_t(grown[p + 1]) * m + i));
          k += 2;
          out->offsets.data[++curve] = static_cast<int32_t>(k);
        }
      }
    }
}

}  // namespace

void Curves_extrude(const Curves* source, const CurvesExtrudeOptions* options, Curves* out) {
  if (!out) return;
  Curves copy;
  Curves_init(&copy);
  // Must come before the clear, which would otherwise empty the source when both are the same set.
  const Curves* src = Curves_source_apart(source, out, &copy);
  Curves_clear(out);
  if (src && options) Extrude(src, *options, out);
  Curves_free(&copy);
}

}  // namespace brim

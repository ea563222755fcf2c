// Copies of curves offset in their own normal-binormal plane.
#include <algorithm>
#include <cmath>
#include <vector>

#include "curves/builders/curve_builders.h"
#include "curves/edit/curve_edit.h"
#include "curves/frames/curve_frames.h"
#include "curves/slice/curve_slice.h"
#include "curves/symmetry/curve_symmetry.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr float kDegree = 0.017453292f;
constexpr float kTiny2 = 1e-12f;
constexpr float kArcSpread = 0.001f;     // degrees: below this the copies line up
constexpr float kFullTurn = 359.5f;      // a spread this wide doubles no copy
constexpr uint64_t kSerialCost = 16384;  // copy points below which one thread does all
constexpr uint64_t kSplitCost = 65536;   // a curve this costly splits over its points
constexpr uint64_t kPointGrain = 4096;

// Set up once by MakeCopies and then shared by the workers, which write only to the slots of their
// own points in out and point_src.
struct SymmetryRun {
  const Curves* src;
  const CurvesSymmetryOptions* o;
  Curves* out;
  uint64_t g;  // copies per point
  uint64_t e;  // copies before mirroring
  bool arc;
  uint32_t* point_src;  // or null
};

// Copy point index of copy u of source point p (curve from `first`, k points).
uint64_t Slot(const SymmetryRun& r, uint64_t first, uint64_t k, uint64_t p, uint64_t u) {
  // With g = 3 and a curve of 4 points starting at 10, point 11 has its copies side by side at 33
  // to 35 when per_point is set. Otherwise each copy is a whole run of 4 points, and copy 2 of
  // point 11 is at 30 + 8 + 1 = 39. The offsets written in MakeCopies must follow the same layout.
  return r.o->per_point ? p * r.g + u : r.g * first + u * k + (p - first);
}

void CopyPoints(const SymmetryRun& r, uint64_t c, uint64_t first, uint64_t k, const CurveFrames* f, uint64_t lo,
                uint64_t hi) {
  const CurvesSymmetryOptions& o = *r.o;
  const Curves* s = r.src;
  const float spread = o.spread;
  for (uint64_t p = first + lo; p < first + hi; ++p) {
    const uint64_t j = p - first;
    Vec3 n, b;
    // A single point has no frame: MakeCopies skips the frame call for it, so f may still hold
    // another curve's vectors and must not be read here.
    if (k < 2) {
      n = o.per_point ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
      b = Vec3{0, 0, 1};
    } else {
      n = j < VectorArray_length(&f->normals) ? VectorArray_get(&f->normals, j) : Vec3{0, 0, 0};
      b = j < VectorArray_length(&f->binormals) ? VectorArray_get(&f->binormals, j) : Vec3{0, 0, 0};
      if (Vec3_length_sq(n) < kTiny2) n = Vec3{1, 0, 0};
      if (Vec3_length_sq(b) < kTiny2) b = Vec3{0, 0, 1};
    }
    const Vec3 P = VectorArray_get(&s->positions, p);
    const float roll = Curves_roll_at(s, p);
    // The curve index as salt gives copy u the same radius arguments at each point of the curve,
    // so the copy keeps one distance along its length. With per_point the radius is drawn anew for
    // each source point.
    const int32_t salt = static_cast<int32_t>(o.per_point ? p : c);
    for (uint64_t u = 0; u < r.g; ++u) {
      const float R = Curves_random_in_range(o.radius, o.radius_max, o.seed, static_cast<int32_t>(u), salt);
      float delta = 0.0f, len = R;
      if (r.arc) {
        // A full turn divides by g because its last copy would otherwise land on the first: 4
        // copies over 360 degrees stand at 0, 90, 180 and 270. Over 180 degrees they reach both
        // ends, at 0, 60, 120 and 180. A lone copy keeps delta 0.
        if (r.g >= 2)
          delta = std::fabs(spread) >= kFullTurn ? float(u) / float(r.g) * spread : float(u) / float(r.g - 1) * spread;
      } else {
        const float E = float(r.e);
        float f_ = (float(u) + 1) / E;
        // With e = 2 the four mirrored factors are -1, -0.5, 0.5 and 1, running from one far side
        // to the other without touching the source point. Unmirrored they are 0.5 and 1.
        if (o.mirror) f_ = u < r.e ? -(E - float(u)) / E : (float(u) - E + 1) / E;
        len = R * f_;
      }
      // Angle and delta are degrees and get converted; roll is added as it is, in radians.
      const float phi = (o.angle + delta) * kDegree + roll;
      Vec3 d = Vec3_add(Vec3_scale(n, std::cos(phi)), Vec3_scale(b, std::sin(phi)));
      // The two scaled axes can cancel when n and b are not perpendicular, for instance after one
      // was replaced by a fallback. Normalizing then makes len the true distance.
      if (Vec3_length_sq(d) < kTiny2) d = n;
      d = Vec3_normalize(d);
      const uint64_t q = Slot(r, first, k, p, u);
      Curves* out = r.out;
      Curves_write_point_at(out, q, s, p, Vec3_add(P, Vec3_scale(d, len)));
      if (r.point_src) r.point_src[q] = static_cast<uint32_t>(p);
    }
  }
}

// Needs at least one source point, since the limit check divides by n. False means out may be half
// filled and the caller must clear it; true with out still empty means the copies would pass the
// limit.
bool MakeCopies(const Curves* src, const CurvesSymmetryOptions& o, Curves* out) {
  const uint64_t n = Curves_point_count(src), curves = Curves_curve_count(src);
  SymmetryRun r{src, &o, out, 0, 0, std::fabs(o.spread) > kArcSpread, nullptr};
  r.e = static_cast<uint64_t>(std::max(o.copies, 1));
  // Mirroring counts only in line mode; an arc ignores it.
  r.g = (!r.arc && o.mirror) ? 2 * r.e : r.e;
  // Counted in 64 bits: past the int32 offsets no copies are made.
  if (r.g > kCurvesMaxPoints / n) return true;
  const uint64_t total = n * r.g;
  uint64_t out_curves = 0;
  for (uint64_t c = 0; c < curves; ++c) {
    uint64_t first = 0, end = 0;
    if (Curves_point_range(src, c, &first, &end) && end > first) out_curves += o.per_point ? 0 : r.g;
  }
  if (o.per_point) out_curves = n;
  HeapScope scope;
  const bool carry = src->attributes.count > 0 || Curves_has_point_ids(src);
  uint32_t* curve_src = nullptr;
  if (carry) {
    r.point_src = scope.alloc_array<uint32_t>(total);
    curve_src = scope.alloc_array<uint32_t>(out_curves ? out_curves : 1);
    if (!r.point_src || !curve_src) return false;
  }
  // All arrays get their final size before the parallel pass, so workers can write by index and
  // nothing moves under them.
  if (!VectorArray_resize(&out->positions, total) || !PodArray_resize(AsPod(&out->radius), total) ||
      !PodArray_resize(AsPod(&out->roll), total) || !VectorArray_resize(&out->normals, total) ||
      !VectorArray_resize(&out->colors, total) || !PodArray_resize(AsPod(&out->offsets), out_curves + 1) ||
      !IntArray_resize_zero(&out->closed, out_curves))
    return false;
  out->offsets.data[0] = 0;
  uint64_t oc = 0;
  if (o.per_point) {
    for (uint64_t p = 0; p < n; ++p) {
      out->offsets.data[p + 1] = static_cast<int32_t>((p + 1) * r.g);
      if (curve_src) {
        // A point's curve: the last curve starting at or before it.
        uint64_t lo = 0, hi = curves;
        // Keeps offsets[lo] <= p. With offsets 0, 3, 3, 7 point 3 ends at curve 2, passing over
        // the empty curve 1.
        while (hi - lo > 1) {
          const uint64_t mid = (lo + hi) / 2;
          if (static_cast<uint64_t>(src->offsets.data[mid]) <= p) lo = mid; else hi = mid;
        }
        curve_src[p] = static_cast<uint32_t>(lo);
      }
    }
  } else {
    for (uint64_t c = 0; c < curves; ++c) {
      uint64_t first = 0, end = 0;
      if (!Curves_point_range(src, c, &first, &end) || end == first) continue;
      for (uint64_t u = 0; u < r.g; ++u) {
        // Copies of earlier curves fill the first g * first slots. For g = 3, first = 10 and 4
        // points the three ends are 34, 38 and 42.
        out->offsets.data[oc + 1] = static_cast<int32_t>(r.g * first + (u + 1) * (end - first));
        out->closed.data[oc] = Curves_is_closed(src, c) ? 1 : 0;
        if (curve_src) curve_src[oc] = static_cast<uint32_t>(c);
        ++oc;
      }
    }
  }

  const uint32_t threads = Parallel_thread_count();
  // One frame buffer per worker, refilled for each curve it takes.
  std::vector<CurveFrames> frames(threads);
  for (CurveFrames& f : frames) CurveFrames_init(&f);
  std::vector<uint64_t> costs(curves);
  for (uint64_t c = 0; c < curves; ++c) {
    uint64_t first = 0, end = 0;
    costs[c] = Curves_point_range(src, c, &first, &end) ? (end - first) * r.g : 0;
  }
  const ParallelItemOptions items{costs.data(), nullptr, 0, kSerialCost, 0};
  auto body = [&](uint32_t worker, uint64_t lo, uint64_t hi) {
    CurveFrames* f = &frames[worker < threads ? worker : 0];
    for (uint64_t c = lo; c < hi; ++c) {
      uint64_t first = 0, end = 0;
      if (!Curves_point_range(src, c, &first, &end) || end == first) continue;
      const uint64_t k = end - first;
      if (k >= 2) Curves_curve_frames(src, c, Vec3{0, 1, 0}, 1, f);
      if (k * r.g >= kSplitCost) {
        // The inner loop only reads f, and it has to finish before this worker refills f for its
        // next curve.
        Parallel_for(0, k, kPointGrain, [&](uint32_t, uint64_t a, uint64_t b) { CopyPoints(r, c, first, k, f, a, b); });
      } else {
        CopyPoints(r, c, first, k, f, 0, k);
      }
    }
  };
  using Body = decltype(body);
  Parallel_for_each_weighted(
      curves, &items, [](void* ctx, uint32_t w, uint64_t lo, uint64_t hi) { (*static_cast<Body*>(ctx))(w, lo, hi); },
      &body);
  for (CurveFrames& f : frames) CurveFrames_free(&f);

  if (carry) {
    Curves_carry_attributes(out, src, r.point_src, curve_src);
    if (Curves_has_point_ids(src)) {
      // New ids start at the source's next free one: from 100, six copy points take 100 to 105 and
      // the next is 106. If the range would pass 32 bits or memory runs out, the copies stay but
      // lose their ids.
      bool ok = PodArray_resize(AsPod(&out->point_ids), total) && uint64_t(src->next_point_id) + total <= 0xffffffffull;
      if (ok) {
        for (uint64_t q = 0; q < total; ++q) out->point_ids.data[q] = static_cast<int32_t>(src->next_point_id + q);
        out->next_point_id = static_cast<uint32_t>(src->next_point_id + total);
        ok = Curves_compact_point_ids(out) != 0;
      }
      if (!ok) {
        PodArray_free(AsPod(&out->point_ids));
        out->next_point_id = 0;
      }
    }
  }
  return Curves_sync_attributes(out) != 0;
}

}  // namespace

void Curves_symmetry(const Curves* source, const CurvesSymmetryOptions* options, Curves* out) {
  if (!out) return;
  Curves copy;
  Curves_init(&copy);
  // keep_source appends a set it may size, so it always reads a copy.
  const bool keep = source && options && options->keep_source;
  // The source must be secured before out is cleared, because both may be the same set.
  const Curves* src = keep ? (Curves_copy(source, &copy) ? &copy : nullptr) : Curves_source_apart(source, out, &copy);
  Curves_clear(out);
  if (src && options && Curves_point_count(src) > 0 && Curves_curve_count(src) > 0) {
    if (!MakeCopies(src, *options, out)) Curves_clear(out);
    // Also reached when the limit allowed no copies; out then holds just the source curves.
    if (options->keep_source) Curves_append(out, &copy);
  }
  Curves_free(&copy);
}

}  // namespace brim

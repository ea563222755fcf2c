// Coils wound around the curves of a set.
#include <algorithm>
#include <cmath>
#include <vector>

#include "curves/arc_length/arc_length.h"
#include "curves/builders/curve_builders.h"
#include "curves/curl/curve_curl.h"
#include "curves/edit/curve_edit.h"
#include "curves/frames/curve_frames.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Winds a coil around each usable source curve by walking its arc length and offsetting every
// sample in a circle across the curve's direction. Curl first fixes each coil's point range, then
// sizes the output once, and only then lets the pool fill the ranges through CoilPoints. The arc
// length cache and the settings are shared read-only during that pass, while frames are computed
// per curve before its points.
constexpr float kNoLength = 1e-20f;
constexpr float kNoFactor = 1e-8f;
constexpr float kNoRadius = 1e-12f;
constexpr float kTwoPi = 6.2831855f;
constexpr int32_t kDefaultSamples = 64;
constexpr uint64_t kLongCoil = 4096;
constexpr uint64_t kCoilGrain = 2048;

struct CurlCoil {
  uint64_t curve;
  uint64_t first;  // first output point
  uint64_t count;
  int closed;
};

Vec3 Unit(Vec3 v, Vec3 degenerate) { return CurveFrames_unit_floors(v, degenerate); }

// The settings shared by all coils: o is a private copy with unusable values replaced, and P is
// the signed number of path lengths walked. The cache belongs to Curl and must outlive the
// parallel pass.
struct CurlRun {
  const Curves* src;
  const ArcLengthCache* cache;
  CurvesCurlOptions o;
  float P;
  Vec3 up;
  Curves* out;
};

// Writes samples lo to hi of one coil. f must already hold the frames of sp.curve; ranges that do
// not overlap may run side by side, since each sample writes only its own output slot.
void CoilPoints(const CurlRun& r, const CurlCoil& sp, const CurveFrames& f, uint64_t lo, uint64_t hi) {
  const Curves* s = r.src;
  const ArcLengthCurve& cv = r.cache->curves[sp.curve];
  const uint64_t first = cv.first_point;
  const uint64_t nf = VectorArray_length(&f.normals);
  for (uint64_t j = lo; j < hi; ++j) {
    // The count is at least 2, so this never divides by zero; the last sample lands exactly on d =
    // 1.
    const float d = float(j) / float(sp.count - 1);
    const float w = d * r.P + r.o.path_phase;
    float frac;
    if (sp.closed) {
      // A closed curve wraps, so w = 1.25 reads at 0.25. A tiny negative w can round up to 1,
      // hence the check below.
      frac = w - std::floor(w);
      if (frac >= 1.0f) frac = 0.0f;
    } else {
      // An open curve is walked back and forth with period 2: w = 1.25 is past the end and reads
      // at 0.75 on the way back.
      frac = w - 2.0f * std::floor(w / 2.0f);
      if (frac >= 2.0f) frac = 0.0f;
      if (frac > 1.0f) frac = 2.0f - frac;
    }
    uint64_t e = first, e1 = first;
    float t = 0;
    ArcLengthCache_locate(r.cache, sp.curve, frac * cv.length, &e, &e1, &t);
    const Vec3 pe = VectorArray_get(&s->positions, e), pe1 = VectorArray_get(&s->positions, e1);
    const Vec3 pos = Vec3_lerp(pe, pe1, t);
    const float ra = Curves_radius_at(s, e), rb = Curves_radius_at(s, e1);
    const Vec3 col = Vec3_lerp(Curves_color_at(s, e), Curves_color_at(s, e1), t);
    const Vec3 T = Unit(Vec3_sub(pe1, pe), Vec3{0, 0, 1});
    // Frames are indexed from the curve's own first point, not from the start of the set. Without
    // a frame for both ends, the up vector with its part along T removed serves as the normal.
    const uint64_t le = e - first, le1 = e1 - first;
    Vec3 n0;
    if (le < nf && le1 < nf)
      n0 = Vec3_lerp(VectorArray_get(&f.normals, le), VectorArray_get(&f.normals, le1), t);
    else
      n0 = Vec3_sub(r.up, Vec3_scale(T, Vec3_dot(T, r.up)));
    const Vec3 N = Unit(n0, Vec3{0, 1, 0});
    // A blended normal need not be square to T, so B comes from T and N, and N2 is rebuilt from B
    // and T. When N runs along T the cross product vanishes and the stored binormal steps in.
    Vec3 b0 = Vec3_cross(T, N);
    if (Vec3_length_sq(b0) <= kNoLength && le < VectorArray_length(&f.binormals)) b0 = VectorArray_get(&f.binormals, le);
    const Vec3 B = Unit(b0, Vec3{1, 0, 0});
    const Vec3 N2 = Unit(Vec3_cross(B, T), Vec3{0, 1, 0});
    // Uses the unfolded w, so the angle keeps advancing when the path wraps or turns back. Turns
    // count per path length: 8 turns with P = 2 make 16 in all.
    const float theta = (w * r.o.turns + r.o.coil_phase) * kTwoPi;
    Vec3 p = pos;
    if (std::fabs(r.o.radius) > kNoRadius)
      p = Vec3_add(p, Vec3_scale(Vec3_add(Vec3_scale(N2, std::cos(theta)), Vec3_scale(B, std::sin(theta))), r.o.radius));
    const uint64_t q = sp.first + j;
    VectorArray_set(&r.out->positions, q, p);
    r.out->radius.data[q] = ra + (rb - ra) * t;
    VectorArray_set(&r.out->normals, q, Vec3{0, 0, 0});
    VectorArray_set(&r.out->colors, q, col);
  }
}

void Curl(const Curves* src, const CurvesCurlOptions& opts, Curves* out) {
  if (Curves_curve_count(src) == 0 || Curves_point_count(src) == 0) return;
  CurlRun r{src, nullptr, opts, 0, Vec3{0, 1, 0}, out};
  if (r.o.samples <= 0) r.o.samples = kDefaultSamples;
  // Only values near zero are replaced; a negative one stays and walks the path in reverse.
  if (std::fabs(r.o.passes) <= kNoFactor) r.o.passes = 1;
  if (std::fabs(r.o.pass_scale) <= kNoFactor) r.o.pass_scale = 1;
  r.P = r.o.passes * r.o.pass_scale;
  ArcLengthCache cache{};
  ArcLengthCache_build(&cache, src);
  r.cache = &cache;
  std::vector<CurlCoil> coils;
  uint64_t total = 0;
  // Samples are per path length, rounded up to whole lengths: 64 samples with P = 2.5 give 64 * 3
  // = 192, plus one for the end point. Doubles keep a huge product from overflowing before the
  // limit check.
  const double per = double(r.o.samples) * std::ceil(std::max(1.0, double(std::fabs(r.P))));
  bool fits = true;
  if (cache.total_length > kNoLength) {
    for (uint64_t c = 0; c < cache.curve_count; ++c) {
      const ArcLengthCurve& cv = cache.curves[c];
      // Skipped curves leave no empty entry, so output curve numbers can differ from the source's.
      if (cv.point_count < 2 || !(cv.length > kNoLength)) continue;
      // Counted in 64 bits: past the int32 offsets the result is empty.
      const double count = std::max(2.0, per + 1);
      if (count > double(kCurvesMaxPoints) - double(total)) {
        fits = false;
        break;
      }
      coils.push_back(CurlCoil{c, total, uint64_t(count), cv.closed ? 1 : 0});
      total += uint64_t(count);
    }
  }
  // All arrays get their final size before the pool starts, because workers write through them.
  // The closed flags stay zero, so even a coil around a closed curve is open.
  const bool sized = fits && !coils.empty() && VectorArray_resize(&out->positions, total) &&
                     PodArray_resize(AsPod(&out->radius), total) && VectorArray_resize(&out->normals, total) &&
                     VectorArray_resize(&out->colors, total) &&
                     PodArray_resize(AsPod(&out->offsets), coils.size() + 1) &&
                     IntArray_resize_zero(&out->closed, coils.size());
  if (!sized) {
    Curves_clear(out);
    ArcLengthCache_release(&cache);
    return;
  }
  out->offsets.data[0] = 0;
  for (size_t i = 0; i < coils.size(); ++i)
    out->offsets.data[i + 1] = static_cast<int32_t>(coils[i].first + coils[i].count);
  auto frames_of = [&](const CurlCoil& sp, CurveFrames* f) {
    VectorArray_clear(&f->tangents);
    VectorArray_clear(&f->normals);
    VectorArray_clear(&f->binormals);
    Curves_curve_frames(src, sp.curve, r.up, 1, f);
  };
  // A single long coil is split by points over one shared set of frames; otherwise each task takes
  // whole coils.
  if (coils.size() == 1 && coils[0].count >= kLongCoil) {
    CurveFrames f;
    CurveFrames_init(&f);
    frames_of(coils[0], &f);
    Parallel_for(0, coils[0].count, kCoilGrain,
                 [&](uint32_t, uint64_t lo, uint64_t hi) { CoilPoints(r, coils[0], f, lo, hi); });
    CurveFrames_free(&f);
  } else {
    const uint32_t threads = Parallel_thread_count();
    // One set of frames per worker, reused from coil to coil.
    std::vector<CurveFrames> frames(threads);
    for (CurveFrames& f : frames) CurveFrames_init(&f);
    Parallel_for(0, coils.size(), 1, [&](uint32_t worker, uint64_t lo, uint64_t hi) {
      CurveFrames& f = frames[worker < threads ? worker : 0];
      for (uint64_t i = lo; i < hi; ++i) {
        frames_of(coils[i], &f);
        CoilPoints(r, coils[i], f, 0, coils[i].count);
      }
    });
    for (CurveFrames& f : frames) CurveFrames_free(&f);
  }
  ArcLengthCache_release(&cache);
}

}  // namespace

void CurvesCurlOptions_init(CurvesCurlOptions* o) {
  if (o) *o = CurvesCurlOptions{kDefaultSamples, 0.25f, 8.0f, 1.0f, 1.0f, 0.0f, 0.0f};
}

void Curves_curl(const Curves* source, const CurvesCurlOptions* options, Curves* out) {
  if (!out) return;
  Curves copy;
  Curves_init(&copy);
  // Must come before the clear, which would otherwise wipe a source that is the same set as out.
  const Curves* src = Curves_source_apart(source, out, &copy);
  Curves_clear(out);
  // Null options leave out empty; the defaults are not filled in here.
  if (src && options) Curl(src, *options, out);
  Curves_free(&copy);
}

}  // namespace brim

// Greedy end pairing and the bridge curves between the pairs.
#include <algorithm>
#include <cmath>
#include <limits>

#include "curves/arc_length/arc_length.h"
#include "curves/bridge/curve_bridge.h"
#include "curves/builders/curve_builders.h"
#include "curves/edit/curve_edit.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Copies the source set and appends an open curve for each pair of loose ends it accepts.
// Curves_bridge lists both ends of the open curves with their outward directions from
// Curves_end_direction, then lets each end in turn take its nearest free partner. InteriorCount
// chooses how many points go between the two, and AppendBridge writes the curve. Positions and
// channels are read from the source while only the output grows.
constexpr float kDistinct2 = 1e-14f;   // a point this near the end gives no direction
constexpr double kMinSpacing = 1e-7;   // adaptive: below this mean segment the count is used

// One loose end: its curve, its index in the positions, its place, and the unit direction leading
// out of the curve, zero when no direction was found.
struct BridgeEnd {
  uint64_t curve;
  uint64_t point;
  Vec3 p;
  Vec3 dir;
};

uint64_t InteriorCount(const BridgeOptions& o, const BridgeEnd& a, const BridgeEnd& b, const Curves* src,
                       const ArcLengthCache* cache) {
  const uint64_t fixed = static_cast<uint64_t>(std::max(o.count, 1));
  if (!o.adaptive) return fixed;
  auto mean_segment = [&](uint64_t c) {
    uint64_t first = 0, end = 0;
    Curves_point_range(src, c, &first, &end);
    const double len = (cache && c < cache->curve_count) ? cache->curves[c].length : 0.0;
    const uint64_t k = end - first;
    return len / double(k > 1 ? k - 1 : 1);
  };
  const double g = (mean_segment(a.curve) + mean_segment(b.curve)) / 2;
  // Two curves without length would give ceil(gap / 1e-7) points, which
  // grows without bound with the gap.
  if (!(g > kMinSpacing)) return fixed;
  // A gap of 5 between curves with mean segments 1 and 3 gives g = 2 and ceil(2.5) = 3 inner
  // points.
  const double f = std::ceil(double(Vec3_length(Vec3_sub(b.p, a.p))) / g);
  // Must precede the cast, as a NaN or oversized double has no defined conversion to an integer.
  // Ends that coincide also get 1.
  if (!(f >= 1) || f >= double(kCurvesMaxPoints)) return 1;
  return static_cast<uint64_t>(f);
}

bool AppendBridge(Curves* out, const Curves* src, const BridgeEnd& a, const BridgeEnd& b, uint64_t interior,
                  const BridgeOptions& o) {
  const uint64_t m = interior + 2;
  // Returning true lets the caller go on to other pairs, which may need fewer points; false ends
  // the pairing.
  if (Curves_point_count(out) + m > kCurvesMaxPoints) return true;  // left out: the offsets could not say it
  const float blend = std::isnan(o.blend) ? 0.0f : std::clamp(o.blend, 0.0f, 1.0f);
  // Scales both end tangents: tension 1 removes them, 0 leaves half the gap as their length, and
  // -1 doubles that.
  const float w = 1.0f - (std::isnan(o.tension) ? 0.0f : std::clamp(o.tension, -1.0f, 1.0f));
  const float gap = Vec3_length(Vec3_sub(b.p, a.p));
  const Vec3 t0 = Vec3_scale(a.dir, w * gap / 2);
  // b.dir points out of its curve, against the direction in which the bridge arrives, hence the
  // minus sign.
  const Vec3 t1 = Vec3_scale(b.dir, -w * gap / 2);
  const float ra = Curves_radius_at(src, a.point), rb = Curves_radius_at(src, b.point);
  const float la = Curves_roll_at(src, a.point), lb = Curves_roll_at(src, b.point);
  const Vec3 na = Curves_normal_at(src, a.point), nb = Curves_normal_at(src, b.point);
  const Vec3 ca = Curves_color_at(src, a.point), cb = Curves_color_at(src, b.point);
  const bool ids = Curves_has_point_ids(out);
  for (uint64_t j = 0; j < m; ++j) {
    const float t = float(j) / float(m - 1);
    const Vec3 s = Vec3_add(a.p, Vec3_scale(Vec3_sub(b.p, a.p), t));
    const float t2 = t * t, t3 = t2 * t;
    // A cubic Hermite curve: its weights leave only a.p at t = 0 and only b.p at t = 1, so the
    // bridge meets both ends. Halfway they are 0.5, 0.125, 0.5 and -0.125. Blend then moves from
    // the straight line s (0) to this curve (1).
    Vec3 h = Vec3_scale(a.p, 2 * t3 - 3 * t2 + 1);
    h = Vec3_add(h, Vec3_scale(t0, t3 - 2 * t2 + t));
    h = Vec3_add(h, Vec3_scale(b.p, 3 * t2 - 2 * t3));
    h = Vec3_add(h, Vec3_scale(t1, t3 - t2));
    const Vec3 p = Vec3_add(s, Vec3_scale(Vec3_sub(h, s), blend));
    if (!VectorArray_push(&out->positions, p) || !FloatArray_push(&out->radius, ra + (rb - ra) * t) ||
        !FloatArray_push(&out->roll, la + (lb - la) * t) || !VectorArray_push(&out->normals, Vec3_lerp(na, nb, t)) ||
        !VectorArray_push(&out->colors, Vec3_lerp(ca, cb, t)))
      return false;
    if (ids && !IntArray_push(&out->point_ids, static_cast<int32_t>(out->next_point_id++))) return false;
  }
  // Written after the points, so the count read here is the new curve's end offset.
  return IntArray_push(&out->offsets, static_cast<int32_t>(Curves_point_count(out))) &&
         IntArray_push(&out->closed, 0);
}

}  // namespace

// Walks inward from the end until a point lies more than 1e-7 away (kDistinct2 is that squared)
// and returns the unit vector from it to the end. Duplicate points at the tip are thus passed
// over. A side of 0 means the first point, any other value the last; the result is zero when no
// point is far enough away.
Vec3 Curves_end_direction(const Curves* c, uint64_t curve, int side) {
  uint64_t first = 0, end = 0;
  if (!Curves_point_range(c, curve, &first, &end) || end == first) return {0, 0, 0};
  const uint64_t e = side ? end - 1 : first;
  const Vec3 pe = VectorArray_get(&c->positions, e);
  for (uint64_t k = 1; k < end - first; ++k) {
    const uint64_t q = side ? e - k : e + k;
    const Vec3 d = Vec3_sub(pe, VectorArray_get(&c->positions, q));
    if (Vec3_length_sq(d) > kDistinct2) return Vec3_normalize(d);
  }
  return {0, 0, 0};
}

void Curves_bridge(const Curves* source, const BridgeOptions* options, Curves* out) {
  if (!out) return;
  Curves_clear(out);
  if (!source || !options || Curves_point_count(source) == 0 || Curves_curve_count(source) == 0) return;
  if (!Curves_copy(source, out)) return;
  Curves_ensure_point_arrays(out);
  const BridgeOptions& o = *options;
  const uint64_t curves = Curves_curve_count(source);
  HeapScope scope;
  BridgeEnd* ends = scope.alloc_array<BridgeEnd>(curves * 2);
  if (!ends) return;
  uint64_t count = 0;
  for (uint64_t c = 0; c < curves; ++c) {
    uint64_t first = 0, end = 0;
    if (Curves_is_closed(source, c) || !Curves_point_range(source, c, &first, &end) || end == first) continue;
    ends[count++] = {c, first, VectorArray_get(&source->positions, first), Curves_end_direction(source, c, 0)};
    ends[count++] = {c, end - 1, VectorArray_get(&source->positions, end - 1), Curves_end_direction(source, c, 1)};
  }
  uint8_t* used = scope.calloc_array<uint8_t>(count ? count : 1);
  if (!used) return;
  ArcLengthCache cache{};
  bool have_cache = false;
  // A limit of zero or less means none.
  const double limit2 = o.max_distance > 0 ? double(o.max_distance) * o.max_distance
                                           : std::numeric_limits<double>::infinity();
  // Greedy, not the best pairing overall: ends of three curves at 0, 3 and 4 join 0 with 3,
  // although 3 and 4 are closer. Looking only at later ends is enough, because an earlier end
  // still unused has already rejected this one and the tests are symmetric.
  for (uint64_t a = 0; a < count; ++a) {
    if (used[a]) continue;
    double best = limit2;
    uint64_t partner = count;
    for (uint64_t b = a + 1; b < count; ++b) {
      if (used[b] || ends[b].curve == ends[a].curve) continue;
      const Vec3 d = Vec3_sub(ends[b].p, ends[a].p);
      const double h = double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z;
      // The strict comparison lets the earlier of two equal candidates win, leaves out a gap
      // exactly at the limit and skips a NaN distance.
      if (!(h < best)) continue;
      if (o.mode == 1) {
        const Vec3 u = Vec3_normalize(d);
        // u runs from a to b, so a must not face away from b, nor b from a. A zero direction
        // passes, its dot product being 0.
        if (Vec3_dot(ends[a].dir, u) < 0 || Vec3_dot(ends[b].dir, u) > 0) continue;
      }
      best = h;
      partner = b;
    }
    if (partner == count) continue;
    used[a] = used[partner] = 1;
    // Built once, at the first accepted pair. It is a local cache because the source is const; if
    // the build fails it stays empty, the lengths read as 0 and InteriorCount uses the fixed
    // count.
    if (o.adaptive && !have_cache) {
      ArcLengthCache_build(&cache, source);
      have_cache = true;
    }
    const uint64_t interior = InteriorCount(o, ends[a], ends[partner], source, have_cache ? &cache : nullptr);
    if (!AppendBridge(out, source, ends[a], ends[partner], interior, o)) break;
  }
  if (have_cache) ArcLengthCache_release(&cache);
  Curves_free_caches(out);
}

}  // namespace brim

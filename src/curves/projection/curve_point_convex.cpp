// The convex outline of a point cloud seen along one axis, as one curve.
#include <algorithm>
#include <vector>

#include "curves/projection/curve_projection.h"

namespace brim {

namespace {

// Pairs this close in both coordinates count as one; turns this small as
// straight.
constexpr double kSameEpsilon = 1e-7;

struct Uv {
  float u, v;
};

// Twice the signed area of the triangle a, b, p: positive when p lies left of the way from a to b.
// For (0,0), (1,0), (0,1) it is 1. The floats are widened before subtracting, so small turns keep
// their sign better.
double Cross(Uv a, Uv b, Uv p) {
  return (static_cast<double>(b.u) - a.u) * (static_cast<double>(p.v) - a.v) -
         (static_cast<double>(b.v) - a.v) * (static_cast<double>(p.u) - a.u);
}

}  // namespace

// Sorts the projected points and builds the outline as a lower and an upper chain. No points is a
// success with an empty out; a failure returns 0 and also leaves out empty.
int Curves_point_convex(const VectorArray* points, int32_t plane, Curves* out) {
  if (!out) return 0;
  Curves_clear(out);
  const uint64_t n = VectorArray_length(points);
  if (n == 0) return 1;
  std::vector<Uv> uv;
  uv.reserve(n);
  double dropped = 0.0;
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 p = VectorArray_get(points, i);
    if (plane == 0)
      uv.push_back({p.y, p.z}), dropped += p.x;
    else if (plane == 1)
      uv.push_back({p.x, p.z}), dropped += p.y;
    else
      uv.push_back({p.x, p.y}), dropped += p.z;
  }
  // Near-duplicates still count towards the mean, since it is taken before they are dropped.
  const float mean = static_cast<float>(dropped / static_cast<double>(n));
  // Both chains rely on this order, which also brings equal pairs next to each other for the pass
  // below.
  std::stable_sort(uv.begin(), uv.end(), [](Uv a, Uv b) { return a.u < b.u || (a.u == b.u && a.v < b.v); });
  std::vector<Uv> kept;
  kept.reserve(n);
  for (const Uv& p : uv) {
    // The comparison is with the last pair kept, not the last one seen, so a run of tiny steps
    // does not collapse into one: of u = 0, 0.6e-7 and 1.2e-7 at equal v, the first and third
    // stay.
    if (!kept.empty() && std::abs(static_cast<double>(p.u) - kept.back().u) <= kSameEpsilon &&
        std::abs(static_cast<double>(p.v) - kept.back().v) <= kSameEpsilon)
      continue;
    kept.push_back(p);
  }
  std::vector<Uv> hull;
  if (kept.size() > 2) {
    hull.reserve(2 * kept.size());
    // Lower chain, left to right: a point that no longer makes a left turn is popped before the
    // next one goes on.
    for (const Uv& p : kept) {
      while (hull.size() >= 2 && Cross(hull[hull.size() - 2], hull.back(), p) <= kSameEpsilon) hull.pop_back();
      hull.push_back(p);
    }
    // The upper chain may pop only its own points; this size protects the lower chain and the
    // corner they share.
    const size_t lower = hull.size() + 1;
    // Starts at the second to last point, as the last already ends the lower chain; four points
    // are visited as 2, 1, 0.
    for (size_t i = kept.size() - 1; i-- > 0;) {
      const Uv& p = kept[i];
      while (hull.size() >= lower && Cross(hull[hull.size() - 2], hull.back(), p) <= kSameEpsilon) hull.pop_back();
      hull.push_back(p);
    }
    // The upper chain ends on kept[0] again, and a closed curve must not repeat it. Three points
    // on a line give 0, 2, 0 here, so two remain and the curve is left open.
    hull.pop_back();
  } else {
    hull = kept;
  }
  VectorArray curve;
  VectorArray_init(&curve);
  int ok = 1;
  for (const Uv& p : hull) {
    const Vec3 q = plane == 0 ? Vec3{mean, p.u, p.v} : plane == 1 ? Vec3{p.u, mean, p.v} : Vec3{p.u, p.v, mean};
    ok = ok && VectorArray_push(&curve, q);
  }
  ok = ok && Curves_append_curve(out, &curve, hull.size() > 2 ? 1 : 0) && Curves_sync_attributes(out);
  VectorArray_free(&curve);
  if (!ok) Curves_clear(out);
  return ok;
}

}  // namespace brim

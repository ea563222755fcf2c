// Lifting open curves from an anchor, one curve per task.
#include <cmath>

#include "curves/builders/curve_builders.h"
#include "curves/lift/curve_lift.h"
#include "curves/slice/curve_slice.h"
#include "meshops/deform/deform.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Bends copies of open curves by re-laying their points outward from an anchor, which keeps
// segment lengths and changes directions. Curves_lift copies the input, builds the selection mask
// and runs Lift_curve for the curves in parallel. Lift_curve measures arc lengths, settles pivot,
// axis and amount, then calls Lift_walk once, or twice from a middle anchor. Tasks share one
// lengths buffer but touch just their own curve's range. Welding comes last, because points of
// different curves may share an id.
constexpr float kQuarterTurn = 1.5707964f;
constexpr float kFullTurn = 6.2831855f;
constexpr float kNoAmount = 1e-12f;

// Borrowed pointers and settings shared by the tasks. A null mask means every point is selected;
// lengths has one slot per input point.
struct LiftParams {
  const Curves* in;
  Curves* out;
  float a1, a2, curl, falloff;
  int32_t seed, anchor, axis;
  const Vector2Array* profile;
  int32_t profile_used;
  const unsigned char* mask;
  float* lengths;
};

Vec3 Point(const Curves* c, uint64_t i) {
  return Vec3{c->positions.x.data[i], c->positions.y.data[i], c->positions.z.data[i]};
}

// Tangent, up normal and side vector at segment k of the curve from first.
int Lift_frame(const Curves* c, uint64_t first, uint64_t n, uint64_t k, Vec3* t, Vec3* nn, Vec3* b) {
  Vec3 d{0, 0, 0};
  if (k + 1 < n) d = Vec3_sub(Point(c, first + k + 1), Point(c, first + k));
  // The last point, or one followed by a zero-length segment, takes its direction from the segment
  // before it.
  if ((k + 1 >= n || Vec3_length_sq(d) <= 1e-20f) && k > 0) d = Vec3_sub(Point(c, first + k), Point(c, first + k - 1));
  if (Vec3_length_sq(d) <= 1e-20f) return 0;
  *t = Vec3_normalize(d);
  // Y is the up reference unless the tangent is nearly parallel to it; X then keeps the projection
  // below from vanishing.
  const Vec3 up = std::fabs(t->y) < 0.9f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
  const Vec3 np = Vec3_sub(up, Vec3_scale(*t, Vec3_dot(up, *t)));
  if (Vec3_length_sq(np) <= 1e-20f) return 0;
  *nn = Vec3_normalize(np);
  const Vec3 bp = Vec3_cross(*t, *nn);
  if (Vec3_length_sq(bp) <= 1e-20f) return 0;
  *b = Vec3_normalize(bp);
  return 1;
}

// Re-lays the points from `from` in steps of `dir` (stopping after `to`),
// each segment turned about `axis` by the angle at its far point.
void Lift_walk(const LiftParams& p, int64_t from, int64_t to, int dir, Vec3 pivot, float amount, Vec3 axis,
               float base, float far) {
  Vec3 prev_in = pivot, prev_out = pivot;
  // Unselected points ahead of the first selected one inherit this zero, so their segments are not
  // turned.
  float prev_angle = 0.0f;
  float w = std::fabs(far - base);
  if (w < 1e-12f) w = 1.0f;
  const float fall = std::fmax(0.05f, p.falloff);
  const float curl = std::fmax(p.curl, 0.0f);
  // Backward segments point the other way, so the opposite sign makes both halves of a middle lift
  // bend to the same side.
  const float signed_amount = dir > 0 ? amount : -amount;
  // The index is signed so that a backward walk ending at point 0 can step to -1 and stop.
  for (int64_t q = from; dir > 0 ? q <= to : q >= to; q += dir) {
    const float r = std::fabs(p.lengths[q] - base) / w;
    float d = std::pow(Math_clamp(r, 0.0f, 1.0f), fall);
    if (p.profile_used) d *= LiftProfile_evaluate(p.profile, r);
    // With d = 0.5, curl = 1 and amount = 1 this is 0.25 of a full turn plus 0.5 of a quarter
    // turn, 135 degrees.
    float angle = (d * d * curl * kFullTurn + d * kQuarterTurn) * signed_amount;
    if (p.mask && !p.mask[q]) angle = prev_angle;
    const Vec3 in = Point(p.in, static_cast<uint64_t>(q));
    // Turning the input segment and adding it to the last output point carries earlier bends along
    // and preserves the segment's length.
    const Vec3 o = Vec3_add(prev_out, Vec3_rotate_axis_angle(Vec3_sub(in, prev_in), axis, std::cos(angle), std::sin(angle)));
    p.out->positions.x.data[q] = o.x;
    p.out->positions.y.data[q] = o.y;
    p.out->positions.z.data[q] = o.z;
    prev_in = in;
    prev_out = o;
    prev_angle = angle;
  }
}

void Lift_curve(const LiftParams& p, uint64_t i) {
  uint64_t first = 0, end = 0;
  // Returning early anywhere in this method leaves the plain copy that Curves_lift already put in
  // the output.
  if (!Curves_point_range(p.in, i, &first, &end) || end - first < 2 || Curves_is_closed(p.in, i)) return;
  const uint64_t n = end - first, last = end - 1;
  if (p.mask) {
    bool any = false;
    for (uint64_t k = first; k < end && !any; ++k) any = p.mask[k] != 0;
    if (!any) return;
  }
  float* len = p.lengths;
  len[first] = 0.0f;
  for (uint64_t k = first + 1; k < end; ++k) len[k] = len[k - 1] + Vec3_distance(Point(p.in, k), Point(p.in, k - 1));
  const float total = len[last];
  if (!(total > 1e-12f)) return;
  const float half = total * 0.5f;
  uint64_t k0 = 0;
  if (p.anchor == 1) {
    k0 = n - 1;
  } else if (p.anchor == 2) {
    k0 = n - 1;
    for (uint64_t k = 1; k < n; ++k)
      if (half < len[first + k]) {
        // The middle lies in the segment from k0. Lengths 0, 1, 4 give half = 2, k0 = 1 and lambda
        // = 1/3 below.
        k0 = k - 1;
        break;
      }
  }
  Vec3 t, nn, b;
  if (!Lift_frame(p.in, first, n, k0, &t, &nn, &b)) return;
  const Vec3 chosen = p.axis == 0 ? t : (p.axis == 1 ? b : nn);
  const Vec3 tv = Vec3_cross(t, chosen);
  // Axis 0 crosses t with itself, so the zero product falls back to b.
  const Vec3 axis = Vec3_length_sq(tv) < 1e-12f ? b : Vec3_normalize(tv);
  // Seed and curve index feed the draw, so the order in which tasks run does not affect it.
  const float amount = Curves_random_in_range(p.a1, p.a2, p.seed, static_cast<int32_t>(i), 0);
  if (!(std::fabs(amount) > kNoAmount)) return;
  const int64_t f = static_cast<int64_t>(first), l = static_cast<int64_t>(last);
  if (p.anchor == 0) {
    Lift_walk(p, f + 1, l, 1, Point(p.in, first), amount, axis, 0.0f, total);
  } else if (p.anchor == 1) {
    Lift_walk(p, l - 1, f, -1, Point(p.in, last), amount, axis, total, 0.0f);
  } else {
    const int64_t k = static_cast<int64_t>(k0);
    const float span = k0 + 1 < n ? len[first + k0 + 1] - len[first + k0] : 0.0f;
    const float lambda = span > 0.0f ? (half - len[first + k0]) / span : 0.0f;
    const Vec3 a = Point(p.in, first + k0);
    const Vec3 pivot = k0 + 1 < n ? Vec3_add(a, Vec3_scale(Vec3_sub(Point(p.in, first + k0 + 1), a), lambda)) : a;
    Lift_walk(p, f + k + 1, l, 1, pivot, amount, axis, half, total);
    Lift_walk(p, f + k, f, -1, pivot, amount, axis, half, 0.0f);
  }
}

}  // namespace

int32_t Curves_weld_points(Curves* c) {
  PointIdWeld w{};
  PointIdWeld_begin(&w, c);
  if (Curves_has_point_ids(c) && !w.active) return 0;
  PointIdWeld_apply(&w);
  PointIdWeld_free(&w);
  return 1;
}

void Curves_lift(const Curves* input, float a1, float curl, int32_t anchor, float falloff, int32_t axis,
                 const Vector2Array* profile, const IntArray* selection, float a2, int32_t seed, Curves* output) {
  if (!output) return;
  if (!input) return Curves_clear(output);
  // Lifting reads input points while writing output points, so an aliased call works from a
  // temporary copy.
  if (input == output) {
    Curves source;
    Curves_init(&source);
    if (Curves_copy(input, &source)) Curves_lift(&source, a1, curl, anchor, falloff, axis, profile, selection, a2, seed, output);
    Curves_free(&source);
    return;
  }
  anchor = anchor < 0 ? 0 : (anchor > 2 ? 2 : anchor);
  axis = axis < 0 ? 0 : (axis > 2 ? 2 : axis);
  if (!Curves_copy(input, output)) return;
  const uint64_t n = Curves_point_count(input), m = Curves_curve_count(input);
  if (n == 0 || m == 0 || (!(std::fabs(a1) > kNoAmount) && !(std::fabs(a2) > kNoAmount))) return;
  unsigned char* mask = nullptr;
  if (selection && selection->count > 0) {
    mask = static_cast<unsigned char*>(Heap_calloc(n, 1));
    if (!mask) return;
    for (uint64_t k = 0; k < selection->count; ++k) {
      // A negative index turns into a huge unsigned value, -1 into 4294967295, and fails the range
      // test instead of writing before the mask.
      const uint32_t s = static_cast<uint32_t>(selection->data[k]);
      if (s < n) mask[s] = 1;
    }
  }
  float* lengths = static_cast<float*>(Heap_alloc_array(n, sizeof(float)));
  if (!lengths) {
    Heap_free(mask);
    return;
  }
  const LiftParams p{input, output, a1, a2, curl, falloff, seed, anchor, axis, profile,
                     LiftProfile_is_trivial(profile) ? 0 : 1, mask, lengths};
  Parallel_for(0, m, 8, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) Lift_curve(p, i);
  });
  Curves_weld_points(output);
  Heap_free(mask);
  Heap_free(lengths);
}

}  // namespace brim

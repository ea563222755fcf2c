// Source points pushed onto a result set, and the small geometric helpers
// the curve operations share.
#include <cmath>

#include "curves/builders/curve_builders.h"

namespace brim {

namespace {

// A channel array may hold fewer entries than the set has points; an index at or past its end
// yields v, so callers need no length check of their own.
float FloatOr(const FloatArray* a, uint64_t i, float v) { return i < a->count ? a->data[i] : v; }
Vec3 VecOr(const VectorArray* a, uint64_t i, Vec3 v) { return i < VectorArray_length(a) ? VectorArray_get(a, i) : v; }

}  // namespace

// The pushes stop at the first failure, so a 0 can leave the earlier arrays one entry longer than
// the later ones. Only the channels are looked up with i, which may therefore lie past the
// source's points and then gives defaults.
int Curves_push_point_at(Curves* dst, const Curves* src, uint64_t i, Vec3 p) {
  if (!dst || !src) return 0;
  return VectorArray_push(&dst->positions, p) && FloatArray_push(&dst->radius, FloatOr(&src->radius, i, 1.0f)) &&
         FloatArray_push(&dst->roll, FloatOr(&src->roll, i, 0.0f)) &&
         VectorArray_push(&dst->normals, VecOr(&src->normals, i, Vec3{0, 0, 0})) &&
         VectorArray_push(&dst->colors, VecOr(&src->colors, i, Vec3{1, 1, 1}));
}

float Curves_radius_at(const Curves* src, uint64_t i) { return FloatOr(&src->radius, i, 1.0f); }
float Curves_roll_at(const Curves* src, uint64_t i) { return FloatOr(&src->roll, i, 0.0f); }
Vec3 Curves_normal_at(const Curves* src, uint64_t i) { return VecOr(&src->normals, i, Vec3{0, 0, 0}); }
Vec3 Curves_color_at(const Curves* src, uint64_t i) { return VecOr(&src->colors, i, Vec3{1, 1, 1}); }

// Nothing is checked here: k must lie inside all five arrays of dst.
void Curves_write_point_at(Curves* dst, uint64_t k, const Curves* src, uint64_t i, Vec3 p) {
  VectorArray_set(&dst->positions, k, p);
  dst->radius.data[k] = Curves_radius_at(src, i);
  dst->roll.data[k] = Curves_roll_at(src, i);
  VectorArray_set(&dst->normals, k, Curves_normal_at(src, i));
  VectorArray_set(&dst->colors, k, Curves_color_at(src, i));
}

const Curves* Curves_source_apart(const Curves* source, Curves* out, Curves* scratch) {
  // Only the aliased case touches scratch; otherwise the caller gets its own pointer back. Scratch
  // must outlive the use of the result.
  if (!source || source != out) return source;
  return Curves_copy(source, scratch) ? scratch : nullptr;
}

int Curves_push_point_copy(Curves* dst, const Curves* src, uint64_t i) {
  if (!dst || !src || i >= Curves_point_count(src)) return 0;
  return Curves_push_point_at(dst, src, i, VectorArray_get(&src->positions, i));
}

float Curves_turn_angle(const Curves* c, uint64_t i_prev, uint64_t i, uint64_t i_next) {
  const uint64_t n = Curves_point_count(c);
  if (!c || !c->positions.x.data || i_prev >= n || i >= n || i_next >= n) return 0.0f;
  const Vec3 d1 = Vec3_sub(VectorArray_get(&c->positions, i), VectorArray_get(&c->positions, i_prev));
  const Vec3 d2 = Vec3_sub(VectorArray_get(&c->positions, i_next), VectorArray_get(&c->positions, i));
  const float l1 = Vec3_length(d1), l2 = Vec3_length(d2);
  // A neighbour on top of the point gives no direction, so the turn counts as straight on.
  if (l1 <= 1e-7f || l2 <= 1e-7f) return 0.0f;
  // Rounding can carry the quotient slightly past 1, where acos returns NaN. A right angle gives k
  // = 0 and a result of 0.5.
  const float k = std::fmin(std::fmax(Vec3_dot(d1, d2) / (l1 * l2), -1.0f), 1.0f);
  return std::acos(k) / static_cast<float>(M_PI);
}

float Bias_curve(float v, float b) {
  const float c = std::fmin(std::fmax(v, 0.0f), 1.0f);
  if (b <= 0.0f || std::fabs(b - 0.5f) < 1e-6f || c <= 0.0f || c >= 1.0f) return c;
  // At b = 1 the logarithm below would be 0 and the division would fail, so b stays strictly
  // inside (0, 1).
  const float bb = std::fmin(std::fmax(b, 0.001f), 0.999f);
  // With v = 0.5 and b = 0.25 the exponent is 0.5 and the result about 0.707; a b above 0.5 pulls
  // values down instead.
  const float r = std::pow(c, std::log(0.5f) / std::log(bb));
  return std::fmin(std::fmax(r, 0.0f), 1.0f);
}

int Arc_append_points(VectorArray* points, Vec3 centre, float radius, float start, float end, int32_t count) {
  if (!points) return 0;
  if (count < 1) count = 1;
  for (int32_t i = 0; i <= count; ++i) {
    const float angle = start + (end - start) * static_cast<float>(i) / static_cast<float>(count);
    const Vec3 p{centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle), centre.z};
    const uint64_t n = VectorArray_length(points);
    // Every point is compared with the last one stored, so steps of about 1e-5 or less collapse as
    // well. The end of a full circle stays, since it is compared with its predecessor and not with
    // the start.
    if (n && Vec3_length_sq(Vec3_sub(VectorArray_get(points, n - 1), p)) <= 1e-10f) continue;
    if (!VectorArray_push(points, p)) return 0;
  }
  return 1;
}

}  // namespace brim

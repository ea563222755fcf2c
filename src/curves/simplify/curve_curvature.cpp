// Bend values per point: the turn at every inner point (every point of a
// closed curve) remapped by the bias, then optionally averaged with its
// neighbours.
#include <utility>

#include "curves/builders/curve_builders.h"
#include "curves/simplify/curve_simplify.h"

namespace brim {

namespace {

constexpr CurvesCurvatureOptions kCurvatureDefaults{1.0f, 0, 0.5f};

}  // namespace

int Curves_curvature(FloatArray* out, const Curves* source, const CurvesCurvatureOptions* options) {
  if (!out) return 0;
  CurvesCurvatureOptions o = options ? *options : kCurvatureDefaults;
  if (!(o.strength > 0.0f)) o.strength = 1.0f;
  if (o.smooth_iterations < 0) o.smooth_iterations = 0;
  if (!(o.bias > 0.0f)) o.bias = 0.5f;
  const uint64_t n = Curves_point_count(source);
  if (!FloatArray_resize_fill(out, 0, 0.0f) || !FloatArray_resize_fill(out, n, 0.0f)) return 0;
  const uint64_t k = Curves_curve_count(source);
  if (n == 0 || k == 0) return 1;
  // inner(point, previous, next) for every point of a curve of three or
  // more with two neighbours (all of a closed one), end(point) for the ends
  // of open ones.
  auto each = [&](auto&& inner, auto&& end) {
    for (uint64_t i = 0; i < k; ++i) {
      uint64_t f = 0, e = 0;
      if (!Curves_point_range(source, i, &f, &e) || e - f <= 2) continue;
      const uint64_t m = e - f;
      const int closed = Curves_is_closed(source, i);
      for (uint64_t j = 0; j < m; ++j) {
        if (!closed && (j == 0 || j + 1 == m))
          end(f + j);
        else
          inner(f + j, f + (j + m - 1) % m, f + (j + 1) % m);
      }
    }
  };
  float* v = out->data;
  each([&](uint64_t p, uint64_t prev,
           uint64_t next) { v[p] = Bias_curve(Curves_turn_angle(source, prev, p, next) * o.strength, o.bias); },
       [](uint64_t) {});
  if (o.smooth_iterations == 0) return 1;
  FloatArray second{};
  if (!FloatArray_resize_fill(&second, n, 0.0f)) return 1;
  float* a = out->data;
  float* b = second.data;
  for (int32_t pass = 0; pass < o.smooth_iterations; ++pass) {
    each([&](uint64_t p, uint64_t prev, uint64_t next) { b[p] = (2.0f * a[p] + a[prev] + a[next]) / 4.0f; },
         [&](uint64_t p) { b[p] = 0.0f; });
    std::swap(a, b);
  }
  // After an odd number of passes the values sit in the second buffer.
  if (a != out->data) std::swap(*out, second);
  PodArray_free(AsPod(&second));
  return 1;
}

}  // namespace brim

// The small geometry of the surface walk: triangle normals, directions
// turned into a triangle's plane, and where a step leaves a triangle.
#include <cmath>

#include "curves/frames/curve_frames.h"
#include "curves/trace/curve_trace.h"

namespace brim {

namespace {

constexpr float kUp2 = 1e-20f;
constexpr float kZero2 = 1e-12f;
constexpr float kDegenerate = 1e-20f;
// A corner's weight at which a step counts as leaving the triangle.
constexpr float kExitWeight = 1e-5f;

Vec3 Corner(const Bvh* tree, uint32_t t, int k) {
  const uint32_t i = static_cast<uint32_t>(tree->triangle_indices->data[3 * t + k]);
  return VectorArray_get(tree->points, i);
}

}  // namespace

Vec3 Triangle_unit_normal(const Bvh* tree, uint32_t t) {
  const Vec3 a = Corner(tree, t, 0), b = Corner(tree, t, 1), c = Corner(tree, t, 2);
  const Vec3 n = Vec3_cross(Vec3_sub(b, a), Vec3_sub(c, a));
  const float l2 = Vec3_length_sq(n);
  if (!(l2 > kUp2)) return Vec3{0.0f, 1.0f, 0.0f};
  if (l2 < kZero2) return Vec3{0.0f, 0.0f, 0.0f};
  return Vec3_scale(n, 1.0f / std::sqrt(l2));
}

Vec3 Vec3_project_to_plane(Vec3 v, Vec3 n) {
  const Vec3 w = Vec3_sub(v, Vec3_scale(n, Vec3_dot(v, n)));
  // Unit from a squared length of exactly 1e-12 on.
  static const float below = std::nextafter(kZero2, 0.0f);
  return CurveFrames_unit_or(w, below, Vec3{0.0f, 0.0f, 0.0f});
}

TriangleExit Triangle_exit(const Bvh* tree, uint32_t t, Vec3 p, Vec3 d, float D) {
  TriangleExit none{0, 0.0f, 0};
  const Vec3 A = Corner(tree, t, 0), B = Corner(tree, t, 1), C = Corner(tree, t, 2);
  const Vec3 e1 = Vec3_sub(C, A), e2 = Vec3_sub(B, A);
  const float l1 = Vec3_dot(e1, e1), l2 = Vec3_dot(e2, e2), m = Vec3_dot(e1, e2);
  const float w = l1 * l2 - m * m;
  if (!(std::fabs(w) > kDegenerate)) return none;
  auto weights = [&](Vec3 x, float out[3]) {
    const Vec3 r = Vec3_sub(x, A);
    const float a = Vec3_dot(r, e2), b = Vec3_dot(r, e1);
    const float beta = (a * l1 - b * m) / w, gamma = (b * l2 - a * m) / w;
    out[0] = 1.0f - beta - gamma;
    out[1] = beta;
    out[2] = gamma;
  };
  float ws[3], we[3];
  weights(p, ws);
  weights(Vec3_add(p, Vec3_scale(d, D)), we);
  TriangleExit best = none;
  for (int k = 0; k < 3; ++k) {
    const float delta = we[k] - ws[k];
    if (!(delta < -kExitWeight)) continue;
    const float lambda = (kExitWeight - ws[k]) / delta;
    if (!(lambda >= 0.0f && lambda <= 1.0f)) continue;
    if (!best.found || lambda < best.fraction) best = TriangleExit{1, lambda, k};
  }
  if (best.found) best.fraction = std::fmin(std::fmax(best.fraction, 0.0f), 1.0f);
  return best;
}

}  // namespace brim

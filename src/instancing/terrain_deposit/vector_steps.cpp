// The vector steps of the terrain deposit: facing up, a forward tangent,
// and the smoothed ground normal.
#include <cmath>

#include "geometry/record/geometry.h"
#include "instancing/terrain_deposit/terrain_deposit.h"
#include "spatial/bvh/bvh.h"

namespace brim {

namespace {

// Produces the unit directions that stand an instance on the ground: a normal turned to the upper
// side, a forward direction lying in the ground plane, and a normal blended from the corners of
// the hit triangle. All three replace a vector or triangle too small to give a direction with a
// fallback, so callers need no check of their own. The blend reads its corners through
// TreeTriangle, which vouches for the index triple before anything is fetched by it.
constexpr float kNoDirectionSq = 1e-20f;
constexpr float kNearlyParallel = 0.95f;

bool TreeTriangle(const Bvh* tree, int32_t k, uint32_t ids[3]) {
  if (!tree || !tree->points || !tree->triangle_indices || k < 0) return false;
  const IntArray* t = tree->triangle_indices;
  // Computed in 64 bits, so a large k cannot wrap round and pass the bound.
  if (3 * static_cast<uint64_t>(k) + 2 >= t->count) return false;
  const uint64_t points = VectorArray_length(tree->points);
  for (int j = 0; j < 3; ++j) {
    // A negative stored index becomes a huge unsigned one and fails the range test below.
    ids[j] = static_cast<uint32_t>(t->data[3 * static_cast<uint64_t>(k) + j]);
    if (ids[j] >= points) return false;
  }
  return true;
}

}  // namespace

Vec3 Vec3_face_up(Vec3 n, Vec3 up) {
  // Written as a negated comparison so that a NaN normal also yields up.
  if (!(Vec3_length_sq(n) > kNoDirectionSq)) return up;
  n = Vec3_scale(n, 1.0f / Vec3_length(n));
  return Vec3_dot(n, up) < 0.0f ? Vec3_scale(n, -1.0f) : n;
}

Vec3 Vec3_tangent_forward(Vec3 f, Vec3 n, Vec3 up) {
  Vec3 t = Vec3_sub(f, Vec3_scale(n, Vec3_dot(f, n)));
  if (Vec3_length_sq(t) <= kNoDirectionSq) {
    Vec3 a = up;
    // With f, up and n all (0, 1, 0), t is zero and the dot product is 1, so +Z steps in and the
    // result is (0, 0, 1).
    if (std::fabs(Vec3_dot(a, n)) >= kNearlyParallel) a = Vec3{0.0f, 0.0f, 1.0f};
    t = Vec3_sub(a, Vec3_scale(n, Vec3_dot(a, n)));
    if (Vec3_length_sq(t) <= kNoDirectionSq) t = Vec3{0.0f, -n.z, n.y};
  }
  return Vec3_normalize(t);
}

Vec3 Geometry_smooth_normal_at(const Geometry* terrain, const Bvh* tree, int32_t k, Vec3 p, Vec3 fallback) {
  const uint64_t points = Geometry_point_count(terrain);
  uint32_t ids[3];
  if (!terrain || !terrain->has_normals || VectorArray_length(&terrain->normals) != points || !TreeTriangle(tree, k, ids))
    return fallback;
  const Vec3 P0 = VectorArray_get(tree->points, ids[0]);
  const Vec3 e1 = Vec3_sub(VectorArray_get(tree->points, ids[1]), P0);
  const Vec3 e2 = Vec3_sub(VectorArray_get(tree->points, ids[2]), P0);
  // Barycentric weights from the edge dot products. With e1 = (2, 0, 0), e2 = (0, 0, 2) and q =
  // (0.5, 0, 1), det is 16, w1 = 0.25, w2 = 0.5 and w0 = 0.25.
  const float a = Vec3_dot(e2, e2), c = Vec3_dot(e1, e1), d = Vec3_dot(e1, e2);
  const float det = a * c - d * d;
  if (!(std::fabs(det) > kNoDirectionSq)) return fallback;
  const Vec3 q = Vec3_sub(p, P0);
  const float w1 = (Vec3_dot(q, e1) * a - Vec3_dot(q, e2) * d) / det;
  const float w2 = (Vec3_dot(q, e2) * c - Vec3_dot(q, e1) * d) / det;
  const float w0 = 1.0f - w1 - w2;
  const Vec3 m = Vec3_add(Vec3_add(Vec3_scale(VectorArray_get(&terrain->normals, ids[0]), w0),
                                   Vec3_scale(VectorArray_get(&terrain->normals, ids[1]), w1)),
                          Vec3_scale(VectorArray_get(&terrain->normals, ids[2]), w2));
  if (!(Vec3_length_sq(m) > kNoDirectionSq)) return fallback;
  const Vec3 u = Vec3_normalize(m);
  return Vec3_dot(u, fallback) < 0.0f ? Vec3_scale(u, -1.0f) : u;
}

}  // namespace brim

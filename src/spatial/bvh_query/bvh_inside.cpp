// Inside tests by ray parity: a ray from the point crosses a closed surface
// an odd number of times exactly when the point lies inside. Probes start
// slightly off the point along fixed skew directions; the vote takes a
// third probe when the first two disagree (a probe through a hole or an
// edge).
#include <cmath>

#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query_internal.h"

namespace brim {
namespace {

// The rows have unit length, so epsilon and tmax act as plain distances along each probe.
constexpr float kProbe[3][3] = {{0.7746341f, 0.58475345f, 0.24084304f},
                                {-0.38258147f, 0.9027385f, 0.19670942f},
                                {0.13112102f, -0.26658565f, 0.95485044f}};

// The sources are not checked here. Bvh_ray_crossings tests them itself and counts 0 without them,
// which reads as outside.
bool IsTriangleTreeWithNodes(const Bvh* t) {
  return t && t->kind == kBvhTriangles && t->node_count > 0 && t->node_first.data;
}

// NaN fails the comparison too, so it takes the fallback just as zero and negative values do.
float PositiveOr(float v, float fallback) { return v > 0.0f ? v : fallback; }

uint32_t ProbeCrossings(const Bvh* tree, const float p[3], int dir, float epsilon, float tmax) {
  const float* d = kProbe[dir];
  // The shifted origin and tmin add up: with epsilon 1e-5 the ray starts 0.5e-5 off the point and
  // counts from 1.5e-5 on. A surface closer than that along the probe is not counted.
  const float h = epsilon * 0.5f;
  const float o[3] = {p[0] + h * d[0], p[1] + h * d[1], p[2] + h * d[2]};
  return Bvh_ray_crossings(tree, o, d, epsilon, tmax);
}

// transform: column-major 4x4, or null.
void Bvh_points_inside_task(const Bvh* tree, const VectorArray* points, const float* transform, float epsilon,
                            float tmax, int32_t single_ray, IntArray* out, uint64_t lo, uint64_t hi) {
  const float* m = transform;
  for (uint64_t i = lo; i < hi; ++i) {
    float q[3] = {points->x.data[i], points->y.data[i], points->z.data[i]};
    if (m) {
      // The input is copied because q is overwritten one row at a time while later rows still need
      // the old values. Translation sits in m[12] to m[14].
      const float x = q[0], y = q[1], z = q[2];
      q[0] = m[0] * x + m[4] * y + m[8] * z + m[12];
      q[1] = m[1] * x + m[5] * y + m[9] * z + m[13];
      q[2] = m[2] * x + m[6] * y + m[10] * z + m[14];
      const float w = m[3] * x + m[7] * y + m[11] * z + m[15];
      if (w != 0.0f) {
        q[0] /= w;
        q[1] /= w;
        q[2] /= w;
      }
    }
    int32_t inside;
    if (single_ray) {
      // Only the lowest bit matters: 3 crossings give 1 for inside, 2 give 0.
      inside = static_cast<int32_t>(ProbeCrossings(tree, q, 0, epsilon, tmax) & 1u);
    } else {
      inside = Bvh_point_inside_vote(tree, q, epsilon, tmax);
    }
    out->data[i] = inside;
  }
}

IntArray PointsInside(const Bvh* tree, const VectorArray* points, const float* transform, float epsilon, float tmax,
                      int32_t single_ray) {
  IntArray out{};
  const uint64_t n = VectorArray_length(points);
  if (n == 0) return out;
  // Zero-filling comes before the tree check, so an unsuitable tree still returns one 0 per point
  // rather than an empty array.
  if (!IntArray_zeros(&out, n)) {
    PodArray_free(AsPod(&out));
    return out;
  }
  if (!IsTriangleTreeWithNodes(tree)) return out;
  const float eps = PositiveOr(epsilon, 1e-5f);
  // The lambda borrows locals by reference, so it relies on Parallel_for returning only once all
  // chunks are done. Each chunk writes just its own range of out, which is why no lock is needed.
  Parallel_for(0, n, 64, [&](uint32_t, uint64_t lo, uint64_t hi) {
    Bvh_points_inside_task(tree, points, transform, eps, tmax, single_ray, &out, lo, hi);
  });
  return out;
}

}  // namespace

uint32_t Bvh_ray_crossings(const Bvh* t, const float o[3], const float d[3], float tmin, float tmax) {
  if (!IsTriangleTreeWithNodes(t) || !t->points || !t->triangle_indices || !o || !d) return 0;
  BvhPreparedRay pr;
  // A ray that cannot be prepared counts no crossings, so inside tests take it as a vote for
  // outside.
  if (Bvh_ray_prepare(t, o, d, tmin, tmax, 1, &pr) <= 0) return 0;
  const RayBlockCountFn kernel = Ray_block_count_for(pr.kx, pr.ky, pr.kz);
  auto box_hit = [&](uint32_t i) {
    const float b[6] = {t->node_min_x.data[i], t->node_min_y.data[i], t->node_min_z.data[i],
                        t->node_max_x.data[i], t->node_max_y.data[i], t->node_max_z.data[i]};
    return Ray_box_padded(&pr, b, tmin, tmax, nullptr) != 0;
  };
  uint32_t crossings = 0;
  BvhWordStack stack;
  // The root goes on the stack without a box test; other nodes are tested before they are pushed.
  stack.push(0);
  uint32_t node;
  alignas(32) BvhTriangleBlock block;
  while (stack.pop(&node)) {
    const uint32_t w = static_cast<uint32_t>(t->node_first.data[node]);
    if (w & kBvhLeafBit) {
      const uint32_t first = w & ~kBvhLeafBit;
      const uint32_t count = static_cast<uint32_t>(t->node_second.data[node]);
      if (static_cast<uint64_t>(first) + count > t->order.count) continue;
      // Blocks as the packed layer lays them out, so a crossing here is a
      // hit of the first-hit and occlusion walks too.
      for (uint32_t s = first; s < first + count;) {
        const uint32_t lanes = Ray_gather_block(t, &s, first + count, &block);
        crossings += kernel(&block, 1, lanes, t, &pr, tmin, tmax);
      }
      continue;
    }
    const uint32_t left = w, right = static_cast<uint32_t>(t->node_second.data[node]);
    if (left >= t->node_count || right >= t->node_count) continue;
    // Parity needs the full count, so neither child is preferred and tmax never shrinks as it
    // would in a nearest-hit search.
    if (box_hit(left)) stack.push(left);
    if (box_hit(right)) stack.push(right);
  }
  return crossings;
}

int32_t Bvh_point_inside_vote(const Bvh* tree, const float p[3], float epsilon, float tmax) {
  const uint32_t c1 = ProbeCrossings(tree, p, 0, epsilon, tmax) & 1u;
  const uint32_t c2 = ProbeCrossings(tree, p, 1, epsilon, tmax) & 1u;
  if (c1 == c2) return static_cast<int32_t>(c1);
  const uint32_t c3 = ProbeCrossings(tree, p, 2, epsilon, tmax) & 1u;
  // The first two bits differ here, so their sum is 1 and the third probe alone decides: 1 + 0 + 1
  // gives inside, 1 + 0 + 0 outside.
  return c1 + c2 + c3 >= 2 ? 1 : 0;
}

int32_t Bvh_contains_point(const Bvh* tree, const float point[3], float epsilon) {
  if (!IsTriangleTreeWithNodes(tree) || !point) return 0;
  return Bvh_point_inside_vote(tree, point, PositiveOr(epsilon, 1e-5f), 1e30f);
}

IntArray Bvh_points_inside(const Bvh* tree, const VectorArray* points, float epsilon) {
  return PointsInside(tree, points, nullptr, epsilon, 1e30f, 0);
}

IntArray Bvh_points_inside_ex(const Bvh* tree, const VectorArray* points, const float* transform, float max_distance,
                              float band) {
  // Infinity, NaN and non-positive limits become 1e30. A finite limit must be long enough for the
  // ray to leave the surface: if the only crossing lies at 5 and the limit is 2, the count is 0
  // and the point reads as outside.
  const float tmax = std::isfinite(max_distance) && max_distance > 0.0f ? max_distance : 1e30f;
  return PointsInside(tree, points, transform, band, tmax, 1);
}

}  // namespace brim

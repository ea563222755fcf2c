// Obstacle circles: fixed points in a section's slab that reach into the
// band between the hull's inner and outer circles.
#include <cmath>

#include "cables/wrap_profiles/cable_wrap_profiles.h"
#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"

namespace brim {
namespace {

// Decides which fixed points join a wrap section's circle list. The hull's nearest and farthest
// distances from the plane origin give a cheap first test. Survivors are either checked against
// the hull outline and the circles listed so far, or reduced to one point per angular bin.
// Accepted circles are written behind the first `count` entries of the caller's arrays, which are
// left as they are.
constexpr uint32_t kObstacleBins = 48;
constexpr float kObstacleEdgeEps2 = 1e-20f;
// Share of its own radius by which a point may stick out of a listed circle and still count as
// covered.
constexpr float kObstacleCoverMargin = 0.1f;

}  // namespace

void CableWrapFixedPoints_free(CableWrapFixedPoints* points) {
  Heap_free(points->position);
  Heap_free(points->radius);
  *points = CableWrapFixedPoints{};
}

uint32_t CableWrap_add_obstacles(const CableWrapFixedPoints* points, const float origin[3], const float U[3],
                                 const float V[3], const float A[3], float half_length, float offset,
                                 const float* hull, uint32_t hull_count, float* x, float* y, float* radius,
                                 uint32_t count, uint32_t capacity, bool bin_mode) {
  // With an empty hull `inner` stays infinite, so both modes below leave out every point.
  float inner = INFINITY, outer = 0.0f;
  for (uint32_t i = 0; i < hull_count; ++i) {
    const uint32_t j = i + 1 == hull_count ? 0 : i + 1;
    const float ax = hull[2 * i], ay = hull[2 * i + 1];
    const float ex = hull[2 * j] - ax, ey = hull[2 * j + 1] - ay;
    const float len2 = ex * ex + ey * ey;
    float t = 0.0f;
    // Clamped foot of the perpendicular from the origin. For the edge (1, -1) to (1, 1), t = 2 / 4
    // = 0.5 and the distance is 1, though both ends lie 1.41 away.
    if (len2 > kObstacleEdgeEps2) t = std::fmin(1.0f, std::fmax(0.0f, -(ax * ex + ay * ey) / len2));
    inner = std::fmin(inner, std::hypot(ax + ex * t, ay + ey * t));
    outer = std::fmax(outer, std::hypot(ax, ay));
  }
  float bin_reach[kObstacleBins], bin_x[kObstacleBins], bin_y[kObstacleBins], bin_r[kObstacleBins];
  for (uint32_t b = 0; b < kObstacleBins; ++b) bin_reach[b] = -1.0f;
  for (uint32_t p = 0; p < points->count; ++p) {
    const float r = points->radius[p];
    const float d[3] = {points->position[3 * p] - origin[0], points->position[3 * p + 1] - origin[1],
                        points->position[3 * p + 2] - origin[2]};
    // The negated test also drops a point whose distance or radius is NaN.
    if (!(std::fabs(Array3f_dot(d, A)) <= r + half_length)) continue;
    const float px = Array3f_dot(d, U), py = Array3f_dot(d, V);
    const float D = std::sqrt(px * px + py * py);
    if (bin_mode) {
      if (!(D + r + offset > inner)) continue;
      const float turn = (std::atan2(py, px) + 3.14159265359f) / 6.28318530718f;
      // A point on +x has turn 0.5 and lands in bin 24; one at angle pi has turn 1, and the modulo
      // brings 48 back to bin 0.
      const uint32_t b = uint32_t(std::fmax(0.0f, std::floor(turn * float(kObstacleBins)))) % kObstacleBins;
      if (D + r > bin_reach[b]) {
        bin_reach[b] = D + r;
        bin_x[b] = px;
        bin_y[b] = py;
        bin_r[b] = r + offset;
      }
      continue;
    }
    if (inner >= D + r + offset || outer <= D - r - offset) continue;
    // The distance has no sign, so a point deep inside the hull is dropped just like one far
    // outside.
    if (CableWrap_loop_distance(hull, hull_count, px, py, nullptr) >= r + offset) continue;
    bool covered = false;
    for (uint32_t k = 0; k < count && !covered; ++k) {
      // With a listed radius of 0.5, r = 0.1 and offset = 0.02, e is 0.39: centres up to that far
      // apart count as covered. The sign check matters because squaring would let a negative e
      // pass.
      const float e = radius[k] - (r + offset) + kObstacleCoverMargin * r;
      const float cx = px - x[k], cy = py - y[k];
      covered = e >= 0.0f && e * e >= cx * cx + cy * cy;
    }
    if (covered || count >= capacity) continue;
    x[count] = px;
    y[count] = py;
    radius[count] = r + offset;
    ++count;
  }
  if (bin_mode) {
    // Bins are written in angular order, not by reach, so a full list loses the later bins.
    for (uint32_t b = 0; b < kObstacleBins && count < capacity; ++b) {
      if (bin_reach[b] < 0.0f) continue;
      x[count] = bin_x[b];
      y[count] = bin_y[b];
      radius[count] = bin_r[b];
      ++count;
    }
  }
  return count;
}

}  // namespace brim

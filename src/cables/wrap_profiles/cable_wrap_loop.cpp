// Closed polygons of the profiles: distance with even-odd containment, and
// resampling to a fixed count from the +x ray of the centroid.
#include <cmath>

#include "cables/wrap_profiles/cable_wrap_profiles.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

// Measures points against closed polygons and resamples such polygons to a fixed count. Distance
// and containment come from a single walk over the edges. Resampling first lays samples along the
// perimeter at four times the wanted density, takes their centroid, and picks the sample closest
// in angle to +x as the start. From there it copies one sample in four, wrapping past the end of
// the fine list.
constexpr float kLoopEdgeEps2 = 1e-20f;
constexpr float kLoopFineEdge = 1e-12f;
constexpr float kLoopCrossGuard = 1e-30f;
constexpr uint32_t kLoopFine = 4;

}  // namespace

// The result is unsigned; a caller that needs depth negates it when `inside` is true. An empty
// polygon gives INFINITY and false.
float CableWrap_loop_distance(const float* polygon, uint32_t count, float x, float y, bool* inside) {
  float best = INFINITY;
  bool in = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t j = i + 1 == count ? 0 : i + 1;
    const float ax = polygon[2 * i], ay = polygon[2 * i + 1];
    const float bx = polygon[2 * j], by = polygon[2 * j + 1];
    const float ex = bx - ax, ey = by - ay;
    const float len2 = ex * ex + ey * ey;
    float t = 0.0f;
    if (len2 > kLoopEdgeEps2) t = std::fmin(1.0f, std::fmax(0.0f, ((x - ax) * ex + (y - ay) * ey) / len2));
    const float dx = x - (ax + ex * t), dy = y - (ay + ey * t);
    best = std::fmin(best, std::sqrt(dx * dx + dy * dy));
    // The half-open comparison counts a vertex lying exactly at y for one of its two edges when
    // the outline passes through it, not for both. In the square (0, 0) to (2, 2), the point (1,
    // 1) has only the right edge beyond it, so one flip leaves it inside.
    if ((y < ay) != (y < by)) {
      // The guard takes the sign of ey, so adding it cannot bring the divisor to zero.
      const float guard = ey >= 0.0f ? kLoopCrossGuard : -kLoopCrossGuard;
      if (x < ax + (y - ay) * ex / (ey + guard)) in = !in;
    }
  }
  if (inside != nullptr) *inside = in;
  return best;
}

void CableWrap_resample_loop(const float* polygon, uint32_t count, uint32_t n, float* out) {
  if (n == 0) return;
  const uint64_t fine_n = uint64_t(n) * kLoopFine;
  // The wraps' rings (40 and 64 points) sample on the stack, so that a
  // refused allocation cannot flatten their profiles to one point.
  float stack_fine[2 * kLoopFine * 64];
  float* fine = nullptr;
  if (count > 1)
    fine = fine_n <= kLoopFine * 64 ? stack_fine : static_cast<float*>(Heap_alloc(fine_n * 2 * sizeof(float)));
  // An empty polygon, a single vertex or a refused allocation ends here, with n copies of the
  // first vertex or of (0, 0).
  if (fine == nullptr) {
    const float x0 = count > 0 ? polygon[0] : 0.0f, y0 = count > 0 ? polygon[1] : 0.0f;
    for (uint32_t j = 0; j < n; ++j) {
      out[2 * j] = x0;
      out[2 * j + 1] = y0;
    }
    return;
  }
  float perimeter = 0.0f;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t k = i + 1 == count ? 0 : i + 1;
    perimeter += std::hypot(polygon[2 * k] - polygon[2 * i], polygon[2 * k + 1] - polygon[2 * i + 1]);
  }
  // Walk the edges once: fine sample j sits at j * P / (4n) from vertex 0.
  const float step = perimeter / float(fine_n);
  uint32_t edge = 0;
  float edge_start = 0.0f;
  // Averaging evenly spaced samples keeps crowded vertices from pulling the centroid to their
  // side.
  double cx = 0.0, cy = 0.0;
  for (uint64_t j = 0; j < fine_n; ++j) {
    const float s = float(j) * step;
    float ax, ay, ex, ey, len;
    for (;;) {
      const uint32_t k = edge + 1 == count ? 0 : edge + 1;
      ax = polygon[2 * edge];
      ay = polygon[2 * edge + 1];
      ex = polygon[2 * k] - ax;
      ey = polygon[2 * k + 1] - ay;
      len = std::hypot(ex, ey);
      // s grows with j, so `edge` never has to go back. The last edge takes whatever s rounding
      // leaves over, and the clamp on t keeps that sample on the outline.
      if (s <= edge_start + len || edge + 1 == count) break;
      edge_start += len;
      ++edge;
    }
    float t = len > kLoopFineEdge ? std::fmin(1.0f, std::fmax(0.0f, (s - edge_start) / len)) : 0.0f;
    fine[2 * j] = ax + ex * t;
    fine[2 * j + 1] = ay + ey * t;
    cx += fine[2 * j];
    cy += fine[2 * j + 1];
  }
  cx /= double(fine_n);
  cy /= double(fine_n);
  uint64_t start = 0;
  float best = INFINITY;
  for (uint64_t j = 0; j < fine_n; ++j) {
    const float a = std::fabs(std::atan2(fine[2 * j + 1] - float(cy), fine[2 * j] - float(cx)));
    if (a < best) {
      best = a;
      start = j;
    }
  }
  for (uint32_t j = 0; j < n; ++j) {
    // For n = 40 there are 160 fine samples; with start 150, output 3 reads sample 162 % 160 = 2.
    const uint64_t f = (start + uint64_t(kLoopFine) * j) % fine_n;
    out[2 * j] = fine[2 * f];
    out[2 * j + 1] = fine[2 * f + 1];
  }
  if (fine != stack_fine) Heap_free(fine);
}

}  // namespace brim

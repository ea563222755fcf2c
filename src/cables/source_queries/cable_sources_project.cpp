// Points of a polyline in a source's own coordinates: the nearest source
// point found in a window that follows the polyline (the whole source again
// when the last answer sat on its window's edge), then the distance along,
// the angle round and the height above the source sampled there.
#include <cfloat>
#include <cmath>

#include "cables/source_queries/cable_source_queries.h"

namespace brim {
namespace {

constexpr int64_t kBack = 6, kAhead = 7;
constexpr float kOnAxis = 1e-6f;

}  // namespace

void CableBuilder_sources_project(const CableSources* src, uint64_t source, const float* x, const float* y,
                                  const float* z, const float* radius, uint64_t first, uint64_t last, float* out_at,
                                  float* out_angle, float* out_height) {
  const CableSource& c = src->cables[source];
  const int64_t n = c.count;
  const float* X = src->x + c.first;
  const float* Y = src->y + c.first;
  const float* Z = src->z + c.first;
  const float* S = src->s + c.first;
  const float* TX = src->tx + c.first;
  const float* TY = src->ty + c.first;
  const float* TZ = src->tz + c.first;
  int64_t lo = 0, hi = n, a = -1;
  for (uint64_t i = first; i < last; ++i) {
    const float p[3] = {x[i], y[i], z[i]};
    if (a >= 0 && a > lo && a < hi - 1) {
      lo = a - kBack > 0 ? a - kBack : 0;
      hi = a + kAhead < n ? a + kAhead : n;
    } else {
      lo = 0, hi = n;
    }
    float best = FLT_MAX;
    a = lo;
    for (int64_t j = lo; j < hi; ++j) {
      const float dx = X[j] - p[0], dy = Y[j] - p[1], dz = Z[j] - p[2];
      const float d2 = dx * dx + dy * dy + dz * dz;
      if (d2 < best) best = d2, a = j;
    }
    const float f = (p[0] - X[a]) * TX[a] + (p[1] - Y[a]) * TY[a] + (p[2] - Z[a]) * TZ[a] + S[a];
    const float D = f < 0.0f ? 0.0f : (f < c.length ? f : c.length);
    CableSample o;
    CableBuilder_sources_sample(src, source, D, &o);
    float v[3] = {p[0] - o.position[0], p[1] - o.position[1], p[2] - o.position[2]};
    const float along = v[0] * o.tangent[0] + v[1] * o.tangent[1] + v[2] * o.tangent[2];
    for (int k = 0; k < 3; ++k) v[k] -= along * o.tangent[k];
    const float u = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const uint64_t k = i - first;
    out_at[k] = D;
    if (u > kOnAxis) {
      out_angle[k] = std::atan2(v[0] * o.binormal[0] + v[1] * o.binormal[1] + v[2] * o.binormal[2],
                                v[0] * o.normal[0] + v[1] * o.normal[1] + v[2] * o.normal[2]);
      out_height[k] = u - o.radius - radius[i];
    } else {
      out_angle[k] = 0.0f;
      out_height[k] = FLT_MAX;
    }
  }
}

}  // namespace brim

// Sliding points towards their place in the UV layout.
#include "meshops/uv/uv.h"

namespace brim {

namespace {

inline float Clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// Smootherstep: zero slope and curvature at both ends.
inline float Ease(float s) { return s * s * s * (s * (6.0f * s - 15.0f) + 10.0f); }

}  // namespace

void MeshOps_project_to_uvs_body(const ProjectToUvsContext& c, uint32_t, uint64_t lo, uint64_t hi) {
  for (uint64_t i = lo; i < hi; ++i) {
    if (!c.valid[i]) continue;
    float a = c.strength;
    if (c.weights) {
      const uint64_t w = c.seam_map ? c.seam_map[i] : i;
      if (w < c.weights->count) a *= c.weights->data[w];
    }
    if (!(a > 0.0f)) continue;
    const float t = a < 1.0f ? a : 1.0f;
    const float slide = Ease(Clamp01(t));
    const float flatten = Ease(Clamp01((t - 0.12f) / 0.88f));
    c.x[i] += slide * ((c.u[i] - 0.5f) * c.scale + c.cx - c.x[i]);
    c.y[i] += slide * ((c.v[i] - 0.5f) * c.sign * c.scale + c.cy - c.y[i]);
    c.z[i] += flatten * (c.cz - c.z[i]);
  }
}

}  // namespace brim

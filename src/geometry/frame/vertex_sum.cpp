// Per-point sums of per-face vectors over the faces around each point.
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kPointGrain = 8192;

struct SumJob {
  const uint32_t* off;
  const uint32_t* faces;
  const float* fx;
  const float* fy;
  const float* fz;
  uint64_t face_count;
  float* ox;
  float* oy;
  float* oz;
};

void Sum_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const SumJob& j = *static_cast<const SumJob*>(ctx);
  for (uint64_t p = lo; p < hi; ++p) {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    for (uint32_t i = j.off[p], e = j.off[p + 1]; i < e; ++i) {
      const uint32_t f = j.faces[i];
      if (f >= j.face_count) continue;
      x += j.fx[f];
      y += j.fy[f];
      z += j.fz[f];
    }
    const float s = x * x + y * y + z * z;
    const float len = s > 1e-20f ? std::sqrt(s) : 0.0f;
    if (len > 1e-20f) {
      x /= len;
      y /= len;
      z /= len;
    } else {
      x = y = z = 0.0f;
    }
    j.ox[p] = x;
    j.oy[p] = y;
    j.oz[p] = z;
  }
}

}  // namespace

void MeshOps_vertex_sum(const uint32_t* offsets, const uint32_t* faces, uint64_t point_count, const float* fx,
                        const float* fy, const float* fz, uint64_t face_count, float* ox, float* oy, float* oz) {
  if (!offsets || point_count == 0) return;
  SumJob j{offsets, faces, fx, fy, fz, face_count, ox, oy, oz};
  if (point_count < kMeshOpsSerialBelow) {
    Sum_body(&j, 0, 0, point_count);
  } else {
    Parallel_for(0, point_count, kPointGrain, Sum_body, &j);
  }
}

}  // namespace brim

// Per-point sums of per-face vectors over the faces around each point.
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kPointGrain = 8192;

}  // namespace

void MeshOps_vertex_sum(const uint32_t* offsets, const uint32_t* faces, uint64_t point_count, const float* fx,
                        const float* fy, const float* fz, uint64_t face_count, float* ox, float* oy, float* oz) {
  if (!offsets || point_count == 0) return;
  // Each point writes only its own output slots, so chunks need no locking.
  Parallel_for_from(kMeshOpsSerialBelow, 0, point_count, kPointGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) {
      float x = 0.0f, y = 0.0f, z = 0.0f;
      // Adds strictly in list order, whereas MeshOps_vertex_normals_body adds blocks of eight in a
      // fixed pairing, so the two may differ in the last bits.
      for (uint32_t i = offsets[p], e = offsets[p + 1]; i < e; ++i) {
        const uint32_t f = faces[i];
        if (f >= face_count) continue;
        x += fx[f];
        y += fy[f];
        z += fz[f];
      }
      const float s = x * x + y * y + z * z;
      // Opposite vectors such as (1,0,0) and (-1,0,0) cancel to s = 0 and give a zero output
      // instead of a division by zero. A NaN sum fails the comparison and ends up zero as well.
      const float len = s > 1e-20f ? std::sqrt(s) : 0.0f;
      if (len > 1e-20f) {
        x /= len;
        y /= len;
        z /= len;
      } else {
        x = y = z = 0.0f;
      }
      ox[p] = x;
      oy[p] = y;
      oz[p] = z;
    }
  });
}

}  // namespace brim

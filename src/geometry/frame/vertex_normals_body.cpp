// Per-point sums of unit face vectors over the faces around each point, the
// accumulation behind every point normal and tangent.
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kPointGrain = 8192;

}  // namespace

void MeshOps_vertex_normals_body(const VertexNormalsContext& c, uint32_t, uint64_t lo, uint64_t hi) {
  if (hi > c.point_count) hi = c.point_count;
  const float* fx = c.fx;
  const float* fy = c.fy;
  const float* fz = c.fz;
  const uint64_t nf = c.face_count;
  for (uint64_t p = lo; p < hi; ++p) {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    uint32_t i = c.offsets[p];
    const uint32_t e = c.offsets[p + 1];
    // Eight faces at a time in a fixed pairing, which is what pins the bits
    // of the sum; the first block holding a face out of range ends the
    // blocks and the rest is added one by one.
    while (e > i && e - i >= 8) {
      const uint32_t* f = c.faces + i;
      bool valid = true;
      for (int k = 0; k < 8; ++k) valid &= f[k] < nf;
      if (!valid) break;
      x += ((fx[f[0]] + fx[f[4]]) + (fx[f[2]] + fx[f[6]])) + ((fx[f[1]] + fx[f[5]]) + (fx[f[3]] + fx[f[7]]));
      y += ((fy[f[0]] + fy[f[4]]) + (fy[f[2]] + fy[f[6]])) + ((fy[f[1]] + fy[f[5]]) + (fy[f[3]] + fy[f[7]]));
      z += ((fz[f[0]] + fz[f[4]]) + (fz[f[2]] + fz[f[6]])) + ((fz[f[1]] + fz[f[5]]) + (fz[f[3]] + fz[f[7]]));
      i += 8;
    }
    for (; i < e; ++i) {
      const uint32_t f = c.faces[i];
      if (f >= nf) continue;
      x += fx[f];
      y += fy[f];
      z += fz[f];
    }
    const float s = x * x + y * y + z * z;
    if (s > 1e-20f) {
      const float inv = 1.0f / std::sqrt(s);
      x *= inv;
      y *= inv;
      z *= inv;
    } else {
      x = y = z = 0.0f;
    }
    c.ox[p] = x;
    c.oy[p] = y;
    c.oz[p] = z;
  }
}

void MeshOps_vertex_normals_run(const VertexNormalsContext& c) {
  if (!c.offsets || c.point_count == 0) return;
  Parallel_for_from(kMeshOpsSerialBelow, 0, c.point_count, kPointGrain,
                    [&](uint32_t worker, uint64_t lo, uint64_t hi) { MeshOps_vertex_normals_body(c, worker, lo, hi); });
}

}  // namespace brim

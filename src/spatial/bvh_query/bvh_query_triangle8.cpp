// Squared distances from query points to 8 triangles (or 8 boxes) at once.
#include <immintrin.h>

#include "spatial/bvh_query/bvh_query_internal.h"
#include "spatial/bvh_query/bvh_query_triangle8_kernel.h"

namespace brim {

// Lanes are independent, each pairing its own query point with corner a and edges ab and ac. Keep
// out apart from the inputs, since thin faces reread them after out is stored.
void Bvh_triangle8_distance2(const float qx[8], const float qy[8], const float qz[8], const float ax_[8],
                             const float ay_[8], const float az_[8], const float abx_[8], const float aby_[8],
                             const float abz_[8], const float acx_[8], const float acy_[8], const float acz_[8],
                             float out[8]) {
  Bvh_triangle8_distance2_inline(qx, qy, qz, ax_, ay_, az_, abx_, aby_, abz_, acx_, acy_, acz_, out);
}

// Clamps q to each box per axis and sums the squared gaps: x = 3 against [-1, 1] adds 4, and a
// point inside gets 0.
void Bvh_box8_distance2(const float q[3], const float* min_x, const float* min_y, const float* min_z,
                        const float* max_x, const float* max_y, const float* max_z, float out[8]) {
  Bvh_box8_distance2_inline(q, min_x, min_y, min_z, max_x, max_y, max_z, out);
}

// Measures all eight lanes, used or not: a zeroed lane yields the squared distance to the origin,
// so callers must skip it.
void Bvh_closest_point_triangle8(const BvhTriangleBlock* block, const float point[3], float out[8]) {
  if (!block || !point || !out) return;
  float qx[8], qy[8], qz[8];
  for (int l = 0; l < 8; ++l) {
    qx[l] = point[0];
    qy[l] = point[1];
    qz[l] = point[2];
  }
  Bvh_triangle8_distance2(qx, qy, qz, block->ax, block->ay, block->az, block->abx, block->aby, block->abz, block->acx,
                          block->acy, block->acz, out);
}

}  // namespace brim

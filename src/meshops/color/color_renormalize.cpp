// Unit normals again after a blur has averaged them.
#include <cmath>

#include "meshops/color/color.h"

namespace brim {

void MeshOps_renormalize_body(const RenormalizeBodyContext& c, uint64_t lo, uint64_t hi) {
  if (hi > c.count) hi = c.count;
  for (uint64_t i = lo; i < hi; ++i) {
    const float x = c.x[i], y = c.y[i], z = c.z[i];
    const float l2 = x * x + y * y + z * z;
    if (!(l2 > 1e-20f)) continue;
    const float len = std::sqrt(l2);
    c.x[i] = x / len;
    c.y[i] = y / len;
    c.z[i] = z / len;
  }
}

}  // namespace brim

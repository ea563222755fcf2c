// Moving every cluster's representative to the cluster's mean, computed
// aside: the mesh itself only changes once the rebuild has succeeded.
#include <cstdint>

#include "geometry/weld/weld_internal.h"

namespace brim::weld {

int Average(const float* xyz, const uint32_t* parent, const uint32_t* point_of, uint64_t m, WeldMeans* means) {
  // Sums of the members' offsets from their root, so the mean stays exact
  // for clusters far from the origin.
  float* sums = Scratch_array<float>(kSlotSums, 3 * m);
  uint32_t* members = Scratch_array<uint32_t>(kSlotMembers, m);
  uint8_t* cross = Scratch_array<uint8_t>(kSlotCrossBlock, m);
  if (!sums || !members || !cross) return 0;
  auto add = [&](uint64_t e, uint32_t r) {
    sums[3 * r] += xyz[3 * e] - xyz[3 * r];
    sums[3 * r + 1] += xyz[3 * e + 1] - xyz[3 * r + 1];
    sums[3 * r + 2] += xyz[3 * e + 2] - xyz[3 * r + 2];
    ++members[r];
  };
  // A block only adds into roots of its own, so no two blocks share a sum
  // (and each block clears its own sums first); members whose root lies
  // elsewhere follow in one ordered pass.
  For_blocks(m, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t e = lo; e < hi; ++e) {
      sums[3 * e] = sums[3 * e + 1] = sums[3 * e + 2] = 0.0f;
      members[e] = 0;
    }
    for (uint64_t e = lo; e < hi; ++e) {
      const uint32_t r = parent[e];
      cross[e] = 0;
      if (r == e) continue;
      if (r >= lo && r < hi) {
        add(e, r);
      } else {
        cross[e] = 1;
      }
    }
  });
  for (uint64_t e = 0; e < m; ++e) {
    if (cross[e]) add(e, parent[e]);
  }
  For_blocks(m, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t r = lo; r < hi; ++r) {
      if (members[r] == 0) continue;
      const float inv = 1.0f / static_cast<float>(members[r] + 1);
      for (int k = 0; k < 3; ++k) sums[3 * r + k] = xyz[3 * r + k] + sums[3 * r + k] * inv;
    }
  });
  means->count = m;
  means->point = point_of;
  means->members = members;
  means->xyz = sums;
  return 1;
}

}  // namespace brim::weld

// Instancing_grow_placements: the doubling capacity of scatters that do not
// know their count up front.
#include "instancing/scatter_steps/scatter_steps.h"

namespace brim {

namespace {

constexpr uint64_t kFirstCapacity = 16;
// Past this the capacity jumps straight to the largest instance set.
constexpr uint64_t kCapacityJump = 250000000;

}  // namespace

int Instancing_grow_placements(Instancing* instancing, uint64_t need) {
  if (!instancing || need > kInstancingMaxCount) return 0;
  uint64_t cap = instancing->points.count;
  if (need <= cap) return 1;
  if (cap == 0) cap = kFirstCapacity;
  while (cap < need) cap = cap > kCapacityJump ? kInstancingMaxCount : cap * 2;
  return Instancing_resize(instancing, cap);
}

}  // namespace brim

// Resolving the weld's union-find into a remap and moving every cluster's
// representative to the cluster's mean.
#include <cstdint>

#include "geometry/weld/weld_internal.h"
#include "runtime/heap/heap.h"

namespace brim::weld {

namespace {

bool Differs(const float* c, uint32_t a, uint32_t b) { return !(c[a] == c[b]); }

}  // namespace

int Resolve_and_average(Geometry* g, uint32_t* remap, uint64_t n) {
  const float* x = g->positions.x.data;
  const float* y = g->positions.y.data;
  const float* z = g->positions.z.data;
  bool moved = false;
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t r = Find(remap, static_cast<uint32_t>(i));
    remap[i] = r;
    if (r != i && (Differs(x, i, r) || Differs(y, i, r) || Differs(z, i, r))) moved = true;
  }
  if (!moved) return 1;

  // Sums of the members' offsets from their root, so the mean stays exact
  // for clusters far from the origin.
  auto* sums = static_cast<float*>(Heap_calloc(n, 3 * sizeof(float)));
  auto* counts = static_cast<uint32_t*>(Heap_calloc(n, sizeof(uint32_t)));
  if (!sums || !counts) {
    Heap_free(sums);
    Heap_free(counts);
    return 0;
  }
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t r = remap[i];
    if (r == i) continue;
    sums[3 * r] += x[i] - x[r];
    sums[3 * r + 1] += y[i] - y[r];
    sums[3 * r + 2] += z[i] - z[r];
    ++counts[r];
  }
  float* wx = g->positions.x.data;
  float* wy = g->positions.y.data;
  float* wz = g->positions.z.data;
  for (uint64_t r = 0; r < n; ++r) {
    if (counts[r] == 0) continue;
    const float inv = 1.0f / static_cast<float>(counts[r] + 1);
    wx[r] = wx[r] + sums[3 * r] * inv;
    wy[r] = wy[r] + sums[3 * r + 1] * inv;
    wz[r] = wz[r] + sums[3 * r + 2] * inv;
  }
  Heap_free(sums);
  Heap_free(counts);
  return 1;
}

}  // namespace brim::weld

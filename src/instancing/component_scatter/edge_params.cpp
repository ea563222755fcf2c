// ComponentScatter_edge_params: where the placements of one edge sit.
#include <cmath>

#include "instancing/component_scatter/component_scatter.h"
#include "runtime/math/math.h"

namespace brim {

namespace {

// Turns a count, an inset and a gap into ascending fractions along an edge, either as one even run
// or as two runs on both sides of the gap.
constexpr float kMaxInset = 0.49f;
constexpr float kNoRoom = 1e-6f;
constexpr float kNoGap = 1e-5f;

// m values over [start, start + length]: one at the middle, else both ends
// included.
void Run(float start, float length, int32_t m, float* out) {
  if (m == 1) {
    out[0] = start + length / 2.0f;
    return;
  }
  for (int32_t i = 0; i < m; ++i) out[i] = start + length * static_cast<float>(i) / static_cast<float>(m - 1);
}

}  // namespace

int32_t ComponentScatter_edge_params(int32_t count, float inset, float gap, float* params) {
  const float c = Math_clamp(inset, 0.0f, kMaxInset);
  const float d = 1.0f - 2.0f * c;
  // Negated so that NaN also returns 0.
  if (!(d > kNoRoom)) return 0;
  const float g = Math_clamp(gap, 0.0f, 1.0f) * d;
  int32_t n = count < 1 ? 1 : (count > kEdgeParamsMax ? kEdgeParamsMax : count);
  if (!(g > kNoGap)) {
    if (n == 1) {
      params[0] = 0.5f;
      return 1;
    }
    for (int32_t i = 0; i < n; ++i) params[i] = c + d * static_cast<float>(i) / static_cast<float>(n - 1);
    return n;
  }
  const float half = (d - g) / 2.0f;
  if (!(half > kNoGap)) return 0;
  // A single value would leave the first run empty.
  if (n == 1) n = 2;
  // An odd count puts the extra value in the second run: count 3, inset 0.1 and gap 0.25 give half
  // = 0.3 and the values 0.25, 0.6 and 0.9.
  const int32_t e = n / 2;
  Run(c, half, e, params);
  Run(1.0f - c - half, half, n - e, params + e);
  return n;
}

}  // namespace brim

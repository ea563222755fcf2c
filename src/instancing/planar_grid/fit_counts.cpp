// PlanarGrid_fit_counts: the grid that fits an extent, an axis limit and an
// instance budget.
#include <cmath>

#include "instancing/planar_grid/planar_grid.h"

namespace brim {

namespace {

constexpr float kNoSpacing = 1e-8f;
constexpr double kCountSlack = 1e-4;
constexpr int kRounds = 33;
constexpr double kMinGrowth = 1.01;

// floor(extent / spacing + slack), at least 1 and at most limit + 1 (enough
// to tell "over the limit"), worked out before narrowing to 32 bits.
int32_t AxisCount(float extent, float spacing, int32_t limit) {
  const double c = std::floor(static_cast<double>(extent) / static_cast<double>(spacing) + kCountSlack);
  if (!(c >= 1.0)) return 1;
  return c > static_cast<double>(limit) ? limit + 1 : static_cast<int32_t>(c);
}

}  // namespace

void PlanarGrid_fit_counts(float width, float height, float* su, float* sv, int32_t axis_limit, uint64_t budget,
                           int32_t* count_u, int32_t* count_v) {
  if (!(width > 0.0f)) width = 0.0f;
  if (!(height > 0.0f)) height = 0.0f;
  if (!(*su >= kNoSpacing)) *su = width > 0.0f ? width : 1.0f;
  if (!(*sv >= kNoSpacing)) *sv = height > 0.0f ? height : 1.0f;
  const int32_t limit = axis_limit < 1 ? 1 : axis_limit;
  if (budget < 1) budget = 1;
  int32_t nu = 1, nv = 1;
  for (int round = 1; round <= kRounds; ++round) {
    nu = AxisCount(width, *su, limit);
    nv = AxisCount(height, *sv, limit);
    if (round == kRounds) break;
    if (nu > limit) {
      *su = width / static_cast<float>(limit);
    } else if (nv > limit) {
      *sv = height / static_cast<float>(limit);
    } else if (static_cast<uint64_t>(nu) * static_cast<uint64_t>(nv) <= budget) {
      break;
    } else {
      const double f = std::sqrt(static_cast<double>(nu) * static_cast<double>(nv) / static_cast<double>(budget));
      const float grow = static_cast<float>(f > kMinGrowth ? f : kMinGrowth);
      *su *= grow;
      *sv *= grow;
    }
  }
  // Only a last round can still be over the limit; the grid never is.
  *count_u = nu > limit ? limit : nu;
  *count_v = nv > limit ? limit : nv;
}

}  // namespace brim

// Leaves along the strands and the relaxation of their node positions.
#include <algorithm>
#include <cmath>

#include "ivygrow.h"

namespace ivygrow {
namespace {

// Weights of the eleven adhesions around a node, summing to 56.
constexpr float kSurfaceWeights[11] = {1, 2, 4, 7, 9, 10, 9, 7, 4, 2, 1};
constexpr float kSurfaceWeightSum = 56.0f;
constexpr float kDegrees = 57.29578f;
constexpr float kLeafPower = 0.7f;
constexpr float kYawJitter = 1.3f;
constexpr float kPitchJitter = 1.1f;

// One pass: quadratic Bezier through the previous, own and next node at a
// quarter.
constexpr float kPrev = 0.5625f, kSelf = 0.375f, kNext = 0.0625f;

}  // namespace

void IvyData::birth() {
  int32_t node_number = 0;
  for (Root& r : roots) {
    const int n = static_cast<int>(r.positions.size());
    if (n < 2) continue;
    const float total = r.lengths[static_cast<uint64_t>(n - 1)];
    for (int j = 0; j < n; ++j, ++node_number) {
      // The surface direction: the adhesion smoothed along the strand.
      Vec3f h = Vec3f::Zero();
      for (int k = -5; k <= 5; ++k) {
        const int at = std::clamp(j + k, 0, n - 1);
        h += kSurfaceWeights[k + 5] * r.adhesions[static_cast<uint64_t>(at)];
      }
      h /= kSurfaceWeightSum;
      const float steady = h.norm();
      if (steady > 0.0f) h /= steady;

      const float b = r.lengths[static_cast<uint64_t>(j)] / total;
      const float weight = std::pow(b, kLeafPower) + std::max(-h.z(), 0.0f) * (1.0f - b) * (1.0f - b);
      const float u1 = Xoroshiro::uniform(r.growth_rng);
      const float facing = static_cast<float>(static_cast<double>(std::atan2(h.y(), h.x())) - M_PI / 2);
      const float yaw = facing + (u1 - 0.5f) * (kYawJitter - steady);
      const float u2 = Xoroshiro::uniform(r.growth_rng);
      const float pitch = 0.5f * std::acos(-h.z()) + (u2 - 0.5f) * (kPitchJitter - steady);

      for (int a = 0; a < leaf_attempts; ++a) {
        if (!(Xoroshiro::uniform(r.growth_rng) * weight > leaf_threshold)) continue;
        Vec3f at = r.positions[static_cast<uint64_t>(j)];
        if (j != n - 1) {
          const float t = Xoroshiro::uniform(r.branch_rng);
          at = at * (1.0f - t) + r.positions[static_cast<uint64_t>(j + 1)] * t;
        }
        leaf_positions.push_back(at);
        leaf_rotations.push_back(Vec3f(-pitch * kDegrees, 0.0f, yaw * kDegrees));
        leaf_nodes.push_back(node_number);
        leaf_directions.push_back(h);
      }
    }
  }
}

void IvyData::smooth() {
  if (smooth_passes <= 0) return;
  for (size_t s = 0; s < roots.size(); ++s) {
    Root& r = roots[s];
    const uint64_t n = r.positions.size();
    if (n <= 1) continue;
    // Parents sit at lower indices, so this one is already smoothed.
    if (r.parent_root != -1 && r.parent_node != -1)
      r.positions[0] = roots[static_cast<size_t>(r.parent_root)].positions[static_cast<uint64_t>(r.parent_node)];
    PodVector<Vec3f> other(r.positions);
    for (int pass = 0; pass < smooth_passes; ++pass) {
      for (uint64_t k = 1; k + 1 < n; ++k)
        other[k] = kPrev * r.positions[k - 1] + kSelf * r.positions[k] + kNext * r.positions[k + 1];
      std::swap(r.positions, other);
    }
  }
}

}  // namespace ivygrow

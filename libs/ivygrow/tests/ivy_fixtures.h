// Scenes and parameter sets for the ivygrow suites.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "ivygrow.h"

namespace ivygrow::testing {

// Triangles given as corner lists of three points each.
inline std::unique_ptr<AccelScene> scene_of(const std::vector<std::array<float, 9>>& triangles,
                                            AccelScene::Mode mode = AccelScene::Mode::kHierarchy) {
  std::vector<float> xyz;
  std::vector<uint32_t> idx;
  for (const auto& t : triangles) {
    for (int k = 0; k < 3; ++k) idx.push_back(static_cast<uint32_t>(xyz.size() / 3 + static_cast<size_t>(k)));
    xyz.insert(xyz.end(), t.begin(), t.end());
  }
  return std::make_unique<AccelScene>(xyz.data(), xyz.size() / 3, idx.data(), idx.size() / 3, mode);
}

// The plane z = 0 over [-100, 100]^2, normal +Z.
inline std::unique_ptr<AccelScene> ground() {
  return scene_of({{-100, -100, 0, 100, -100, 0, 100, 100, 0}, {-100, -100, 0, 100, 100, 0, -100, 100, 0}});
}

inline std::unique_ptr<AccelScene> empty_scene() { return scene_of({}); }

// A floor and a wall at x = 2 facing -X, for growth that meets surfaces.
inline std::unique_ptr<AccelScene> floor_and_wall() {
  return scene_of({{-50, -50, 0, 50, -50, 0, 50, 50, 0},
                   {-50, -50, 0, 50, 50, 0, -50, 50, 0},
                   {2, -50, -1, 2, 50, 50, 2, 50, -1},
                   {2, -50, -1, 2, -50, 50, 2, 50, 50}});
}

// Steady parameters: unit scale and steps, limits far away, no branching
// until a test asks for it.
inline void set_parameters(IvyData& ivy) {
  ivy.step_factor = 1.0f;
  ivy.reserved_a[0] = ivy.reserved_a[1] = 0;
  ivy.max_free_factor = 1e6f;
  ivy.adhesion_factor = 1.0f;
  ivy.direction_weight = 1.0f;
  ivy.random_weight = 0.5f;
  ivy.gravity_weight = 0.0f;
  ivy.adhesion_weight = 1.0f;
  ivy.reserved_b = 0;
  ivy.leaf_threshold = 0.5f;
  ivy.scale = 1.0f;
  ivy.smooth_passes = 1;
  ivy.leaf_attempts = 1;
  ivy.branch_min_spacing = 0;
  ivy.branch_max_spacing = 0;
  ivy.max_level = 0;
  ivy.seed_value = 42;
  ivy.max_nodes = 1000000;
  ivy.branch_spacing_step = 0;
  ivy.direction_inertia = 0.5f;
  ivy.max_length_factor = 1e6f;
}

template <class V>
bool same_bytes(const V& a, const V& b) {
  return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size() * sizeof(*a.data())) == 0);
}

}  // namespace ivygrow::testing

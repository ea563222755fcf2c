// Colliders built from closed test meshes: the mesh's triangle tree, its
// bounding box and, when asked, a distance grid sampled from an analytic
// signed distance (a box or a sphere) over the box grown by a pad.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "cables/colliders/cable_colliders.h"
#include "cables/support/cable_scene_fixture.h"
#include "spatial/bvh/bvh.h"

namespace brim::test {

using P3 = std::array<float, 3>;
using Sdf = std::function<double(double, double, double)>;

// Signed distance to an axis-aligned box (negative inside).
inline Sdf box_sdf(P3 lo, P3 hi) {
  return [lo, hi](double x, double y, double z) {
    const double p[3] = {x, y, z};
    double outside = 0.0, inside = -1e30;
    for (int k = 0; k < 3; ++k) {
      const double c = 0.5 * (lo[k] + hi[k]), h = 0.5 * (hi[k] - lo[k]);
      const double q = std::fabs(p[k] - c) - h;
      outside += q > 0 ? q * q : 0.0;
      inside = std::max(inside, q);
    }
    return std::sqrt(outside) + std::min(inside, 0.0);
  };
}

inline Sdf sphere_sdf(P3 c, double r) {
  return [c, r](double x, double y, double z) { return std::hypot(x - c[0], y - c[1], z - c[2]) - r; };
}

struct CableTestCollider {
  CableTestMesh mesh;
  Bvh bvh;
  std::vector<float> grid;
  CableCollider c{};

  CableTestCollider() { Bvh_init(&bvh); }
  ~CableTestCollider() { Bvh_free(&bvh); }
  CableTestCollider(const CableTestCollider&) = delete;
  CableTestCollider& operator=(const CableTestCollider&) = delete;

  // The tree and the box of the mesh as it stands.
  void finish(uint32_t kind, bool solid, float margin, float strength) {
    Bvh_build_triangles(&bvh, &mesh.g.positions, &mesh.g.corner_points, nullptr);
    c.kind = kind;
    c.bvh = &bvh;
    c.solid = solid ? 1 : 0;
    c.margin = margin;
    c.strength = strength;
    const VectorArray& p = mesh.g.positions;
    for (int k = 0; k < 3; ++k) c.box[k] = 1e30f, c.box[k + 3] = -1e30f;
    for (uint64_t i = 0; i < p.count; ++i) {
      const float v[3] = {p.x.data[i], p.y.data[i], p.z.data[i]};
      for (int k = 0; k < 3; ++k) c.box[k] = std::min(c.box[k], v[k]), c.box[k + 3] = std::max(c.box[k + 3], v[k]);
    }
  }
  // Samples the distance on a grid of `cell` over the box grown by `pad`.
  void add_grid(const Sdf& sdf, float cell, float pad) {
    for (int k = 0; k < 3; ++k) {
      c.grid_origin[k] = c.box[k] - pad;
      c.grid_size[k] = uint32_t(std::ceil((c.box[k + 3] - c.box[k] + 2 * pad) / cell)) + 1;
    }
    c.cell_size = cell;
    grid.resize(size_t(c.grid_size[0]) * c.grid_size[1] * c.grid_size[2]);
    size_t n = 0;
    for (uint32_t k = 0; k < c.grid_size[2]; ++k)
      for (uint32_t j = 0; j < c.grid_size[1]; ++j)
        for (uint32_t i = 0; i < c.grid_size[0]; ++i)
          grid[n++] = float(sdf(c.grid_origin[0] + double(i) * cell, c.grid_origin[1] + double(j) * cell,
                                c.grid_origin[2] + double(k) * cell));
    c.grid = grid.data();
  }
};

inline std::unique_ptr<CableTestCollider> box_collider(uint32_t kind, P3 lo, P3 hi, bool solid = true,
                                                       float margin = 0.0f, float strength = 1.0f) {
  auto t = std::make_unique<CableTestCollider>();
  t->mesh.box(lo, hi);
  t->finish(kind, solid, margin, strength);
  return t;
}

inline std::unique_ptr<CableTestCollider> sphere_collider(uint32_t kind, P3 centre, float radius, bool solid = true,
                                                          float margin = 0.0f, float strength = 1.0f) {
  auto t = std::make_unique<CableTestCollider>();
  t->mesh.uv_sphere(centre, radius, 24, 48);
  t->finish(kind, solid, margin, strength);
  return t;
}

// A scene without meshes whose list holds copies of the colliders' records.
struct CableColliderScene {
  CableScene scene;
  std::vector<CableCollider> list;
  explicit CableColliderScene(const std::vector<const CableTestCollider*>& colliders, bool ground_on = false,
                              float ground_height = 0.0f) {
    CableScene_init(&scene);
    for (const auto* c : colliders) list.push_back(c->c);
    scene.colliders = list.data();
    scene.collider_count = uint32_t(list.size());
    scene.ground_on = ground_on ? 1 : 0;
    scene.ground_height = ground_height;
  }
};

}  // namespace brim::test

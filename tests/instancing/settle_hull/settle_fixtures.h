// Small prototypes and posed bodies for the settling solver tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "geometry/record/geometry.h"
#include "instancing/bounds/instancing_bounds.h"
#include "instancing/settle_bodies/settle_bodies.h"
#include "instancing/settle_hull/settle_hull.h"
#include "runtime/math/math.h"

namespace brim::test {

// A point-only prototype (the hull builders read positions only).
struct PointGeometry {
  Geometry g;
  explicit PointGeometry(const std::vector<Vec3>& pts) {
    Geometry_init(&g);
    for (const Vec3& p : pts) VectorArray_push(&g.positions, p);
  }
  ~PointGeometry() { Geometry_free(&g); }
  PointGeometry(const PointGeometry&) = delete;
  PointGeometry& operator=(const PointGeometry&) = delete;
};

// The corners of the box [lo, hi].
inline std::vector<Vec3> BoxCorners(Vec3 lo, Vec3 hi) {
  std::vector<Vec3> out;
  for (int k = 0; k < 8; ++k)
    out.push_back(Vec3{(k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z});
  return out;
}

inline std::vector<Vec3> UnitCubeCorners() { return BoxCorners(Vec3{-0.5f, -0.5f, -0.5f}, Vec3{0.5f, 0.5f, 0.5f}); }

// n points uniformly in the ball of radius r around c.
inline std::vector<Vec3> BallPoints(std::mt19937& rng, int n, Vec3 c, float r) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<Vec3> out;
  while (static_cast<int>(out.size()) < n) {
    const Vec3 p{u(rng), u(rng), u(rng)};
    if (Vec3_length_sq(p) <= 1.0f) out.push_back(Vec3_add(c, Vec3_scale(p, r)));
  }
  return out;
}

// A body of `hull` posed by Euler degrees, scale and position, with its own
// world vertices.
struct PosedBody {
  std::vector<Vec3> world;
  StackBody body{};
  PosedBody(const StackHull* hull, Vec3 euler_deg, Vec3 scale, Vec3 position) : world(hull->vertex_count) {
    Vec3 forward;
    Instancing_rotation_axes(euler_deg, &body.axis_x, &body.axis_y, &forward);
    body.axis_z = Vec3_scale(forward, -1.0f);
    body.hull = hull;
    body.world = world.data();
    body.scale = scale;
    body.position = position;
    StackBody_update_world(&body);
  }
  PosedBody(const PosedBody& o) : world(o.world), body(o.body) { body.world = world.data(); }
  PosedBody& operator=(const PosedBody&) = delete;
};

}  // namespace brim::test

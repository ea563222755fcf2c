// A CableScene over meshes built in code through the scene module's own
// functions (meshes set, scene prepared, height grid projected along up),
// for the tests of everything that queries the scene.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "cables/builder/cable_builder.h"
#include "cables/run/cable_run.h"
#include "cables/scene/cable_scene.h"
#include "geometry/record/geometry.h"

namespace brim::test {

// Triangles as point triples, one face each.
struct CableTestMesh {
  Geometry g;
  CableTestMesh() { Geometry_init(&g); }
  ~CableTestMesh() { Geometry_free(&g); }
  CableTestMesh(const CableTestMesh&) = delete;
  CableTestMesh& operator=(const CableTestMesh&) = delete;
  void triangle(const std::array<float, 3>& a, const std::array<float, 3>& b, const std::array<float, 3>& c) {
    if (g.face_offsets.count == 0) {
      EXPECT_TRUE(IntArray_push(&g.face_offsets, 0));
    }
    for (const auto* p : {&a, &b, &c}) {
      EXPECT_TRUE(IntArray_push(&g.corner_points, int32_t(g.positions.count)));
      EXPECT_TRUE(VectorArray_push(&g.positions, Vec3{(*p)[0], (*p)[1], (*p)[2]}));
    }
    EXPECT_TRUE(IntArray_push(&g.face_offsets, int32_t(g.corner_points.count)));
  }
  // An axis-aligned box, faces wound outward.
  void box(const std::array<float, 3>& lo, const std::array<float, 3>& hi) {
    auto c = [&](int i) { return std::array<float, 3>{i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]}; };
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
      triangle(c(q[0]), c(q[1]), c(q[2]));
      triangle(c(q[0]), c(q[2]), c(q[3]));
    }
  }
  // A UV sphere of `rings` x `segments`, wound outward.
  void uv_sphere(const std::array<float, 3>& centre, float radius, int rings, int segments) {
    auto at = [&](int i, int j) {
      const double th = M_PI * i / rings, ph = 2 * M_PI * j / segments;
      return std::array<float, 3>{float(centre[0] + radius * std::sin(th) * std::cos(ph)),
                                  float(centre[1] + radius * std::cos(th)),
                                  float(centre[2] + radius * std::sin(th) * std::sin(ph))};
    };
    for (int i = 0; i < rings; ++i)
      for (int j = 0; j < segments; ++j) {
        const auto a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
        if (i > 0) triangle(a, d, c);
        if (i + 1 < rings) triangle(a, c, b);
      }
  }
  // A level square at height y, facing +y.
  void floor_square(float y, float half) {
    triangle({-half, y, -half}, {-half, y, half}, {half, y, half});
    triangle({-half, y, -half}, {half, y, half}, {half, y, -half});
  }
};

// The scene the sections see: meshes in builder space with the identity
// space, the ground and up as given.
struct CableTestScene {
  CableBuilderCore* core = CableBuilderCore_create();
  CableScene scene;
  CableTestScene(const std::vector<const CableTestMesh*>& meshes, std::array<float, 3> up = {0, 1, 0},
                 bool ground_on = false, float ground_height = 0.0f) {
    EXPECT_NE(core, nullptr);
    CableBuilder_set_space(core, nullptr, up.data());
    std::vector<const Geometry*> run;
    for (const auto* m : meshes) run.push_back(&m->g);
    EXPECT_EQ(CableBuilder_set_meshes(core, run.data(), int(run.size()), nullptr, 0), 1);
    EXPECT_EQ(CableBuilder_prepare_meshes(core, 0, 1.0f), 1);
    if (core->scene.has_area) {
      EXPECT_EQ(CableBuilder_build_height_grid(&core->scene_points, &core->scene_corners, core->up,
                                               &core->grid_cells, &core->scene),
                1);
    }
    CableScene_init(&scene);
    scene.mesh = core->scene.has_area ? &core->scene : nullptr;
    for (int k = 0; k < 3; ++k) scene.up[k] = core->up[k];
    scene.ground_on = ground_on ? 1 : 0;
    scene.ground_height = ground_height;
  }
  ~CableTestScene() { CableBuilderCore_destroy(core); }
  CableTestScene(const CableTestScene&) = delete;
  CableTestScene& operator=(const CableTestScene&) = delete;
};

}  // namespace brim::test

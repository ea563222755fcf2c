// The cable benchmarks' ground: a 708 x 707 grid of split quads waving as
// y = 0.6 sin(x') cos(z') (1,001,112 triangles), and a builder core holding
// one mesh as its scene with the height grid.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cables/builder/cable_builder.h"
#include "cables/run/cable_run.h"
#include "cables/scene/cable_scene.h"
#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace cable_bench {

using namespace brim;

// Faces of a triangle list, three corners each.
inline void TriangleFaces(Geometry* g, const std::vector<int32_t>& tris) {
  (void)IntArray_resize_zero(&g->corner_points, tris.size());
  memcpy(g->corner_points.data, tris.data(), tris.size() * 4);
  (void)IntArray_resize_zero(&g->face_offsets, tris.size() / 3 + 1);
  for (uint64_t f = 0; f <= tris.size() / 3; ++f) g->face_offsets.data[f] = int32_t(3 * f);
}

// The wave's grid points `spacing` apart in x and z; the wave itself is
// taken per grid step, whatever the spacing.
inline void WavyTerrain(Geometry* g, float spacing) {
  Geometry_init(g);
  const uint32_t nx = 708, nz = 707;
  (void)VectorArray_resize(&g->positions, uint64_t(nx + 1) * (nz + 1));
  for (uint32_t j = 0; j <= nz; ++j)
    for (uint32_t i = 0; i <= nx; ++i)
      VectorArray_set(&g->positions, uint64_t(j) * (nx + 1) + i,
                      Vec3{spacing * float(i), 0.6f * std::sin(0.1f * i) * std::cos(0.1f * j), spacing * float(j)});
  std::vector<int32_t> tris;
  tris.reserve(uint64_t(nx) * nz * 6);
  for (uint32_t j = 0; j < nz; ++j)
    for (uint32_t i = 0; i < nx; ++i) {
      const int32_t a = int32_t(j * (nx + 1) + i), b = a + 1, c = a + int32_t(nx) + 2, d = a + int32_t(nx) + 1;
      for (int32_t v : {a, d, c, a, c, b}) tris.push_back(v);
    }
  TriangleFaces(g, tris);
}

// A builder core holding one mesh as its scene, with the height grid.
struct MeshScene {
  CableBuilderCore* core = CableBuilderCore_create();
  CableScene scene;
  explicit MeshScene(const Geometry* g) {
    const Geometry* run[1] = {g};
    (void)CableBuilder_set_meshes(core, run, 1, nullptr, 0);
    (void)CableBuilder_prepare_meshes(core, 0, 1.0f);
    (void)CableBuilder_build_height_grid(&core->scene_points, &core->scene_corners, core->up, &core->grid_cells,
                                         &core->scene);
    CableScene_init(&scene);
    scene.mesh = &core->scene;
    memcpy(scene.up, core->up, sizeof(scene.up));
  }
  ~MeshScene() { CableBuilderCore_destroy(core); }
};

// The waving ground 0.1 apart as a scene, the ground plane below it.
struct GroundTerrain {
  Geometry g;
  MeshScene* mesh;
  CableScene scene;
  GroundTerrain() {
    WavyTerrain(&g, 0.1f);
    mesh = new MeshScene(&g);
    scene = mesh->scene;
    scene.ground_on = 1;
    scene.ground_height = -1.0f;
  }
};

}  // namespace cable_bench

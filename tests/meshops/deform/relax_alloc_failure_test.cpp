// Relaxation with each of its heap allocations refused in turn. It reports
// nothing, so a run that cannot finish (the normals that follow the moved
// points included) must leave the mesh exactly as it was.
#include <gtest/gtest.h>

#include "meshops/deform/deform.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

void Sphere(Geometry* g) {
  Mesh_uv_sphere(g, 5, 6, 1.0f);
  Mesh_dress(g, true);
}

void Grid(Geometry* g) {
  Mesh_grid(g, 4, 3, false);
  Mesh_dress(g, true);
}

const AllocFailureCase kCases[] = {
    {"relax", Sphere, [](Geometry* g) { MeshOps_relax(g, 5, 0.5f, 0, 0.0f); return 1; }, false},
    {"relax with pinned borders and spikes", Grid, [](Geometry* g) { MeshOps_relax(g, 5, 0.5f, 1, 30.0f); return 1; },
     false},
    {"boundary smooth", Grid, [](Geometry* g) { MeshOps_boundary_smooth(g, 5, 0.5f); return 1; }, false},
};

TEST(RelaxAllocFailure, RunsCompleteOrLeaveTheMeshAsItWas) {
  for (const AllocFailureCase& c : kCases) AllocFailure_sweep(c);
}

}  // namespace
}  // namespace brim::test

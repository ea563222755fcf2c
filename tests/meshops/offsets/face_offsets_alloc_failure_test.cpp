// Poke and the extrusion of some faces, each in several segments, with each
// of their heap allocations refused in turn. They report nothing, so a run
// that cannot finish, its fresh normals included, must leave the mesh
// exactly as it was.
#include <gtest/gtest.h>

#include <vector>

#include "meshops/extrude/extrude.h"
#include "meshops/offsets/offsets.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

std::vector<int32_t> g_faces = {0, 2, 2, 5};

void Cube(Geometry* g) {
  Mesh_unit_cube(g);
  Mesh_dress(g, true);
}

// Per-point UVs of the extrusion are laid out after the commit, still
// open; per-corner ones (the dressing's) take no memory there.

const AllocFailureCase kCases[] = {
    {"poke in four segments", Cube,
     [](Geometry* g) {
       const IntArray f = IntArray_view(g_faces);
       Offset_poke_faces_profile(g, &f, 0.2f, 4, nullptr);
       return 1;
     },
     false},
    {"extrude some faces in three segments", Cube,
     [](Geometry* g) {
       const IntArray f = IntArray_view(g_faces);
       MeshOps_extrude_faces_profile(g, &f, 0.5f, 0.0f, 0.1f, 3, nullptr);
       return 1;
     },
     false},
};

TEST(PokeExtrudeAllocFailure, RunsCompleteOrLeaveTheMeshAsItWas) {
  for (const AllocFailureCase& c : kCases) AllocFailure_sweep(c);
}

}  // namespace
}  // namespace brim::test

// Subdivision passes with each of their heap allocations refused in turn:
// a pass, or a run of several, either completes or reports the failure
// with the mesh as it was.
#include <gtest/gtest.h>

#include <vector>

#include "meshops/subdivide/subdivide.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

void Cube(Geometry* g) {
  Mesh_unit_cube(g);
  Mesh_dress(g, true);
}

// An open strip of quads and triangles: boundary creases on every side.
void Open_strip(Geometry* g) {
  Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0.5f}},
           {{0, 1, 4, 3}, {1, 2, 5}, {1, 5, 4}});
  Mesh_dress(g, true);
}

std::vector<int32_t> g_faces = {0, 2, 2, 99};
std::vector<int32_t> g_every_face = {5, 4, 3, 2, 1, 0};

const AllocFailureCase kCases[] = {
    {"linear pass", Cube, [](Geometry* g) { return Subdivide_pass(g, kSubdivLinear, 0); }, true},
    {"smooth pass with normals", Cube, [](Geometry* g) { return Subdivide_pass(g, kSubdivSmooth, 1); }, true},
    {"smooth pass on an open mesh", Open_strip, [](Geometry* g) { return Subdivide_pass(g, kSubdivSmooth, 0); },
     true},
    {"one run", Cube, [](Geometry* g) { return Subdivide_run(g, kSubdivSmooth, 1); }, true},
    {"a run of three smooth passes", Cube, [](Geometry* g) { return Subdivide_run(g, kSubdivSmooth, 3); }, true},
    {"a run of two linear passes on an open mesh", Open_strip,
     [](Geometry* g) { return Subdivide_run(g, kSubdivLinear, 2); }, true},
    {"selected faces", Cube,
     [](Geometry* g) {
       const IntArray f = IntArray_view(g_faces);
       return Subdivide_selected(g, kSubdivLinear, 1, &f);
     },
     true},
    {"selected faces over three levels", Cube,
     [](Geometry* g) {
       const IntArray f = IntArray_view(g_faces);
       return Subdivide_selected(g, kSubdivLinear, 3, &f);
     },
     true},
    {"every face listed over two levels", Cube,
     [](Geometry* g) {
       const IntArray f = IntArray_view(g_every_face);
       return Subdivide_selected(g, kSubdivSmooth, 2, &f);
     },
     true},
};

TEST(SubdivideAllocFailure, PassesCompleteOrReportWithTheMeshAsItWas) {
  for (const AllocFailureCase& c : kCases) AllocFailure_sweep(c);
}

}  // namespace
}  // namespace brim::test

// Normal edits limited to a selection, with each of their heap allocations
// refused in turn: the edit either completes or leaves no trace.
#include <gtest/gtest.h>

#include <vector>

#include "geometry/normals/normals.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

std::vector<int32_t> g_points = {0, 2, 5, 7, 7, 40};  // a repeat and one past the end

void Dressed_cube(Geometry* g) {
  Mesh_unit_cube(g);
  Mesh_dress(g, true);
}

// The same cube before any normals were computed.
void Bare_cube(Geometry* g) {
  Dressed_cube(g);
  g->has_normals = 0;
}

IntArray Selection() { return IntArray_view(g_points); }

const AllocFailureCase kCases[] = {
    {"smooth on a selection", Dressed_cube,
     [](Geometry* g) {
       const IntArray s = Selection();
       Normals_apply_mode(g, 0, 180.0f, &s);
       return 1;
     },
     false},
    {"hard on a selection", Dressed_cube,
     [](Geometry* g) {
       const IntArray s = Selection();
       Normals_apply_mode(g, 1, 0.0f, &s);
       return 1;
     },
     false},
    {"by angle on a selection, no normals yet", Bare_cube,
     [](Geometry* g) {
       const IntArray s = Selection();
       Normals_apply_mode(g, 2, 30.0f, &s);
       return 1;
     },
     false},
    {"face-weighted on a selection", Dressed_cube,
     [](Geometry* g) {
       const IntArray s = Selection();
       Normals_face_weighted(g, nullptr, &s);
       return 1;
     },
     false},
};

TEST(NormalsAllocFailure, SelectedEditsCompleteOrLeaveTheMeshAsItWas) {
  for (const AllocFailureCase& c : kCases) AllocFailure_sweep(c);
}

}  // namespace
}  // namespace brim::test

// The weld with each of its heap allocations refused in turn: the points
// either merge with everything carried over, or the mesh stays as it was.
#include <gtest/gtest.h>

#include <vector>

#include "geometry/weld/weld.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// Two quads of a strip, each with points of its own along the shared side
// and one point doubled inside the second, so welding merges three pairs
// and drops a repeated corner.
void Split_strip(Geometry* g) {
  Mesh_set(g,
           {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1.00001f, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1.00001f, 0},
            {2, 1, 0.00001f}},
           {{0, 1, 2, 3}, {4, 5, 6, 8, 7}});
  Mesh_dress(g, true);
}

std::vector<int32_t> g_some = {1, 4, 6, 8, 99};

const AllocFailureCase kCases[] = {
    {"grid", Split_strip,
     [](Geometry* g) {
       Weld_merge_vertices(g, 0.001f, 0, nullptr);
       return 1;
     },
     false},
    {"connected", Split_strip,
     [](Geometry* g) {
       Weld_merge_vertices(g, 0.001f, 1, nullptr);
       return 1;
     },
     false},
    {"selection", Split_strip,
     [](Geometry* g) {
       const IntArray s = IntArray_view(g_some);
       Weld_merge_vertices(g, 0.001f, 0, &s);
       return 1;
     },
     false},
};

TEST(WeldAllocFailure, MergesCompleteOrLeaveTheMeshAsItWas) {
  for (const AllocFailureCase& c : kCases) AllocFailure_sweep(c);
}

}  // namespace
}  // namespace brim::test

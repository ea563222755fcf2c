// The repair stages that rebuild the mesh, with each of their heap
// allocations refused in turn: a stage either completes or reports the
// failure with the mesh as it was.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "meshops/repair/repair.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

const float kNan = std::numeric_limits<float>::quiet_NaN();

// A fan of quads around point 0 with broken faces mixed in: a corner past
// the point count, a corner on a point with a NaN coordinate, a repeated
// neighbour corner and a face that shrinks below three corners.
void Broken_faces(Geometry* g) {
  Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}, {-1, 0, 0}, {kNan, 0, 0}, {2, 2, 0}},
           {{0, 1, 2, 3}, {0, 3, 4, 5}, {0, 5, 9}, {0, 2, 6}, {0, 1, 1, 7, 2}, {3, 3, 4, 4}, {2, 7, 3}});
  Mesh_dress(g, true);
}

// A strip of quads with point 8 unused.
void Strip(Geometry* g) {
  Mesh_grid(g, 3, 1, false);
  Mesh_dress(g, true);
}

// A square split in triangles where point 4 sits a hair above point 1,
// making (0, 1, 4) a needle whose shortest edge is the one to collapse.
// No named attributes: repair never collapses a mesh that carries them.
void Needle(Geometry* g) {
  Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0.0001f, 0}}, {{0, 1, 4}, {0, 4, 2}, {0, 2, 3}});
  Mesh_dress(g, false);
}

std::vector<int32_t> g_faces = {0, 2, 2, 50};  // a repeat and one past the end

const AllocFailureCase kCases[] = {
    {"face-list rebuild", Broken_faces,
     [](Geometry* g) {
       RepairStats stats{};
       return Repair_check_topology(g, &stats, 1);
     },
     true},
    {"face-list rebuild keeping unused points", Broken_faces,
     [](Geometry* g) {
       RepairStats stats{};
       return Repair_check_topology(g, &stats, 0);
     },
     true},
    {"delete faces", Strip,
     [](Geometry* g) {
       const IntArray f = IntArray_view(g_faces);
       return Repair_delete_faces(g, &f, 0);
     },
     true},
    {"delete faces and compact", Strip,
     [](Geometry* g) {
       const IntArray f = IntArray_view(g_faces);
       return Repair_delete_faces(g, &f, 1);
     },
     true},
    {"collapse short edges", Needle,
     [](Geometry* g) {
       Repair_collapse_short_edges(g, 0.01f);
       return 1;
     },
     false},
};

TEST(RepairAllocFailure, RebuildingStagesCompleteOrReportWithTheMeshAsItWas) {
  for (const AllocFailureCase& c : kCases) AllocFailure_sweep(c);
}

}  // namespace
}  // namespace brim::test

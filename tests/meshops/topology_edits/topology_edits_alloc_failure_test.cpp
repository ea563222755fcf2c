// Topology edits with each of their heap allocations refused in turn: an
// edit either completes or leaves the mesh as it was.
#include <gtest/gtest.h>

#include <vector>

#include "geometry/topology/edge_topology.h"
#include "meshops/topology_edits/topology_edits.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// Edges are named by their topology index, so the list is made with the
// mesh, before any allocation is refused; the mesh keeps that topology
// cached, which the edit must not leave stale.
std::vector<int32_t> g_edges;

// Named attributes on or off, for the table being swept.
bool g_attributes = true;

void Grid_with_edges(Geometry* g, const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
  Mesh_grid(g, 3, 3, true);
  Mesh_dress(g, g_attributes);
  const EdgeTopology* t = Geometry_edge_topology(g);
  ASSERT_NE(t, nullptr);
  g_edges.clear();
  for (auto [a, b] : pairs) g_edges.push_back(static_cast<int32_t>(EdgeTopology_find_edge(t, a, b)));
  g_edges.push_back(1 << 20);  // past the edge count: skipped
}

// Interior edges apart from each other (points of a 4 x 4 grid, row-major).
void Grid_collapse(Geometry* g) { Grid_with_edges(g, {{5, 6}, {9, 13}, {5, 9}}); }
void Grid_split(Geometry* g) { Grid_with_edges(g, {{5, 6}, {0, 1}, {10, 14}}); }

void Grid(Geometry* g) {
  Mesh_grid(g, 3, 3, true);
  Mesh_dress(g, g_attributes);
}

std::vector<int32_t> g_faces = {0, 3, 3, 7, 500};
std::vector<int32_t> g_points = {5, 0, 77};

const AllocFailureCase kCases[] = {
    {"collapse", Grid_collapse,
     [](Geometry* g) {
       const IntArray e = IntArray_view(g_edges);
       MeshOps_edges_collapse(g, &e);
       return 1;
     },
     false},
    {"split", Grid_split,
     [](Geometry* g) {
       const IntArray e = IntArray_view(g_edges);
       MeshOps_edges_split(g, &e, nullptr, 1, nullptr);
       return 1;
     },
     false},
    {"split twice", Grid_split,
     [](Geometry* g) {
       const IntArray e = IntArray_view(g_edges);
       MeshOps_edges_split(g, &e, nullptr, 2, nullptr);
       return 1;
     },
     false},
    {"flip", Grid_collapse,
     [](Geometry* g) {
       const IntArray e = IntArray_view(g_edges);
       MeshOps_edges_flip(g, &e);
       return 1;
     },
     false},
    {"delete faces and compact", Grid,
     [](Geometry* g) {
       const IntArray f = IntArray_view(g_faces);
       MeshOps_delete_faces(g, &f, 1, 0);
       return 1;
     },
     false},
    {"delete points", Grid,
     [](Geometry* g) {
       const IntArray p = IntArray_view(g_points);
       MeshOps_delete_vertices(g, &p, 1);
       return 1;
     },
     false},
    {"flip faces detached", Grid,
     [](Geometry* g) {
       const IntArray f = IntArray_view(g_faces);
       MeshOps_flip_faces(g, &f, 1);
       return 1;
     },
     false},
    {"quadrangulate", Grid,
     [](Geometry* g) {
       MeshOps_quadrangulate(g);
       return 1;
     },
     false},
};

TEST(TopologyEditsAllocFailure, EditsWithoutAttributesCompleteOrLeaveTheMeshAsItWas) {
  g_attributes = false;
  for (const AllocFailureCase& c : kCases) AllocFailure_sweep(c);
}

// Still open: the collapse and the flip carry attributes by the
// closest-point transfer after their new faces are in, and a failed
// transfer is not undone; the split and the quad pairing transfer before
// their commit, but a triangle tree built without its Morton sort (memory
// refused there) can settle closest-point ties on shared sides differently.
TEST(TopologyEditsAllocFailure, EditsCarryingAttributesCompleteOrLeaveTheMeshAsItWas) {
  g_attributes = true;
  for (const AllocFailureCase& c : kCases) AllocFailure_sweep(c);
}

}  // namespace
}  // namespace brim::test

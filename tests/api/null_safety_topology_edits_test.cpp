// NULL handles and lists to the topology-edit exports: each gives 0 and
// touches nothing.
#include "api/null_safety.h"
#include "api/null_safety_live.h"
#include "api/shapeforge.h"

namespace {

// Runs edit calls that take their elements in two ways, as a raw index pointer with a count or as
// an IntArray, and expects 0 from each. Live() and List() supply the valid side when the other
// argument is the one under test. As they are called inside the row lambdas, nothing is built
// until the row runs.
Geometry* Live() { return NullSafety_live_triangle(); }

// One list is built on first use and shared by the edge rows, so no row may release it.
IntArray* List() {
  static IntArray* a = [] {
    const int32_t zero = 0;
    // The list is made from one index, 0, so it is a non-empty argument.
    return Vevuvez_IntArray_from_buffer(&zero, 1);
  }();
  return a;
}

// Its address serves as a one-element index array, for vertices as well as faces, which is why the
// rows pass &kFace with a count of 1.
const int32_t kFace = 0;

// The null-list row for delete_faces keeps a count of 1, so the count alone does not make the
// request empty. The delete_vertices_empty row is the reverse: live geometry and a valid pointer,
// but a count of 0.
const NullSafetyRow kTopologyEditRows[] = {
    {"Vevuvez_Geometry_delete_faces", [] { return NullSafety_value(Vevuvez_Geometry_delete_faces(nullptr, &kFace, 1, 0)); }, 0},
    {"Vevuvez_Geometry_delete_faces_null_list",
     [] { return NullSafety_value(Vevuvez_Geometry_delete_faces(Live(), nullptr, 1, 0)); }, 0},
    {"Vevuvez_Geometry_delete_vertices",
     [] { return NullSafety_value(Vevuvez_Geometry_delete_vertices(nullptr, &kFace, 1, 0)); }, 0},
    {"Vevuvez_Geometry_delete_vertices_empty",
     [] { return NullSafety_value(Vevuvez_Geometry_delete_vertices(Live(), &kFace, 0, 0)); }, 0},
    {"Vevuvez_Geometry_delete_edges", [] { return NullSafety_value(Vevuvez_Geometry_delete_edges(nullptr, List(), 0)); }, 0},
    {"Vevuvez_Geometry_delete_edges_null_list",
     [] { return NullSafety_value(Vevuvez_Geometry_delete_edges(Live(), nullptr, 0)); }, 0},
    {"Vevuvez_Geometry_compact_unused_vertices",
     [] { return NullSafety_value(Vevuvez_Geometry_compact_unused_vertices(nullptr)); }, 0},
    {"Vevuvez_Geometry_edge_count", [] { return NullSafety_value(Vevuvez_Geometry_edge_count(nullptr)); }, 0},
    {"Vevuvez_Geometry_edges_collapse", [] { return NullSafety_value(Vevuvez_Geometry_edges_collapse(nullptr, List())); }, 0},
    {"Vevuvez_Geometry_edges_collapse_null_list",
     [] { return NullSafety_value(Vevuvez_Geometry_edges_collapse(Live(), nullptr)); }, 0},
    {"Vevuvez_Geometry_edges_split", [] { return NullSafety_value(Vevuvez_Geometry_edges_split(nullptr, List(), 1)); }, 0},
    {"Vevuvez_Geometry_edges_split_null_list",
     [] { return NullSafety_value(Vevuvez_Geometry_edges_split(Live(), nullptr, 1)); }, 0},
    {"Vevuvez_Geometry_edges_flip", [] { return NullSafety_value(Vevuvez_Geometry_edges_flip(nullptr, List())); }, 0},
    {"Vevuvez_Geometry_edges_flip_null_list",
     [] { return NullSafety_value(Vevuvez_Geometry_edges_flip(Live(), nullptr)); }, 0},
    {"Vevuvez_Geometry_flip", [] { return NullSafety_value(Vevuvez_Geometry_flip(nullptr)); }, 0},
    {"Vevuvez_Geometry_flip_faces", [] { return NullSafety_value(Vevuvez_Geometry_flip_faces(nullptr, &kFace, 1, 0)); }, 0},
    {"Vevuvez_Geometry_inflate", [] { return NullSafety_value(Vevuvez_Geometry_inflate(nullptr, 1)); }, 0},
    {"Vevuvez_Geometry_inflate_faces",
     [] { return NullSafety_value(Vevuvez_Geometry_inflate_faces(nullptr, &kFace, 1, 1)); }, 0},
    {"Vevuvez_Geometry_quadrangulate", [] { return NullSafety_value(Vevuvez_Geometry_quadrangulate(nullptr)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(TopologyEdits, NullSafety, ::testing::ValuesIn(kTopologyEditRows), NullSafetyName);

}  // namespace

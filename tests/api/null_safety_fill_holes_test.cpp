// NULL handles and NULL edge lists to the hole-filling exports.
#include "api/null_safety.h"
#include "api/null_safety_live.h"
#include "api/shapeforge.h"

namespace {

// Checks that hole filling returns 0 when either the mesh or the edge list is NULL. The live
// helpers fill the other pointer, so that each row has a single NULL to blame.
Geometry* Live() { return NullSafety_live_triangle(); }

IntArray* LiveEdges() {
  // Built on the first call and then shared, so merely loading the table creates no array.
  static IntArray* a = Vevuvez_IntArray_from_size(1);
  return a;
}

// fill_holes_from_edges takes two pointers and so gets two rows; the _null_edges suffix keeps
// their names distinct, as gtest requires of parameter names.
const NullSafetyRow kFillHolesRows[] = {
    {"Vevuvez_Geometry_fill_holes", [] { return NullSafety_value(Vevuvez_Geometry_fill_holes(nullptr, 1, 0)); }, 0},
    {"Vevuvez_Geometry_fill_holes_from_edges",
     [] { return NullSafety_value(Vevuvez_Geometry_fill_holes_from_edges(nullptr, LiveEdges(), 1, 0)); }, 0},
    {"Vevuvez_Geometry_fill_holes_from_edges_null_edges",
     [] { return NullSafety_value(Vevuvez_Geometry_fill_holes_from_edges(Live(), nullptr, 1, 0)); }, 0},
};

INSTANTIATE_TEST_SUITE_P(FillHoles, NullSafety, ::testing::ValuesIn(kFillHolesRows), NullSafetyName);

}  // namespace

// NULL handles and NULL lists to the selection, filter and transform
// exports.
#include "api/null_safety.h"
#include "api/null_safety_live.h"
#include "api/shapeforge.h"

namespace {

// Each lambda in the table makes one call with exactly one null pointer. The NullSafety fixture's
// single test body runs it and compares the number it gives with the row's neutral value, 0
// throughout. Live() and Live_list() fill the other pointer arguments, so a wrong result can be
// traced to the null one. Both are called inside the lambdas, so neither runs until a row that
// needs it is executed. No row releases what they return.
Geometry* Live() { return NullSafety_live_triangle(); }

// The function-local static is initialised once, on the first call, and the same list then serves
// all rows that ask for one. A row must therefore not release it, or later rows would pass a
// dangling pointer. It stands in where the handle is null: with both pointers null, a 0 would not
// show which of the two was checked.
IntArray* Live_list() {
  static IntArray* a = Vevuvez_IntArray_zeros(1);
  return a;
}

// Builds a row that expects 0. The # operator turns the name into text, so it need not be a real
// function, which is how the _null_list rows get names of their own. The call must reach the macro
// as one argument: its own parentheses protect its commas, so even the ten-argument transform call
// passes through whole. For example, Vevuvez_Geometry_invert_null_list becomes that string beside
// a lambda that runs Vevuvez_Geometry_invert(Live(), 0, nullptr).
#define SF_NULL_ROW(name, call) {#name, [] { return NullSafety_value(call); }, 0}

// The invert, expand, shrink and per-element transform calls come in pairs, first a null handle
// with a live list, then a live handle with a null list, so that each pointer is tried alone. The
// four filters that take a list get the live one beside a null handle. A call whose neutral result
// is not 0 cannot use the macro and needs its row written out.
const NullSafetyRow kSelectionRows[] = {
    SF_NULL_ROW(Vevuvez_Geometry_all_vertices, Vevuvez_Geometry_all_vertices(nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_points, Vevuvez_Geometry_points(nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_all_edges, Vevuvez_Geometry_all_edges(nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_edges, Vevuvez_Geometry_edges(nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_all_faces, Vevuvez_Geometry_all_faces(nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_faces, Vevuvez_Geometry_faces(nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_all_uvs, Vevuvez_Geometry_all_uvs(nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_all_colors, Vevuvez_Geometry_all_colors(nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_boundary_edges, Vevuvez_Geometry_boundary_edges(nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_boundary_faces, Vevuvez_Geometry_boundary_faces(nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_boundary_vertices, Vevuvez_Geometry_boundary_vertices(nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_invert, Vevuvez_Geometry_invert(nullptr, 0, Live_list())),
    SF_NULL_ROW(Vevuvez_Geometry_invert_null_list, Vevuvez_Geometry_invert(Live(), 0, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_invert_selection, Vevuvez_Geometry_invert_selection(nullptr, 2, Live_list())),
    SF_NULL_ROW(Vevuvez_Geometry_invert_selection_null_list, Vevuvez_Geometry_invert_selection(Live(), 2, nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_expand_faces, Vevuvez_Geometry_expand_faces(nullptr, Live_list(), 1)),
    SF_NULL_ROW(Vevuvez_Geometry_expand_faces_null_list, Vevuvez_Geometry_expand_faces(Live(), nullptr, 1)),
    SF_NULL_ROW(Vevuvez_Geometry_expand_vertices, Vevuvez_Geometry_expand_vertices(nullptr, Live_list(), 1)),
    SF_NULL_ROW(Vevuvez_Geometry_expand_vertices_null_list, Vevuvez_Geometry_expand_vertices(Live(), nullptr, 1)),
    SF_NULL_ROW(Vevuvez_Geometry_expand_edges, Vevuvez_Geometry_expand_edges(nullptr, Live_list(), 1)),
    SF_NULL_ROW(Vevuvez_Geometry_expand_edges_null_list, Vevuvez_Geometry_expand_edges(Live(), nullptr, 1)),
    SF_NULL_ROW(Vevuvez_Geometry_shrink_edges, Vevuvez_Geometry_shrink_edges(nullptr, Live_list(), 1)),
    SF_NULL_ROW(Vevuvez_Geometry_shrink_edges_null_list, Vevuvez_Geometry_shrink_edges(Live(), nullptr, 1)),
    SF_NULL_ROW(Vevuvez_Geometry_filter_faces_angle, Vevuvez_Geometry_filter_faces_angle(nullptr, 0, 90, Live_list())),
    SF_NULL_ROW(Vevuvez_Geometry_filter_faces_area, Vevuvez_Geometry_filter_faces_area(nullptr, 0, 1, Live_list())),
    SF_NULL_ROW(Vevuvez_Geometry_filter_faces_axis, Vevuvez_Geometry_filter_faces_axis(nullptr, 0, 1, 1, Live_list())),
    SF_NULL_ROW(Vevuvez_Geometry_filter_faces_facing, Vevuvez_Geometry_filter_faces_facing(nullptr, 1, 0, 0, 1)),
    SF_NULL_ROW(Vevuvez_Geometry_filter_faces_height, Vevuvez_Geometry_filter_faces_height(nullptr, 1, 1, 0, 1)),
    SF_NULL_ROW(Vevuvez_Geometry_filter_faces_index, Vevuvez_Geometry_filter_faces_index(nullptr, 0, 3)),
    SF_NULL_ROW(Vevuvez_Geometry_filter_faces_valence, Vevuvez_Geometry_filter_faces_valence(nullptr, 3, 4)),
    SF_NULL_ROW(Vevuvez_Geometry_filter_vertices_axis, Vevuvez_Geometry_filter_vertices_axis(nullptr, 0, 1, 0)),
    SF_NULL_ROW(Vevuvez_Geometry_filter_vertices_valence, Vevuvez_Geometry_filter_vertices_valence(nullptr, 0, 4)),
    SF_NULL_ROW(Vevuvez_Geometry_filter_edges_length, Vevuvez_Geometry_filter_edges_length(nullptr, 0, 1)),
    SF_NULL_ROW(Vevuvez_Geometry_filter_sharp_edges, Vevuvez_Geometry_filter_sharp_edges(nullptr, 1)),
    SF_NULL_ROW(Vevuvez_Geometry_filter_colors_luminance, Vevuvez_Geometry_filter_colors_luminance(nullptr, 0, 1)),
    SF_NULL_ROW(Vevuvez_Geometry_filter_angle, Vevuvez_Geometry_filter_angle(nullptr, 1, 30, 2)),
    SF_NULL_ROW(Vevuvez_Geometry_filter_boundary, Vevuvez_Geometry_filter_boundary(nullptr, 1)),
    SF_NULL_ROW(Vevuvez_Geometry_filter_neighbor_count, Vevuvez_Geometry_filter_neighbor_count(nullptr, 0, 3, 0)),
    SF_NULL_ROW(Vevuvez_Geometry_filter_shells_area, Vevuvez_Geometry_filter_shells_area(nullptr, 0, 1, Live_list())),
    SF_NULL_ROW(Vevuvez_Geometry_filter_shells_area_ratio, Vevuvez_Geometry_filter_shells_area_ratio(nullptr, 0, 1)),
    SF_NULL_ROW(Vevuvez_Geometry_filter_shells_closed, Vevuvez_Geometry_filter_shells_closed(nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_filter_shells_open, Vevuvez_Geometry_filter_shells_open(nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_filter_shells_face_count, Vevuvez_Geometry_filter_shells_face_count(nullptr, 1, 2)),
    SF_NULL_ROW(Vevuvez_Geometry_filter_shells_index, Vevuvez_Geometry_filter_shells_index(nullptr, 0, 1)),
    SF_NULL_ROW(Vevuvez_Geometry_xform, Vevuvez_Geometry_xform(nullptr, 1, 0, 0, 0, 0, 0, 1, 1, 1)),
    SF_NULL_ROW(Vevuvez_Geometry_xform_vertices,
                Vevuvez_Geometry_xform_vertices(nullptr, Live_list(), 1, 0, 0, 0, 0, 0, 1, 1, 1)),
    SF_NULL_ROW(Vevuvez_Geometry_xform_vertices_null_list,
                Vevuvez_Geometry_xform_vertices(Live(), nullptr, 1, 0, 0, 0, 0, 0, 1, 1, 1)),
    SF_NULL_ROW(Vevuvez_Geometry_xform_edges,
                Vevuvez_Geometry_xform_edges(nullptr, Live_list(), 1, 0, 0, 0, 0, 0, 1, 1, 1)),
    SF_NULL_ROW(Vevuvez_Geometry_xform_edges_null_list,
                Vevuvez_Geometry_xform_edges(Live(), nullptr, 1, 0, 0, 0, 0, 0, 1, 1, 1)),
    SF_NULL_ROW(Vevuvez_Geometry_xform_faces,
                Vevuvez_Geometry_xform_faces(nullptr, Live_list(), 1, 0, 0, 0, 0, 0, 1, 1, 1)),
    SF_NULL_ROW(Vevuvez_Geometry_xform_faces_null_list,
                Vevuvez_Geometry_xform_faces(Live(), nullptr, 1, 0, 0, 0, 0, 0, 1, 1, 1)),
};

#undef SF_NULL_ROW

INSTANTIATE_TEST_SUITE_P(Selections, NullSafety, ::testing::ValuesIn(kSelectionRows), NullSafetyName);

}  // namespace

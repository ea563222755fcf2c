// Geometry handles: element lists, their growth and shrinking, and the
// element, bit and shell filters. None of these changes the mesh or its
// cached hash; they may build its topology and shell caches.
#include "api/api_geometry_frame.h"
#include "meshops/selections/selections.h"

using brim::Api_int;
using brim::Api_mesh;

namespace {

// The list a body built, in a new handle; null for a null mesh or when no
// handle can be had.
template <class Body>
IntArray* List_result(Geometry* g, Body body) {
  if (!g) return nullptr;
  try {
    brim::IntArray list = body(Api_mesh(g));
    return brim::Api_wrap_record(&list);
  } catch (...) {
    return nullptr;
  }
}

template <class Body>
BitArray* Bits_result(Geometry* g, Body body) {
  if (!g) return nullptr;
  try {
    brim::BitArray bits = body(Api_mesh(g));
    return brim::Api_wrap_record(&bits);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

// ---------------------------------------------------------------- lists

IntArray* Vevuvez_Geometry_all_vertices(Geometry* g) { return List_result(g, brim::MeshOps_all_vertices); }
IntArray* Vevuvez_Geometry_points(Geometry* g) { return Vevuvez_Geometry_all_vertices(g); }
IntArray* Vevuvez_Geometry_all_edges(Geometry* g) { return List_result(g, brim::MeshOps_all_edges); }
IntArray* Vevuvez_Geometry_edges(Geometry* g) { return Vevuvez_Geometry_all_edges(g); }
IntArray* Vevuvez_Geometry_all_faces(Geometry* g) { return List_result(g, brim::MeshOps_all_faces); }
IntArray* Vevuvez_Geometry_faces(Geometry* g) { return Vevuvez_Geometry_all_faces(g); }
IntArray* Vevuvez_Geometry_all_uvs(Geometry* g) { return List_result(g, brim::MeshOps_all_uvs); }
IntArray* Vevuvez_Geometry_all_colors(Geometry* g) { return List_result(g, brim::MeshOps_all_colors); }
IntArray* Vevuvez_Geometry_boundary_edges(Geometry* g) { return List_result(g, brim::MeshOps_boundary_edges); }
IntArray* Vevuvez_Geometry_boundary_faces(Geometry* g) { return List_result(g, brim::MeshOps_boundary_faces); }
IntArray* Vevuvez_Geometry_boundary_vertices(Geometry* g) {
  return List_result(g, brim::MeshOps_boundary_vertices);
}

IntArray* Vevuvez_Geometry_invert(Geometry* g, int32_t domain, const IntArray* list) {
  if (!list) return nullptr;
  const int32_t d = brim::Api_clamp(domain, 0, 4);
  return List_result(g, [&](brim::Geometry* m) { return brim::MeshOps_invert_selection(m, d, Api_int(list)); });
}
IntArray* Vevuvez_Geometry_invert_selection(Geometry* g, int32_t domain, const IntArray* list) {
  return Vevuvez_Geometry_invert(g, domain, list);
}

// ---------------------------------------------------------------- growth

IntArray* Vevuvez_Geometry_expand_faces(Geometry* g, const IntArray* list, int32_t rings) {
  if (!list) return nullptr;
  return List_result(g, [&](brim::Geometry* m) { return brim::MeshOps_expand_faces(m, Api_int(list), rings); });
}
IntArray* Vevuvez_Geometry_expand_vertices(Geometry* g, const IntArray* list, int32_t rings) {
  if (!list) return nullptr;
  return List_result(g, [&](brim::Geometry* m) { return brim::MeshOps_expand_vertices(m, Api_int(list), rings); });
}
IntArray* Vevuvez_Geometry_expand_edges(Geometry* g, const IntArray* list, int32_t rings) {
  if (!list) return nullptr;
  return List_result(g, [&](brim::Geometry* m) { return brim::MeshOps_expand_edges(m, Api_int(list), rings); });
}
IntArray* Vevuvez_Geometry_shrink_edges(Geometry* g, const IntArray* list, int32_t steps) {
  if (!list) return nullptr;
  return List_result(g, [&](brim::Geometry* m) { return brim::MeshOps_shrink_edges(m, Api_int(list), steps); });
}

// ---------------------------------------------------------------- element filters

IntArray* Vevuvez_Geometry_filter_faces_angle(Geometry* g, float a, float b, const IntArray* faces) {
  return List_result(g, [&](brim::Geometry* m) { return brim::MeshOps_filter_faces_angle(m, a, b, Api_int(faces)); });
}
IntArray* Vevuvez_Geometry_filter_faces_area(Geometry* g, float a, float b, const IntArray* faces) {
  return List_result(g, [&](brim::Geometry* m) { return brim::MeshOps_filter_faces_area(m, a, b, Api_int(faces)); });
}
IntArray* Vevuvez_Geometry_filter_faces_axis(Geometry* g, float a, float b, int32_t axis, const IntArray* faces) {
  return List_result(g,
                     [&](brim::Geometry* m) { return brim::MeshOps_filter_faces_axis(m, a, b, axis, Api_int(faces)); });
}
IntArray* Vevuvez_Geometry_filter_faces_facing(Geometry* g, int32_t axis, int32_t absolute, float a, float b) {
  return List_result(g, [&](brim::Geometry* m) { return brim::MeshOps_filter_faces_facing(m, axis, absolute, a, b); });
}
IntArray* Vevuvez_Geometry_filter_faces_height(Geometry* g, int32_t axis, int32_t normalize, float a, float b) {
  return List_result(g,
                     [&](brim::Geometry* m) { return brim::MeshOps_filter_faces_height(m, axis, normalize, a, b); });
}
IntArray* Vevuvez_Geometry_filter_faces_index(Geometry* g, int32_t first, int32_t last) {
  return List_result(g, [&](brim::Geometry* m) { return brim::MeshOps_filter_faces_index(m, first, last); });
}
IntArray* Vevuvez_Geometry_filter_faces_valence(Geometry* g, int32_t min, int32_t max) {
  return List_result(g, [&](brim::Geometry* m) { return brim::MeshOps_filter_faces_valence(m, min, max); });
}
IntArray* Vevuvez_Geometry_filter_vertices_axis(Geometry* g, float a, float b, int32_t axis) {
  return List_result(g, [&](brim::Geometry* m) { return brim::MeshOps_filter_vertices_axis(m, a, b, axis); });
}
IntArray* Vevuvez_Geometry_filter_vertices_valence(Geometry* g, int32_t min, int32_t max) {
  return List_result(g, [&](brim::Geometry* m) { return brim::MeshOps_filter_vertices_valence(m, min, max); });
}
IntArray* Vevuvez_Geometry_filter_edges_length(Geometry* g, float a, float b) {
  return List_result(g, [&](brim::Geometry* m) { return brim::MeshOps_filter_edges_length(m, a, b); });
}
IntArray* Vevuvez_Geometry_filter_sharp_edges(Geometry* g, int32_t threshold) {
  return List_result(g, [&](brim::Geometry* m) { return brim::MeshOps_filter_sharp_edges(m, threshold); });
}
IntArray* Vevuvez_Geometry_filter_colors_luminance(Geometry* g, float a, float b) {
  return List_result(g, [&](brim::Geometry* m) { return brim::MeshOps_filter_colors_luminance(m, a, b); });
}

// ---------------------------------------------------------------- bit filters

BitArray* Vevuvez_Geometry_filter_angle(Geometry* g, int32_t domain, float angle, int32_t comparison) {
  const int32_t d = brim::Api_clamp(domain, 0, 2), op = brim::Api_clamp(comparison, 0, 5);
  return Bits_result(g, [&](brim::Geometry* m) { return brim::MeshOps_filter_angle(m, d, angle, op); });
}
BitArray* Vevuvez_Geometry_filter_boundary(Geometry* g, int32_t domain) {
  const int32_t d = brim::Api_clamp(domain, 0, 2);
  return Bits_result(g, [&](brim::Geometry* m) { return brim::MeshOps_filter_boundary(m, d); });
}
BitArray* Vevuvez_Geometry_filter_neighbor_count(Geometry* g, int32_t domain, int32_t count, int32_t comparison) {
  const int32_t d = brim::Api_clamp(domain, 0, 2), op = brim::Api_clamp(comparison, 0, 5);
  return Bits_result(g, [&](brim::Geometry* m) { return brim::MeshOps_filter_neighbor_count(m, d, count, op); });
}

// ---------------------------------------------------------------- shell filters

IntArray* Vevuvez_Geometry_filter_shells_area(Geometry* g, float a, float b, const IntArray* faces) {
  return List_result(g, [&](brim::Geometry* m) { return brim::MeshOps_filter_shells_area(m, a, b, Api_int(faces)); });
}
IntArray* Vevuvez_Geometry_filter_shells_area_ratio(Geometry* g, float a, float b) {
  return List_result(g, [&](brim::Geometry* m) { return brim::MeshOps_filter_shells_area_ratio(m, a, b); });
}
IntArray* Vevuvez_Geometry_filter_shells_closed(Geometry* g) {
  return List_result(g, brim::MeshOps_filter_shells_closed);
}
IntArray* Vevuvez_Geometry_filter_shells_open(Geometry* g) { return List_result(g, brim::MeshOps_filter_shells_open); }
IntArray* Vevuvez_Geometry_filter_shells_face_count(Geometry* g, int32_t min, int32_t max) {
  return List_result(g, [&](brim::Geometry* m) { return brim::MeshOps_filter_shells_face_count(m, min, max); });
}
IntArray* Vevuvez_Geometry_filter_shells_index(Geometry* g, int32_t first, int32_t last) {
  return List_result(g, [&](brim::Geometry* m) { return brim::MeshOps_filter_shells_index(m, first, last); });
}

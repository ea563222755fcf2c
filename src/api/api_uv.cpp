// Geometry handles: UV projections, UV edits and the morph into the UV
// layout. All edit in place: 0 for a NULL handle, else 1.
#include "api/api_geometry_frame.h"
#include "meshops/uv/uv.h"

namespace {

// An axis out of range is pulled to the nearest end instead of being refused: -1 gives 0, 1 stays
// 1 and 7 gives 2. The planar, cylindrical and spherical projections share this rule.
int32_t Axis(int32_t axis) { return brim::Api_clamp(axis, 0, 2); }

}  // namespace

int32_t Vevuvez_Geometry_uv_planar(Geometry* g, int32_t axis) {
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) { brim::MeshOps_uv_planar(m, Axis(axis)); });
}

int32_t Vevuvez_Geometry_uv_cylindrical(Geometry* g, int32_t axis) {
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) { brim::MeshOps_uv_cylindrical(m, Axis(axis)); });
}

int32_t Vevuvez_Geometry_uv_spherical(Geometry* g, int32_t axis) {
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) { brim::MeshOps_uv_spherical(m, Axis(axis)); });
}

int32_t Vevuvez_Geometry_uv_box(Geometry* g) {
  return brim::Api_geometry_in_place(g, [](brim::Geometry* m) { brim::MeshOps_uv_box(m); });
}

int32_t Vevuvez_Geometry_uv_triplanar(Geometry* g, float scale) {
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) { brim::MeshOps_uv_triplanar(m, scale); });
}

int32_t Vevuvez_Geometry_uv_camera_project(Geometry* g, const float* matrix) {
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) { brim::MeshOps_uv_camera_project(m, matrix); });
}

int32_t Vevuvez_Geometry_uv_fit(Geometry* g) {
  // The lambda passes no result on, so a return of 1 says that the edit ran on a valid handle, not
  // that any UV changed.
  return brim::Api_geometry_in_place(g, [](brim::Geometry* m) { brim::MeshOps_uv_fit(m); });
}

int32_t Vevuvez_Geometry_uv_flip(Geometry* g, int32_t flip_u, int32_t flip_v) {
  // Each flag is reduced to exactly 0 or 1 before it reaches the engine, so flip_u = 5 acts like
  // flip_u = 1.
  return brim::Api_geometry_in_place(
      g, [&](brim::Geometry* m) { brim::MeshOps_uv_flip(m, flip_u != 0 ? 1 : 0, flip_v != 0 ? 1 : 0); });
}

int32_t Vevuvez_Geometry_uv_rotate(Geometry* g, float angle) {
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) { brim::MeshOps_uv_rotate(m, angle); });
}

int32_t Vevuvez_Geometry_uv_transform(Geometry* g, Vec2 offset, Vec2 scale) {
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) {
    // The public Vec2 and brim::Vec2 are separate types, so the values are carried over field by
    // field.
    brim::MeshOps_uv_transform(m, brim::Vec2{offset.x, offset.y}, brim::Vec2{scale.x, scale.y});
  });
}

int32_t Vevuvez_Geometry_project_to_uvs(Geometry* g, float amount) {
  // The amount is handed on unclamped; values below 0 or above 1 are not cut off here.
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) { brim::MeshOps_project_to_uvs(m, amount); });
}

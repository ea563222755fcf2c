// Geometry handles: affine transforms of all points or of the points of a
// point, edge or face list. The whole-mesh form takes radians, the list
// forms degrees.
#include "api/api_geometry_frame.h"
#include "meshops/point_xform/point_xform.h"

using brim::Api_int;

namespace {

constexpr float kRadiansPerDegree = 0.017453292f;

}  // namespace

int32_t Vevuvez_Geometry_xform(Geometry* g, float tx, float ty, float tz, float rx, float ry, float rz, float sx,
                               float sy, float sz) {
  const float t[3] = {tx, ty, tz}, r[3] = {rx, ry, rz}, s[3] = {sx, sy, sz};
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) { brim::MeshOps_xform(m, t, r, s, nullptr); });
}

int32_t Vevuvez_Geometry_xform_vertices(Geometry* g, const IntArray* points, float tx, float ty, float tz, float rx,
                                        float ry, float rz, float sx, float sy, float sz) {
  if (!points) return 0;
  const float t[3] = {tx, ty, tz}, s[3] = {sx, sy, sz};
  const float r[3] = {rx * kRadiansPerDegree, ry * kRadiansPerDegree, rz * kRadiansPerDegree};
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) { brim::MeshOps_xform(m, t, r, s, Api_int(points)); });
}

int32_t Vevuvez_Geometry_xform_edges(Geometry* g, const IntArray* edges, float tx, float ty, float tz, float rx,
                                     float ry, float rz, float sx, float sy, float sz) {
  if (!edges) return 0;
  const float t[3] = {tx, ty, tz}, s[3] = {sx, sy, sz};
  const float r[3] = {rx * kRadiansPerDegree, ry * kRadiansPerDegree, rz * kRadiansPerDegree};
  return brim::Api_geometry_in_place(g,
                                     [&](brim::Geometry* m) { brim::MeshOps_xform_edges(m, t, r, s, Api_int(edges)); });
}

int32_t Vevuvez_Geometry_xform_faces(Geometry* g, const IntArray* faces, float tx, float ty, float tz, float rx,
                                     float ry, float rz, float sx, float sy, float sz) {
  if (!faces) return 0;
  const float t[3] = {tx, ty, tz}, s[3] = {sx, sy, sz};
  const float r[3] = {rx * kRadiansPerDegree, ry * kRadiansPerDegree, rz * kRadiansPerDegree};
  return brim::Api_geometry_in_place(g,
                                     [&](brim::Geometry* m) { brim::MeshOps_xform_faces(m, t, r, s, Api_int(faces)); });
}

// Geometry handles: face paths between two faces as new face lists. The mesh
// and its cached hash are left as they are; its topology may be built.
#include "api/api_geometry_frame.h"
#include "meshops/face_paths/face_paths.h"

using brim::Api_mesh;

namespace {

template <class Body>
IntArray* Path_result(Geometry* g, int32_t start, int32_t target, Body body) {
  if (!g) return nullptr;
  try {
    brim::IntArray path = body(Api_mesh(g), start, target);
    return brim::Api_wrap_record(&path);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

IntArray* Vevuvez_Geometry_face_loop(Geometry* g, int32_t start, int32_t target) {
  return Path_result(g, start, target, brim::MeshOps_face_loop);
}

IntArray* Vevuvez_Geometry_face_shortest_path(Geometry* g, int32_t start, int32_t target) {
  return Path_result(g, start, target, brim::MeshOps_face_shortest_path);
}

IntArray* Vevuvez_Geometry_face_straightest_path(Geometry* g, int32_t start, int32_t target) {
  return Path_result(g, start, target, brim::MeshOps_face_straightest_path);
}

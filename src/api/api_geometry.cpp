// Geometry handles: creation, copy, release, hash, counts, construction,
// transforms and measures.
#include <type_traits>

#include "api/api_geometry_frame.h"
#include "geometry/edit/geometry_edit.h"
#include "geometry/measure/geometry_measure.h"

using brim::Api_geometry;
using brim::Api_geometry_in_place;
using brim::Api_geometry_result;
using brim::Api_handle;
using brim::Api_mesh;

namespace {

// Ties the public Vec3 to the internal one: same size, and copyable as plain bytes.
static_assert(sizeof(Vec3) == sizeof(brim::Vec3) && std::is_trivially_copyable_v<Vec3>);

// Converts an internal vector to the public type for the measures that return one by value.
Vec3 Out(brim::Vec3 v) { return Vec3{v.x, v.y, v.z}; }

// Degrees to radians, in the single-precision factor the scripting layer uses.
constexpr float kRadiansPerDegree = 0.017453292f;

}  // namespace

Geometry* Vevuvez_Geometry_create(void) { return Api_handle(brim::GeometryHandle_create()); }

void Duvezaz_uravovu_didoradu(Geometry* g) { brim::GeometryHandle_release(Api_geometry(g)); }

Geometry* Vevuvez_Geometry_copy(const Geometry* g) { return Api_handle(brim::GeometryHandle_copy(Api_geometry(g))); }

uint64_t Vevuvez_Geometry_hash(Geometry* g) { return brim::GeometryHandle_hash(Api_geometry(g)); }

void* Vevuvez_Geometry_native(Geometry* g) {
  // The caller can change the mesh through this pointer without the handle noticing, so the cached
  // hash is given up beforehand. That happens once per call: after reading the hash again, fetch
  // the pointer anew before further edits.
  brim::GeometryHandle_mark_stale(Api_geometry(g));
  return g;
}

// Vertices and points are the same count here; both exports ask Geometry_point_count.
uint64_t Vevuvez_Geometry_vertex_count(const Geometry* g) { return brim::Geometry_point_count(Api_mesh(g)); }
uint64_t Vevuvez_Geometry_point_count(const Geometry* g) { return brim::Geometry_point_count(Api_mesh(g)); }
uint64_t Vevuvez_Geometry_face_count(const Geometry* g) { return brim::Geometry_face_count(Api_mesh(g)); }
uint64_t Vevuvez_Geometry_corner_count(const Geometry* g) { return brim::Geometry_corner_count(Api_mesh(g)); }

// ------------------------------------------------------------ construction

int32_t Vevuvez_Geometry_add_point(Geometry* g, float x, float y, float z) {
  // Failure is -1 in this export, not the 0 used by its neighbours, because 0 is the valid index
  // of the first point.
  if (!g) return -1;
  uint32_t index = 0;
  const int32_t done = Api_geometry_in_place(g, [&](brim::Geometry* m) {
    index = brim::Geometry_add_point(m, brim::Vec3{x, y, z});
  });
  // index still holds its starting 0 if the operation threw, so done decides whether it may be
  // used.
  return done ? static_cast<int32_t>(index) : -1;
}

int32_t Vevuvez_Geometry_add_face(Geometry* g, const int32_t* indices, uint64_t count) {
  if (!indices) return 0;
  // The 1 returned here means that the handle was present and nothing was thrown; it carries no
  // verdict from Geometry_add_face itself.
  return Api_geometry_in_place(g, [&](brim::Geometry* m) { brim::Geometry_add_face(m, indices, count); });
}

int32_t Vevuvez_Geometry_add_tri(Geometry* g, int32_t a, int32_t b, int32_t c) {
  return Api_geometry_in_place(g, [&](brim::Geometry* m) { brim::Geometry_add_triangle(m, a, b, c); });
}

int32_t Vevuvez_Geometry_add_quad(Geometry* g, int32_t a, int32_t b, int32_t c, int32_t d) {
  return Api_geometry_in_place(g, [&](brim::Geometry* m) { brim::Geometry_add_quad(m, a, b, c, d); });
}

int32_t Vevuvez_Geometry_add_faces(Geometry* g, const int32_t* indices, uint64_t count) {
  if (!indices) return 0;
  // Starts at 0 and is set only by the call below. Unlike the single-face export, this one also
  // reports the operation's own refusal.
  int ok = 0;
  const int32_t done =
      Api_geometry_in_place(g, [&](brim::Geometry* m) { ok = brim::Geometry_add_faces(m, indices, count); });
  return done && ok ? 1 : 0;
}

int32_t Vevuvez_Geometry_append(Geometry* g, const Geometry* other) {
  // The frame checks g but knows nothing of other, so other is checked here, before g's hash is
  // marked stale.
  if (!other) return 0;
  return Api_geometry_in_place(g, [&](brim::Geometry* m) { brim::Geometry_append(m, Api_mesh(other)); });
}

int32_t Vevuvez_Geometry_weld(Geometry* g, float distance) {
  return Api_geometry_in_place(g, [&](brim::Geometry* m) { brim::Geometry_weld(m, distance); });
}

// ------------------------------------------------------------ transforms

int32_t Vevuvez_Geometry_rotate(Geometry* g, float x, float y, float z) {
  return Api_geometry_in_place(g, [&](brim::Geometry* m) {
    // Callers give degrees, the mesh operation takes radians: 90 becomes about 1.5708. Each axis
    // is converted on its own.
    brim::Geometry_rotate(m, x * kRadiansPerDegree, y * kRadiansPerDegree, z * kRadiansPerDegree);
  });
}

int32_t Vevuvez_Geometry_scale(Geometry* g, float x, float y, float z) {
  return Api_geometry_in_place(g, [&](brim::Geometry* m) { brim::Geometry_scale(m, brim::Vec3{x, y, z}); });
}

int32_t Vevuvez_Geometry_scale_xyz(Geometry* g, float x, float y, float z) {
  // A second name for the same scaling, with the same return value.
  return Vevuvez_Geometry_scale(g, x, y, z);
}

int32_t Vevuvez_Geometry_translate(Geometry* g, float x, float y, float z) {
  return Api_geometry_in_place(g, [&](brim::Geometry* m) { brim::Geometry_translate(m, brim::Vec3{x, y, z}); });
}

// ------------------------------------------------------------ new meshes

Geometry* Vevuvez_Geometry_merge(const Geometry* g, const Geometry* other) {
  if (!g || !other) return nullptr;
  // Unlike Vevuvez_Geometry_append, this leaves both inputs alone. g goes into the fresh mesh
  // first, then other; passing the same handle twice is fine, as neither source is the mesh being
  // written.
  return Api_geometry_result([&](brim::Geometry* m) {
    brim::Geometry_append(m, Api_mesh(g));
    brim::Geometry_append(m, Api_mesh(other));
  });
}

Geometry* Vevuvez_Geometry_from_faces(const VectorArray* points, const int32_t* indices, uint64_t count) {
  if (!points || !indices) return nullptr;
  // Geometry_from_polygons returns its mesh by value instead of filling one, so this export skips
  // Api_geometry_result and stops exceptions itself.
  try {
    // A fresh mesh without caches: safe to take by value.
    brim::Geometry built = brim::Geometry_from_polygons(brim::Api_vec3(points), indices, count);
    return Api_handle(brim::CApi_wrap_geometry(&built));
  } catch (...) {
    return nullptr;
  }
}

// ------------------------------------------------------------ measures

float Vevuvez_Geometry_area(const Geometry* g) { return g ? brim::Geometry_area(Api_mesh(g)) : 0.0f; }
// A null handle gives 0, which a caller cannot tell from a mesh that really measures 0. The vector
// measures below likewise give the zero vector.
float Vevuvez_Geometry_volume(const Geometry* g) { return g ? brim::Geometry_volume(Api_mesh(g)) : 0.0f; }
Vec3 Vevuvez_Geometry_center(const Geometry* g) { return g ? Out(brim::Geometry_center(Api_mesh(g))) : Vec3{0, 0, 0}; }
Vec3 Vevuvez_Geometry_extent(const Geometry* g) { return g ? Out(brim::Geometry_extent(Api_mesh(g))) : Vec3{0, 0, 0}; }
Vec3 Vevuvez_Geometry_min(const Geometry* g) { return g ? Out(brim::Geometry_min(Api_mesh(g))) : Vec3{0, 0, 0}; }
Vec3 Vevuvez_Geometry_max(const Geometry* g) { return g ? Out(brim::Geometry_max(Api_mesh(g))) : Vec3{0, 0, 0}; }

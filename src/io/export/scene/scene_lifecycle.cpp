// Export scene and mesh records: empty on init, everything owned released
// on free (the motion record and material blocks are borrowed).
#include <cstring>

#include "io/export/scene/scene.h"

namespace brim {

namespace {
// Puts scene and mesh records into a known empty state, sizes a mesh's per-vertex planes and
// derives its box from them. A mesh is initialised, then resized, then filled; the bounds come
// last, because they are read from the positions as they stand at that moment.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

void ObjectsIO_scene_init(ObjectsIOScene* scene) {
  scene->meshes.clear();
  scene->nodes.clear();
  scene->curves = ObjectsIOSceneCurves{};
  scene->lights.clear();
  scene->materials.clear();
  std::memcpy(scene->root_transform, kIdentity, sizeof(kIdentity));
  scene->motion = nullptr;
}

// root_transform keeps its last value here, so a scene that is to be used again goes through
// ObjectsIO_scene_init first.
void ObjectsIO_scene_free(ObjectsIOScene* scene) {
  // Swaps with empty vectors so the memory goes now, not at scope end.
  std::vector<ObjectsIOSceneMesh>().swap(scene->meshes);
  std::vector<ObjectsIOSceneNode>().swap(scene->nodes);
  scene->curves = ObjectsIOSceneCurves{};
  std::vector<ObjectsIOSceneLight>().swap(scene->lights);
  std::vector<ObjectsIOSceneMaterial>().swap(scene->materials);
  scene->motion = nullptr;
}

void ObjectsIO_scene_mesh_init(ObjectsIOSceneMesh* mesh) {
  *mesh = ObjectsIOSceneMesh{};
  mesh->instanced = 0;
  std::memcpy(mesh->baked_transform, kIdentity, sizeof(kIdentity));
  mesh->influences = 0;
  for (int i = 0; i < 3; ++i) mesh->bounds_min[i] = mesh->bounds_max[i] = 0.0f;
}

// A plane that is not asked for keeps its old size instead of being cleared, so a reused mesh
// needs ObjectsIO_scene_mesh_init first. ObjectsIO_scene_mesh_points, for one, takes a colour
// plane of full length as a sign that colours exist.
void ObjectsIO_scene_mesh_resize(ObjectsIOSceneMesh* mesh, uint64_t vertices, bool normals, bool uvs, bool colors) {
  mesh->position_x.resize(vertices);
  mesh->position_y.resize(vertices);
  mesh->position_z.resize(vertices);
  if (normals) {
    mesh->normal_x.resize(vertices);
    mesh->normal_y.resize(vertices);
    mesh->normal_z.resize(vertices);
  }
  if (uvs) {
    mesh->uv_u.resize(vertices);
    mesh->uv_v.resize(vertices);
  }
  if (colors) {
    mesh->color_r.resize(vertices);
    mesh->color_g.resize(vertices);
    mesh->color_b.resize(vertices);
  }
}

void ObjectsIO_scene_mesh_update_bounds(ObjectsIOSceneMesh* mesh) {
  const size_t n = mesh->position_x.size();
  // An empty mesh keeps the bounds it had, zeros after init. Otherwise the search starts from the
  // first vertex and not from 0, so the box does not take in the origin: x values 2, 5 and 3 give
  // 2 to 5.
  if (n == 0) return;
  const std::vector<float>* planes[3] = {&mesh->position_x, &mesh->position_y, &mesh->position_z};
  for (int a = 0; a < 3; ++a) {
    float lo = (*planes[a])[0], hi = lo;
    for (size_t i = 1; i < n; ++i) {
      const float v = (*planes[a])[i];
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
    }
    mesh->bounds_min[a] = lo;
    mesh->bounds_max[a] = hi;
  }
}

}  // namespace brim

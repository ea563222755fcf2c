// The caller's meshes as one triangle soup in builder space, the run group
// first so that its triangles lead the scene.
#include "cables/builder/cable_builder.h"
#include "geometry/triangulate/triangulate.h"

namespace brim {

namespace {

// Both arrays go together because every corner is an index into mesh_points. run_triangles is left
// to the caller to reset.
void empty_meshes(CableBuilderCore* core) {
  VectorArray_free(&core->mesh_points);
  VectorArray_init(&core->mesh_points);
  PodArray_free(AsPod(&core->mesh_corners));
}

}  // namespace

// Returns 1 when there is nothing to add, such as a null mesh or one without faces, and 0 on
// failure. A failed call can leave mesh_points grown without matching corners, which is why
// CableBuilder_set_meshes empties both arrays afterwards.
int CableBuilder_add_mesh(CableBuilderCore* core, const Geometry* mesh) {
  if (!core) return 0;
  if (!mesh || mesh->face_offsets.count < 2) return 1;
  const uint64_t held = core->mesh_points.count, added = mesh->positions.count;
  if (held + added > kGeometryIndexMax) return 0;
  IntArray tris = MeshOps_triangle_vertex_indices(mesh, 0, nullptr);
  if (tris.count == 0) {
    PodArray_free(AsPod(&tris));
    // Nothing to add only when no face has three corners; otherwise the
    // triangulation ran out of memory.
    for (uint64_t f = 0; f + 1 < mesh->face_offsets.count; ++f)
      if (mesh->face_offsets.data[f + 1] - mesh->face_offsets.data[f] >= 3) return 0;
    return 1;
  }
  bool ok = VectorArray_resize(&core->mesh_points, held + added) != 0;
  const uint64_t corners = core->mesh_corners.count;
  ok = ok && IntArray_resize_zero(&core->mesh_corners, corners + tris.count);
  if (ok) {
    for (uint64_t i = 0; i < added; ++i) {
      float p[3] = {mesh->positions.x.data[i], mesh->positions.y.data[i], mesh->positions.z.data[i]}, q[3];
      CableBuilder_map_point(core, p, q);
      core->mesh_points.x.data[held + i] = q[0];
      core->mesh_points.y.data[held + i] = q[1];
      core->mesh_points.z.data[held + i] = q[2];
    }
    // Triangle corners are local to their mesh, so they shift by the points already held: with 100
    // points held, local corner 5 becomes 105.
    for (uint64_t k = 0; k < tris.count; ++k)
      core->mesh_corners.data[corners + k] = tris.data[k] + static_cast<int32_t>(held);
  }
  PodArray_free(AsPod(&tris));
  return ok ? 1 : 0;
}

int CableBuilder_set_meshes(CableBuilderCore* core, const Geometry* const* run, int run_count,
                            const Geometry* const* other, int other_count) {
  if (!core || run_count < 0 || other_count < 0) return 0;
  empty_meshes(core);
  core->run_triangles = 0;
  bool ok = true;
  // With a null list each entry counts as a null mesh and is skipped as success.
  for (int i = 0; ok && i < run_count; ++i) ok = CableBuilder_add_mesh(core, run ? run[i] : nullptr) != 0;
  // Taken between the two loops, so it counts the run group only: 72 corners give 24, and
  // triangles 0 to 23 are the run's.
  core->run_triangles = core->mesh_corners.count / 3;
  for (int i = 0; ok && i < other_count; ++i) ok = CableBuilder_add_mesh(core, other ? other[i] : nullptr) != 0;
  // Changed on failure too, since the previous soup is already gone by then.
  core->mesh_version += 1;
  core->scene_key = 0;
  if (!ok) {
    empty_meshes(core);
    core->run_triangles = 0;
    return 0;
  }
  return 1;
}

}  // namespace brim

// The export scene every writer but the mesh STL writer reads: writer-ready
// meshes (every channel per vertex, in float planes), the nodes that place
// them, materials, lights, one curve block and a borrowed motion record;
// and the conversion of a Geometry into it (welding of per-corner channels,
// triangulation on request, the V flip, skin, morphs, extra UV sets and
// the baked root transform).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geometry/material/material_params.h"
#include "geometry/record/geometry.h"
#include "io/export/options/options.h"
#include "io/scene/scene.h"

namespace brim {

struct ObjectsIOSceneMesh {
  std::string name;
  std::vector<float> position_x, position_y, position_z;
  std::vector<float> normal_x, normal_y, normal_z;  // empty: no normals
  std::vector<float> uv_u, uv_v;                    // empty: no uvs
  std::vector<std::vector<float>> uv_sets;          // u, v per vertex; at most 7
  std::vector<float> color_r, color_g, color_b;
  std::vector<uint32_t> indices;       // one vertex per face corner
  // Per vertex, the geometry point it was split from; empty: each vertex
  // is its own point.
  std::vector<uint32_t> vertex_point;
  std::vector<uint32_t> face_offsets;  // face count + 1, first 0
  uint8_t instanced;
  float baked_transform[16];  // already applied to the vertices
  uint32_t influences;        // 0, 4 or 8, or fewer after limiting
  std::vector<uint16_t> joints;
  std::vector<float> weights;
  std::vector<std::vector<float>> morph_positions;  // x, y, z deltas per vertex
  std::vector<std::vector<float>> morph_normals;    // empty for a target without normals
  float bounds_min[3];
  float bounds_max[3];
};

struct ObjectsIOSceneNode {
  std::string name;
  uint32_t mesh;
  int32_t motion_binding;  // index into the motion record's bindings, -1 none
  int32_t material;        // -1 none
  float transform[16];
  uint8_t transform_baked;  // 1: the mesh's baked_transform stands for transform
};

struct ObjectsIOSceneMaterial {
  std::string name;
  float base_color[3];
  float metallic;
  float roughness;
  float normal_scale;
  float opacity;
  float alpha_cutoff;  // negative: none
  float emissive_color[3];
  float emissive_strength;
  uint32_t double_sided;
  uint32_t blend;
  uint32_t alpha_from_base_texture;
  std::string base_color_texture, normal_texture, roughness_texture, metalness_texture, emissive_texture,
      opacity_texture;
  const MaterialParams* params;  // borrowed, may be null
};

struct ObjectsIOSceneLight {
  std::string name;
  int32_t kind;  // 0 spot, 1 rectangle, 2 disk, 3 directional
  uint32_t enabled, two_sided, casts_shadows;
  float color[3];
  float intensity;
  float range;
  float inner_cone_angle, outer_cone_angle;
  float source_radius;
  float width, height;
  float corner_radius;
  float transform[16];
};

struct ObjectsIOSceneCurves {
  std::vector<float> x, y, z;
  std::vector<float> widths;
  std::vector<uint32_t> offsets;  // curve count + 1; fewer than two: no curves
  std::vector<uint8_t> closed;
};

struct ObjectsIOScene {
  std::vector<ObjectsIOSceneMesh> meshes;
  std::vector<ObjectsIOSceneNode> nodes;
  ObjectsIOSceneCurves curves;
  std::vector<ObjectsIOSceneLight> lights;
  std::vector<ObjectsIOSceneMaterial> materials;
  float root_transform[16];
  const ObjectsIOMotion* motion;  // borrowed
};

// What the write entry hands the conversion.
struct ObjectsIOSceneBuildParams {
  const ObjectsIOWriteOptions* options;  // never null
  uint32_t gltf;                         // triangulate whatever the options say
  uint32_t flip_v;                       // write 1 - v
};

void ObjectsIO_scene_init(ObjectsIOScene* scene);
void ObjectsIO_scene_free(ObjectsIOScene* scene);
void ObjectsIO_scene_mesh_init(ObjectsIOSceneMesh* mesh);

// The root transform of the options, one mesh "mesh" converted from the
// geometry, and one node on it with transform_baked 1. 0 with
// "ObjectsIO_write: <reason>" in the model-IO error line.
[[nodiscard]] int ObjectsIO_geometry_to_scene(const Geometry* geometry, const ObjectsIOSceneBuildParams* params,
                                              ObjectsIOScene* scene);
// Fills `mesh`; root may be null (no transform). 0 with *error set to
// "empty geometry" or "corner index out of range"; the mesh may then be
// partly filled.
[[nodiscard]] int ObjectsIO_scene_add_geometry(const Geometry* geometry, const char* name, const float* root,
                                               const ObjectsIOSceneBuildParams* params, ObjectsIOSceneMesh* mesh,
                                               const char** error);

// 1 per corner (length K; wins when P == K), 0 per point (length P), -1.
int ObjectsIO_channel_domain(uint64_t length, uint64_t points, uint64_t corners);
// The point attribute's floats when it has P elements of n floats (n of
// 2, 3 or 4), else null.
const float* ObjectsIO_point_attribute(const Geometry* geometry, const char* name, uint32_t n);
// Sizes the position planes and the planes of the channels asked for.
void ObjectsIO_scene_mesh_resize(ObjectsIOSceneMesh* mesh, uint64_t vertices, bool normals, bool uvs, bool colors);
// Keeps the n largest weights per vertex, made to sum to 1.
void ObjectsIO_scene_mesh_limit_influences(ObjectsIOSceneMesh* mesh, uint32_t n);
void ObjectsIO_scene_mesh_update_bounds(ObjectsIOSceneMesh* mesh);

// The mesh's points as the geometry shares them, for formats that index
// positions apart from normals and UVs: per vertex its point, numbered in
// order of first use, and per point its first vertex. Points are never
// joined by position. With split_colors, vertices of one point whose
// colours differ stay apart (for formats whose colours go with positions).
struct ObjectsIOScenePoints {
  std::vector<uint32_t> of_vertex;
  std::vector<uint32_t> first_vertex;
};
// False, with `points` emptied, when every vertex is its own point.
bool ObjectsIO_scene_mesh_points(const ObjectsIOSceneMesh* mesh, bool split_colors, ObjectsIOScenePoints* points);

// Parallel_for body applying the root matrix (and the normal matrix to
// the normals) over a vertex range of the mesh in the context.
struct ObjectsIOTransformContext {
  ObjectsIOSceneMesh* mesh;
  const float* matrix;         // 16, column-major
  const float* normal_matrix;  // 9, row-major
};
void ObjectsIO_transform_mesh_range(void* context, uint32_t worker, uint64_t first, uint64_t end);

}  // namespace brim

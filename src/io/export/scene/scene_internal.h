// Steps of the conversion shared between its files.
#pragma once

#include <vector>

#include "io/export/scene/scene.h"

namespace brim {

// Spreads per-point data over a mesh's split vertices: entry v of vertex_point names the geometry
// point that vertex v reads.
void ObjectsIO_scene_mesh_add_skin_and_morphs(const Geometry* geometry, const float* root,
                                              const ObjectsIOWriteOptions* options,
                                              const std::vector<uint32_t>& vertex_point, ObjectsIOSceneMesh* mesh);
// A set holds two floats per geometry point, and the results are appended to uv_sets.
void ObjectsIO_scene_mesh_add_uv_sets(const std::vector<const float*>& sets, bool flip_v,
                                      const std::vector<uint32_t>& vertex_point, ObjectsIOSceneMesh* mesh);

}  // namespace brim

// Binary STL from an export scene: every node's mesh placed by the node's
// transform, faces fanned into triangles, records filled in parallel at
// places fixed before the fill, so the bytes never depend on the workers.
#pragma once

#include <cstdint>

#include "io/export/scene/scene.h"

namespace brim {

// Faces per fill job.
inline constexpr uint64_t kObjectsIOStlSceneBlock = 32768;

// 1, or 0 with "ObjectsIO_write_stl: STL cannot store curves or lights"
// (no node, or no triangle), "... too many triangles", "... allocation
// failed" or the output's messages. Nothing is written before the fill.
[[nodiscard]] int ObjectsIO_write_stl_scene(const ObjectsIOScene* scene, const char* path);

}  // namespace brim

// Binary little-endian PLY from an export scene: one vertex and one face
// element holding every node's mesh in node order (a shared mesh twice),
// properties decided once for the file with fill values where a mesh lacks
// a channel, records formatted by parallel jobs of exact capacity.
#pragma once

#include <cstdint>
#include <string>

#include "io/export/options/options.h"
#include "io/export/scene/scene.h"

namespace brim {

// Vertices or faces per formatting job.
inline constexpr uint64_t kObjectsIOPlyJobItems = 16384;

// The ASCII header for n vertices and m faces with the given properties.
std::string ObjectsIO_ply_header(uint64_t vertices, uint64_t faces, bool normals, bool uvs, bool colors);

// 1, or 0 with "ObjectsIO_write_ply: no mesh geometry" (no node),
// "ObjectsIO_write_ply: too many vertices or faces" or the output's
// messages. format and options are not read.
[[nodiscard]] int ObjectsIO_write_ply(const ObjectsIOScene* scene, const char* path, uint32_t format,
                                      const ObjectsIOWriteOptions* options);

}  // namespace brim

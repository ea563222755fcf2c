// glTF 2.0 documents from an export scene: a hand-written JSON text and
// one binary buffer of reserved blocks filled in parallel, written either
// as a .gltf file with its .bin beside it or as one GLB container. Meshes
// become one glTF mesh per (mesh, material) pair used by the nodes; curves
// become line primitives; lights use the punctual lights extension.
#pragma once

#include <cstdint>
#include <string>

#include "io/export/gltf_materials/gltf_materials.h"
#include "io/export/scene/scene.h"

namespace brim {

inline constexpr uint64_t kGltfFillPiece = 262144;
inline constexpr uint64_t kGltfIndexChunk = 131072;

// 1, or 0 with "ObjectsIO_write_gltf: empty scene", "... <channel> not
// finite" (a NaN or infinity in a placed mesh or the curves, the channel
// as ObjectsIO_scene_nonfinite_channel names it; nothing is written), "... allocation failed", "... write failed: <reason>", "ObjectsIO_write_glb: output
// exceeds the 4 GiB GLB limit" or the output's messages. glb 0 writes a
// .gltf and its buffer file; embed_images 1 stores image files in the
// buffer.
[[nodiscard]] int ObjectsIO_write_gltf(const ObjectsIOScene* scene, const char* path, int glb, int embed_images);

// The buffer file beside a .gltf: the path without the extension of its
// last name (when it has one), then ".bin".
std::string ObjectsIO_gltf_buffer_path(const std::string& path);
// The GLB length for a JSON text of json_bytes (padded to 4) and a buffer
// of buffer_bytes; 0 for a total above 4294967295.
uint64_t ObjectsIO_glb_total_length(uint64_t json_bytes, uint64_t buffer_bytes);
// A normal as glTF stores it: unit length. One off 1 by more than 1e-4 is
// divided by its length; zero or non-finite becomes (0, 1, 0).
void ObjectsIO_gltf_unit_normal(float n[3]);
// Column-major rotation about X by `angle` radians.
void Mat4_rotation_x(float angle, float out[16]);

// Test hook: added to the GLB total before the limit check (0 normally).
void ObjectsIO_glb_set_length_bias(uint64_t bias);

}  // namespace brim

// The glTF reader: one scene of a .gltf or .glb file, its node tree walked
// depth-first in document order, and every triangle primitive of every mesh
// node merged into one all-triangle mesh in world space. Its entry point,
// ObjectsIO_read_gltf, is declared with the other readers in
// io/import/import.h and keeps their contract; it reads the options' scale
// and flags only.
#pragma once

#include <atomic>
#include <cstdint>

#include "geometry/record/geometry.h"
#include "io/gltf/accessors/accessors.h"

namespace brim {

// One entry of the walk's stack: a node to enter under its parent's world
// matrix, or (leaving set) the mark that its subtree is done.
struct GltfNodeVisit {
  int32_t node;
  uint32_t leaving;
  float parent[16];
};

// One taken primitive, in walk order, with its place in the merged mesh.
struct GltfPrimJob {
  float position_matrix[16];  // world, its linear part times the scale
  float normal_matrix[16];    // world with the normals' inverse transpose 3x3
  uint64_t first_point;
  uint64_t point_count;
  uint64_t first_corner;
  uint64_t corner_count;
  int32_t position, normal, texcoord, color, indices;  // accessors, -1 none
  int32_t mode;  // 4 triangle list, 5 strip, 6 fan
};

// The conversion's control block. The failure words are only ever set.
struct GltfConvertJob {
  const GltfReadContext* base;
  const GltfPrimJob* jobs;
  Geometry* geometry;
  uint32_t flags;
  uint32_t uvs_wanted, normals_wanted, colors_wanted;
  std::atomic<uint32_t> failed, normals_failed, uvs_failed, colors_failed;
  // A read ran out of memory: the whole read fails, no channel is dropped.
  std::atomic<uint32_t> no_memory;
};

// A node's local matrix, column-major: its 16-number matrix when it has
// exactly that, else T x R x S (the quaternion used as stored).
void ObjectsIO_gltf_node_local_matrix(const tinygltf::Node& node, float out[16]);

// Whether a primitive is taken (triangles, a strip, a fan or no mode; a
// POSITION in range, indices in range when named, at least one triangle)
// and its point and corner counts (a strip or fan of n vertices: 3 (n - 2)
// corners).
bool ObjectsIO_gltf_check_primitive(const tinygltf::Model& model, const tinygltf::Primitive& primitive,
                                    uint64_t* points, uint64_t* corners);

// Parallel_for body: converts jobs [first, last) of a GltfConvertJob.
void ObjectsIO_gltf_convert_primitives(void* control, uint32_t worker, uint64_t first, uint64_t last);

// Most node entries one walk makes before the file is refused.
inline constexpr uint64_t kGltfMaxNodeVisits = uint64_t{1} << 24;

}  // namespace brim

// What the glTF writer and its rig steps share inside the module: the
// document's buffer with its views and accessors, and the rig record that
// carries skin, morph and animation pieces from the buffer phase into the
// JSON text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/export/output/output.h"
#include "io/export/scene/scene.h"
#include "io/export/support/support.h"

namespace brim {

struct GltfFillJob {
  int32_t kind;
  const float* planes[3];
  const ObjectsIOSceneMesh* mesh;
  uint64_t first, end;
  char* destination;
};

struct GltfDocument {
  ObjectsIOOutput buffer;
  std::string views, accessors;
  uint32_t view_count = 0, accessor_count = 0;
  bool failed = false;
  std::vector<GltfFillJob> jobs;
};

// A zero-padded block of at least 4 bytes at the buffer's end; null with
// the failure flag set when it cannot be had.
char* ObjectsIO_gltf_reserve(GltfDocument* doc, uint64_t length, uint64_t* offset);
int32_t ObjectsIO_gltf_add_buffer_view(GltfDocument* doc, uint64_t offset, uint64_t length, uint32_t target);
// The data copied into a new block with its view; -1 when the block
// cannot be had.
int32_t ObjectsIO_gltf_append_block(GltfDocument* doc, const void* data, uint64_t length, uint32_t target);
int32_t ObjectsIO_gltf_add_accessor(GltfDocument* doc, int32_t view, uint32_t component, uint64_t count,
                                    const char* type);
// With "min" and "max" of n values each.
int32_t ObjectsIO_gltf_add_accessor_bounds(GltfDocument* doc, int32_t view, uint32_t component, uint64_t count,
                                           const char* type, const float* min, const float* max, uint32_t n);
void ObjectsIO_gltf_write_matrix(std::string* text, const float m[16]);

struct GltfMorphTarget {
  int32_t position, normal;
};

// The rig pieces of one write; empty unless the binding is ready.
struct GltfRig {
  const SkeletonBinding* binding = nullptr;
  uint64_t joint_base = 0;  // node index of joint 0 (N + K + L)
  std::vector<int32_t> joints0, weights0, joints1, weights1;  // per scene mesh, -1 none
  std::vector<std::vector<GltfMorphTarget>> targets;          // per scene mesh
  std::vector<int32_t> inverse_binds;                         // per scene node, -1 none
};

// Buffer phase: joint and weight sets and morph targets of every used
// mesh, then one inverse-bind accessor per skinned node.
void ObjectsIO_gltf_rig_buffers(GltfDocument* doc, const ObjectsIOScene* scene, const std::vector<uint8_t>& used,
                                GltfRig* rig);
// The pieces of the JSON text, each at its place in the document.
void ObjectsIO_gltf_rig_attributes(const GltfRig& rig, uint32_t mesh, std::string* text);
void ObjectsIO_gltf_rig_targets(const GltfRig& rig, uint32_t mesh, std::string* text);
void ObjectsIO_gltf_rig_mesh_weights(const GltfRig& rig, const ObjectsIOScene* scene,
                                     const std::vector<int64_t>& node_primitive, int64_t primitive, uint32_t mesh,
                                     std::string* text);
bool ObjectsIO_gltf_rig_is_root(const GltfRig& rig, uint64_t node);
void ObjectsIO_gltf_rig_scene_roots(const GltfRig& rig, std::string* text, bool* first);
// The matrix (or none) and the "skin" key of scene node k.
void ObjectsIO_gltf_rig_node(const GltfRig& rig, const ObjectsIOScene* scene, uint64_t k, std::string* text);
void ObjectsIO_gltf_rig_joint_nodes(const GltfRig& rig, const ObjectsIOScene* scene, std::string* text);
void ObjectsIO_gltf_rig_skins(const GltfRig& rig, const ObjectsIOScene* scene, std::string* text);
// Appends key data to the buffer; sets the failure flag when a block
// cannot be had.
void ObjectsIO_gltf_rig_animations(GltfDocument* doc, const GltfRig& rig, const ObjectsIOScene* scene,
                                   std::string* text);

}  // namespace brim

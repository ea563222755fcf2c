// libFuzzer target: arbitrary bytes through the FBX kit's loader, and every
// scene it hands back checked against what the reader relies on (corner
// vertex indices below the vertex count, faces inside the corner list,
// stream indices in range or none). Built by build_fbx_fuzz.sh; the seed
// corpus also runs as a test through fuzz_corpus_main.cpp.
#include <cstddef>
#include <cstdint>

#include "platform/fbx/fbx_kit.h"

namespace {

void Check(const brim::FbxKitScene* s) {
  for (uint64_t m = 0; m < s->mesh_count; ++m) {
    const brim::FbxKitMesh& mesh = s->meshes[m];
    for (uint64_t c = 0; c < mesh.num_indices; ++c) {
      if (mesh.vertex_indices[c] >= mesh.num_vertices) __builtin_trap();
      if (mesh.vertex_uv.exists) {
        const uint32_t t = mesh.vertex_uv.indices[c];
        if (t != brim::kFbxKitNoIndex && t >= mesh.vertex_uv.value_count) __builtin_trap();
      }
      if (mesh.vertex_normal.exists) {
        const uint32_t t = mesh.vertex_normal.indices[c];
        if (t != brim::kFbxKitNoIndex && t >= mesh.vertex_normal.value_count) __builtin_trap();
      }
    }
    uint64_t next = 0;
    for (uint64_t f = 0; f < mesh.num_faces; ++f) {
      if (mesh.faces[f].index_begin != next) __builtin_trap();
      next += mesh.faces[f].num_indices;
    }
    if (next != mesh.num_indices) __builtin_trap();
  }
  for (uint64_t n = 0; n < s->node_count; ++n) {
    if (s->nodes[n].parent != UINT64_MAX && s->nodes[n].parent >= n) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brim::FbxKitLoadOpts opts{};
  opts.target_right = brim::kFbxKitAxisPosX;
  opts.target_up = brim::kFbxKitAxisPosY;
  opts.target_front = brim::kFbxKitAxisPosZ;
  opts.target_unit_meters = 1.0;
  brim::FbxKitError error{};
  brim::FbxKitScene* scene = brim::FbxKit_load_memory(data, size, &opts, &error);
  if (scene) {
    Check(scene);
    brim::FbxKit_free_scene(scene);
  } else if (error.description[0] == '\0') {
    __builtin_trap();  // every failure says why
  }
  return 0;
}

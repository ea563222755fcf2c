// libFuzzer target over the GLB split, the fast reader and accessor
// reading: any bytes taken as a GLB container; every accessor the fast
// reader finds is read as points, directions, texture coordinates and
// indices over the container's BIN chunk.
#include <cstddef>
#include <cstdint>
#include <string>

#include "io/gltf/accessors/accessors.h"
#include "io/gltf/document/document.h"

namespace {
// Accessors longer than this are not read: the fuzzer looks for faults,
// not for large allocations.
constexpr uint64_t kMaxElements = 1u << 16;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* json = nullptr;
  const uint8_t* bin = nullptr;
  uint64_t json_length = 0, bin_length = 0;
  if (!brim::ObjectsIO_glb_split_chunks(data, size, &json, &json_length, &bin, &bin_length)) return 0;
  tinygltf::Model model;
  std::string error;
  if (!brim::ObjectsIO_gltf_parse_fast(reinterpret_cast<const char*>(json), json_length, &model, &error)) return 0;
  brim::GltfBufferTable views(model.buffers.size());
  if (bin && !views.empty()) {
    views[0].shared_view = bin;
    views[0].shared_view_length = bin_length;
  }
  brim::GltfReadContext context;
  context.model = &model;
  context.views = &views;
  context.bin = bin;
  context.bin_length = bin_length;
  for (uint64_t a = 0; a < model.accessors.size(); ++a) {
    if (model.accessors[a].count > kMaxElements) continue;
    const int index = static_cast<int>(a);
    brim::VectorArray v;
    brim::VectorArray_init(&v);
    const float m[16] = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.5f, 1, 2, 3, 1};
    (void)brim::ObjectsIO_gltf_read_vec3(&context, index, m, 0, &v, 0);
    brim::VectorArray_clear(&v);
    (void)brim::ObjectsIO_gltf_read_vec3(&context, index, nullptr, 1, &v, 0);
    brim::VectorArray_clear(&v);
    (void)brim::ObjectsIO_gltf_read_texcoords(&context, index, 1, &v, 0);
    brim::VectorArray_free(&v);
    brim::IntArray corners{};
    (void)brim::ObjectsIO_gltf_read_indices(&context, index, &corners, 0, 7, 0, 1000);
    brim::PodArray_free(brim::AsPod(&corners));
  }
  return 0;
}

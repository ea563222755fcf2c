// Fuzz target of the native .blend scene: the file parsed from the bytes
// (inflated first when they are a zstd file), then the scene walk with its
// objects, collections, placements and data-blocks, and every queued mesh
// import with its validation. Library files are never opened.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "blend/container/container.h"
#include "blend/scene/scene.h"

using namespace brim_blend;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BlendFile file;
  BlendFile_init(&file);
  std::string error;
  uint8_t* inflated = nullptr;
  uint64_t inflated_size = 0;
  uint32_t vm = 0;
  if (size >= 4 && data[0] == 0x28 && data[1] == 0xB5 && data[2] == 0x2F && data[3] == 0xFD) {
    BlendReadOptions options;
    BlendReadOptions_init(&options);
    options.max_inflated_bytes = uint64_t{64} << 20;
    uint32_t frames = 0;
    if (!BlendInflate_zstd(data, size, options, &inflated, &inflated_size, &vm, &frames, &error)) return 0;
    file.data = inflated;
    file.data_size = inflated_size;
  } else {
    file.data = data;
    file.data_size = size;
  }
  if (BlendFile_parse(&file, &error)) {
    BlendScene scene;
    BlendImport_run(&file, nullptr, BlendImportOptions{}, &scene, &error);
  }
  file.data = nullptr;
  BlendFile_release(&file);
  if (inflated) BlendBytes_free(inflated, inflated_size, vm);
  return 0;
}

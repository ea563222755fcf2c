// Read options, the extension table, the save entry's format rule, and the
// readers' profile switch and clock.
#include <atomic>
#include <cstring>

#include "io/import/import.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

void ObjectsIOReadOptions_init(ObjectsIOReadOptions* options) {
  if (!options) return;
  std::memset(options, 0, sizeof(*options));
  options->scale = 1.0f;
}

uint32_t ObjectsIO_format_from_path(const char* path) {
  if (!path) return 0;
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  const char* dot = std::strrchr(name, '.');
  if (!dot) return 0;
  // Longer extensions are cut to 15 bytes and then match nothing.
  char ext[16];
  size_t n = 0;
  for (const char* p = dot + 1; *p && n < sizeof(ext) - 1; ++p) {
    const char c = *p;
    ext[n++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  ext[n] = 0;
  struct Row {
    const char* ext;
    uint32_t code;
  };
  static constexpr Row kRows[] = {
      {"obj", kModelFormatObj},   {"stl", kModelFormatStl},   {"ply", kModelFormatPly},
      {"fbx", kModelFormatFbx},   {"gltf", kModelFormatGltf}, {"glb", kModelFormatGlb},
      {"usd", kModelFormatUsd},   {"usda", kModelFormatUsd},  {"usdc", kModelFormatUsd},
      {"usdz", kModelFormatUsdz}, {"blend", kModelFormatBlend},
  };
  for (const Row& row : kRows) {
    if (std::strcmp(ext, row.ext) == 0) return row.code;
  }
  return 0;
}

uint32_t ObjectsIO_save_format(int32_t code) {
  // Codes above GLB go by the extension too: clamping them to GLB would
  // write GLB bytes under a .usd or .ply name and report success.
  return (code >= 1 && code <= static_cast<int32_t>(kModelFormatGlb)) ? static_cast<uint32_t>(code) : 0;
}

double ObjectsIO_now_ms() { return Clock_now_ms(); }

void ObjectsIO_fill_triangle_offsets(void* offsets, uint32_t, uint64_t first, uint64_t last) {
  auto* out = static_cast<int32_t*>(offsets);
  for (uint64_t i = first; i < last; ++i) out[i] = static_cast<int32_t>(3 * i);
}

int ObjectsIO_profile_enabled() {
  // -1 until first asked. Concurrent first callers may both read the
  // variable; they store the same answer.
  static std::atomic<int> cached{-1};
  int v = cached.load(std::memory_order_acquire);
  if (v >= 0) return v;
  const char* text = Os_getenv("BRIM_OBJ_PROFILE");
  v = (text && (text[0] == '1' || text[0] == 'Y' || text[0] == 'y')) ? 1 : 0;
  cached.store(v, std::memory_order_release);
  return v;
}

}  // namespace brim

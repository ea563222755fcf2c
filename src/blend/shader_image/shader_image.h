// Image texture nodes for the shader translation: the MaterialX "image" node
// of a Blender image texture, the path MaterialX reads for a Blender image
// (packed images written to a cache folder first, UDIM tiles as "<UDIM>"),
// and Blender colour-space names in MaterialX's terms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "blend/records/blend_scene.h"
#include "blend/shader/shader.h"

namespace brim_blend {

// Borrowed by each translator from the importer and only read. `paths`
// (when set) holds a path per image index; else `resolve` is asked; else
// the image is resolved here.
struct ImagePathContext {
  std::string bake_folder;
  std::string cache_folder;  // empty: packed images are not written
  float bake_limit = 1.0f;
  int32_t bake_textures = 1;
  const std::vector<std::string>* paths = nullptr;
  void (*resolve)(std::string* out, void* user_data, int32_t image) = nullptr;
  void* user_data = nullptr;
};

// The path MaterialX should read for the image: its first packed file
// written to the cache (every tile of a tiled image, the tile number turned
// into "<UDIM>"), else its absolute path with a "10xx" tile group of a tiled
// image turned into "<UDIM>". Empty when there is none.
std::string BlendImage_resolve_path(const BlendImage& image, std::string_view cache_folder);

// Writes packed file `packed_index` of the image to the cache folder under
// "<8 hex digits of the content hash>_<name>" and returns that path; the
// later tiles of a tiled image take the first tile's hash. An
// existing file is kept only when its bytes equal the packed bytes; a
// symbolic link in the file's place is never written through. Empty when
// there is nothing to write or the write fails.
std::string BlendImage_write_packed(const BlendImage& image, int32_t packed_index, std::string_view cache_folder);

// The content hash of packed bytes: the size and at most the first and the
// last 65,536 bytes. The cache name carries its low 32 bits.
uint64_t BlendImage_packed_hash(const uint8_t* data, uint64_t size);

// MaterialX colour space for a Blender colour-space name, matched without
// regard to ASCII letter case; unlisted names give "lin_rec709".
std::string BlendColorspace_to_mtlx(std::string_view name);

}  // namespace brim_blend

// The material side of a glTF document: the image table (files embedded in
// the buffer or referred to by percent-encoded relative uris), the core
// material entries with their texture references and transforms, the
// material extensions and the samplers, textures and images arrays.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "io/export/output/output.h"
#include "io/export/scene/scene.h"

namespace brim {

// The text with a JSON string literal of `text` appended: control bytes as
// \u00XX, '"' and '\' escaped, every other byte as it is.
void ObjectsIO_gltf_json_string(std::string* out, const std::string& text);
// Bytes outside RFC 3986's unreserved set and '/' as %XX (upper-case hex),
// so a uri names the file it was made from.
std::string ObjectsIO_gltf_uri_encode(const std::string& path);
struct GltfImage {
  std::string source;  // the texture path as the material gives it
  std::string uri;     // empty while it is to be embedded
  std::string mime;    // empty: referred to by uri
  bool dds;
  int32_t view;  // -1 until embedded
};

// Image index per material entry: 0 base colour, 1 metallic-roughness,
// 2 normal, 3 emissive, 4 + s for MaterialParams slot s; -1 none.
inline constexpr uint32_t kGltfImageEntries = 4 + 42;
struct GltfMaterialImages {
  int32_t entry[kGltfImageEntries];
};

struct GltfMaterialState {
  std::vector<GltfImage> images;
  std::vector<GltfMaterialImages> materials;
  std::vector<std::string> extension_texts;  // per material
  std::vector<std::string> used_extensions;  // first-use order
  bool texture_transform;
  int embed;
  std::string directory;  // of the output file
};

// ".png" "image/png", ".jpg"/".jpeg" "image/jpeg", ".webp", ".dds"
// "image/vnd-ms.dds", ".ktx2"; "" for anything else.
std::string ObjectsIO_gltf_image_mime(const std::string& path);
// The image index of a texture file, registered on first sight; -1 for an
// empty path or one that names no regular file.
int32_t ObjectsIO_gltf_register_image(GltfMaterialState* state, const std::string& path);
// Registers every material's textures and builds their extension texts
// (which decides the used-extension list and the transform flag).
void ObjectsIO_gltf_prepare_materials(const ObjectsIOScene* scene, const std::string& directory, int embed,
                                      GltfMaterialState* state);
// Appends each image to embed to the buffer as a mapped file padded to 4,
// with a view from add_view(offset, length); a file that does not map
// falls back to its uri.
void ObjectsIO_gltf_embed_images(GltfMaterialState* state, ObjectsIOOutput* buffer,
                                 const std::function<int32_t(uint64_t, uint64_t)>& add_view);
// The extension names for "extensionsUsed" from the materials: extensions
// in first-use order, then "KHR_texture_transform", then "MSFT_texture_dds".
std::vector<std::string> ObjectsIO_gltf_material_extensions_used(const GltfMaterialState* state);
// ,"materials":[...] and, with images, the samplers, textures and images.
void ObjectsIO_gltf_write_materials(const ObjectsIOScene* scene, GltfMaterialState* state, std::string* out);

}  // namespace brim

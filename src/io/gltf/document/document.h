// glTF document loading: a .gltf text or a .glb container into the glTF
// library's model, for the mesh reader. Buffer files and the GLB itself are
// mapped read-only and referenced in place through a side table indexed by
// buffer (the model's own byte vectors of those buffers stay empty); images
// are never decoded. A GLB's JSON first goes to a fast reader that fills only
// what the mesh reader needs; anything it does not cover goes to the library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Images are never decoded: the library is seen without its image codecs
// everywhere it is included.
#ifndef TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE
#endif
#ifndef TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#endif
#include <tiny_gltf.h>

namespace brim {

// The bytes of one buffer when they live outside the model: a view into a
// mapping that `owner` keeps alive. shared_view is null when the buffer's
// bytes are its own byte vector (or it has none).
struct GltfBufferView {
  const uint8_t* shared_view = nullptr;
  uint64_t shared_view_length = 0;
  std::shared_ptr<const void> owner;
};

// Side table of a loaded document: one entry per model buffer (may be
// shorter than the buffer list; missing entries have no view).
using GltfBufferTable = std::vector<GltfBufferView>;

// Loads `path` (a GLB container when `binary` is non-zero). On return `bin`
// and `bin_length` give the GLB BIN chunk inside the mapping when buffer 0
// refers to it, else null and 0; `views` holds the mapped buffers. False with
// the reason in `error_text`; a failed buffer hook's own text ("Cannot map
// glTF buffer: ", "Truncated glTF buffer: " and the path) replaces the
// library's. Before the library runs, a document is refused with its own
// cause: a GLB container version other than 2, an asset version other than
// a "2.x" string (named as written), or a primitive whose data exists only
// in a KHR_draco_mesh_compression stream (named with its mesh and index).
bool ObjectsIO_gltf_load_tinygltf(const char* path, int binary, tinygltf::Model* model, GltfBufferTable* views,
                                  const uint8_t** bin, uint64_t* bin_length, std::string* error_text);

// Splits a GLB container: magic "glTF", version 2, a total length not above
// `size`; then every chunk to the end of the data (a later chunk of a kind
// replaces an earlier one; other kinds are skipped). True when a JSON chunk
// with bytes was found; a chunk running past the end fails.
bool ObjectsIO_glb_split_chunks(const uint8_t* data, uint64_t size, const uint8_t** json, uint64_t* json_length,
                                const uint8_t** bin, uint64_t* bin_length);

// The fast reader over strict JSON: accessors, buffer views, buffers (none
// with a uri), meshes, nodes, scenes and the default scene. Declines
// (false) documents it cannot read faithfully: meshopt-compressed views,
// sparse accessors and buffers with any uri. Adds an empty buffer 0 when
// there is none, for the BIN chunk. False when the build has no such reader.
bool ObjectsIO_gltf_parse_fast(const char* json, uint64_t json_length, tinygltf::Model* model,
                               std::string* error_text);

// The folder handed to the library: the text before the last '/' or '\';
// "." for a null or empty path or one without a separator.
std::string ObjectsIO_gltf_base_dir(const char* path);

// Where a buffer uri (already percent-decoded) is opened: the uri itself
// when absolute ('/' or '\' first, or ':' second), else base_dir/uri.
std::string ObjectsIO_gltf_buffer_path(const std::string& base_dir, const std::string& uri);

// Percent-decoding of a uri as the library does it ('+' is a blank).
std::string ObjectsIO_gltf_decode_uri(const std::string& uri);

// The image hook: never decodes, leaves the image empty (0 x 0, 0
// components). False for a null image.
bool ObjectsIO_gltf_image_hook(tinygltf::Image* image, int index, std::string* err, std::string* warn, int req_width,
                               int req_height, const unsigned char* bytes, int size, void* user_data);

}  // namespace brim

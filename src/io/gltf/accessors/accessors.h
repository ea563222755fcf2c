// glTF accessor reading: an accessor's bytes through its buffer view and
// buffer (meshopt-compressed views decoded, sparse accessors expanded), and
// the conversions into the mesh's arrays: points and directions under a
// node matrix, texture coordinates with the V switch, corner indices.
// Every function reports failure by its result alone; the reader decides
// what a failure means.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "io/gltf/document/document.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// What one conversion call reads through. The first four fields are shared
// read-only; the scratch is the context's own, so an address handed out
// stays valid until the next call on the same context.
struct GltfReadContext {
  const tinygltf::Model* model = nullptr;
  const GltfBufferTable* views = nullptr;  // mapped buffers, by buffer index
  const uint8_t* bin = nullptr;            // GLB BIN chunk, or null
  uint64_t bin_length = 0;
  std::shared_ptr<uint8_t> decode_scratch;  // meshopt output (engine heap)
  uint64_t decode_capacity = 0;
  std::vector<uint8_t> sparse_scratch;  // the last expanded sparse accessor
  // Set when scratch could not be had: the read failed for want of memory,
  // not because of the file.
  uint32_t out_of_memory = 0;
};

// A context over the same document with empty scratch.
GltfReadContext GltfReadContext_fork(const GltfReadContext& base);

// Bytes per component of a glTF component type (5120 ... 5126, 5130); 0 for
// any other code.
uint32_t ObjectsIO_gltf_component_size(int component_type);
// Components per element of an accessor type code; 0 for an unknown one.
uint32_t ObjectsIO_gltf_component_count(int type);

// The accessor's first element and its stride, or null when the accessor
// does not fit its view and buffer.
const uint8_t* ObjectsIO_gltf_accessor_data(GltfReadContext* context, const tinygltf::Accessor& accessor,
                                            uint64_t* stride);

// A buffer view decoded from EXT_meshopt_compression into the decode
// scratch (byteLength bytes). Null on any fault of the extension record.
const uint8_t* ObjectsIO_gltf_decode_meshopt_view(GltfReadContext* context, const tinygltf::BufferView& view);

// A sparse accessor expanded into the sparse scratch (stride = element
// size). Sparse indices must be unsigned bytes, shorts or ints and below the
// accessor's count. On failure the scratch keeps what it held.
const uint8_t* ObjectsIO_gltf_densify_sparse(GltfReadContext* context, const tinygltf::Accessor& accessor,
                                             uint64_t* stride);

// A buffer view's raw bytes (no decoding); null when it does not fit.
const uint8_t* ObjectsIO_gltf_raw_view(const GltfReadContext* context, int view_index, uint64_t* length);

// A member of an extension object as an unsigned integer: an integer or an
// integral, finite, non-negative real below 2^64. A missing member gives
// `fallback`, or fails when `required`.
bool ObjectsIO_gltf_value_uint(const tinygltf::Value& object, const char* key, uint64_t* out, bool required,
                               uint64_t fallback);

// VEC3 or VEC4 accessor (first three components) into target[first ...].
// as_direction: 0 points (divided by w unless w is 0), 1 directions (made
// unit; tight float data under no matrix is copied as read). An identity
// matrix counts as none. An empty target at first 0 is sized to the count;
// otherwise it must already hold first + count elements.
bool ObjectsIO_gltf_read_vec3(GltfReadContext* context, int accessor, const float* matrix, int as_direction,
                              VectorArray* target, uint64_t first);

// VEC2 accessor into uvs[first ...] as (u, v, 0), or (u, 1 - v, 0) when
// `flags` is non-zero. Sizing as above.
bool ObjectsIO_gltf_read_texcoords(GltfReadContext* context, int accessor, uint32_t flags, VectorArray* uvs,
                                   uint64_t first);

// SCALAR unsigned byte, short or int accessor into corners[first ...] as
// base + index, at most `limit` of them (0 = all). Fails when any index is
// at or above `point_count` (the primitive's own points), so no corner
// names a point outside its primitive. Sizing as above.
bool ObjectsIO_gltf_read_indices(GltfReadContext* context, int accessor, IntArray* corners, uint64_t first,
                                 uint32_t base, uint64_t limit, uint64_t point_count);

}  // namespace brim

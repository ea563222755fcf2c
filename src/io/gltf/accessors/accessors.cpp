// Accessor bytes and their conversion into the mesh's arrays. Large
// accessors are converted on the pool; every body writes its own target
// elements only.
#include <atomic>
#include <cmath>
#include <cstring>

#include "geometry/optimize/optimize.h"
#include "instancing/transforms/instancing_transforms.h"
#include "io/gltf/accessors/accessors.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// Component type codes as glTF accessors store them. Only the types that Component can convert are
// named here.
constexpr int kByte = 5120;
constexpr int kUnsignedByte = 5121;
constexpr int kShort = 5122;
constexpr int kUnsignedShort = 5123;
constexpr int kUnsignedInt = 5125;
constexpr int kFloat = 5126;

// Counts are in elements, not bytes. Each threshold is twice its grain, so a loop that just
// reaches it still splits into two full grains.
constexpr uint64_t kVectorParallelFrom = 262144;
constexpr uint64_t kVectorGrain = 131072;
constexpr uint64_t kIndexParallelFrom = 524288;
constexpr uint64_t kIndexGrain = 262144;
// Index blocks checked at once inside the wide loops.
constexpr uint64_t kIndexBlock = 1024;

// Compared with a squared length, so it stands for a length of 1e-6.
constexpr double kTinyDirectionSquared = 1e-12;
// Added to the squared length under the root. A zero vector is then multiplied by 1e10 and stays
// zero, where a plain division would give NaN.
constexpr float kUnitPad = 1e-20f;

const char* const kMeshoptExtension = "EXT_meshopt_compression";

// The bytes of buffer `index`: its mapped view, else its own vector; an
// empty buffer 0 falls back to the BIN chunk when `bin_fallback`.
bool Buffer_bytes(const GltfReadContext* c, int index, bool bin_fallback, const uint8_t** bytes,
                  uint64_t* length) {
  const tinygltf::Model& m = *c->model;
  // Only a bad index fails. An empty buffer returns true with null bytes or zero length, so
  // callers check the bytes themselves.
  if (index < 0 || static_cast<uint64_t>(index) >= m.buffers.size()) return false;
  const GltfBufferView* view =
      c->views && static_cast<uint64_t>(index) < c->views->size() ? &(*c->views)[index] : nullptr;
  if (view && view->shared_view) {
    *bytes = view->shared_view;
    *length = view->shared_view_length;
  } else {
    const std::vector<unsigned char>& data = m.buffers[index].data;
    *bytes = data.empty() ? nullptr : data.data();
    *length = data.size();
  }
  if (*length == 0 && index == 0 && bin_fallback && c->bin) {
    *bytes = c->bin;
    *length = c->bin_length;
  }
  return true;
}

// The tightly packed size, such as 3 * 4 = 12 for a float VEC3. It is 0 when either code is
// unknown, which callers treat as a refusal.
uint64_t Element_size(int type, int component_type) {
  return uint64_t{ObjectsIO_gltf_component_count(type)} * ObjectsIO_gltf_component_size(component_type);
}

// One component by the conversion table; unsupported types read as 0.
inline float Component(const uint8_t* p, int type, bool normalized) {
  switch (type) {
    case kByte: {
      const float v = static_cast<float>(static_cast<int8_t>(*p));
      // Signed types have one more negative step than positive ones: -128 / 127 is about -1.008,
      // and the clamp brings it back to -1.
      return normalized ? std::fmax(-1.0f, v * (1.0f / 127.0f)) : v;
    }
    case kUnsignedByte: {
      const float v = static_cast<float>(*p);
      return normalized ? v * (1.0f / 255.0f) : v;
    }
    case kShort: {
      int16_t s;
      // Copied with memcpy because a byte offset or stride from the file need not leave the value
      // aligned.
      std::memcpy(&s, p, 2);
      const float v = static_cast<float>(s);
      return normalized ? std::fmax(-1.0f, v * (1.0f / 32767.0f)) : v;
    }
    case kUnsignedShort: {
      uint16_t s;
      std::memcpy(&s, p, 2);
      const float v = static_cast<float>(s);
      return normalized ? v * (1.0f / 65535.0f) : v;
    }
    case kUnsignedInt: {
      uint32_t s;
      std::memcpy(&s, p, 4);
      return static_cast<float>(s);
    }
    case kFloat: {
      float f;
      std::memcpy(&f, p, 4);
      return f;
    }
    default: return 0.0f;
  }
}

// Sizes an empty target at first 0, else checks that it holds the range.
bool Fit_vectors(VectorArray* target, uint64_t first, uint64_t count) {
  // The first read into an empty target sets its size to that one accessor. To join several
  // accessors in one array, size it for the total beforehand: a target of 100 takes 40 elements at
  // first 60, but not 41.
  if (first == 0 && VectorArray_length(target) == 0) return count == 0 || VectorArray_resize(target, count);
  return VectorArray_length(target) >= first + count;
}

bool Fit_ints(IntArray* target, uint64_t first, uint64_t count) {
  if (first == 0 && target->count == 0) return count == 0 || PodArray_resize(AsPod(target), count);
  return target->count >= first + count;
}

// Matrices are column-major, so these four entries are the bottom row. When they are 0, 0, 0, 1, w
// comes out as 1 for every point and the divide can be skipped.
bool Is_affine(const float* m) { return m[3] == 0.0f && m[7] == 0.0f && m[11] == 0.0f && m[15] == 1.0f; }

}  // namespace

// Shares the source data but not the scratch buffers, so a fork can decode without overwriting a
// result that the base context still uses. An out_of_memory raised on the fork is not seen on the
// base.
GltfReadContext GltfReadContext_fork(const GltfReadContext& base) {
  GltfReadContext c;
  c.model = base.model;
  c.views = base.views;
  c.bin = base.bin;
  c.bin_length = base.bin_length;
  return c;
}

// Also sizes types that the readers in this file do not convert. An unknown code gives 0, which
// callers must test before dividing by it.
uint32_t ObjectsIO_gltf_component_size(int component_type) {
  switch (component_type) {
    case 5120: case 5121: return 1;
    case 5122: case 5123: return 2;
    case 5124: case 5125: case 5126: return 4;
    case 5130: return 8;
    default: return 0;
  }
}

// A matrix counts all its entries, so a MAT3 is 9. Unknown types give 0.
uint32_t ObjectsIO_gltf_component_count(int type) {
  switch (type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    case TINYGLTF_TYPE_MAT2: return 4;
    case TINYGLTF_TYPE_MAT3: return 9;
    case TINYGLTF_TYPE_MAT4: return 16;
    default: return 0;
  }
}

// A missing key stores the fallback and succeeds only if it was not required. A key with an
// unusable value fails even when optional, and then *out is left untouched.
bool ObjectsIO_gltf_value_uint(const tinygltf::Value& object, const char* key, uint64_t* out, bool required,
                               uint64_t fallback) {
  if (!object.IsObject() || !object.Has(key)) {
    *out = fallback;
    return !required && object.IsObject();
  }
  const tinygltf::Value& v = object.Get(key);
  if (v.IsInt()) {
    const int i = v.GetNumberAsInt();
    if (i < 0) return false;
    *out = static_cast<uint64_t>(i);
    return true;
  }
  if (v.IsReal()) {
    const double d = v.GetNumberAsDouble();
    // The bound is 2^64, the first double that no longer fits, and converting it would be
    // undefined. 4294967296.0 passes, while 2.5, -1.0 and NaN are refused.
    if (!std::isfinite(d) || d < 0.0 || d >= 18446744073709551616.0 || std::floor(d) != d) return false;
    *out = static_cast<uint64_t>(d);
    return true;
  }
  return false;
}

// The result lives in the context's decode_scratch, so the next decode on the same context
// overwrites or frees it. Null means failure, with out_of_memory set if the allocation was the
// cause.
const uint8_t* ObjectsIO_gltf_decode_meshopt_view(GltfReadContext* c, const tinygltf::BufferView& view) {
  const auto found = view.extensions.find(kMeshoptExtension);
  if (found == view.extensions.end()) return nullptr;
  const tinygltf::Value& ext = found->second;
  if (!ext.IsObject()) return nullptr;
  uint64_t buffer = 0, offset = 0, length = 0, count = 0, stride = 0;
  if (!ObjectsIO_gltf_value_uint(ext, "buffer", &buffer, true, 0) ||
      !ObjectsIO_gltf_value_uint(ext, "byteOffset", &offset, false, 0) ||
      !ObjectsIO_gltf_value_uint(ext, "byteLength", &length, false, 0) ||
      !ObjectsIO_gltf_value_uint(ext, "count", &count, false, 0) ||
      !ObjectsIO_gltf_value_uint(ext, "byteStride", &stride, false, 0)) {
    return nullptr;
  }
  // An absent count or byteStride was read as 0 above and is turned down here.
  if (buffer >= c->model->buffers.size() || stride == 0 || count == 0) return nullptr;
  // Keeps the product below from wrapping round to a small number that happens to match.
  if (count > UINT64_MAX / stride) return nullptr;
  if (view.byteStride != 0 && view.byteStride != stride) return nullptr;
  // The scratch block is sized by byteLength, so the decoded size has to equal it: 100 elements of
  // stride 12 need exactly 1200 bytes.
  if (stride * count != view.byteLength) return nullptr;
  if (!ext.Has("mode") || !ext.Get("mode").IsString()) return nullptr;
  const std::string mode = ext.Get("mode").Get<std::string>();
  std::string filter = "NONE";
  if (ext.Has("filter") && ext.Get("filter").IsString()) filter = ext.Get("filter").Get<std::string>();

  const uint8_t* src = nullptr;
  uint64_t src_length = 0;
  if (!Buffer_bytes(c, static_cast<int>(buffer), false, &src, &src_length) || !src) return nullptr;
  // The offset is tested first, so the subtraction cannot wrap. Adding offset and length instead
  // could overflow.
  if (length == 0 || offset > src_length || src_length - offset < length) return nullptr;

  bool ok = false;
  // Each mode accepts only certain strides and filters, and all are checked before the decoder
  // runs. For example, ATTRIBUTES takes stride 12 but not 6, and an unknown mode leaves ok false.
  if (mode == "ATTRIBUTES") {
    ok = stride <= 256 && stride % 4 == 0 &&
         (filter == "NONE" || filter == "EXPONENTIAL" || (filter == "OCTAHEDRAL" && (stride == 4 || stride == 8)) ||
          (filter == "QUATERNION" && stride == 8));
  } else if (mode == "TRIANGLES") {
    ok = (stride == 2 || stride == 4) && count % 3 == 0 && filter == "NONE";
  } else if (mode == "INDICES") {
    ok = (stride == 2 || stride == 4) && filter == "NONE";
  }
  if (!ok) return nullptr;

  // A block that is large enough is reused. Otherwise it is dropped and the capacity zeroed before
  // allocating, so a failed allocation cannot leave a capacity with no block behind it.
  if (c->decode_capacity < view.byteLength || !c->decode_scratch) {
    c->decode_scratch.reset();
    c->decode_capacity = 0;
    auto* block = static_cast<uint8_t*>(Heap_alloc(view.byteLength));
    if (!block) {
      c->out_of_memory = 1;
      return nullptr;
    }
    // The block comes from the engine heap, so the pointer needs this deleter in place of the
    // default delete.
    c->decode_scratch = std::shared_ptr<uint8_t>(block, [](uint8_t* p) { Heap_free(p); });
    c->decode_capacity = view.byteLength;
  }
  uint8_t* dst = c->decode_scratch.get();
  int rc = -1;
  if (mode == "ATTRIBUTES") rc = Meshopt_decode_vertex_buffer(dst, count, stride, src + offset, length);
  else if (mode == "TRIANGLES") rc = Meshopt_decode_index_buffer(dst, count, stride, src + offset, length);
  else rc = Meshopt_decode_index_sequence(dst, count, stride, src + offset, length);
  if (rc != 0) return nullptr;
  // Filters rewrite the decoded elements in place, so they have to follow a successful decode.
  // NONE matches no branch.
  if (filter == "OCTAHEDRAL") Meshopt_decode_filter_oct(dst, count, stride);
  else if (filter == "QUATERNION") Meshopt_decode_filter_quat(dst, count, stride);
  else if (filter == "EXPONENTIAL") Meshopt_decode_filter_exp(dst, count, stride);
  return dst;
}

// Gives the stored bytes of a view without looking at its stride or compression. Sparse indices
// and values are read through it. The length is written only on success.
const uint8_t* ObjectsIO_gltf_raw_view(const GltfReadContext* c, int view_index, uint64_t* length) {
  const tinygltf::Model& m = *c->model;
  if (view_index < 0 || static_cast<uint64_t>(view_index) >= m.bufferViews.size()) return nullptr;
  const tinygltf::BufferView& view = m.bufferViews[view_index];
  const uint8_t* bytes = nullptr;
  uint64_t size = 0;
  if (!Buffer_bytes(c, view.buffer, true, &bytes, &size) || !bytes) return nullptr;
  if (view.byteOffset > size || size - view.byteOffset < view.byteLength) return nullptr;
  *length = view.byteLength;
  return bytes + view.byteOffset;
}

// The pointer leads into a buffer, decode_scratch or sparse_scratch, depending on the accessor.
// Use it up before reading another accessor through the same context, and take the stride only
// when the result is not null.
const uint8_t* ObjectsIO_gltf_accessor_data(GltfReadContext* c, const tinygltf::Accessor& a, uint64_t* stride) {
  if (a.sparse.isSparse) return ObjectsIO_gltf_densify_sparse(c, a, stride);
  const tinygltf::Model& m = *c->model;
  if (a.bufferView < 0 || static_cast<uint64_t>(a.bufferView) >= m.bufferViews.size()) return nullptr;
  const tinygltf::BufferView& view = m.bufferViews[a.bufferView];
  const uint8_t* bytes = nullptr;
  uint64_t length = 0;
  // Null bytes are not refused yet: a compressed view takes its data from the buffer named in its
  // extension, so its own buffer may be empty.
  if (!Buffer_bytes(c, view.buffer, true, &bytes, &length)) return nullptr;
  uint64_t start = view.byteOffset;
  if (view.extensions.count(kMeshoptExtension) != 0) {
    // Decoded data starts at 0 of the scratch block, so the view's offset no longer applies. A
    // failed decode is caught by the null test below.
    bytes = ObjectsIO_gltf_decode_meshopt_view(c, view);
    length = view.byteLength;
    start = 0;
  }
  if (!bytes || start > length || length - start < view.byteLength) return nullptr;
  if (a.byteOffset > view.byteLength) return nullptr;
  const uint64_t element = Element_size(a.type, a.componentType);
  if (element == 0) return nullptr;
  // A stride of 0 means the elements are tightly packed.
  const uint64_t step = view.byteStride != 0 ? view.byteStride : element;
  if (step < element) return nullptr;
  if (a.count > 0) {
    const uint64_t room = view.byteLength - a.byteOffset;
    // The last element needs only its own bytes, not a full step. With 44 bytes, element 12 and
    // step 16, (44 - 12) / 16 = 2 steps fit, so 3 elements are allowed.
    if (room < element || (room - element) / step < a.count - 1) return nullptr;
  }
  *stride = step;
  return bytes + start + a.byteOffset;
}

// Builds a packed copy: zeros first, then the base view if there is one, then the listed
// replacements on top.
const uint8_t* ObjectsIO_gltf_densify_sparse(GltfReadContext* c, const tinygltf::Accessor& a, uint64_t* stride) {
  const uint64_t element = Element_size(a.type, a.componentType);
  if (element == 0 || a.count == 0 || a.count > UINT64_MAX / element) return nullptr;
  std::vector<uint8_t> dense;
  try {
    dense.assign(a.count * element, 0);
  } catch (const std::bad_alloc&) {
    c->out_of_memory = 1;
    return nullptr;
  }
  if (a.bufferView >= 0) {
    tinygltf::Accessor plain = a;
    // Clearing the sparse part makes the call below take the ordinary path instead of coming
    // straight back here.
    plain.sparse = {};
    plain.sparse.isSparse = false;
    uint64_t step = 0;
    const uint8_t* base = ObjectsIO_gltf_accessor_data(c, plain, &step);
    if (!base) return nullptr;
    // The base may sit in decode_scratch and have a wider stride, so it is copied out and packed
    // at once.
    for (uint64_t i = 0; i < a.count; ++i) std::memcpy(dense.data() + i * element, base + i * step, element);
  }
  // A negative count is taken as none, though the index and value views must still exist.
  const uint64_t n = a.sparse.count > 0 ? static_cast<uint64_t>(a.sparse.count) : 0;
  const int index_type = a.sparse.indices.componentType;
  if (index_type != kUnsignedByte && index_type != kUnsignedShort && index_type != kUnsignedInt) return nullptr;
  const uint64_t index_size = ObjectsIO_gltf_component_size(index_type);
  uint64_t index_length = 0, value_length = 0;
  const uint8_t* indices = ObjectsIO_gltf_raw_view(c, a.sparse.indices.bufferView, &index_length);
  const uint8_t* values = ObjectsIO_gltf_raw_view(c, a.sparse.values.bufferView, &value_length);
  if (!indices || !values) return nullptr;
  const int64_t index_offset = a.sparse.indices.byteOffset;
  const int64_t value_offset = a.sparse.values.byteOffset;
  if (index_offset < 0 || value_offset < 0) return nullptr;
  if (static_cast<uint64_t>(index_offset) > index_length || static_cast<uint64_t>(value_offset) > value_length)
    return nullptr;
  // Indices and values are both read as tightly packed. Dividing the room left avoids a
  // multiplication that could overflow.
  if ((index_length - index_offset) / index_size < n || (value_length - value_offset) / element < n) return nullptr;
  indices += index_offset;
  values += value_offset;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t index = 0;
    if (index_size == 1) {
      index = indices[i];
    } else if (index_size == 2) {
      uint16_t s;
      std::memcpy(&s, indices + 2 * i, 2);
      index = s;
    } else {
      uint32_t s;
      std::memcpy(&s, indices + 4 * i, 4);
      index = s;
    }
    // One index out of range rejects the whole accessor. Order is not checked, and if an index
    // repeats, the later value wins.
    if (index >= a.count) return nullptr;
    std::memcpy(dense.data() + index * element, values + i * element, element);
  }
  // Only a complete result is swapped in. It stays valid until the next sparse accessor is read on
  // this context.
  c->sparse_scratch.swap(dense);
  *stride = element;
  return c->sparse_scratch.data();
}

bool ObjectsIO_gltf_read_vec3(GltfReadContext* c, int accessor, const float* matrix, int as_direction,
                              VectorArray* target, uint64_t first) {
  const tinygltf::Model& m = *c->model;
  if (accessor < 0 || static_cast<uint64_t>(accessor) >= m.accessors.size()) return false;
  const tinygltf::Accessor& a = m.accessors[accessor];
  // A VEC4 is accepted, but its fourth component is not read.
  if (a.type != TINYGLTF_TYPE_VEC3 && a.type != TINYGLTF_TYPE_VEC4) return false;
  const uint64_t size = ObjectsIO_gltf_component_size(a.componentType);
  if (size == 0 || size == 8) return false;
  uint64_t stride = 0;
  const uint8_t* data = ObjectsIO_gltf_accessor_data(c, a, &stride);
  if (!data) return false;
  if (stride < (a.type == TINYGLTF_TYPE_VEC3 ? 3 : 4) * size) return false;
  const uint64_t count = a.count;
  // Fitting may allocate the target, so it has to come before the channel pointers are taken.
  if (!Fit_vectors(target, first, count)) return false;
  // Dropping an identity matrix lets the loops below skip the multiplication.
  if (matrix && Mat4_is_identity(matrix)) matrix = nullptr;
  const float* mm = matrix;
  float* xs = target->x.data + first;
  float* ys = target->y.data + first;
  float* zs = target->z.data + first;
  const bool direction = as_direction != 0;
  // Packed floats can be loaded 12 bytes at a time. VEC4 floats do not get here, because the check
  // above demands a stride of at least 16 for them.
  const bool fast = a.componentType == kFloat && stride == 12 && (!mm || Is_affine(mm));
  const int type = a.componentType;
  const bool normalized = a.normalized;
  Parallel_for_from(kVectorParallelFrom, 0, count, kVectorGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    if (fast) {
      for (uint64_t i = lo; i < hi; ++i) {
        float v[3];
        std::memcpy(v, data + 12 * i, 12);
        if (!mm) {
          xs[i] = v[0];
          ys[i] = v[1];
          zs[i] = v[2];
        } else if (!direction) {
          xs[i] = mm[0] * v[0] + mm[4] * v[1] + mm[8] * v[2] + mm[12];
          ys[i] = mm[1] * v[0] + mm[5] * v[1] + mm[9] * v[2] + mm[13];
          zs[i] = mm[2] * v[0] + mm[6] * v[1] + mm[10] * v[2] + mm[14];
        } else {
          // Directions use only the linear part, since translation must not move them. The matrix
          // is applied as passed, with no inverse transpose taken here, so normals need one
          // already prepared.
          const float dx = mm[0] * v[0] + mm[4] * v[1] + mm[8] * v[2];
          const float dy = mm[1] * v[0] + mm[5] * v[1] + mm[9] * v[2];
          const float dz = mm[2] * v[0] + mm[6] * v[1] + mm[10] * v[2];
          const float inv = 1.0f / std::sqrt(dx * dx + dy * dy + dz * dz + kUnitPad);
          xs[i] = dx * inv;
          ys[i] = dy * inv;
          zs[i] = dz * inv;
        }
      }
      // Ends this range only; the other ranges run their own call of the body.
      return;
    }
    for (uint64_t i = lo; i < hi; ++i) {
      const uint8_t* e = data + i * stride;
      float x = Component(e, type, normalized);
      float y = Component(e + size, type, normalized);
      float z = Component(e + 2 * size, type, normalized);
      if (direction) {
        if (mm) {
          const float dx = mm[0] * x + mm[4] * y + mm[8] * z;
          const float dy = mm[1] * x + mm[5] * y + mm[9] * z;
          const float dz = mm[2] * x + mm[6] * y + mm[10] * z;
          x = dx;
          y = dy;
          z = dz;
        }
        const float len2 = x * x + y * y + z * z;
        // A vector this short has no dependable direction, so it becomes zero instead of amplified
        // rounding noise.
        if (len2 < kTinyDirectionSquared) {
          x = y = z = 0.0f;
        } else {
          const float inv = 1.0f / std::sqrt(len2);
          x *= inv;
          y *= inv;
          z *= inv;
        }
      } else if (mm) {
        // A projective matrix can give w other than 1, and the point is divided by it: px 6 with w
        // 2 becomes 3. When w is 0 the divide is skipped, which avoids infinities.
        const float w = mm[3] * x + mm[7] * y + mm[11] * z + mm[15];
        float px = mm[0] * x + mm[4] * y + mm[8] * z + mm[12];
        float py = mm[1] * x + mm[5] * y + mm[9] * z + mm[13];
        float pz = mm[2] * x + mm[6] * y + mm[10] * z + mm[14];
        if (w != 0.0f) {
          px /= w;
          py /= w;
          pz /= w;
        }
        x = px;
        y = py;
        z = pz;
      }
      xs[i] = x;
      ys[i] = y;
      zs[i] = z;
    }
  });
  return true;
}

bool ObjectsIO_gltf_read_texcoords(GltfReadContext* c, int accessor, uint32_t flags, VectorArray* uvs,
                                   uint64_t first) {
  const tinygltf::Model& m = *c->model;
  if (accessor < 0 || static_cast<uint64_t>(accessor) >= m.accessors.size()) return false;
  const tinygltf::Accessor& a = m.accessors[accessor];
  if (a.type != TINYGLTF_TYPE_VEC2) return false;
  const uint64_t size = ObjectsIO_gltf_component_size(a.componentType);
  if (size == 0 || size == 8) return false;
  uint64_t stride = 0;
  const uint8_t* data = ObjectsIO_gltf_accessor_data(c, a, &stride);
  if (!data || stride < 2 * size) return false;
  const uint64_t count = a.count;
  if (!Fit_vectors(uvs, first, count)) return false;
  float* us = uvs->x.data + first;
  float* vs = uvs->y.data + first;
  float* ws = uvs->z.data + first;
  // The direct copy is for packed floats with no flip. All other layouts go through Component.
  const bool fast = a.componentType == kFloat && stride == 8 && flags == 0;
  const bool flip = flags != 0;
  const int type = a.componentType;
  const bool normalized = a.normalized;
  Parallel_for_from(kVectorParallelFrom, 0, count, kVectorGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      float u, v;
      if (fast) {
        float uv[2];
        std::memcpy(uv, data + 8 * i, 8);
        u = uv[0];
        v = uv[1];
      } else {
        const uint8_t* e = data + i * stride;
        u = Component(e, type, normalized);
        v = Component(e + size, type, normalized);
        // Moves the origin to the opposite edge in v: 0.25 becomes 0.75. Any nonzero flags value
        // turns this on.
        if (flip) v = 1.0f - v;
      }
      us[i] = u;
      vs[i] = v;
      // Texture coordinates share the three-channel array type, so the unused channel is given a
      // defined value.
      ws[i] = 0.0f;
    }
  });
  return true;
}

// Writes each index plus base, but checks the index as stored in the file against point_count. On
// failure the target may already be partly overwritten, so its contents must not be used.
bool ObjectsIO_gltf_read_indices(GltfReadContext* c, int accessor, IntArray* corners, uint64_t first,
                                 uint32_t base, uint64_t limit, uint64_t point_count) {
  const tinygltf::Model& m = *c->model;
  if (accessor < 0 || static_cast<uint64_t>(accessor) >= m.accessors.size()) return false;
  const tinygltf::Accessor& a = m.accessors[accessor];
  if (a.type != TINYGLTF_TYPE_SCALAR) return false;
  uint64_t stride = 0;
  const uint8_t* data = ObjectsIO_gltf_accessor_data(c, a, &stride);
  const uint64_t size = ObjectsIO_gltf_component_size(a.componentType);
  if (!data || size == 0 || stride < size) return false;
  const int type = a.componentType;
  if (type != kUnsignedByte && type != kUnsignedShort && type != kUnsignedInt) return false;
  uint64_t count = a.count;
  // A limit of 0 means no limit. The cut comes before fitting, so a freshly sized target holds
  // only the indices that are kept.
  if (limit != 0 && limit < count) count = limit;
  if (!Fit_ints(corners, first, count)) return false;
  // Unsigned access makes adding base well defined even if it wraps, which signed arithmetic would
  // not be.
  auto* out = reinterpret_cast<uint32_t*>(corners->data + first);
  // Indices are compared in 64 bits, so a limit above 2^32 lets everything
  // through and no wrapped value slips under it.
  const uint64_t bound = point_count;
  // Shared by all ranges. Relaxed order is enough because the flag guards no other data: it only
  // lets ranges stop at their next block, and the result is read after the loop has finished.
  std::atomic<uint32_t> bad{0};
  Parallel_for_from(kIndexParallelFrom, 0, count, kIndexGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t b = lo; b < hi; b += kIndexBlock) {
      if (bad.load(std::memory_order_relaxed)) return;
      const uint64_t e = b + kIndexBlock < hi ? b + kIndexBlock : hi;
      uint32_t top = 0;
      if (type == kUnsignedInt && stride == 4) {
        std::memcpy(out + b, data + 4 * b, 4 * (e - b));
        // The maximum has to be taken before base is added. With 100 points and base 1000, index
        // 99 is valid but is stored as 1099, which would fail the bound.
        for (uint64_t i = b; i < e; ++i) top = out[i] > top ? out[i] : top;
        if (base != 0) {
          for (uint64_t i = b; i < e; ++i) out[i] += base;
        }
      } else if (type == kUnsignedShort && stride == 2) {
        for (uint64_t i = b; i < e; ++i) {
          uint16_t s;
          std::memcpy(&s, data + 2 * i, 2);
          const uint32_t v = s;
          top = v > top ? v : top;
          out[i] = base + v;
        }
      } else {
        // Handles bytes and any index type with gaps between elements.
        for (uint64_t i = b; i < e; ++i) {
          const uint8_t* p = data + i * stride;
          uint32_t v = 0;
          if (size == 1) {
            v = *p;
          } else if (size == 2) {
            uint16_t s;
            std::memcpy(&s, p, 2);
            v = s;
          } else {
            std::memcpy(&v, p, 4);
          }
          top = v > top ? v : top;
          out[i] = base + v;
        }
      }
      // One comparison covers the whole block. With 24 points, a highest index of 23 passes and 24
      // fails, while a point_count of 0 rejects every index.
      if (e > b && uint64_t{top} >= bound) {
        bad.store(1, std::memory_order_relaxed);
        return;
      }
    }
  });
  return bad.load() == 0;
}

}  // namespace brim

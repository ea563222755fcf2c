// The fast reader of a GLB's JSON chunk: a DOM over a padded copy of the
// chunk, filling only the tables the mesh reader walks. It declines what it
// would read wrongly (meshopt views, sparse accessors, buffers with a uri),
// so that the glTF library reads those files whole.
#include "io/gltf/document/document.h"

#ifndef BRIM_HAVE_SIMDJSON
// Without a definition from the build, only the stub at the end of the file is compiled, and the
// loader takes each GLB to the glTF library.
#define BRIM_HAVE_SIMDJSON 0
#endif

#if BRIM_HAVE_SIMDJSON
#include <simdjson.h>
#endif

#include <cstring>
#include <limits>
#include <string_view>

namespace brim {

#if BRIM_HAVE_SIMDJSON
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// Copies out of the library's result records: iterating one in place would
// walk a temporary.
array Arr(element e) {
  // Callers test the element's type before calling, so the empty array is a fallback for a kind
  // they have already ruled out. Obj works the same way.
  array a;
  if (e.get_array().get(a) != simdjson::SUCCESS) return array();
  return a;
}
object Obj(element e) {
  object o;
  if (e.get_object().get(o) != simdjson::SUCCESS) return object();
  return o;
}

// Held as 64-bit values so that the range test happens before the narrowing cast: 2147483648 is
// refused instead of wrapping to a negative index.
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// A JSON integer (never a real) within the 32-bit signed range.
bool As_int32(element e, int* out) {
  if (e.type() == element_type::INT64) {
    const int64_t v = e.get_int64().value_unsafe();
    if (v < kInt32Min || v > kInt32Max) return false;
    *out = static_cast<int>(v);
    return true;
  }
  if (e.type() == element_type::UINT64) {
    const uint64_t v = e.get_uint64().value_unsafe();
    if (v > static_cast<uint64_t>(kInt32Max)) return false;
    *out = static_cast<int>(v);
    return true;
  }
  // A real ends here even when it is integral: 5123.0 parses as DOUBLE, so the fast read fails and
  // the document goes to the library.
  return false;
}

// A non-negative JSON integer.
bool As_count(element e, uint64_t* out) {
  if (e.type() == element_type::INT64) {
    const int64_t v = e.get_int64().value_unsafe();
    if (v < 0) return false;
    *out = static_cast<uint64_t>(v);
    return true;
  }
  // simdjson reports UINT64 for integers too large for the signed type, so 9223372036854775808
  // arrives here and is accepted as a count.
  if (e.type() == element_type::UINT64) {
    *out = e.get_uint64().value_unsafe();
    return true;
  }
  return false;
}

// Integers count as numbers too, since JSON may write a scale as [1, 1, 1]. Booleans, strings and
// null are refused.
bool As_number(element e, double* out) {
  switch (e.type()) {
    case element_type::INT64: *out = static_cast<double>(e.get_int64().value_unsafe()); return true;
    case element_type::UINT64: *out = static_cast<double>(e.get_uint64().value_unsafe()); return true;
    case element_type::DOUBLE: *out = e.get_double().value_unsafe(); return true;
    default: return false;
  }
}

bool Numbers(element e, size_t length, std::vector<double>* out) {
  if (e.type() != element_type::ARRAY) return false;
  array a = Arr(e);
  // The length must match exactly. A matrix of 12 numbers fails the fast read, and the loader's
  // library path then deals with that node through Collect_node_trs.
  if (a.size() != length) return false;
  out->clear();
  for (element v : a) {
    double d;
    if (!As_number(v, &d)) return false;
    out->push_back(d);
  }
  return true;
}

// An empty array succeeds with an empty list. A failure partway leaves `out` partly filled, which
// does no harm because the caller then resets the whole model.
bool Int32s(element e, std::vector<int>* out) {
  if (e.type() != element_type::ARRAY) return false;
  out->clear();
  for (element v : Arr(e)) {
    int i;
    if (!As_int32(v, &i)) return false;
    out->push_back(i);
  }
  return true;
}

// Matching is exact and case-sensitive; "vec3" gives -1, which Read_accessor turns into a failure.
int Type_code(std::string_view name) {
  if (name == "SCALAR") return TINYGLTF_TYPE_SCALAR;
  if (name == "VEC2") return TINYGLTF_TYPE_VEC2;
  if (name == "VEC3") return TINYGLTF_TYPE_VEC3;
  if (name == "VEC4") return TINYGLTF_TYPE_VEC4;
  if (name == "MAT2") return TINYGLTF_TYPE_MAT2;
  if (name == "MAT3") return TINYGLTF_TYPE_MAT3;
  if (name == "MAT4") return TINYGLTF_TYPE_MAT4;
  return -1;
}

// Keys not named here, such as min and max, are skipped without a type check. Fields the document
// omits keep the library's constructor defaults, which the final test relies on.
bool Read_accessor(object o, tinygltf::Accessor* a) {
  for (auto field : o) {
    const std::string_view key = field.key;
    element v = field.value;
    if (key == "bufferView") {
      if (!As_int32(v, &a->bufferView)) return false;
    } else if (key == "byteOffset") {
      uint64_t n;
      if (!As_count(v, &n)) return false;
      a->byteOffset = static_cast<size_t>(n);
    } else if (key == "componentType") {
      if (!As_int32(v, &a->componentType)) return false;
    } else if (key == "count") {
      uint64_t n;
      if (!As_count(v, &n)) return false;
      a->count = static_cast<size_t>(n);
    } else if (key == "type") {
      if (v.type() != element_type::STRING) return false;
      a->type = Type_code(v.get_string().value_unsafe());
      if (a->type < 0) return false;
    } else if (key == "normalized") {
      if (v.type() != element_type::BOOL) return false;
      a->normalized = v.get_bool().value_unsafe();
    }
  }
  // An absent type or componentType is still at its default of -1 and an absent count at 0, so
  // this refuses both missing and zero values. A missing bufferView is allowed and stays -1.
  return a->count != 0 && a->type >= 0 && a->componentType >= 0;
}

bool Read_view(object o, tinygltf::BufferView* b) {
  for (auto field : o) {
    const std::string_view key = field.key;
    element v = field.value;
    uint64_t n = 0;
    if (key == "buffer") {
      if (!As_int32(v, &b->buffer)) return false;
    } else if (key == "byteOffset") {
      if (!As_count(v, &n)) return false;
      b->byteOffset = static_cast<size_t>(n);
    } else if (key == "byteLength") {
      if (!As_count(v, &n)) return false;
      b->byteLength = static_cast<size_t>(n);
    } else if (key == "byteStride") {
      if (!As_count(v, &n)) return false;
      b->byteStride = static_cast<size_t>(n);
    }
  }
  // buffer starts at -1 and byteLength at 0, so a view that omits either one is refused. A
  // byteStride of 0 means that none was given.
  return b->buffer >= 0 && b->byteLength != 0;
}

// Just the uri is looked at, and the buffer's data stays empty; the loader attaches the BIN chunk
// to buffer 0 afterwards. A file uri such as "mesh.bin" fails here and so sends the document to
// the library.
bool Read_buffer(object o, tinygltf::Buffer* b) {
  element uri;
  if (o["uri"].get(uri) == simdjson::SUCCESS && uri.type() == element_type::STRING) {
    b->uri = std::string(uri.get_string().value_unsafe());
  }
  // Buffer files need the library's loading with the buffer hook.
  return b->uri.empty() || (b->uri.size() >= 5 && b->uri.compare(0, 5, "data:") == 0);
}

bool Read_primitive(object o, tinygltf::Primitive* p) {
  // glTF's default mode is 4, triangles; a "mode" member met in the loop replaces it.
  p->mode = 4;
  for (auto field : o) {
    const std::string_view key = field.key;
    element v = field.value;
    if (key == "indices") {
      if (!As_int32(v, &p->indices)) return false;
    } else if (key == "mode") {
      if (!As_int32(v, &p->mode)) return false;
    } else if (key == "attributes" && v.type() == element_type::OBJECT) {
      for (auto attr : Obj(v)) {
        int index;
        // The index is checked before the name, so a malformed value fails the primitive even for
        // an attribute that is not kept.
        if (!As_int32(attr.value, &index)) return false;
        const std::string_view name = attr.key;
        // Other attributes are dropped here. A name the mesh reader starts to use must be added to
        // this list, or documents read by this path will lack it.
        if (name == "POSITION" || name == "NORMAL" || name == "TEXCOORD_0" || name == "COLOR_0") {
          p->attributes[std::string(name)] = index;
        }
      }
    }
  }
  return true;
}

bool Read_mesh(object o, tinygltf::Mesh* m) {
  element prims;
  // A mesh without a primitives array is kept as an empty mesh, so that the meshes after it keep
  // the indices that nodes refer to.
  if (o["primitives"].get(prims) != simdjson::SUCCESS || prims.type() != element_type::ARRAY) return true;
  for (element e : Arr(prims)) {
    if (e.type() != element_type::OBJECT) return false;
    tinygltf::Primitive p;
    if (!Read_primitive(Obj(e), &p)) return false;
    m->primitives.push_back(std::move(p));
  }
  return true;
}

bool Read_node(object o, tinygltf::Node* n) {
  for (auto field : o) {
    const std::string_view key = field.key;
    element v = field.value;
    if (key == "mesh") {
      if (!As_int32(v, &n->mesh)) return false;
    } else if (key == "children") {
      if (!Int32s(v, &n->children)) return false;
    } else if (key == "matrix") {
      if (!Numbers(v, 16, &n->matrix)) return false;
    } else if (key == "translation") {
      if (!Numbers(v, 3, &n->translation)) return false;
    } else if (key == "rotation") {
      if (!Numbers(v, 4, &n->rotation)) return false;
    } else if (key == "scale") {
      if (!Numbers(v, 3, &n->scale)) return false;
    }
  }
  return true;
}

bool Read_scene(object o, tinygltf::Scene* s) {
  element nodes;
  // A scene without nodes is valid and empty; a "nodes" member of the wrong kind fails.
  if (o["nodes"].get(nodes) != simdjson::SUCCESS) return true;
  return Int32s(nodes, &s->nodes);
}

template <typename T, typename Reader>
bool Read_table(element v, std::vector<T>* out, Reader read) {
  if (v.type() != element_type::ARRAY) return false;
  for (element e : Arr(v)) {
    // A stray element fails the table instead of being skipped, because glTF refers to entries by
    // position: dropping entry 2 would turn entry 3 into entry 2.
    if (e.type() != element_type::OBJECT) return false;
    T item;
    if (!read(Obj(e), &item)) return false;
    out->push_back(std::move(item));
  }
  return true;
}

// Whether a member array holds an object element for which `hit` is true.
template <typename Hit>
bool Any_element(object root, const char* key, Hit hit) {
  element table;
  // A missing or mistyped table counts as no hit; Read_table refuses the mistyped one later.
  if (root[key].get(table) != simdjson::SUCCESS || table.type() != element_type::ARRAY) return false;
  for (element e : Arr(table)) {
    if (e.type() == element_type::OBJECT && hit(Obj(e))) return true;
  }
  return false;
}

// Documents the library must read: meshopt views need its extension
// objects, sparse accessors their sparse part, data buffers their decoding.
bool Needs_library(object root) {
  const bool meshopt = Any_element(root, "bufferViews", [](object v) {
    element ext;
    if (v["extensions"].get(ext) != simdjson::SUCCESS || ext.type() != element_type::OBJECT) return false;
    element unused;
    // The key's presence is enough; the extension's contents are left to the library path.
    return Obj(ext)["EXT_meshopt_compression"].get(unused) == simdjson::SUCCESS;
  });
  const bool sparse = Any_element(root, "accessors", [](object a) {
    element unused;
    return a["sparse"].get(unused) == simdjson::SUCCESS;
  });
  const bool data_uri = Any_element(root, "buffers", [](object b) {
    element uri;
    if (b["uri"].get(uri) != simdjson::SUCCESS || uri.type() != element_type::STRING) return false;
    const std::string_view text = uri.get_string().value_unsafe();
    return text.size() >= 5 && text.substr(0, 5) == "data:";
  });
  return meshopt || sparse || data_uri;
}

}  // namespace

bool ObjectsIO_gltf_parse_fast(const char* json, uint64_t json_length, tinygltf::Model* model,
                               std::string* error_text) {
  if (!json || json_length == 0 || !model) return false;
  *model = tinygltf::Model();
  // simdjson reads a little past the end of its input, so the text is copied into a buffer with
  // padding.
  simdjson::padded_string text(json, static_cast<size_t>(json_length));
  // The parser owns the tree that elements and string views point into, so it must outlive the
  // loop below. Text kept in the model is copied into std::string.
  simdjson::dom::parser parser;
  element root;
  const simdjson::error_code code = parser.parse(text).get(root);
  if (code != simdjson::SUCCESS) {
    *error_text = std::string("simdjson: ") + simdjson::error_message(code);
    return false;
  }
  if (root.type() != element_type::OBJECT) {
    *error_text = "simdjson: glTF root is not an object";
    return false;
  }
  object top = Obj(root);
  // Declining leaves the error text untouched and the model empty. This runs before any table is
  // filled.
  if (Needs_library(top)) return false;
  bool ok = true;
  // Indices are stored without being resolved, so the tables may come in any order. Unknown keys
  // leave `ok` true.
  for (auto field : top) {
    const std::string_view key = field.key;
    element v = field.value;
    if (key == "accessors") ok = Read_table(v, &model->accessors, Read_accessor);
    else if (key == "bufferViews") ok = Read_table(v, &model->bufferViews, Read_view);
    else if (key == "buffers") ok = Read_table(v, &model->buffers, Read_buffer);
    else if (key == "meshes") ok = Read_table(v, &model->meshes, Read_mesh);
    else if (key == "nodes") ok = Read_table(v, &model->nodes, Read_node);
    else if (key == "scenes") ok = Read_table(v, &model->scenes, Read_scene);
    else if (key == "scene") ok = As_int32(v, &model->defaultScene);
    if (!ok) {
      *error_text = "simdjson: failed to read glTF table";
      *model = tinygltf::Model();
      return false;
    }
  }
  // The loader attaches the BIN chunk only to an existing buffer 0 with an empty uri, which this
  // entry provides.
  if (model->buffers.empty()) model->buffers.emplace_back();
  return true;
}

#else

// Touches none of its arguments; the loader treats false as a signal to use the library.
bool ObjectsIO_gltf_parse_fast(const char*, uint64_t, tinygltf::Model*, std::string*) { return false; }

#endif

}  // namespace brim

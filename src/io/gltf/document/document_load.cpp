// Loading a glTF document: the GLB split, the fast reader first for GLB
// files, the glTF library otherwise, and the two hooks the library runs
// through: buffer files mapped instead of read, images never decoded.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "io/gltf/document/document.h"
#include "runtime/fileio/fileio.h"

namespace brim {
namespace {

constexpr uint32_t kGlbChunkJson = 0x4E4F534Au;
constexpr uint32_t kGlbChunkBin = 0x004E4942u;
constexpr uint64_t kGlbHeaderBytes = 12;
constexpr uint64_t kLibraryByteLimit = 0xFFFFFFFFull;

// What the JSON library's tree holds per piece on a 64-bit build, allocator
// overhead included: a value slot (twice, for an array that grew by
// doubling), the tree node of an object member, the record of an object, of
// an array and of a string, and the extra block of a string too long to
// live inside its record.
constexpr uint64_t kJsonSlotBytes = 2 * sizeof(nlohmann::json);
constexpr uint64_t kJsonMemberBytes = 96;
constexpr uint64_t kJsonObjectBytes = 64;
constexpr uint64_t kJsonArrayBytes = 32;
constexpr uint64_t kJsonStringBytes = 48;
constexpr uint64_t kJsonShortString = 15;
constexpr uint64_t kBlockOverhead = 16;
// The glTF library's model keeps about as much again of the tree (names,
// attribute tables, number lists) besides its records; extensions and
// extras become value trees of its own, counted per value.
constexpr uint64_t kModelPerTreeByte = 1;
constexpr uint64_t kValueSlotBytes = 2 * sizeof(tinygltf::Value);
constexpr uint64_t kValueMemberBytes = 64 + sizeof(tinygltf::Value) + kBlockOverhead;
// Freeing a tree moves every pending value onto a list that grows by
// doubling: the old and the new block at once.
constexpr uint64_t kFreeListBytesPerValue = 3 * sizeof(nlohmann::json);
constexpr int kScanDepth = 64;

uint32_t Read_u32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// A mapping that lives as long as the last view into it.
std::shared_ptr<BrimFileMap> Map_file(const char* path) {
  auto* map = new BrimFileMap;
  BrimFileIO_map_init(map);
  std::shared_ptr<BrimFileMap> owned(map, [](BrimFileMap* m) {
    BrimFileIO_unmap(m);
    delete m;
  });
  if (!BrimFileIO_map_readonly(path, map)) return nullptr;
  return owned;
}

// One buffer of the document that names a file, found before the library
// runs so that the hook knows how many bytes the library wants back.
struct HookBuffer {
  uint64_t index = 0;
  std::string path;
  uint64_t byte_length = 0;
  std::shared_ptr<BrimFileMap> map;
};

struct HookState {
  std::string base_dir;
  std::vector<HookBuffer> buffers;
  std::string error;
};

// The "buffers" of the JSON text: each file uri with its byteLength.
void Scan_buffers(const nlohmann::json& root, HookState* state) {
  if (!root.is_object()) return;
  const auto buffers = root.find("buffers");
  if (buffers == root.end() || !buffers->is_array()) return;
  for (uint64_t i = 0; i < buffers->size(); ++i) {
    const nlohmann::json& b = (*buffers)[i];
    if (!b.is_object()) continue;
    const auto uri = b.find("uri");
    if (uri == b.end() || !uri->is_string()) continue;
    const std::string& text = uri->get_ref<const std::string&>();
    if (text.empty() || text.rfind("data:", 0) == 0) continue;
    const auto length_it = b.find("byteLength");
    uint64_t byte_length = 0;
    if (length_it != b.end() && length_it->is_number_unsigned()) byte_length = length_it->get<uint64_t>();
    else if (length_it != b.end() && length_it->is_number_integer() && length_it->get<int64_t>() > 0)
      byte_length = static_cast<uint64_t>(length_it->get<int64_t>());
    HookBuffer entry;
    entry.index = i;
    entry.path = ObjectsIO_gltf_buffer_path(state->base_dir, ObjectsIO_gltf_decode_uri(text));
    entry.byte_length = byte_length;
    state->buffers.push_back(std::move(entry));
  }
}

// The record the glTF library makes for each object of a top-level (or a
// mesh's, an animation's) table, twice for its growing list.
uint64_t Model_record_bytes(const char* key, uint64_t length) {
  struct Table {
    const char* key;
    uint64_t bytes;
  };
  static const Table kTables[] = {
      {"accessors", sizeof(tinygltf::Accessor)},   {"animations", sizeof(tinygltf::Animation)},
      {"buffers", sizeof(tinygltf::Buffer)},       {"bufferViews", sizeof(tinygltf::BufferView)},
      {"cameras", sizeof(tinygltf::Camera)},       {"images", sizeof(tinygltf::Image)},
      {"lights", sizeof(tinygltf::Light)},         {"materials", sizeof(tinygltf::Material)},
      {"meshes", sizeof(tinygltf::Mesh)},          {"nodes", sizeof(tinygltf::Node)},
      {"primitives", sizeof(tinygltf::Primitive)}, {"samplers", std::max(sizeof(tinygltf::Sampler), sizeof(tinygltf::AnimationSampler))},
      {"scenes", sizeof(tinygltf::Scene)},         {"skins", sizeof(tinygltf::Skin)},
      {"textures", sizeof(tinygltf::Texture)},     {"channels", sizeof(tinygltf::AnimationChannel)},
  };
  for (const Table& t : kTables) {
    if (std::strlen(t.key) == length && std::memcmp(t.key, key, length) == 0) return 2 * t.bytes;
  }
  return 0;
}

// An upper estimate of the memory the JSON library's tree of `text` and the
// glTF library's model made from it hold at their peak, the tree's freeing
// included, from one pass over the text that allocates nothing. The JSON
// library frees a tree with an allocation that must not fail (a failure
// there ends the process), so a load first makes sure this much can be had.
uint64_t Json_load_bytes(const char* text, uint64_t length) {
  struct Level {
    bool object;
    bool expect_key;
    bool value_tree;  // inside extensions or extras
    uint64_t count;
    uint64_t record_bytes;  // each object element's model record (arrays)
  };
  Level levels[kScanDepth];
  int depth = 0;
  uint64_t tree = sizeof(nlohmann::json), records = 0, widest_path = 0;
  const char* key = nullptr;
  uint64_t key_length = 0;
  // A value begins at the current level: its slot or its member node.
  auto begin_value = [&]() -> Level* {
    if (depth == 0) return nullptr;
    Level& l = levels[depth - 1 < kScanDepth ? depth - 1 : kScanDepth - 1];
    ++l.count;
    tree += l.object ? kJsonMemberBytes : kJsonSlotBytes;
    if (l.value_tree) records += l.object ? kValueMemberBytes : kValueSlotBytes;
    return &l;
  };
  auto open = [&](bool object) {
    const Level* parent = begin_value();
    tree += object ? kJsonObjectBytes : kJsonArrayBytes;
    if (object && parent && !parent->object) records += parent->record_bytes;
    const uint64_t record = !object && parent && parent->object ? Model_record_bytes(key, key_length) : 0;
    auto key_is = [&](const char* name) {
      return std::strlen(name) == key_length && std::memcmp(name, key, key_length) == 0;
    };
    const bool value_tree =
        parent && (parent->value_tree || (parent->object && (key_is("extras") || key_is("extensions"))));
    if (depth < kScanDepth) levels[depth] = Level{object, object, value_tree, 0, record};
    ++depth;
  };
  for (uint64_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '{' || c == '[') {
      open(c == '{');
    } else if (c == '}' || c == ']') {
      if (depth == 0) break;
      uint64_t path = 0;
      for (int d = 0; d < depth && d < kScanDepth; ++d) path += levels[d].count;
      if (path > widest_path) widest_path = path;
      --depth;
    } else if (c == ',') {
      if (depth > 0 && depth <= kScanDepth) levels[depth - 1].expect_key = levels[depth - 1].object;
    } else if (c == '"') {
      const uint64_t start = i + 1;
      for (++i; i < length && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      const uint64_t string_length = (i < length ? i : length) - start;
      const uint64_t extra = string_length > kJsonShortString ? string_length + 1 + kBlockOverhead : 0;
      Level* here = depth > 0 && depth <= kScanDepth ? &levels[depth - 1] : nullptr;
      if (here && here->object && here->expect_key) {
        here->expect_key = false;
        key = text + start;
        key_length = string_length;
        tree += extra;  // the member's node is counted with its value
      } else {
        begin_value();
        tree += kJsonStringBytes + extra;
      }
    } else if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
      begin_value();
      while (i + 1 < length && text[i + 1] != ',' && text[i + 1] != '}' && text[i + 1] != ']' &&
             text[i + 1] != ' ' && text[i + 1] != '\n' && text[i + 1] != '\r' && text[i + 1] != '\t')
        ++i;
    }
  }
  return tree * (1 + kModelPerTreeByte) + records + widest_path * kFreeListBytesPerValue;
}

// Whether `bytes` can be had now: asked for and given straight back.
bool Room_for(uint64_t bytes) {
  if (bytes > SIZE_MAX) return false;
  void* probe = std::malloc(static_cast<size_t>(bytes));
  if (!probe) return false;
  std::free(probe);
  return true;
}

// The sum of the buffer files' lengths: the library holds a copy of each
// while it loads.
uint64_t Buffer_bytes(const HookState& state) {
  uint64_t total = 0;
  for (const HookBuffer& b : state.buffers) total += b.byte_length;
  return total;
}

constexpr const char* kOutOfMemory = "out of memory";

// A buffer without a uri other than buffer 0 is a meshopt fallback: its
// bytes are never defined and every view on it is decoded from another
// buffer. The library would take it for the BIN chunk (or refuse it in a
// text document), so it becomes a one-byte data buffer. True when the
// document changed.
bool Patch_fallback_buffers(nlohmann::json* root) {
  if (!root->is_object()) return false;
  const auto buffers = root->find("buffers");
  if (buffers == root->end() || !buffers->is_array()) return false;
  bool changed = false;
  for (uint64_t i = 1; i < buffers->size(); ++i) {
    nlohmann::json& b = (*buffers)[i];
    if (!b.is_object() || b.contains("uri")) continue;
    b["uri"] = "data:application/octet-stream;base64,AA==";
    b["byteLength"] = 1;
    changed = true;
  }
  return changed;
}

// The library reads no translation, rotation or scale beside a "matrix"
// member, even one that is not 16 numbers and so stands for no matrix; such
// a node takes them from the document's own text. They are taken out of the
// tree before it is freed (the library's model is built after that) and put
// back once the model exists.
struct NodeTrs {
  uint64_t node;
  std::vector<double> translation, rotation, scale;
};

std::vector<NodeTrs> Collect_node_trs(const nlohmann::json& root) {
  std::vector<NodeTrs> out;
  if (!root.is_object()) return out;
  const auto nodes = root.find("nodes");
  if (nodes == root.end() || !nodes->is_array()) return out;
  for (uint64_t i = 0; i < nodes->size(); ++i) {
    const nlohmann::json& o = (*nodes)[i];
    if (!o.is_object()) continue;
    const auto matrix = o.find("matrix");
    if (matrix == o.end() || (matrix->is_array() && matrix->size() == 16)) continue;
    auto numbers = [&o](const char* key, std::vector<double>* values) {
      const auto it = o.find(key);
      if (it == o.end() || !it->is_array()) return;
      std::vector<double> read;
      read.reserve(it->size());
      for (const nlohmann::json& v : *it) {
        if (!v.is_number()) return;
        read.push_back(v.get<double>());
      }
      *values = std::move(read);
    };
    NodeTrs trs{i, {}, {}, {}};
    numbers("translation", &trs.translation);
    numbers("rotation", &trs.rotation);
    numbers("scale", &trs.scale);
    out.push_back(std::move(trs));
  }
  return out;
}

void Restore_node_trs(std::vector<NodeTrs>* saved, tinygltf::Model* model) {
  for (NodeTrs& trs : *saved) {
    if (trs.node >= model->nodes.size()) continue;
    tinygltf::Node& node = model->nodes[trs.node];
    if (node.matrix.size() == 16) continue;
    if (!trs.translation.empty()) node.translation = std::move(trs.translation);
    if (!trs.rotation.empty()) node.rotation = std::move(trs.rotation);
    if (!trs.scale.empty()) node.scale = std::move(trs.scale);
  }
}

// A GLB container around new JSON text and the original chunks after it.
std::vector<uint8_t> Rebuild_glb(const std::string& json, const uint8_t* bin, uint64_t bin_length) {
  std::string text = json;
  while (text.size() % 4) text += ' ';
  std::vector<uint8_t> out;
  auto u32 = [&](uint64_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
  };
  const uint64_t total = 12 + 8 + text.size() + (bin ? 8 + bin_length : 0);
  out.insert(out.end(), {'g', 'l', 'T', 'F'});
  u32(2);
  u32(total);
  u32(text.size());
  u32(kGlbChunkJson);
  out.insert(out.end(), text.begin(), text.end());
  if (bin) {
    u32(bin_length);
    u32(kGlbChunkBin);
    out.insert(out.end(), bin, bin + bin_length);
  }
  return out;
}

// The library joins its base folder and the decoded uri; the path rule
// wants an absolute uri unchanged, so the uri is taken back out first.
std::string Hook_expand(const std::string& joined, void* user) {
  const auto* state = static_cast<const HookState*>(user);
  std::string uri = joined;
  const std::string& base = state->base_dir;
  const std::string prefix = base.empty() ? std::string() : (base.back() == '/' ? base : base + "/");
  if (!prefix.empty() && joined.compare(0, prefix.size(), prefix) == 0) {
    uri = joined.substr(prefix.size());
  } else if (joined.compare(0, 2, "./") == 0) {
    uri = joined.substr(2);
  }
  return ObjectsIO_gltf_buffer_path(base, uri);
}

// Only the document's buffer files exist for the library: image files are
// never opened.
bool Hook_exists(const std::string& path, void* user) {
  const auto* state = static_cast<const HookState*>(user);
  for (const HookBuffer& b : state->buffers) {
    if (b.path == path) return true;
  }
  return false;
}

// The library wants exactly byteLength bytes back: a copy from the mapping,
// released again once the load is done (the view stays).
bool Hook_read(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
  auto* state = static_cast<HookState*>(user);
  HookBuffer* entry = nullptr;
  for (HookBuffer& b : state->buffers) {
    if (b.path == path && !b.map) {
      entry = &b;
      break;
    }
  }
  if (!entry) return false;
  std::shared_ptr<BrimFileMap> map = Map_file(path.c_str());
  if (!map) {
    state->error = "Cannot map glTF buffer: " + path;
    if (err) *err = state->error;
    return false;
  }
  if (map->size < entry->byte_length) {
    state->error = "Truncated glTF buffer: " + path;
    if (err) *err = state->error;
    return false;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(map->data);
  out->assign(bytes, bytes + entry->byte_length);
  entry->map = std::move(map);
  return true;
}

bool Hook_write(std::string*, const std::string&, const std::vector<unsigned char>&, void*) { return false; }

void Install_hooks(tinygltf::TinyGLTF* loader, HookState* state) {
  loader->SetImageLoader(&ObjectsIO_gltf_image_hook, nullptr);
  tinygltf::FsCallbacks fs{};
  fs.FileExists = &Hook_exists;
  fs.ExpandFilePath = &Hook_expand;
  fs.ReadWholeFile = &Hook_read;
  fs.WriteWholeFile = &Hook_write;
  fs.user_data = state;
  loader->SetFsCallbacks(fs);
}

// After a load: each mapped buffer's copy goes, its view stays.
void Keep_views(HookState* state, tinygltf::Model* model, GltfBufferTable* views) {
  views->assign(model->buffers.size(), GltfBufferView{});
  for (HookBuffer& b : state->buffers) {
    if (!b.map || b.index >= model->buffers.size()) continue;
    std::vector<unsigned char>().swap(model->buffers[b.index].data);
    GltfBufferView& view = (*views)[b.index];
    view.shared_view = reinterpret_cast<const uint8_t*>(b.map->data);
    view.shared_view_length = b.byte_length;
    view.owner = std::move(b.map);
  }
}

// The library's own words are about the file's bytes and name no file: the
// path goes at the end, as the other readers put it. The hooks' texts name
// the buffer they could not read.
void Finish_failure(const HookState& state, const char* path, std::string* error_text) {
  if (!state.error.empty()) {
    *error_text = state.error;
  } else if (path && error_text->find('/') == std::string::npos && error_text->find('\\') == std::string::npos) {
    // Its texts end in separators ("; ", a newline) meant for more lines.
    while (!error_text->empty() && std::strchr(" ;\n\r\t", error_text->back())) error_text->pop_back();
    error_text->append(" (").append(path).append(")");
  }
}

constexpr const char* kDraco = "KHR_draco_mesh_compression";
constexpr uint32_t kGlbVersion = 2;

// The version a document names, as the JSON wrote it (a string quoted),
// when it is not glTF 2.x: the library would read such a document as an
// empty model, or refuse it with a text about something else. Empty when
// the version is fine, or when there is no asset object to look in (the
// library's own text says that).
std::string Unsupported_version(const nlohmann::json& root) {
  const auto asset = root.find("asset");
  if (asset == root.end() || !asset->is_object()) return {};
  const auto version = asset->find("version");
  if (version == asset->end()) return "glTF asset has no version";
  const std::string written = version->dump();
  const std::string text = version->is_string() ? version->get<std::string>() : written;
  if (text.substr(0, text.find('.')) != "2") return "unsupported glTF version " + written + " (glTF 2.x is read)";
  if (!version->is_string()) return "glTF asset version " + written + " is not a string";
  return {};
}

// A primitive whose data lives only in a Draco stream (its extension names
// it and an accessor it reads has no buffer view): nothing here decodes
// such a stream, and the library would blame the accessor. A primitive
// that also carries plain accessors is read from those. Empty when every
// primitive can be read.
std::string Compressed_only_primitive(const nlohmann::json& root) {
  const auto meshes = root.find("meshes");
  const auto accessors = root.find("accessors");
  if (meshes == root.end() || !meshes->is_array() || accessors == root.end() || !accessors->is_array()) return {};
  auto lacks_view = [&](const nlohmann::json& index) {
    if (!index.is_number_unsigned() || index.get<uint64_t>() >= accessors->size()) return false;
    const nlohmann::json& a = (*accessors)[index.get<uint64_t>()];
    return a.is_object() && !a.contains("bufferView");
  };
  for (uint64_t m = 0; m < meshes->size(); ++m) {
    const nlohmann::json& mesh = (*meshes)[m];
    const auto primitives = mesh.is_object() ? mesh.find("primitives") : mesh.end();
    if (!mesh.is_object() || primitives == mesh.end() || !primitives->is_array()) continue;
    for (uint64_t p = 0; p < primitives->size(); ++p) {
      const nlohmann::json& prim = (*primitives)[p];
      if (!prim.is_object()) continue;
      const auto extensions = prim.find("extensions");
      if (extensions == prim.end() || !extensions->is_object() || !extensions->contains(kDraco)) continue;
      bool compressed_only = false;
      const auto indices = prim.find("indices");
      if (indices != prim.end()) compressed_only = lacks_view(*indices);
      const auto attributes = prim.find("attributes");
      if (attributes != prim.end() && attributes->is_object()) {
        for (const auto& attribute : attributes->items()) compressed_only = compressed_only || lacks_view(attribute.value());
      }
      if (compressed_only) {
        return std::string(kDraco) + " is not supported: mesh " + std::to_string(m) + " primitive " + std::to_string(p) +
               " holds its data only in that compressed form";
      }
    }
  }
  return {};
}

// Why a parsed document is refused before the library reads it; empty
// when it is not.
std::string Refusal(const nlohmann::json& root) {
  if (!root.is_object()) return {};
  std::string reason = Unsupported_version(root);
  if (reason.empty()) reason = Compressed_only_primitive(root);
  return reason;
}

// Whether the text names the Draco extension anywhere: the fast reader
// does not look at extensions, so such a document takes the library's way,
// where Refusal sees it.
bool Mentions_draco(const uint8_t* json, uint64_t length) {
  const std::string_view text(reinterpret_cast<const char*>(json), static_cast<size_t>(length));
  return text.find(kDraco) != std::string_view::npos;
}

// Why the document itself could not be had: the file layer's reason when
// the mapping failed, else the file is empty.
std::string Unreadable_document(const char* path, bool mapped) {
  const char* reason = mapped ? "the file is empty" : BrimFileIO_last_error();
  if (!reason || !*reason) reason = "the file cannot be read";
  return std::string("Failed to read file: ") + path + ": " + reason;
}

}  // namespace

std::string ObjectsIO_gltf_base_dir(const char* path) {
  if (!path || !*path) return ".";
  const char* last = nullptr;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') last = p;
  }
  if (!last) return ".";
  return std::string(path, static_cast<size_t>(last - path));
}

std::string ObjectsIO_gltf_buffer_path(const std::string& base_dir, const std::string& uri) {
  const bool absolute = (!uri.empty() && (uri[0] == '/' || uri[0] == '\\')) || (uri.size() > 1 && uri[1] == ':');
  return absolute ? uri : base_dir + "/" + uri;
}

std::string ObjectsIO_gltf_decode_uri(const std::string& uri) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  std::string out;
  out.reserve(uri.size());
  for (size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '+') {
      out += ' ';
    } else if (uri[i] == '%' && i + 2 < uri.size()) {
      out += static_cast<char>((hex(uri[i + 1]) << 4) | hex(uri[i + 2]));
      i += 2;
    } else {
      out += uri[i];
    }
  }
  return out;
}

bool ObjectsIO_gltf_image_hook(tinygltf::Image* image, int, std::string*, std::string*, int, int,
                               const unsigned char*, int, void*) {
  if (!image) return false;
  std::vector<unsigned char>().swap(image->image);
  image->width = 0;
  image->height = 0;
  image->component = 0;
  return true;
}

bool ObjectsIO_glb_split_chunks(const uint8_t* data, uint64_t size, const uint8_t** json, uint64_t* json_length,
                                const uint8_t** bin, uint64_t* bin_length) {
  if (!data || size < kGlbHeaderBytes || std::memcmp(data, "glTF", 4) != 0) return false;
  if (Read_u32(data + 4) != 2 || Read_u32(data + 8) > size) return false;
  *json = nullptr;
  *json_length = 0;
  *bin = nullptr;
  *bin_length = 0;
  uint64_t offset = kGlbHeaderBytes;
  while (offset + 8 <= size) {
    const uint64_t length = Read_u32(data + offset);
    const uint32_t type = Read_u32(data + offset + 4);
    const uint64_t next = offset + 8 + length;
    if (next > size) return false;
    if (type == kGlbChunkJson) {
      *json = data + offset + 8;
      *json_length = length;
    } else if (type == kGlbChunkBin) {
      *bin = data + offset + 8;
      *bin_length = length;
    }
    offset = next;
  }
  return *json && *json_length > 0;
}

bool ObjectsIO_gltf_load_tinygltf(const char* path, int binary, tinygltf::Model* model, GltfBufferTable* views,
                                  const uint8_t** bin, uint64_t* bin_length, std::string* error_text) {
  *bin = nullptr;
  *bin_length = 0;
  error_text->clear();
  views->clear();
  std::string warn;
  HookState state;
  state.base_dir = ObjectsIO_gltf_base_dir(path);
  tinygltf::TinyGLTF loader;
  Install_hooks(&loader, &state);

  std::shared_ptr<BrimFileMap> file = Map_file(path);
  if (!binary) {
    // The text is read through the same mapping layer as the buffers; the
    // library parses it from memory.
    if (!file || !file->data || file->size == 0) {
      *error_text = Unreadable_document(path, file != nullptr);
      return false;
    }
    if (file->size > kLibraryByteLimit) return false;
    const uint64_t needed = Json_load_bytes(file->data, file->size);
    if (!Room_for(needed)) {
      *error_text = kOutOfMemory;
      return false;
    }
    std::string patched;
    std::vector<NodeTrs> trs;
    {
      // This tree is gone before the library builds its own.
      nlohmann::json root = nlohmann::json::parse(file->data, file->data + file->size, nullptr, false);
      *error_text = Refusal(root);
      if (!error_text->empty()) return false;
      Scan_buffers(root, &state);
      trs = Collect_node_trs(root);
      if (Patch_fallback_buffers(&root)) patched = root.dump();
    }
    if (!Room_for(needed + patched.size() + Buffer_bytes(state))) {
      *error_text = kOutOfMemory;
      return false;
    }
    const char* text = patched.empty() ? file->data : patched.data();
    const uint64_t text_length = patched.empty() ? file->size : patched.size();
    const bool ok = loader.LoadASCIIFromString(model, error_text, &warn, text, static_cast<unsigned int>(text_length),
                                               state.base_dir);
    if (!ok) {
      Finish_failure(state, path, error_text);
      return false;
    }
    Restore_node_trs(&trs, model);
    Keep_views(&state, model, views);
    return true;
  }

  // The library would read the container through the same file layer (its
  // file callbacks are ours) and fail the same way, with no reason.
  if (!file || !file->data || file->size == 0) {
    *error_text = Unreadable_document(path, file != nullptr);
    return false;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(file->data);
  // A container of another version (1 is glTF 1.0's) has another layout:
  // the library would report it as invalid, or read it as if it were 2.
  if (file->size >= 8 && std::memcmp(bytes, "glTF", 4) == 0 && Read_u32(bytes + 4) != kGlbVersion) {
    *error_text = "unsupported glTF binary container version " + std::to_string(Read_u32(bytes + 4)) +
                  " (glTF 2.x is read)";
    return false;
  }
  const uint8_t* json = nullptr;
  const uint8_t* chunk = nullptr;
  uint64_t json_length = 0;
  uint64_t chunk_length = 0;
  bool fast = false;
  if (ObjectsIO_glb_split_chunks(bytes, file->size, &json, &json_length, &chunk, &chunk_length)) {
    while (json_length > 0 && json[json_length - 1] == 0) --json_length;
    if (json_length > 0 && json_length <= kLibraryByteLimit && !Mentions_draco(json, json_length)) {
      fast = ObjectsIO_gltf_parse_fast(reinterpret_cast<const char*>(json), json_length, model, error_text);
    }
  }
  bool ok = fast;
  if (!fast) {
    error_text->clear();
    warn.clear();
    *model = tinygltf::Model();
    if (file->size > kLibraryByteLimit) return false;
    std::vector<uint8_t> rebuilt;
    uint64_t needed = 0;
    std::vector<NodeTrs> trs;
    if (json && json_length > 0) {
      needed = Json_load_bytes(reinterpret_cast<const char*>(json), json_length);
      if (!Room_for(needed)) {
        *error_text = kOutOfMemory;
        return false;
      }
      nlohmann::json root = nlohmann::json::parse(json, json + json_length, nullptr, false);
      *error_text = Refusal(root);
      if (!error_text->empty()) return false;
      Scan_buffers(root, &state);
      trs = Collect_node_trs(root);
      if (Patch_fallback_buffers(&root)) rebuilt = Rebuild_glb(root.dump(), chunk, chunk_length);
    }
    // The library copies the BIN chunk besides its tree and model.
    if (!Room_for(needed + rebuilt.size() + chunk_length + Buffer_bytes(state))) {
      *error_text = kOutOfMemory;
      return false;
    }
    const uint8_t* container = rebuilt.empty() ? bytes : rebuilt.data();
    const uint64_t container_size = rebuilt.empty() ? file->size : rebuilt.size();
    if (container_size > kLibraryByteLimit) return false;
    ok = loader.LoadBinaryFromMemory(model, error_text, &warn, container, static_cast<unsigned int>(container_size),
                                     state.base_dir);
    if (!ok) {
      Finish_failure(state, path, error_text);
      return false;
    }
    Restore_node_trs(&trs, model);
    if (!ObjectsIO_glb_split_chunks(bytes, file->size, &json, &json_length, &chunk, &chunk_length)) {
      chunk = nullptr;
      chunk_length = 0;
    }
    if (chunk && !model->buffers.empty() && model->buffers[0].uri.empty()) {
      std::vector<unsigned char>().swap(model->buffers[0].data);
    }
  }
  Keep_views(&state, model, views);
  if (chunk && !model->buffers.empty() && model->buffers[0].uri.empty()) {
    GltfBufferView& view = (*views)[0];
    view.shared_view = chunk;
    view.shared_view_length = chunk_length;
    view.owner = file;
    *bin = chunk;
    *bin_length = chunk_length;
  }
  return ok;
}

}  // namespace brim

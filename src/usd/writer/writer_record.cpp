// The writer record: options, the preset table, prims under handles, the
// naming rules and the per-thread error text.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/fileio/fileio.h"
#include "runtime/os/os.h"
#include "usd/writer/writer.h"
#include "usd/writer/writer_internal.h"
#include "usd/writer/writer_record.h"

namespace brim_usdw {

namespace {

// Keeps the writer record from creation to release. BrimUsdWriter_begin settles options, preset
// and format and puts the root prim at index 0; BrimUsdWriter_attach_prim then adds prims below
// existing ones. A handle is an index into the prims, so 0 names the root as a parent but means
// failure as a result. Names are sanitised and then checked against a set of taken ones, so
// siblings added here stay distinct. Failures leave their text in a per-thread buffer that
// BrimUsdWriter_last_error hands out.
constexpr BrimUsdTargetPreset kPresets[kBrimUsdTargetPresetCount] = {
    {"generic", 1, 1.0, "Root", "st", 1, 0, 1, 0, 1},
    {"maya", 1, 0.01, "Root", "st", 1, 1, 0, 0, 0},
    {"max", 2, 0.01, "Root", "st", 1, 1, 0, 0, 1},
    {"blender", 2, 1.0, "Root", "st", 1, 0, 1, 0, 1},
    {"houdini", 1, 1.0, "Root", "st", 3, 0, 1, 0, 1},
    {"ue5", 2, 0.01, "Root", "st", 1, 0, 1, 0, 0},
    {"unity", 1, 1.0, "Root", "st", 1, 0, 1, 0, 0},
    {"omniverse", 1, 0.01, "World", "st", 1, 0, 1, 0, 0},
    {"arkit", 1, 1.0, "Root", "st", 1, 1, 0, 1, 0},
    {"godot", 1, 1.0, "Root", "st", 1, 1, 0, 0, 0},
};

constexpr size_t kErrorBytes = 1024;

struct ErrorText {
  char text[kErrorBytes];
};

const char* KindDefaultName(uint8_t kind) {
  switch (kind) {
    case kBrimUsdPrimMesh: return "Mesh";
    case kBrimUsdPrimLight: return "Light";
    case kBrimUsdPrimCurves: return "Curves";
    case kBrimUsdPrimInstance: return "Instance";
    case kBrimUsdPrimPrototype: return "Proto";
    case kBrimUsdPrimGeneric: return "prim";
    default: return "Root";
  }
}

// Root, prototype and generic prims take children of every kind, a mesh takes only generic ones,
// and lights, curves and instances take none.
bool MayParent(uint8_t parent, uint8_t child) {
  switch (parent) {
    case kBrimUsdPrimRoot:
    case kBrimUsdPrimPrototype:
    case kBrimUsdPrimGeneric: return true;
    case kBrimUsdPrimMesh: return child == kBrimUsdPrimGeneric;
    default: return false;
  }
}

}  // namespace

const BrimUsdTargetPreset& BrimUsdWriter_target_preset(int32_t target) {
  // An index outside the table, including the -1 of an unknown target name, falls back to entry 0,
  // "generic".
  return kPresets[target >= 0 && target < kBrimUsdTargetPresetCount ? target : 0];
}

void BrimUsdWriter_options_init(BrimUsdWriterOptions* options) {
  if (!options) return;
  *options = BrimUsdWriterOptions{};
  options->integer_compression = ~uint32_t{0};
  options->package_textures = ~uint32_t{0};
}

int32_t BrimUsdWriter_target_from_name(const char* text) {
  if (!text) return -1;
  std::string name(text);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Aliases are compared after lower-casing, so "3ds Max" becomes "max" and yields index 2. The
  // position in the preset table is the target number, so reordering the table changes what a
  // target means.
  if (name == "3dsmax" || name == "3ds max") name = "max";
  if (name == "unreal" || name == "ue" || name == "ue5.x") name = "ue5";
  for (int32_t i = 0; i < kBrimUsdTargetPresetCount; ++i)
    if (name == kPresets[i].name) return i;
  return -1;
}

std::string BrimUsdWriter_sanitize_name(const char* text, const char* fallback) {
  std::string out(text ? text : "");
  for (char& c : out) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    // This works on bytes, so a two-byte UTF-8 letter becomes "__".
    if (!keep) c = '_';
  }
  // Only an empty text takes the fallback: "!!" becomes "__". The fallback's own characters are
  // not filtered, though a leading digit still gets its underscore.
  if (out.empty()) out = fallback ? fallback : "";
  if (!out.empty() && out[0] >= '0' && out[0] <= '9') out.insert(out.begin(), '_');
  return out;
}

std::string BrimUsdWriter_unique_name(std::unordered_set<std::string>* names, const char* text, const char* fallback) {
  const std::string base = BrimUsdWriter_sanitize_name(text, fallback);
  std::string chosen = base;
  // With "Wood" and "Wood_1" taken, another "Wood" becomes "Wood_2".
  for (uint64_t n = 1; names->count(chosen); ++n) chosen = base + "_" + std::to_string(n);
  names->insert(chosen);
  return chosen;
}

std::string BrimUsdWriter_unique_child_name(BrimUsdWriter* writer, uint32_t parent, const char* text,
                                            const char* fallback) {
  return BrimUsdWriter_unique_name(&writer->prims[parent].child_names, text, fallback);
}

BrimUsdWriter* BrimUsdWriter_begin(const char* path, const BrimUsdWriterOptions* options) {
  if (!path || !path[0]) {
    BrimUsdWriter_set_error("BrimUsdWriter_begin: empty path");
    return nullptr;
  }
  auto* w = new BrimUsdWriter;
  w->path = path;
  if (options) {
    w->options = *options;
  } else {
    BrimUsdWriter_options_init(&w->options);
  }
  w->preset = &BrimUsdWriter_target_preset(w->options.target);
  w->format = w->options.format;
  // A format set in the options wins over the file extension.
  if (w->format == 0) {
    char ext[32];
    const size_t n = brim::BrimPath_extension_lower(path, ext, sizeof ext);
    // An extension too long for the buffer counts as empty and, like every unlisted one, gives
    // format 2.
    const std::string_view e(ext, n < sizeof ext ? n : 0);
    w->format = e == ".usda" ? 1u : e == ".usdz" ? 3u : 2u;
  }
  BrimUsdWriterPrim root;
  root.kind = kBrimUsdPrimRoot;
  root.name = BrimUsdWriter_sanitize_name(w->options.root_name ? w->options.root_name : w->preset->root_name, "Root");
  // The scopes that finishing puts under the root keep their names.
  root.child_names.insert("Materials");
  // A child asked for as "Materials" therefore becomes "Materials_1".
  root.child_names.insert("Prototypes");
  w->prims.push_back(std::move(root));
  return w;
}

void BrimUsdWriter_free(BrimUsdWriter* writer) { delete writer; }

uint32_t BrimUsdWriter_attach_prim(BrimUsdWriter* writer, uint32_t parent, uint8_t kind, const char* name,
                                   const char* fallback, const float* transform) {
  if (!writer) return 0;
  // The range check has to come first, since the kind is read through the same index.
  if (parent >= writer->prims.size() || !MayParent(writer->prims[parent].kind, kind)) {
    BrimUsdWriter_set_error("BrimUsdWriter: invalid parent handle %u", parent);
    return 0;
  }
  BrimUsdWriterPrim prim;
  prim.kind = kind;
  prim.parent = parent;
  prim.name = BrimUsdWriter_unique_child_name(writer, parent, name, fallback ? fallback : KindDefaultName(kind));
  if (transform) {
    // The caller's array must hold 16 floats, as the copy takes the size of the prim's matrix.
    prim.has_transform = 1;
    std::memcpy(prim.transform, transform, sizeof prim.transform);
  }
  // Growing the vector can move every prim, so the parent is looked up again by index below; a
  // reference taken earlier would dangle.
  writer->prims.push_back(std::move(prim));
  const auto handle = static_cast<uint32_t>(writer->prims.size() - 1);
  writer->prims[parent].children.push_back(handle);
  return handle;
}

void BrimUsdWriter_set_error(const char* format, ...) {
  ErrorText* e = brim::OsThreadObject<ErrorText>::get();
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 1023 bytes and a terminator, and each one replaces the thread's
  // previous text.
  std::vsnprintf(e->text, sizeof e->text, format, args);
  va_end(args);
}

// The pointer refers to the calling thread's own buffer, so the next error on that thread
// overwrites the text; a successful call does not clear it.
const char* BrimUsdWriter_last_error() { return brim::OsThreadObject<ErrorText>::get()->text; }

}  // namespace brim_usdw

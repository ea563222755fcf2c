// Texture readers of the preview network: one UsdUVTexture per distinct
// file, colour space, coordinates and scale/bias, shared between the inputs
// of one material; texture-coordinate readers per UV set and UsdTransform2d
// per UV transform; and the asset path a layer writes for a texture.
#include <cstdio>

#include "usd/writer/writer_layer.h"
#include "usd/writer/writer_materials.h"
#include "usd/writer/writer_paths.h"
#include "usd/writer/writer_record.h"
#include "usd/writer/writer_textures.h"

namespace brim_usdw {

// Builds the texture part of a preview material in two phases. While inputs are lowered,
// BrimUsdWriter_texture_reader_output picks or records a reader in the builder and returns the
// path of its output, although no prim for it exists yet. BrimUsdWriter_write_texture_readers
// later turns the records into prims, so it must run after the last input was handled. Coordinate
// readers and UV transforms are instead added at once and remembered in st_sources.
std::string BrimUsdWriter_texture_file_reference(TextureRegistry* registry, const Layer& layer,
                                                 const std::string& source) {
  const int32_t index = BrimUsdWriter_register_texture(registry, source.c_str());
  // An empty string tells the caller that there is no usable texture.
  if (index < 0) return std::string();
  const auto i = static_cast<size_t>(index);
  if (registry->package) {
    std::string prefix;
    // Names in a package are relative to its root, so the path climbs one level per depth: depth 2
    // gives "../../" and depth 0 gives "./".
    for (int32_t d = 0; d < layer.depth; ++d) prefix += "../";
    if (layer.depth == 0) prefix = "./";
    return prefix + registry->package_names[i];
  }
  const std::string r = BrimUsdWriter_relative_path(layer.directory, registry->sources[i]);
  // Falls back to the registered source path when no relative one can be formed.
  return r.empty() ? registry->sources[i] : r;
}

// Slots with equal keys share one coordinate source. Set 0 with unit scale, no offset and no
// rotation gives "0|1,1,0,0,0,".
std::string BrimUsdWriter_uv_transform_key(const MaterialSlot& s) {
  std::string key = std::to_string(s.uv_set) + "|";
  const float values[5] = {s.scale[0], s.scale[1], s.offset[0], s.offset[1], s.rotation};
  char text[32];
  for (const float v : values) {
    // Nine significant digits tell any two different floats apart, so unequal transforms do not
    // fall together.
    std::snprintf(text, sizeof text, "%.9g,", static_cast<double>(v));
    key += text;
  }
  return key;
}

// The material's own name wins over the writer option, and that over the preset. Set 0 uses the
// bare name and later sets append their number: "st", "st1".
std::string BrimUsdWriter_uv_primvar_name(const BrimUsdWriter& w, const BrimUsdWriterMaterialRecord& m,
                                          int32_t uv_set) {
  std::string base;
  if (!m.uv_set_name.empty()) {
    base = m.uv_set_name;
  } else if (w.options.uv_set_name) {
    base = BrimUsdWriter_sanitize_name(w.options.uv_set_name, "st");
  } else {
    base = w.preset->uv_set_name;
  }
  return uv_set == 0 ? base : base + std::to_string(uv_set);
}

// Looks in the cache twice, first for the whole transform and then for the plain reader of the UV
// set, so several transforms of one set share a reader.
std::string BrimUsdWriter_preview_st_source(PreviewBuilder* b, const MaterialSlot& slot) {
  const std::string key = BrimUsdWriter_uv_transform_key(slot);
  const auto cached = b->st_sources.find(key);
  if (cached != b->st_sources.end()) return cached->second;
  Layer* layer = b->layer;
  // Reader entries share the map with the transform keys. They cannot clash, since those begin
  // with a number.
  const std::string reader_key = "reader" + std::to_string(slot.uv_set);
  auto reader = b->st_sources.find(reader_key);
  if (reader == b->st_sources.end()) {
    const std::string name = slot.uv_set == 0 ? "TexCoordReader" : "TexCoordReader" + std::to_string(slot.uv_set);
    const int32_t r = layer->add_prim_spec(b->material_index, name, "Shader", 0);
    PrimSpec& s = layer->prims[static_cast<size_t>(r)];
    s.add_token_property("info:id", "UsdPrimvarReader_float2", true);
    s.add_string_property("inputs:varname",
                          BrimUsdWriter_uv_primvar_name(*b->lowering->writer, *b->material, slot.uv_set));
    s.add_declaration("outputs:result", "float2");
    reader = b->st_sources.emplace(reader_key, s.path + ".outputs:result").first;
  }
  std::string result = reader->second;
  // An identity transform needs no prim of its own, and the slot connects straight to the reader.
  if (slot.scale[0] != 1 || slot.scale[1] != 1 || slot.offset[0] != 0 || slot.offset[1] != 0 || slot.rotation != 0) {
    const int32_t x = layer->add_prim_spec(b->material_index, "UvTransform" + std::to_string(b->uv_transforms++),
                                           "Shader", 0);
    PrimSpec& s = layer->prims[static_cast<size_t>(x)];
    s.add_token_property("info:id", "UsdTransform2d", true);
    s.add_connection("inputs:in", "float2", result);
    s.add_tuple_property("inputs:scale", "float2", 20, slot.scale, 2);
    if (slot.rotation != 0) s.add_float_property("inputs:rotation", slot.rotation, "float");
    s.add_tuple_property("inputs:translation", "float2", 20, slot.offset, 2);
    s.add_declaration("outputs:result", "float2");
    result = s.path + ".outputs:result";
  }
  // Stored under the full key even for an identity, so the next equal slot returns at the first
  // lookup.
  b->st_sources.emplace(key, result);
  return result;
}

// Channels run from c up to but not including e, and scales[0] and biases[0] belong to channel c.
// The returned path stays valid only if the reader's name is left unchanged afterwards.
std::string BrimUsdWriter_texture_reader_output(PreviewBuilder* b, const MaterialSlot& slot, const char* color_space,
                                                int c, int e, const float* scales, const float* biases,
                                                const char* output, const char* reader_name) {
  const std::string file = BrimUsdWriter_texture_file_reference(&b->lowering->textures, *b->layer, slot.texture);
  if (file.empty()) return std::string();
  const std::string st = BrimUsdWriter_preview_st_source(b, slot);
  const std::string key = file + "|" + color_space + "|" + st;
  TextureReader* chosen = nullptr;
  for (TextureReader& r : b->readers) {
    // An alpha channel reads the same from either colour space.
    const bool candidate = r.key == key || (c == 3 && r.file == file && r.st_source == st);
    if (!candidate) continue;
    bool compatible = true;
    // A channel nobody has used yet accepts new values; a used one must match exactly. A colour on
    // channels 0 to 2 and an opacity on channel 3 can therefore share a reader with different
    // scales.
    for (int i = c; i < e && compatible; ++i)
      compatible = !r.used[i] || (r.scale[i] == scales[i - c] && r.bias[i] == biases[i - c]);
    if (compatible) {
      chosen = &r;
      break;
    }
  }
  if (!chosen) {
    auto taken = [&](const std::string& name) {
      for (const TextureReader& r : b->readers)
        if (r.name == name) return true;
      return false;
    };
    std::string name = reader_name;
    // The path is built from the name, so it must be unique among the readers: "Tex" is followed
    // by "Tex1".
    for (uint64_t n = 1; taken(name); ++n) name = reader_name + std::to_string(n);
    // Adding a reader may move the others, so pointers into the list are not kept beyond this
    // call.
    TextureReader& r = b->readers.emplace_back();
    r.key = key;
    r.file = file;
    r.color_space = color_space;
    r.st_source = st;
    r.name = name;
    chosen = &r;
  }
  for (int i = c; i < e; ++i) {
    // Claims the channels, so a later request with other values for one of them gets a different
    // reader.
    chosen->used[i] = 1;
    chosen->scale[i] = scales[i - c];
    chosen->bias[i] = biases[i - c];
  }
  bool listed = false;
  // Several inputs may read the same output, which is still declared once.
  for (const std::string& o : chosen->outputs) listed = listed || o == output;
  if (!listed) chosen->outputs.emplace_back(output);
  return b->material_path + "/" + chosen->name + ".outputs:" + output;
}

void BrimUsdWriter_write_texture_readers(PreviewBuilder* b) {
  Layer* layer = b->layer;
  for (const TextureReader& r : b->readers) {
    const int32_t x = layer->add_prim_spec(b->material_index, r.name, "Shader", 0);
    PrimSpec& s = layer->prims[static_cast<size_t>(x)];
    s.add_token_property("info:id", "UsdUVTexture", true);
    s.add_asset_property("inputs:file", r.file);
    s.add_connection("inputs:st", "float2", r.st_source);
    s.add_token_property("inputs:sourceColorSpace", r.color_space, false);
    s.add_token_property("inputs:wrapS", "repeat", false);
    s.add_token_property("inputs:wrapT", "repeat", false);
    bool scaled = false, biased = false;
    for (int i = 0; i < 4; ++i) {
      // Scale and bias are written as whole four-channel tuples as soon as one channel differs
      // from 1 or 0.
      scaled = scaled || r.scale[i] != 1;
      biased = biased || r.bias[i] != 0;
    }
    if (scaled) s.add_tuple_property("inputs:scale", "float4", 28, r.scale, 4);
    if (biased) s.add_tuple_property("inputs:bias", "float4", 28, r.bias, 4);
    for (const std::string& o : r.outputs) s.add_declaration("outputs:" + o, o == "rgb" ? "float3" : "float");
  }
}

}  // namespace brim_usdw

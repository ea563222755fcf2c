// The lowering of materials: the resolved slots, the preview-surface
// network with its texture readers, and the MaterialX network beside it.
// Only src/usd/writer/*.cpp, its tests and its benchmarks include this.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "usd/writer/writer.h"
#include "usd/writer/writer_layer.h"
#include "usd/writer/writer_lowering.h"

namespace brim_usdw {

inline constexpr int kBrimUsdSlotGeometryTangent = 39;

// One resolved parameter of a material; with a texture, value is the
// factor on the texel.
struct MaterialSlot {
  uint8_t set = 0;
  float value[3] = {0, 0, 0};
  std::string texture;
  int32_t channel = -1;       // -1 the colour as a whole, 0..3 r g b a
  int32_t texture_kind = 0;   // 0 unspecified, 1 colour, 2 data, 3 normal map
  int32_t uv_set = 0;
  float scale[2] = {1, 1};
  float offset[2] = {0, 0};
  float rotation = 0;  // degrees
  float strength = 1;
  float bias = 0;

  // The texture fields back to a new slot's, then these three.
  void set_texture(const std::string& path, int32_t channel, int32_t texture_kind);
};

// The 42 slots both shading networks are built from.
struct MaterialSlots {
  MaterialSlot slots[kBrimUsdMaterialSlots];
  int32_t opacity_mode = 0;  // 0 opaque, 1 masked by the cutoff, 2 blended
  float alpha_cutoff = 0.5f;
  uint8_t from_parameters = 0;

  // A slot a network needs a value for: the slot, or its default when unset.
  MaterialSlot value_of(int32_t slot) const;
};

// A set slot holding (x, y, z) and no texture.
MaterialSlot MaterialSlot_valued(float x, float y, float z);

// How a slot is written as a MaterialX input: 0 float, 1 colour, 2 bool,
// 3 vector through a normal map, 4 never a plain input.
int32_t BrimUsdWriter_slot_kind(int32_t slot);
// Whether a set slot has a preview-surface input.
bool BrimUsdWriter_slot_preview_expressible(int32_t slot);
MaterialSlots BrimUsdWriter_resolve_material_slots(const BrimUsdWriterMaterialRecord& material);
// 0 preview only, 1 with a standard_surface network, 2 with OpenPBR.
int32_t BrimUsdWriter_material_network_kind(const Lowering& lowering, const MaterialSlots& slots);

// One pending UsdUVTexture reader of a material.
struct TextureReader {
  std::string key;
  std::string file;
  std::string color_space;
  std::string st_source;
  std::string name;
  float scale[4] = {1, 1, 1, 1};
  float bias[4] = {0, 0, 0, 0};
  uint8_t used[4] = {0, 0, 0, 0};
  std::vector<std::string> outputs;
};

// State while one material is lowered into one layer.
struct PreviewBuilder {
  Lowering* lowering = nullptr;
  Layer* layer = nullptr;
  const BrimUsdWriterMaterialRecord* material = nullptr;
  int32_t material_index = -1;
  std::string material_path;
  std::unordered_map<std::string, std::string> st_sources;
  std::vector<TextureReader> readers;
  int32_t uv_transforms = 0;
};

// The Material prim of material `number` (1-based) in the layer, built with
// its networks on first use under the layer's Materials scope.
int32_t BrimUsdWriter_lower_material(Lowering* lowering, Layer* layer, uint32_t number);
void BrimUsdWriter_preview_input(PreviewBuilder* builder, int32_t shader, MaterialSlot slot, const char* input,
                                 bool color, float factor, const char* reader_name);
// The connection path of a reader output, or "" when the texture has no
// usable file.
std::string BrimUsdWriter_texture_reader_output(PreviewBuilder* builder, const MaterialSlot& slot,
                                                const char* color_space, int first, int end, const float* scales,
                                                const float* biases, const char* output, const char* reader_name);
void BrimUsdWriter_write_texture_readers(PreviewBuilder* builder);
std::string BrimUsdWriter_preview_st_source(PreviewBuilder* builder, const MaterialSlot& slot);
std::string BrimUsdWriter_uv_primvar_name(const BrimUsdWriter& writer, const BrimUsdWriterMaterialRecord& material,
                                          int32_t uv_set);
// "%.9g," of scale, offset and rotation after the UV set: the key under
// which both networks share texture coordinates.
std::string BrimUsdWriter_uv_transform_key(const MaterialSlot& slot);

// One collected input of the MaterialX surface shader.
struct MtlxSurfaceInput {
  std::string name;
  const char* type_name = "float";
  Value value;
  std::string connection;
};

struct MtlxBuilder {
  Lowering* lowering = nullptr;
  Layer* layer = nullptr;
  const BrimUsdWriterMaterialRecord* material = nullptr;
  int32_t material_index = -1;
  std::map<std::string, std::string> texcoords;
  std::map<std::string, std::string> images;
  std::unordered_set<std::string> names;
};

// The MaterialX nodes of network kind 1 or 2 beside the preview network.
void BrimUsdWriter_build_mtlx_network(Lowering* lowering, Layer* layer, const BrimUsdWriterMaterialRecord& material,
                                      int32_t material_index, const MaterialSlots& slots, int32_t kind);
int32_t BrimUsdWriter_mtlx_add_node(MtlxBuilder* builder, const std::string& name, const char* node_definition);
void BrimUsdWriter_mtlx_surface_input(MtlxBuilder* builder, std::vector<MtlxSurfaceInput>* inputs, const char* name,
                                      int32_t kind, const MaterialSlot& slot, float factor);
std::string BrimUsdWriter_mtlx_texture_value(MtlxBuilder* builder, const MaterialSlot& slot, bool color,
                                             const std::string& base, float factor);
std::string BrimUsdWriter_mtlx_image(MtlxBuilder* builder, const MaterialSlot& slot, int32_t mode,
                                     const std::string& base);
std::string BrimUsdWriter_mtlx_texcoord(MtlxBuilder* builder, const MaterialSlot& slot);
std::string BrimUsdWriter_mtlx_normal_map(MtlxBuilder* builder, const MaterialSlot& slot, const std::string& base);

}  // namespace brim_usdw

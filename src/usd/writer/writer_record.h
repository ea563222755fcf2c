// The writer record: its prims under integer handles, the mesh, curves,
// light, material and attribute records the add and set operations fill,
// the naming rules, and the readers that turn a descriptor's arrays into
// views.
// Only src/usd/writer/*.cpp, its tests and its benchmarks include this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "usd/writer/writer.h"
#include "usd/writer/writer_layer.h"

namespace brim_usdw {

enum BrimUsdWriterPrimKind : uint8_t {
  kBrimUsdPrimRoot = 0,
  kBrimUsdPrimMesh = 2,
  kBrimUsdPrimLight = 3,
  kBrimUsdPrimCurves = 4,
  kBrimUsdPrimInstance = 6,
  kBrimUsdPrimPrototype = 8,
  kBrimUsdPrimGeneric = 9,
};

struct BrimUsdWriterAttribute;  // filled by the attribute operations

struct BrimUsdWriterRelationship {
  std::string name;
  std::vector<uint32_t> targets;
};

struct BrimUsdWriterTransformSample {
  double time;
  float matrix[16];
};

// One prim per handle; the handle is its index in the writer's prims.
struct BrimUsdWriterPrim {
  uint8_t kind = kBrimUsdPrimRoot;
  uint32_t parent = 0;
  std::string name;
  uint8_t has_transform = 0;
  float transform[16] = {};
  uint8_t visible = 1;
  int32_t payload = -1;
  uint32_t prototype = 0;
  std::vector<uint32_t> children;
  std::unordered_set<std::string> child_names;  // children's names and reserved ones
  std::string type_name;
  std::vector<std::string> api_schemas;
  std::vector<std::shared_ptr<BrimUsdWriterAttribute>> attributes;
  std::vector<BrimUsdWriterRelationship> relationships;
  std::vector<BrimUsdWriterTransformSample> transform_samples;
};

struct BrimUsdWriterMeshRecord;
struct BrimUsdWriterLightRecord;
struct BrimUsdWriterCurvesRecord;
struct BrimUsdWriterMaterialRecord;

// One open writer per output file. It owns every record; the option texts
// are the caller's.
struct BrimUsdWriter {
  std::string path;
  BrimUsdWriterOptions options{};
  const BrimUsdTargetPreset* preset = nullptr;
  uint32_t format = 2;
  std::vector<BrimUsdWriterPrim> prims;
  std::vector<std::shared_ptr<BrimUsdWriterMeshRecord>> meshes;
  std::vector<std::shared_ptr<BrimUsdWriterLightRecord>> lights;
  std::vector<std::shared_ptr<BrimUsdWriterCurvesRecord>> curves;
  std::vector<std::shared_ptr<BrimUsdWriterMaterialRecord>> materials;  // handle = index + 1
  std::vector<uint32_t> prototypes;
  std::unordered_set<std::string> prototype_names;
  std::unordered_set<std::string> material_names;
  double time_codes_per_second = 0;
  double start_time_code = 0;
  double end_time_code = 0;
};

// ASCII letters, digits and '_' kept, every other byte '_'; empty gives
// `fallback`; a leading digit gets '_' in front.
std::string BrimUsdWriter_sanitize_name(const char* text, const char* fallback);

// The sanitised name made unique in `names` with "_1", "_2", ... and added
// to it.
std::string BrimUsdWriter_unique_name(std::unordered_set<std::string>* names, const char* text, const char* fallback);

// The same against the child names of prim `parent` (which must exist).
std::string BrimUsdWriter_unique_child_name(BrimUsdWriter* writer, uint32_t parent, const char* text,
                                            const char* fallback);

// The common step of every add operation that makes a child prim: the new
// handle, or 0 with "BrimUsdWriter: invalid parent handle %u" when the
// parent does not exist or its kind may not take `kind`.
uint32_t BrimUsdWriter_attach_prim(BrimUsdWriter* writer, uint32_t parent, uint8_t kind, const char* name,
                                   const char* fallback, const float* transform);

// Writer-side records. A view made without copying points into the caller's
// memory and has no owner; a private copy is held by its shared owner, which
// the layer arrays made from the view share.
struct IntView {
  const int32_t* data = nullptr;
  uint64_t count = 0;
  std::shared_ptr<const void> owner;
};

struct PrimvarRecord {
  std::string name;
  uint32_t interpolation = 0;
  ComponentView values;
  IntView indices;
};

struct SubsetRecord {
  std::string name;
  IntView faces;
  uint32_t material = 0;
};

struct BrimUsdWriterMeshRecord {
  ComponentView points;
  IntView face_vertex_counts;
  IntView face_vertex_indices;
  PrimvarRecord normals;
  std::vector<PrimvarRecord> uv_sets;
  PrimvarRecord display_color;
  PrimvarRecord display_opacity;
  uint32_t material = 0;
  std::vector<SubsetRecord> subsets;
  int32_t double_sided = -1;
  std::string subdivision_scheme;
  uint8_t has_extent = 0;
  float extent[6] = {};
  uint8_t left_handed = 0;
};

struct BrimUsdWriterCurvesRecord {
  ComponentView points;
  IntView vertex_counts;
  std::vector<float> widths;
  uint32_t curve_type = 0;
  uint32_t wrap = 0;
  PrimvarRecord display_color;
  uint32_t material = 0;
};

struct BrimUsdWriterLightRecord {
  BrimUsdLightDesc desc{};  // texture_path cleared: the text is below
  std::string texture_path;
};

struct BrimUsdWriterMaterialRecord {
  BrimUsdMaterialDesc desc{};  // text pointers cleared: the texts are below
  std::string name;
  std::string textures[6];  // base colour, metallic, roughness, normal, emission, opacity
  std::string occlusion_texture;
  std::string uv_set_name;
  uint8_t has_params = 0;
  BrimUsdMaterialParams params{};  // texture pointers cleared
  std::string param_textures[kBrimUsdMaterialSlots];
};

// One of the three lists, chosen by the value type.
struct AttributeValue {
  std::vector<float> floats;
  std::vector<int32_t> ints;
  std::vector<std::string> tokens;
};

struct AttributeSample {
  double time = 0;
  AttributeValue value;
};

struct BrimUsdWriterAttribute {
  std::string name;
  uint32_t value_type = 0;
  uint8_t uniform = 0;
  const char* interpolation = nullptr;  // a static token or none
  uint32_t element_size = 0;
  uint8_t has_default = 0;
  AttributeValue default_value;
  std::vector<AttributeSample> samples;
};

// An n-component view of a source (copied when the writer copies inputs);
// false with "BrimUsdWriter: missing SoA component %d".
bool BrimUsdWriter_read_components(const BrimUsdWriter* writer, const BrimUsdArraySource& source, int n,
                                   ComponentView* out);
// A null pointer gives an empty view whatever the count.
IntView BrimUsdWriter_share_ints(const BrimUsdWriter* writer, const int32_t* data, uint64_t count);
bool BrimUsdWriter_read_primvar(const BrimUsdWriter* writer, const BrimUsdPrimvarDesc& desc, int n,
                                const char* default_name, PrimvarRecord* out);

BrimUsdWriterAttribute* BrimUsdWriter_find_attribute(BrimUsdWriterPrim* prim, const char* name);
bool BrimUsdWriter_convert_attribute_value(const BrimUsdAttributeDesc& desc, AttributeValue* out);

}  // namespace brim_usdw

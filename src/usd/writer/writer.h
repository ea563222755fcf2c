// The USD writer: a writer opened on a path with its options and target
// preset takes meshes, curves, lights, instances, materials and attributes
// under integer prim handles; finishing it lowers them into layers and
// writes them as usda text, a crate file or a usdz package. The stages
// behind these calls declare themselves in writer_<stage>.h beside this.
//
// Errors: every failing operation that has a message replaces the calling
// thread's writer error text (BrimUsdWriter_last_error). Nothing clears it
// on success.
//
// Threads: one writer, one layer and one output file are used by one thread
// at a time; only the fill of an output file, the usda array formatting,
// the extents and the texture transcoding fan out to the engine's pool, and
// never under the serial flag.
#pragma once

#include <cstdint>

namespace brim_usdw {

// ------------------------------------------------------------ options

// Filled by the caller after BrimUsdWriter_options_init and copied whole by
// BrimUsdWriter_begin. The three texts are copied as pointers: they must
// outlive the writer.
struct BrimUsdWriterOptions {
  uint32_t format;                  // 0 from the extension, 1 usda, 2 usdc, 3 usdz, else usdc
  int32_t target;                   // preset row 0..9; anything else is row 0
  uint32_t up_axis;                 // 2 Z, other non-zero Y, 0 the preset's
  double meters_per_unit;           // <= 0: the preset's
  uint32_t source_up_axis;          // 2 Z, else Y
  double source_meters_per_unit;    // <= 0 counts as 1
  uint32_t layout;                  // 1 assets layout, else flat
  uint32_t instancing;              // 0 preset, 1 native, 2 point instancers, 3 flatten
  uint32_t point_instancer_threshold;  // 0 = 64
  uint32_t payloads;
  uint32_t integer_compression;     // all bits set after init
  uint32_t single_threaded;         // 1 = every parallel step on the calling thread
  uint32_t material_networks;       // 0 = the preset's
  uint32_t copy_inputs;             // 0 = caller arrays are borrowed until the end
  uint32_t package_textures;        // all bits set after init
  uint32_t transcode_textures;
  uint32_t materialx_version;       // 138 = MaterialX 1.38 surface, else OpenPBR
  const char* root_name;            // null = the preset's
  const char* creator;              // null = "BrimUSD"
  const char* uv_set_name;          // null = the preset's
};

// One row of the constant table of target presets.
struct BrimUsdTargetPreset {
  const char* name;
  uint32_t up_axis;  // 1 Y, 2 Z
  double meters_per_unit;
  const char* root_name;
  const char* uv_set_name;
  uint32_t material_mode;
  uint32_t instancing;  // 0 automatic, 1 native
  uint8_t point_instancers;
  uint8_t restricted;
  uint8_t materialx_when_needed;
};

inline constexpr int32_t kBrimUsdTargetPresetCount = 10;
inline constexpr const char* kBrimUsdDefaultCreator = "BrimUSD";

// The row of a target index; indexes outside 0..9 give row 0, "generic".
const BrimUsdTargetPreset& BrimUsdWriter_target_preset(int32_t target);

// Every field zero, then integer compression and package textures all bits
// set. Null does nothing.
void BrimUsdWriter_options_init(BrimUsdWriterOptions* options);

// Preset index of an application name (letter case ignored, "3dsmax",
// "3ds max", "unreal", "ue" and "ue5.x" are aliases); -1 for null, empty or
// unknown names.
int32_t BrimUsdWriter_target_from_name(const char* text);

// ------------------------------------------------------------ writer

// Opaque here: its fields are the stages' own (usd/writer/writer_record.h).
struct BrimUsdWriter;

// A new writer on `path` (options null = the initialiser's values), its root
// prim made; null with "BrimUsdWriter_begin: empty path" for a null or empty
// path. The thread's error text is left as it is.
BrimUsdWriter* BrimUsdWriter_begin(const char* path, const BrimUsdWriterOptions* options);

// Frees a writer and every record it holds; null is ignored. The last step
// of finishing a writer; nothing else releases one.
void BrimUsdWriter_free(BrimUsdWriter* writer);

// ------------------------------------------------------------ error text

// The calling thread's last writer error; "" when it never had one.
const char* BrimUsdWriter_last_error();

// ------------------------------------------------------------ authoring

// A sequence of elements of 1 to 4 float components: interleaved (component
// c of element i at data[i * stride + c], stride 0 = the component count) or,
// when data is null, one array per component. count 0 means absent.
struct BrimUsdArraySource {
  const float* data;
  uint32_t stride;
  const float* components[4];
  uint64_t count;
};

// interpolation: 0 the operation's default, 1 constant, 2 uniform, 3 vertex,
// 4 faceVarying. A non-zero index count makes it an indexed primvar.
struct BrimUsdPrimvarDesc {
  const char* name;
  uint32_t interpolation;
  BrimUsdArraySource values;
  const uint32_t* indices;
  uint64_t index_count;
};

struct BrimUsdSubsetDesc {
  const char* name;
  const int32_t* face_indices;
  uint64_t face_index_count;
  uint32_t material;  // 0 none
};

struct BrimUsdMeshDesc {
  BrimUsdArraySource points;
  const int32_t* face_vertex_counts;
  uint64_t face_vertex_count_count;
  const int32_t* face_vertex_indices;
  uint64_t face_vertex_index_count;
  BrimUsdPrimvarDesc normals;
  const BrimUsdPrimvarDesc* uv_sets;
  uint32_t uv_set_count;
  BrimUsdPrimvarDesc display_color;
  BrimUsdPrimvarDesc display_opacity;
  uint32_t material;
  const BrimUsdSubsetDesc* subsets;
  uint32_t subset_count;
  int32_t double_sided;  // -1 the material's flag, 0 no, else yes
  const char* subdivision_scheme;  // null = "none"
  const float* extent;             // 6 floats (min, max) in the caller's units; null = from the points
  uint32_t left_handed;
};

struct BrimUsdCurvesDesc {
  BrimUsdArraySource points;
  const int32_t* vertex_counts;
  uint64_t vertex_count_count;
  const float* widths;
  uint64_t width_count;
  uint32_t curve_type;  // 0 linear, 1 bezier, 2 bspline, else catmullRom
  uint32_t wrap;        // 1 periodic, 2 pinned, else nonperiodic
  BrimUsdPrimvarDesc display_color;
  uint32_t material;
};

struct BrimUsdLightDesc {
  int32_t type;  // 0 sphere, 1 rect, 2 disk, 3 distant, 4 dome, 5 cylinder, else sphere
  float color[3];
  float intensity;
  float exposure;
  float color_temperature;
  float radius;
  float width, height;
  float length;
  float angle;
  float cone_angle;
  float cone_softness;
  uint32_t normalize;
  uint32_t visible;
  uint32_t shadow;
  const char* texture_path;
};

inline constexpr int kBrimUsdMaterialSlots = 42;

struct BrimUsdMaterialSlotDesc {
  float value[3];
  const char* texture;
  int32_t channel;
  int32_t texture_kind;  // 1 colour, 2 data, 3 normal
  int32_t uv_set;
  float scale[2];
  float offset[2];
  float rotation;  // degrees
  float strength;
  float bias;
};

// A full parameter block; bit j of set_mask says slot j is given.
struct BrimUsdMaterialParams {
  uint64_t set_mask;
  BrimUsdMaterialSlotDesc slots[kBrimUsdMaterialSlots];
  int32_t opacity_mode;
  float alpha_cutoff;
};

struct BrimUsdMaterialDesc {
  const char* name;
  float base_color[3];
  const char* base_color_texture;
  uint32_t opacity_from_base_alpha;
  float metallic;
  const char* metallic_texture;
  int32_t metallic_channel;
  float roughness;
  const char* roughness_texture;
  int32_t roughness_channel;
  const char* normal_texture;
  float normal_scale;
  float emission_color[3];
  const char* emission_texture;
  float opacity;
  const char* opacity_texture;
  int32_t opacity_channel;
  float alpha_cutoff;
  const char* occlusion_texture;
  int32_t occlusion_channel;
  float ior;
  float clearcoat;
  float clearcoat_roughness;
  uint32_t double_sided;
  const char* uv_set_name;
  const BrimUsdMaterialParams* params;
};

// value_type: 1 int[], 2 float[], 3 float3[], 4 vector3f[], 5 quatf[], 6
// half3[], 7 matrix4d[], 8 matrix4d (16 floats), 9 token[] (const char*).
struct BrimUsdAttributeDesc {
  const char* name;
  uint32_t value_type;
  const void* data;
  uint64_t count;
  uint32_t uniform;
  const char* interpolation;
  uint32_t element_size;
};

void BrimUsdWriter_mesh_desc_init(BrimUsdMeshDesc* desc);
void BrimUsdWriter_curves_desc_init(BrimUsdCurvesDesc* desc);
void BrimUsdWriter_light_desc_init(BrimUsdLightDesc* desc);
void BrimUsdWriter_material_desc_init(BrimUsdMaterialDesc* desc);

// Each returns the new prim handle, 0 on failure (the writer unchanged).
uint32_t BrimUsdWriter_add_mesh(BrimUsdWriter* writer, uint32_t parent, const char* name, const BrimUsdMeshDesc* desc,
                                const float* transform);
uint32_t BrimUsdWriter_add_curves(BrimUsdWriter* writer, uint32_t parent, const char* name,
                                  const BrimUsdCurvesDesc* desc, const float* transform);
// A prim outside the tree; its content is added with its handle as parent.
uint32_t BrimUsdWriter_add_prototype(BrimUsdWriter* writer, const char* name);
uint32_t BrimUsdWriter_add_instance(BrimUsdWriter* writer, uint32_t parent, const char* name, uint32_t prototype,
                                    const float* transform);
uint32_t BrimUsdWriter_add_light(BrimUsdWriter* writer, uint32_t parent, const char* name,
                                 const BrimUsdLightDesc* desc, const float* transform);
uint32_t BrimUsdWriter_add_prim(BrimUsdWriter* writer, uint32_t parent, const char* name, const char* type_name,
                                const float* transform);
// The material handle (1, 2, ... in order of addition) or 0.
uint32_t BrimUsdWriter_add_material(BrimUsdWriter* writer, const BrimUsdMaterialDesc* desc);

// The rest return 1 on success and 0 on failure, without a message.
int BrimUsdWriter_add_api_schema(BrimUsdWriter* writer, uint32_t prim, const char* name);
// An attribute keeps the type it was first declared with: a value of
// another type is refused and leaves the record as it was.
int BrimUsdWriter_set_attribute(BrimUsdWriter* writer, uint32_t prim, const BrimUsdAttributeDesc* desc);
int BrimUsdWriter_set_attribute_sample(BrimUsdWriter* writer, uint32_t prim, const BrimUsdAttributeDesc* desc,
                                       double time);
int BrimUsdWriter_add_relationship(BrimUsdWriter* writer, uint32_t prim, const char* name, const uint32_t* targets,
                                   uint64_t count);
int BrimUsdWriter_add_xform_sample(BrimUsdWriter* writer, uint32_t prim, double time, const float* matrix);
void BrimUsdWriter_set_time_range(BrimUsdWriter* writer, double time_codes_per_second, double start, double end);

// ------------------------------------------------------------ finishing

struct BrimUsdWriteStats {
  double build_ms;
  double encode_ms;
  double write_ms;
  double total_ms;
  uint64_t bytes;
  uint32_t layers;
  uint32_t prim_specs;
  uint32_t point_instancers;
  uint32_t native_instances;
};

// Lowers, encodes and writes every layer, then frees the writer (also on
// failure). 1 on success, with the stats filled when given.
int32_t BrimUsdWriter_end(BrimUsdWriter* writer, BrimUsdWriteStats* stats);

}  // namespace brim_usdw

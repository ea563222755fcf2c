// The USD writer: the writer record with its options and target presets,
// its prims under integer handles and the naming rules; the in-memory layer
// that finishing a writer builds and the serialisers read; the output file
// that every written file goes through; the usda serialiser; the lowering
// of meshes, curves, lights, instances and point instancers; the texture
// registry with its PNG cache; the preview-surface and MaterialX networks.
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

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "runtime/fileio/fileio.h"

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

// ------------------------------------------------------------ writer prims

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

// A new writer on `path` (options null = the initialiser's values), its root
// prim made; null with "BrimUsdWriter_begin: empty path" for a null or empty
// path. The thread's error text is left as it is.
BrimUsdWriter* BrimUsdWriter_begin(const char* path, const BrimUsdWriterOptions* options);

// Frees a writer and every record it holds; null is ignored. The last step
// of finishing a writer; nothing else releases one.
void BrimUsdWriter_free(BrimUsdWriter* writer);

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

// ------------------------------------------------------------ error text

// printf-style, cut to 1023 characters; replaces the thread's text.
void BrimUsdWriter_set_error(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
// The calling thread's last writer error; "" when it never had one.
const char* BrimUsdWriter_last_error();

// ------------------------------------------------------------ layer model

enum class ValueKind : uint8_t {
  None = 0, Bool, Int, Float, Double, Half, Token, String, Asset, Tuple, TokenList, Array,
};

struct Value {
  ValueKind kind = ValueKind::None;
  uint8_t tuple_type = 0;   // crate value type id of a Tuple
  uint8_t tuple_count = 0;  // numbers used, at most 16
  double numbers[16] = {};  // matrices row by row, quaternions (x, y, z, w)
  std::string text;
  std::vector<std::string> text_list;
  int32_t array = -1;  // index into the layer's array pool
};

struct TimeSample {
  double time = 0;
  Value value;
};

struct Reference {
  std::string asset_path;
  std::string prim_path;  // without angle brackets
};

struct Relationship {
  std::string name;
  std::vector<std::string> targets;
};

struct Property {
  std::string name;
  const char* type_name = "float";
  uint8_t uniform = 0;
  uint8_t custom = 0;
  Value value;
  std::vector<std::string> connections;
  const char* interpolation = nullptr;
  int32_t element_size = 0;  // written only when > 0
  const char* color_space = nullptr;
  std::vector<TimeSample> time_samples;
};

// The up-axis and unit conversion applied while elements are read.
struct AxisTransform {
  float m[9];  // row-major
  float scale;
  uint8_t identity;
};

enum class ArrayStorage : uint8_t { Components = 0, Ints = 1, Packed = 2 };

// A typed view of storage that `owner` keeps alive.
struct ArraySource {
  uint8_t element_type = 0;  // crate value type id
  ArrayStorage storage = ArrayStorage::Components;
  uint8_t components = 1;
  uint8_t element_size = 4;
  uint64_t count = 0;
  const void* pointers[4] = {};
  uint32_t strides[4] = {};
  uint8_t transform_mode = 0;  // 1, 3 scaled points; 2 directions; 4 |M|
  const AxisTransform* transform = nullptr;
  std::shared_ptr<const void> owner;
};

// Up to four component pointers with their strides, for Components arrays.
struct ComponentView {
  const void* pointers[4] = {};
  uint32_t strides[4] = {};
  uint64_t count = 0;
  uint8_t components = 0;
  std::shared_ptr<const void> owner;
};

struct PrimSpec {
  std::string name;
  int32_t parent = -1;
  uint8_t specifier = 0;  // 0 def, 1 over, 2 class
  std::string type_name;
  std::string kind;
  int8_t instanceable = -1;
  int8_t active = -1;
  std::vector<std::string> api_schemas;
  std::vector<Reference> references;
  std::vector<Reference> payloads;
  std::vector<int32_t> children;
  std::vector<Property> properties;
  std::vector<Relationship> relationships;
  std::string path;

  // Each appends one property and returns it; the reference holds until the
  // next property of this prim is added.
  Property& add_property(std::string_view name, const char* type_name);
  Property& add_declaration(std::string_view name, const char* type_name);
  Property& add_connection(std::string_view name, const char* type_name, std::string_view target);
  Property& add_array_property(std::string_view name, const char* type_name, int32_t array, bool uniform);
  Property& add_asset_property(std::string_view name, std::string_view path);
  Property& add_bool_property(std::string_view name, bool value, bool uniform);
  Property& add_float_property(std::string_view name, float value, const char* type_name);
  Property& add_int_property(std::string_view name, int32_t value);
  Property& add_matrix_property(std::string_view name, const double* m16);
  Property& add_string_property(std::string_view name, std::string_view text);
  Property& add_token_property(std::string_view name, std::string_view text, bool uniform);
  Property& add_token_list_property(std::string_view name, std::vector<std::string> list, bool uniform);
  Property& add_tuple_property(std::string_view name, const char* type_name, uint8_t tuple_type,
                               const float* values, uint8_t count);
  // "xformOp:transform" and its one-entry "xformOpOrder".
  void set_transform(const double* m16);
  // Appends a target to the relationship of that name, made at the end when
  // there is none; an empty target only makes the relationship.
  void add_relationship_target(std::string_view name, std::string_view target);
};

// One output layer: prim records under the pseudo-root at index 0 and the
// array pool. Only appended to.
struct Layer {
  std::string default_prim;
  std::string up_axis = "Y";
  double meters_per_unit = 1.0;
  std::string doc;
  std::string creator;
  double time_codes_per_second = 0;
  double start_time_code = 0;
  double end_time_code = 0;
  std::vector<PrimSpec> prims;
  std::deque<ArraySource> arrays;  // entries never move
  std::string file_path;
  std::string package_name;
  std::string directory;
  int32_t depth = 0;
  int32_t root_index = -1;
  std::string materials_path;
  int32_t materials_index = -1;
  std::vector<int32_t> material_prims;
  std::unordered_map<uint64_t, int32_t> cached_arrays;

  Layer();

  // The new prim record's index; its path is the parent's path + "/" + name.
  int32_t add_prim_spec(int32_t parent, std::string_view name, const char* type_name, uint8_t specifier);
  int32_t add_array(const ArraySource& source);
  int32_t add_component_array(const ComponentView& view, uint8_t element_type, uint8_t transform_mode,
                              const AxisTransform* transform);
  int32_t add_packed_array(uint8_t element_type, uint8_t element_size, std::shared_ptr<const void> buffer,
                           uint64_t count);
  int32_t add_int_span_array(const int32_t* data, uint64_t count, std::shared_ptr<const void> owner);
  // The list becomes the storage; count = floats / components.
  int32_t add_float_array(std::vector<float> floats, uint8_t components, uint8_t element_type);
  int32_t add_int_array(std::vector<int32_t> ints);
  // Groups of (x, y, z, w) floats stored as halves.
  int32_t add_quath_array(const std::vector<float>& floats);

  // The cached index of `key`, or the maker's answer, stored under it (the
  // maker runs once per key).
  template <class Maker>
  int32_t cached_array(uint64_t key, Maker&& maker) {
    auto it = cached_arrays.find(key);
    if (it != cached_arrays.end()) return it->second;
    const int32_t index = maker();
    cached_arrays.emplace(key, index);
    return index;
  }
};

// Element i of a Components array into out[0..components), with the
// array's transform applied to (x, y, z).
void BrimUsdWriter_fetch_components(const ArraySource& array, uint64_t i, float* out);

// Elements [first, last) into `dest` in the crate layout of the element
// type ((last - first) x element size bytes).
void BrimUsdWriter_copy_array_range(const ArraySource& array, uint64_t first, uint64_t last, void* dest);

// ------------------------------------------------------------ output file

// A serialised usda layer: spans in document order over storage it owns.
struct PieceList {
  std::vector<std::pair<const char*, uint64_t>> spans;
  std::deque<std::string> texts;
  std::vector<std::unique_ptr<char[]>> buffers;
  uint64_t total = 0;
};

// A crate encoder reports its size and writes every byte into a
// destination of that size.
class CrateEncoder {
 public:
  virtual ~CrateEncoder() = default;
  virtual uint64_t size() const = 0;
  virtual void write(uint8_t* destination, bool serial) const = 0;
};

struct LayerOutput {
  std::unique_ptr<CrateEncoder> crate;  // present: a crate file
  PieceList pieces;                     // else the usda text
};

// One file being written. The bytes go to "<path>.~<hex>" beside the target,
// reserved at the final size and mapped; closing publishes it under the
// target's name, so a failure anywhere leaves the old file as it was.
struct BrimUsdOutputFile {
  uint8_t* destination = nullptr;
  uint64_t size = 0;
  std::string path;  // as given, for messages
  // The save's output: a temporary beside the target, or a device written
  // in place (never mapped, so every write and the close are checked).
  brim::BrimFileOutput out{};
  bool open = false;
  bool mapped = false;
  std::unique_ptr<uint8_t[]> buffer;

  BrimUsdOutputFile() = default;
  BrimUsdOutputFile(const BrimUsdOutputFile&) = delete;
  BrimUsdOutputFile& operator=(const BrimUsdOutputFile&) = delete;
  // A record still open is closed without publishing: the target keeps its
  // old contents.
  ~BrimUsdOutputFile();
};

// True when a destination of `size` bytes is ready. Messages:
// "BrimUsdWriter: cannot create %s (error %lu)", "BrimUsdWriter: write
// failed: %s" when the size cannot be reserved, "BrimUsdWriter: out of
// memory (%.1f MB)".
bool BrimUsdOutputFile_open(BrimUsdOutputFile* file, const char* path, uint64_t size);
// True when every byte reached the file and it replaced the target; else
// "BrimUsdWriter: write failed: %s" and the temporary is removed.
bool BrimUsdOutputFile_close(BrimUsdOutputFile* file);

bool BrimUsdWriter_write_output(const char* path, const LayerOutput& output, bool serial);
void BrimUsdWriter_fill_output(uint8_t* destination, const LayerOutput& output, bool serial);

// One copy job: spans [first_span, end_span); with length 0 those spans
// whole one after another, else `length` bytes from `offset` in first_span.
struct CopyJob {
  uint64_t first_span;
  uint64_t end_span;
  uint64_t offset;
  uint64_t length;
  uint64_t destination;
};
inline constexpr uint64_t kBrimUsdCopyJobBytes = 0x100000;
// About 1 MiB per job: large spans sliced, runs of small ones grouped.
std::vector<CopyJob> BrimUsdWriter_copy_jobs(const PieceList& pieces);
void BrimUsdWriter_copy_pieces(uint8_t* destination, const PieceList& pieces, bool serial);

// Whether BRIM_USD_WRITE_PROFILE (read once per process) begins with '1'.
bool BrimUsdWriter_profile_enabled();

// body(context, first, end) over [0, count): on the calling thread when
// serial or count is 1, else on the pool in chunks of `grain` (one item per
// call for grain 0 or 1).
using BrimUsdRangeBody = void (*)(void* context, uint64_t first, uint64_t end);
void BrimUsdWriter_parallel_range(uint64_t count, uint64_t grain, bool serial, void* context, BrimUsdRangeBody body);

// ------------------------------------------------------------ usda text

struct TextPiece {
  uint8_t kind = 1;  // 1 text, 0 array job
  std::string text;
  int32_t array = -1;
  uint64_t first = 0;
  uint64_t end = 0;
  uint64_t capacity = 0;
  std::unique_ptr<char[]> buffer;
  uint64_t length = 0;
};

struct UsdaWriter {
  const Layer* layer = nullptr;
  std::vector<TextPiece> pieces;
  std::string text;
};

// Always true; the text of `layer` as pieces.
bool BrimUsdWriter_serialize_usda(const Layer& layer, bool serial, PieceList* out);
void BrimUsdWriter_usda_header(UsdaWriter* w);
void BrimUsdWriter_usda_prim(UsdaWriter* w, int32_t index, int depth);
void BrimUsdWriter_usda_value(UsdaWriter* w, std::string* text, const Value& value);
void BrimUsdWriter_usda_list_op(UsdaWriter* w, const char* word, const std::vector<Reference>& list, int depth);
void BrimUsdWriter_usda_quote(std::string* text, std::string_view s);
void BrimUsdWriter_usda_asset(std::string* text, std::string_view s);
void BrimUsdWriter_usda_flush_text(UsdaWriter* w);
uint64_t BrimUsdWriter_format_array_job(const Layer& layer, TextPiece* job);

// Elements per array job of an array, and the text bound of one element.
uint64_t BrimUsdWriter_usda_element_bound(const ArraySource& array);
uint64_t BrimUsdWriter_usda_job_elements(const ArraySource& array);

// Shortest round-trip digits laid out in fixed or scientific notation; NaN
// "0", infinities the largest finite value, -0 "0". Each returns the end of
// what it wrote (at most 24, 15 and 20 characters).
char* BrimUsdWriter_format_double(char* dest, double x);
char* BrimUsdWriter_format_float(char* dest, float x);
char* BrimUsdWriter_format_int(char* dest, int64_t x);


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

void BrimUsdWriter_mesh_desc_init(BrimUsdMeshDesc* desc);
void BrimUsdWriter_curves_desc_init(BrimUsdCurvesDesc* desc);
void BrimUsdWriter_light_desc_init(BrimUsdLightDesc* desc);
void BrimUsdWriter_material_desc_init(BrimUsdMaterialDesc* desc);

// An n-component view of a source (copied when the writer copies inputs);
// false with "BrimUsdWriter: missing SoA component %d".
bool BrimUsdWriter_read_components(const BrimUsdWriter* writer, const BrimUsdArraySource& source, int n,
                                   ComponentView* out);
// A null pointer gives an empty view whatever the count.
IntView BrimUsdWriter_share_ints(const BrimUsdWriter* writer, const int32_t* data, uint64_t count);
bool BrimUsdWriter_read_primvar(const BrimUsdWriter* writer, const BrimUsdPrimvarDesc& desc, int n,
                                const char* default_name, PrimvarRecord* out);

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

BrimUsdWriterAttribute* BrimUsdWriter_find_attribute(BrimUsdWriterPrim* prim, const char* name);
bool BrimUsdWriter_convert_attribute_value(const BrimUsdAttributeDesc& desc, AttributeValue* out);

// ------------------------------------------------------------ textures

// The distinct images of one write with their package names; one per
// finishing call, filled on its thread only.
struct TextureRegistry {
  bool package = false;        // usdz output that stores its textures
  bool png_jpeg_only = false;  // restricted targets
  bool transcode = false;
  std::vector<std::string> sources;        // absolute; after transcoding the cached PNG
  std::vector<std::string> package_names;  // "textures/" + name
  std::vector<uint8_t> transcode_flags;
  // The PNG made by transcoding, kept so the package never depends on the
  // cache file having been written; empty when the source is used as is
  // or a fresh cache file was reused.
  std::vector<std::vector<uint8_t>> png_bytes;
  std::unordered_map<std::string, int32_t> index_of_path;  // -1: refused
  std::unordered_set<std::string> used_names;
};

// The texture index of an image, or -1 when it is not used (empty, missing,
// or of a format that may not be used and may not be transcoded). A refused
// path stays refused for the whole write.
int32_t BrimUsdWriter_register_texture(TextureRegistry* registry, const char* path);
bool BrimUsdWriter_texture_usable(const TextureRegistry& registry, const std::string& path);
bool BrimUsdWriter_texture_transcodable(const std::string& path);
// Flagged textures become PNG: reused from ".brimusd_cache" beside the
// source when not older than it, else decoded and encoded (a grey 1 x 1
// placeholder with a line on stderr when decoding fails). Never fails.
void BrimUsdWriter_transcode_textures(TextureRegistry* registry, bool serial);

struct TranscodeJob {
  std::string source;
  std::string cache;
  uint8_t done = 0;
  std::vector<uint8_t> png;  // encoded here; empty when the cache was reused
};
void BrimUsdWriter_transcode_textures_range(TranscodeJob* jobs, uint64_t first, uint64_t end);

// The text after the last '/'.
std::string BrimUsdWriter_path_file_name(const std::string& path);
// From the file name's last '.', ASCII lower-cased; "" without one.
std::string BrimUsdWriter_path_extension(const std::string& path);
bool BrimUsdWriter_file_exists(const std::string& path);
// Last-write time in 100-ns units; 0 when unreadable.
int64_t BrimUsdWriter_file_mtime(const std::string& path);

// The asset path a layer writes for a texture (registering it), or "".
std::string BrimUsdWriter_texture_file_reference(TextureRegistry* registry, const Layer& layer,
                                                 const std::string& source);
// `target` relative to the directory `base` ("./" or "../" in front), or ""
// when their first components differ. Components compare exactly on POSIX
// and without ASCII case on Windows.
std::string BrimUsdWriter_relative_path(const std::string& base, const std::string& target);
std::vector<std::string> BrimUsdWriter_split_path(const std::string& path);
bool BrimUsdWriter_equal_ignore_case(std::string_view a, std::string_view b);

// ------------------------------------------------------------ lowering

// Where a writer prim was last lowered in one layer.
struct SpecRef {
  const Layer* layer = nullptr;
  int32_t prim_index = -1;
};

struct QueuedRelationships {
  Layer* layer;
  int32_t prim_index;
  uint32_t prim;
};

// The context of one finishing call. It owns its tables, not the writer or
// the layers.
struct Lowering {
  BrimUsdWriter* writer = nullptr;
  AxisTransform axis{{1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.0f, 1};
  double prim_matrix[16] = {};
  double inverse_matrix[16] = {};
  double light_matrix[16] = {};
  std::string up_axis = "Y";
  double meters_per_unit = 1.0;
  bool flat_layout = true;
  bool package_textures = false;
  bool restricted = false;
  bool transcode_textures = false;
  bool preview_and_materialx = false;
  bool materialx_always = false;
  bool materialx_when_needed = false;
  bool single_threaded = false;
  int32_t prototype_depth = 0;
  std::unordered_map<uint32_t, uint32_t> prototype_ordinals;
  std::vector<std::string> prototype_files;  // assets layout
  std::vector<std::string> prototype_paths;  // flat layout
  std::vector<uint8_t> prototype_used;
  std::vector<uint8_t> flattening;  // per ordinal: its copy is being lowered
  std::unordered_map<uint32_t, std::vector<uint32_t>> instance_groups;
  std::vector<uint8_t> disposition;  // 0 native, 1 point instancer member, 2 flattened
  int32_t point_instancers = 0;
  int32_t native_instances = 0;
  // Per writer prim, its latest prim in each layer it was lowered into.
  std::vector<std::vector<SpecRef>> spec_map;
  std::vector<QueuedRelationships> relationship_queue;
  TextureRegistry textures;
  bool failed = false;  // a lowering step set the error text
};

inline constexpr uint8_t kBrimUsdNative = 0;
inline constexpr uint8_t kBrimUsdInstancerMember = 1;
inline constexpr uint8_t kBrimUsdFlattened = 2;

void BrimUsdWriter_setup_axis_conversion(const BrimUsdWriter* writer, Lowering* lowering);
// which 0: A^-1 M A for prims and instances; 1: the light form. transform
// null is the identity.
void BrimUsdWriter_convert_matrix(const Lowering* lowering, const float* transform, int which, double* out);
// Fills the dispositions and the instance groups; the prototype tables
// must be sized first.
void BrimUsdWriter_decide_instancing(Lowering* lowering);
void BrimUsdWriter_lower_children(Lowering* lowering, Layer* layer, int32_t prim_index, uint32_t handle);
int32_t BrimUsdWriter_lower_prim(Lowering* lowering, Layer* layer, int32_t parent_index, uint32_t handle);
void BrimUsdWriter_lower_native_instance(Lowering* lowering, Layer* layer, int32_t parent_index, const std::string& name,
                                         uint32_t prototype, const float* transform, bool visible);
void BrimUsdWriter_lower_flattened_instance(Lowering* lowering, Layer* layer, int32_t parent_index,
                                            const std::string& name, uint32_t prototype, const float* transform,
                                            bool visible);
void BrimUsdWriter_add_prototype_arc(Lowering* lowering, Layer* layer, int32_t prim_index, uint32_t prototype,
                                     bool payload_allowed);
void BrimUsdWriter_set_visibility(PrimSpec* record, const BrimUsdWriterPrim& prim);
void BrimUsdWriter_lower_extras(Lowering* lowering, Layer* layer, int32_t prim_index, uint32_t handle);
// The prim of a writer prim in a layer; -1 when it was not lowered there.
int32_t BrimUsdWriter_spec_of(const Lowering* lowering, const Layer* layer, uint32_t handle);

// Lights and curves: the new prim's index. Neither lowers children.
int32_t BrimUsdWriter_lower_light(Lowering* lowering, Layer* layer, int32_t parent_index, uint32_t handle);
int32_t BrimUsdWriter_lower_curves(Lowering* lowering, Layer* layer, int32_t parent_index, uint32_t handle);
// One PointInstancer for the members; the index of every member whose
// matrix is not translation, rotation and scale goes to `leftovers`.
void BrimUsdWriter_lower_point_instancer(Lowering* lowering, Layer* layer, int32_t parent_index, const std::string& name,
                                         const std::vector<uint32_t>& prototypes,
                                         const std::vector<const float*>& transforms, std::vector<uint32_t>* leftovers);
// Row-vector 4x4: translation, unit quaternion (x, y, z, w) and signed
// scales; false for a zero scale, shear beyond 1e-4 or a projective column.
bool BrimUsdWriter_decompose_matrix(const double* m16, float* translation, float* quaternion, float* scales);

// Typed attribute values: an Array, Tuple or TokenList value, None for an
// unknown type.
Value BrimUsdWriter_lower_attribute_value(Layer* layer, const BrimUsdWriterAttribute& attribute,
                                          const AttributeValue& value);
const char* BrimUsdWriter_attribute_type_name(uint32_t value_type);

// Mesh prim records.
int32_t BrimUsdWriter_lower_mesh(Lowering* lowering, Layer* layer, int32_t parent_index, uint32_t handle);
// Min x, y, z, max x, y, z of the converted points; (0, 0, 0) twice for none.
void BrimUsdWriter_points_extent(const ComponentView& points, const AxisTransform& axis, float* out, bool serial);
void BrimUsdWriter_lower_primvar(Lowering* lowering, Layer* layer, int32_t prim_index, const PrimvarRecord& source,
                                 const char* property, const char* type_name, uint8_t element_type,
                                 uint8_t transform_mode, const char* default_interpolation, uint64_t key);
void BrimUsdWriter_bind_material(Lowering* lowering, Layer* layer, int32_t prim_index, uint32_t material);
uint64_t BrimUsdWriter_mesh_array_key(uint32_t mesh, uint64_t slot);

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

// The context of one finishing call: conversion, flags, prototype tables
// (flat-layout paths under `root_path`) and the instancing decision.
void BrimUsdWriter_prepare_lowering(BrimUsdWriter* writer, Lowering* lowering, const std::string& root_path);
// Lowers, encodes and writes every layer, then frees the writer (also on
// failure). 1 on success, with the stats filled when given.
int32_t BrimUsdWriter_end(BrimUsdWriter* writer, BrimUsdWriteStats* stats);
// The layer's crate encoder in out->crate; the layer must outlive it.
// Running out of memory throws std::bad_alloc.
bool BrimUsdWriter_encode_crate(const Layer& layer, bool integer_compression, bool serial, LayerOutput* out);
// The built encoder itself (the same as above without a LayerOutput).
std::unique_ptr<CrateEncoder> BrimUsdWriter_make_crate_encoder(const Layer& layer, bool integer_compression,
                                                               bool serial);

// ------------------------------------------------------------ crate tables

// The out-of-line bytes of one value. Pool arrays carry no own bytes: their
// elements are written from the layer's pool when the file is laid out.
struct CrateBlob {
  std::vector<uint8_t> bytes;
  std::vector<std::pair<uint32_t, uint32_t>> fixups;  // (position in bytes, target blob)
  int32_t pool_array = -1;
  uint8_t compress = 0;
  std::vector<uint8_t> compressed;
  uint64_t file_size = 0;
  uint64_t file_offset = 0;
};

struct CratePathEntry {
  int32_t parent = -1;  // -1 the root, -2 the detached empty path
  uint32_t token = 0;
  uint8_t property = 0;
  std::vector<uint32_t> children;  // in creation order
};

// The three lists of the path tree section.
struct CrateEncodedPaths {
  std::vector<int32_t> paths;
  std::vector<int32_t> tokens;  // negated for property entries
  std::vector<int32_t> jumps;
};

// Crate spec types.
inline constexpr uint32_t kCrateSpecAttribute = 1;
inline constexpr uint32_t kCrateSpecPrim = 6;
inline constexpr uint32_t kCrateSpecPseudoRoot = 7;
inline constexpr uint32_t kCrateSpecRelationship = 8;

// The tables of one layer's crate file. `build` walks the layer once and
// hands out every index in first-use order, so one layer always gives the
// same tables; equal values, fields and field sets are shared.
struct CrateTables {
  const Layer* layer = nullptr;
  uint8_t compress_ints = 0;
  uint8_t serial = 0;

  std::vector<std::string> tokens;
  std::unordered_map<std::string, uint32_t> token_map;
  std::vector<uint32_t> strings;  // token indexes
  std::unordered_map<uint32_t, uint32_t> string_map;
  std::vector<CratePathEntry> path_entries;
  std::unordered_map<uint64_t, uint32_t> path_child_map;
  std::unordered_map<std::string, uint32_t> path_text_map;
  int32_t empty_path = -1;
  std::vector<uint32_t> field_tokens;
  std::vector<uint64_t> field_reps;
  std::vector<int32_t> field_blobs;
  std::map<std::pair<uint32_t, uint64_t>, uint32_t> field_map;
  std::vector<int32_t> fieldsets;  // each set: field indexes, then -1
  std::unordered_multimap<uint64_t, uint32_t> fieldset_map;
  std::vector<uint32_t> spec_paths;
  std::vector<uint32_t> spec_fieldsets;
  std::vector<uint32_t> spec_types;
  std::deque<CrateBlob> blobs;
  std::unordered_multimap<uint64_t, uint32_t> blob_map;
  std::unordered_map<int32_t, uint32_t> pool_blobs;
  std::unordered_map<const char*, uint32_t> static_tokens;
  // Durations of the walk's steps, for the profile line.
  double ms_prim_paths = 0, ms_prim_fields = 0, ms_property_specs = 0;

  // Throws std::bad_alloc when memory runs out.
  void build();
  uint32_t intern_token(std::string_view text);
  uint32_t intern_static_token(const char* text);
  uint32_t intern_string(std::string_view text);
  uint32_t path_child(uint32_t parent, uint32_t token, uint8_t property);
  uint32_t intern_path(const std::string& text);
  void add_field(std::vector<uint32_t>& fields, const char* name, uint64_t rep, int32_t blob);
  void add_blob_field(std::vector<uint32_t>& fields, const char* name, uint32_t type_id, uint32_t blob, bool array,
                      bool compressed);
  void add_value_field(std::vector<uint32_t>& fields, const char* name, const Value& value);
  uint32_t intern_fieldset(const std::vector<uint32_t>& fields);
  void add_spec(uint32_t path, const std::vector<uint32_t>& fields, uint32_t spec_type);
  uint32_t intern_blob(std::vector<uint8_t> bytes);
  // The value's rep; *blob is the blob it refers to, or -1 when inline.
  uint64_t encode_value(const Value& value, int32_t* blob);
  void add_time_samples(std::vector<uint32_t>& fields, const std::vector<TimeSample>& samples);
  uint32_t token_vector_blob(const std::vector<std::string_view>& texts);
  uint32_t path_list_blob(const std::vector<std::string>& paths, bool explicit_list);
  CrateEncodedPaths encode_paths();
};

// Paths with '/' separators ('\' turned into '/').
std::string BrimUsdWriter_absolute_path(const char* path);
// Text before the last '/': "." without one, "" when it is the first byte.
std::string BrimUsdWriter_path_parent(const std::string& path);
// The file name up to its last '.'.
std::string BrimUsdWriter_path_stem(const std::string& path);
// One level; true also when the directory is there already.
bool BrimUsdWriter_create_directory(const std::string& path);

// ------------------------------------------------------------ usdz package

// One member of a package, in the caller's order: an encoded layer, bytes
// held in memory, or else the file at `source`.
struct BrimUsdPackageItem {
  std::string name;  // written byte for byte
  const LayerOutput* layer = nullptr;
  const std::vector<uint8_t>* bytes = nullptr;
  std::string source;
};

struct BrimUsdZipEntry {
  std::string name;
  const LayerOutput* layer = nullptr;
  const uint8_t* data = nullptr;  // the mapped file or the in-memory bytes
  uint64_t size = 0;
  uint32_t crc = 0;
  uint64_t header_offset = 0;
  uint64_t data_offset = 0;
};

// Where the archive's parts go once every entry has its offsets.
struct BrimUsdZipLayout {
  uint64_t central_offset = 0;
  uint64_t central_size = 0;
  uint64_t archive_size = 0;
};

inline constexpr uint64_t kBrimUsdZipPieceBytes = 4194304;
inline constexpr uint64_t kBrimUsdZipMaxArchive = 0xFFFFFFFFu;  // no zip64
inline constexpr size_t kBrimUsdZipMaxMembers = 65535;          // 16-bit counts
inline constexpr size_t kBrimUsdZipMaxName = 65535;             // 16-bit length

// The length of the zero padding in the extra field that puts the data of
// a member with a name of `name_length` bytes, its header at `offset`, on a
// multiple of 64.
uint32_t BrimUsdZip_padding(uint64_t offset, uint64_t name_length);
// The local header of the entry at `offset` (its stored CRC and size as
// they stand); *padding gets the extra field's padding length when given.
std::vector<uint8_t> BrimUsdZip_local_header(const BrimUsdZipEntry& entry, uint64_t offset, uint32_t* padding);
// Gives every entry its header and data offsets. False with a message when
// the archive cannot be a plain zip: more than 65535 members, a name of
// 65536 bytes or more, or more than 0xFFFFFFFF bytes in all.
bool BrimUsdZip_layout(std::vector<BrimUsdZipEntry>* entries, BrimUsdZipLayout* layout);

struct BrimUsdZipCrcPiece {
  const uint8_t* data;
  uint64_t length;
  uint32_t crc;
};
struct BrimUsdZipCopyPiece {
  const uint8_t* source;
  uint8_t* destination;
  uint64_t length;
};
// Parallel bodies: the CRC-32 of each piece, and the copy of each piece.
void BrimUsdZip_crc32_range(BrimUsdZipCrcPiece* pieces, uint64_t first, uint64_t end);
void BrimUsdZip_copy_range(BrimUsdZipCopyPiece* pieces, uint64_t first, uint64_t end);

// Writes the stored, 64-byte aligned zip archive of the items at `path`
// (the old file stays as it was on failure). 1 on success, with the
// archive's size added to *bytes when given; 0 with the writer error set.
int32_t BrimUsdWriter_write_usdz(const char* path, const std::vector<BrimUsdPackageItem>& items, bool serial,
                                 uint64_t* bytes);

// ------------------------------------------------------------ materials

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

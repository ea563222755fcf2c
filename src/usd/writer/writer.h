// The USD writer: the writer record with its options and target presets,
// its prims under integer handles and the naming rules; the in-memory layer
// that finishing a writer builds and the serialisers read; the output file
// that every written file goes through; the usda serialiser.
//
// Errors: every failing operation that has a message replaces the calling
// thread's writer error text (BrimUsdWriter_last_error). Nothing clears it
// on success.
//
// Threads: one writer, one layer and one output file are used by one thread
// at a time; only the fill of an output file and the usda array formatting
// fan out to the engine's pool, and never under the serial flag.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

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
  std::string path;    // as given, for messages
  std::string target;  // the file that gets replaced (links resolved)
  std::string temp;
  intptr_t file = -1;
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

}  // namespace brim_usdw

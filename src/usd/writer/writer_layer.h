// The in-memory layer that finishing a writer builds and the serialisers
// read: values, properties, prim records and the array pool, with the
// element readers of pool arrays.
// Only src/usd/writer/*.cpp, its tests and its benchmarks include this.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brim_usdw {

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

}  // namespace brim_usdw

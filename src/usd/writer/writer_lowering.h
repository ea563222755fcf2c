// The lowering of a writer's prims into layers: the context of one
// finishing call, the instancing decision, and the prim records of meshes,
// curves, lights, instances, point instancers and raw attributes.
// Only src/usd/writer/*.cpp, its tests and its benchmarks include this.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "usd/writer/writer_layer.h"
#include "usd/writer/writer_record.h"
#include "usd/writer/writer_textures.h"

namespace brim_usdw {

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

// The context of one finishing call: conversion, flags, prototype tables
// (flat-layout paths under `root_path`) and the instancing decision.
void BrimUsdWriter_prepare_lowering(BrimUsdWriter* writer, Lowering* lowering, const std::string& root_path);

}  // namespace brim_usdw

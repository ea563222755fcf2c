// The binary FBX document writer: node records streamed into chunks with
// their headers patched when they close, large arrays referenced rather
// than copied, the fixed header and footer, the "Definitions" table, the
// choice between the narrow (7400) and the wide (7500) record form, and the
// small shared pieces (object names, the unit factor, the TRS split of a
// matrix, the "P" rows of "Properties70").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "io/export/options/options.h"
#include "io/export/output/output.h"
#include "io/export/scene/scene.h"
#include "io/export/support/support.h"

namespace brim {

// ------------------------------------------------------------ record writer

struct FbxSegmentEntry {
  int32_t chunk;  // -1: an external range
  const char* data;
  uint64_t length;
};

struct FbxOpenRecord {
  int32_t chunk;
  uint64_t offset;  // of the header placeholder within the chunk
  uint64_t property_count;
  uint64_t first_property;  // file offset
  uint64_t property_length;
  uint8_t length_fixed;
  uint8_t nested;
};

struct FbxWriter {
  uint8_t wide;
  std::vector<std::vector<char>> chunks;
  std::vector<FbxSegmentEntry> segments;
  std::vector<FbxOpenRecord> stack;
  uint64_t position;  // file offset of the next byte
};

inline constexpr uint64_t kFbxChunkReserve = 65536;
// Array payloads above this are referenced, not copied.
inline constexpr uint64_t kFbxArrayCopyMax = 4096;
// Raw payloads above this are referenced, not copied.
inline constexpr uint64_t kFbxRawCopyMax = 65536;
// Largest value of the u32 count and length fields.
inline constexpr uint64_t kFbxU32Max = 0xFFFFFFFFull;

void FbxWriter_init(FbxWriter* writer, uint8_t wide);
void FbxWriter_free(FbxWriter* writer);
// Copied bytes, appended to the current chunk (a new one after an external
// range).
void FbxWriter_append(FbxWriter* writer, const void* bytes, uint64_t length);
void FbxWriter_append_zeros(FbxWriter* writer, uint64_t length);
// A caller-owned range, not copied; it must outlive the file write.
void FbxWriter_add_external(FbxWriter* writer, const void* bytes, uint64_t length);

void FbxWriter_begin_record(FbxWriter* writer, const char* name);
void FbxWriter_end_record(FbxWriter* writer);
// The innermost record ends with a null record even with no nested one.
void FbxWriter_mark_nested(FbxWriter* writer);
// 13 or 25 zero bytes.
void FbxWriter_null_record(FbxWriter* writer);

void FbxWriter_add_bool(FbxWriter* writer, bool b);
void FbxWriter_add_i32(FbxWriter* writer, int32_t v);
void FbxWriter_add_i64(FbxWriter* writer, int64_t v);
void FbxWriter_add_f64(FbxWriter* writer, double v);
void FbxWriter_add_string(FbxWriter* writer, const char* text, uint64_t length);
void FbxWriter_add_string(FbxWriter* writer, const std::string& text);
void FbxWriter_add_raw(FbxWriter* writer, const void* bytes, uint64_t length);
void FbxWriter_add_scalar(FbxWriter* writer, char code, const void* bytes, uint64_t length);
void FbxWriter_add_array32(FbxWriter* writer, char code, const void* elements, uint64_t count);
void FbxWriter_add_array64(FbxWriter* writer, char code, const void* elements, uint64_t count);

void FbxWriter_record_i32(FbxWriter* writer, const char* name, int32_t v);
void FbxWriter_record_f64(FbxWriter* writer, const char* name, double v);
void FbxWriter_record_string(FbxWriter* writer, const char* name, const std::string& text);

// "P" rows of "Properties70".
void FbxWriter_begin_p(FbxWriter* writer, const char* name, const char* type, const char* label, const char* flags);
void FbxWriter_p_int(FbxWriter* writer, const char* name, int32_t v);
void FbxWriter_p_enum(FbxWriter* writer, const char* name, int32_t v);
void FbxWriter_p_bool(FbxWriter* writer, const char* name, bool v);
void FbxWriter_p_double(FbxWriter* writer, const char* name, double v);
void FbxWriter_p_number(FbxWriter* writer, const char* name, double v);
void FbxWriter_p_color(FbxWriter* writer, const char* name, double r, double g, double b);
void FbxWriter_p_vector(FbxWriter* writer, const char* name, const char* flags, double x, double y, double z);
void FbxWriter_p_ktime(FbxWriter* writer, const char* name, int64_t v);

// "Properties70" of a model: its translation, rotation (degrees) and
// scale, or the identity's when skip_decompose is set.
void FbxWriter_transform_props(FbxWriter* writer, const float* matrix, bool skip_decompose, bool inherit_type,
                               bool animated);
void FbxWriter_layer_element_ref(FbxWriter* writer, const char* type_name);
// Nothing for count 0.
void FbxWriter_object_type(FbxWriter* writer, const char* name, uint32_t count);
void FbxWriter_connect_oo(FbxWriter* writer, int64_t child, int64_t parent);
void FbxWriter_connect_op(FbxWriter* writer, int64_t child, int64_t parent, const char* property);

// Appends the segments to the output as borrowed ranges; empty ones are
// skipped.
void FbxWriter_segments(const FbxWriter* writer, ObjectsIOOutput* output);

// ------------------------------------------------------------ arrays

// One large array of the scene, filled on the pool before the document is
// written; the document refers to its buffer.
struct FbxArrayJob {
  char type;  // 'd', 'i', 'f' or 'l'
  uint64_t count;
  std::function<void(void* buffer)> producer;
  char* data;  // malloc'd by the fill; freed by FbxArrayJob_free
};

void FbxArrayJob_init(FbxArrayJob* job, char type, uint64_t count, std::function<void(void*)> producer);
uint64_t FbxArrayJob_bytes(const FbxArrayJob* job);
// Whether the count and byte length fit the u32 fields of an array
// property.
bool FbxArray_fits(char type, uint64_t count);
void FbxArrayJob_free(FbxArrayJob* job);
struct FbxArrayFill {
  FbxArrayJob* const* jobs;  // in fill order
  uint32_t failed;    // only ever set to 1
};
// Parallel_for_each body over FbxArrayFill::jobs.
void FbxArrayJob_fill(void* context, uint32_t worker, uint64_t first, uint64_t end);
void FbxWriter_add_array_job(FbxWriter* writer, const FbxArrayJob* job);

// ------------------------------------------------------------ document

struct FbxTimeSettings {
  int32_t time_mode;  // 11 by default
  uint8_t has_time_span;
  int64_t span_start, span_stop;
};

// Magic, version and the records up to and including "GlobalSettings".
void FbxWriter_header(FbxWriter* writer, uint32_t version, const FbxTimeSettings& time, double unit_factor);
// Everything after the closing null record.
void FbxWriter_footer(FbxWriter* writer, uint32_t version);

// The object counts "Definitions" lists; rig counts stay 0 without a rig.
struct FbxDefinitionCounts {
  uint32_t geometry, model, node_attribute, deformer, pose, material, texture, video;
  uint32_t animation_stack, animation_layer, animation_curve_node, animation_curve;
};
void FbxWriter_definitions(FbxWriter* writer, const FbxDefinitionCounts& counts);

inline constexpr uint64_t kFbxWideEstimate = 0xF0000000ull;
// 7500 when the estimate passes kFbxWideEstimate, else 7400.
uint32_t FbxWriter_version_for_estimate(uint64_t estimate);

// Test hooks, process-wide: a non-zero estimate replaces the computed one,
// and a non-zero narrow limit replaces the largest size a 7400 document
// may reach before it is built again in the wide form. 0 restores each.
void ObjectsIO_fbx_set_estimate_override(uint64_t estimate);
void ObjectsIO_fbx_set_narrow_limit(uint64_t limit);
uint64_t ObjectsIO_fbx_estimate_override();
uint64_t ObjectsIO_fbx_narrow_limit();

// ------------------------------------------------------------ shared pieces

// name, 0x00, 0x01, class.
std::string fbx_object_name(const std::string& name, const char* class_name);
// Centimetres per scene unit; null options mean metres.
double fbx_unit_scale_factor(const ObjectsIOWriteOptions* options);
// Translation, rotation about X, Y, Z in degrees, and scale (x negated for
// a mirror) of a column-major matrix, in single precision.
void Mat4_decompose_trs(const float* matrix, float translation[3], float rotation[3], float scale[3]);

// ------------------------------------------------------------ rig plan

inline constexpr int64_t kFbxTicksPerSecond = 46186158000;
// Sampling times one FBX track may hold.
inline constexpr uint64_t kFbxMostTrackSamples = 16777216;

struct FbxArmature {
  int64_t id, parent;
  std::string name;
  float matrix[16];
};
struct FbxCluster {
  int64_t id;
  uint32_t joint;
  std::vector<int32_t> indexes;
  std::vector<double> weights;
  float transform[16], transform_link[16];
};
struct FbxSkin {
  int64_t id;
  uint32_t node;
  std::vector<FbxCluster> clusters;
};
struct FbxBlendShapeChannel {
  int64_t id, shape_id;
  std::string name;
  std::vector<int32_t> indexes;
  std::vector<double> deltas;  // three per index
};
struct FbxBlendShape {
  int64_t id;
  uint32_t node;
  std::vector<FbxBlendShapeChannel> channels;
};
struct FbxPoseNode {
  int64_t model;
  float matrix[16];
};
struct FbxCurve {
  double default_value;
  int32_t flags;
  std::vector<int64_t> times;
  std::vector<float> values;
};
struct FbxCurveNode {
  int64_t id, target;
  const char* short_name;
  const char* property;
  uint32_t curve_count;  // 1 or 3
  int64_t curve_ids[3];
  FbxCurve curves[3];
};
struct FbxTake {
  int64_t stack, layer;
  std::string name;
  int64_t start, stop;
  std::vector<FbxCurveNode> nodes;
};

// The rig objects of one FBX write, with their ids, arrays and keys.
struct FbxRigPlan {
  bool built = false;
  std::vector<int64_t> joint_model_ids, joint_attribute_ids, joint_parent_ids;
  std::vector<std::string> joint_names;
  std::vector<float> joint_local;  // 16 per joint
  std::vector<float> joint_scales;
  std::vector<float> node_matrices;  // 16 per node
  std::vector<FbxArmature> armatures;
  std::vector<int64_t> node_parent_ids;
  std::vector<FbxSkin> skins;
  std::vector<FbxBlendShape> blend_shapes;
  std::vector<FbxPoseNode> pose_nodes;
  int64_t pose_id = 0;
  std::vector<FbxTake> takes;
  int32_t time_mode = 11;
  bool has_time_span = false;
  int64_t span_start = 0, span_stop = 0;
  uint64_t cluster_count = 0, channel_count = 0, curve_node_count = 0, curve_count = 0, byte_estimate = 0;
};

// Returns the counter's value, then advances it.
int64_t FbxIds_next(int64_t* counter);
// 1; 0 when memory ran out; -1 when a track needs more than
// kFbxMostTrackSamples sampling times.
[[nodiscard]] int ObjectsIO_fbx_plan_rig(const ObjectsIOScene* scene, const SkeletonBinding* binding,
                                         const std::vector<std::string>& node_names, int64_t* counter,
                                         FbxRigPlan* plan);
// XYZ Euler degrees of q; with a previous triple, the equivalent triple
// nearest to it.
void Quat_to_euler_degrees(const float q[4], const float* previous, float out[3]);
// The track's FBX sampling times in seconds: 60 per second over cubic
// intervals, else the keys with 5-degree rotation steps; times that are
// not finite or whose ticks pass 64 bits are left out. false when more
// than `most` would be made.
bool AnimTrack_sample_times(const AnimTrack* track, uint64_t most, std::vector<float>* out);
// The nearest tick (halves away from zero); false when t is not finite or
// its ticks pass 64 bits.
bool Fbx_ticks(double seconds, int64_t* out);

// Records written from the plan at their places in the document.
void FbxRigPlan_write_shapes(FbxWriter* w, const FbxRigPlan& plan);
void FbxRigPlan_write_models(FbxWriter* w, const FbxRigPlan& plan, const std::vector<std::string>& node_names);
void FbxRigPlan_write_takes_objects(FbxWriter* w, const FbxRigPlan& plan);
void FbxRigPlan_connect_joints(FbxWriter* w, const FbxRigPlan& plan);
void FbxRigPlan_connect_deformers(FbxWriter* w, const FbxRigPlan& plan, const ObjectsIOScene* scene);
void FbxRigPlan_write_takes(FbxWriter* w, const FbxRigPlan& plan);

}  // namespace brim

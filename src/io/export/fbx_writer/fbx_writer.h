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

}  // namespace brim

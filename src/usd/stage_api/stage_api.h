// The flat interface over a composed stage: opening (root layer, prefetch,
// composition, metadata) and closing, queries of tokens, prims and
// properties, values at a time code with time samples, array edits,
// primvars, relationship targets and connections, asset paths, package
// members and transforms. Every query may run on many threads once the
// open has returned; costly results are cached in the stage until it closes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "usd/stage/stage.h"

namespace brim {

// --- open, close, metadata ---------------------------------------------------

// 1 on success. *out_stage is set to null first; a failed open that got as
// far as creating the stage still hands it out (its error text, metadata and
// counts are readable) and the caller closes it. A null out_stage closes the
// stage at once. options may be null (the defaults).
int BrimUsdStage_open(const char* path, const BrimUsdStageOptions* options, brimusd::Stage** out_stage);
// Null-safe. A stage mapping more than 32 MiB of files is torn down on a
// detached thread unless the options forbid it; the stage is gone for the
// caller either way.
void BrimUsdStage_close(brimusd::Stage* stage);
// The stage's error lines; "" for a null stage.
const char* BrimUsdStage_error(const brimusd::Stage* stage);
// The calling thread's last open failure; replaced by the next failure only.
const char* BrimUsdStage_last_error();
void BrimUsdStage_metadata(const brimusd::Stage* stage, BrimUsdStageMetadata* out);

// The second half of an open once the root layer is in: prefetch,
// composition, eager arrays, metadata, then the hand-out.
int BrimUsdStage_finish_open(brimusd::Stage* stage, brimusd::Stage** out_stage);
void BrimUsdStage_read_metadata(brimusd::Stage* stage);
// The body of the background close: tears the stage down and frees it.
void BrimUsdStage_close_thread(void* stage);
// Background releases still running: the engine-wide count of runtime/os,
// which the stage closes share with the other readers.
uint32_t BrimUsdStage_background_closes();
// Waits until no background release is running.
void BrimUsdStage_wait_background_closes();

// --- queries -------------------------------------------------------------------

struct BrimUsdPrimInfo {
  uint32_t name;
  uint32_t type_name;
  uint32_t kind;
  uint32_t specifier;
  uint32_t flags;
  int32_t parent;
  int32_t first_child;
  int32_t next_sibling;
  uint32_t child_count;
  uint32_t subtree_size;
  uint32_t depth;
  int32_t prototype;
  uint32_t property_count;
};

struct BrimUsdAttributeInfo {
  uint32_t name;
  uint32_t type_name;
  uint32_t value_type;
  uint32_t is_array;
  uint32_t flags;
  uint32_t interpolation;  // token; 0 when none is authored
  uint32_t element_size;   // 1 when none is authored
  uint32_t time_sample_count;
  uint32_t color_space;  // token
};

struct BrimUsdForeignRefInfo {
  int32_t prim;
  const char* asset;
  const char* resolved;
  const char* target;
  uint32_t is_payload;
};

uint32_t BrimUsdStage_find_token(const brimusd::Stage* stage, const char* name);
const char* BrimUsdStage_token_text(const brimusd::Stage* stage, uint32_t token);
int32_t BrimUsdStage_find_prim(const brimusd::Stage* stage, const char* path);
uint32_t BrimUsdStage_prim_name(const brimusd::Stage* stage, int32_t prim);
uint32_t BrimUsdStage_prim_type(const brimusd::Stage* stage, int32_t prim);
uint32_t BrimUsdStage_prim_flags(const brimusd::Stage* stage, int32_t prim);
int32_t BrimUsdStage_prim_parent(const brimusd::Stage* stage, int32_t prim);
int BrimUsdStage_prim_info(const brimusd::Stage* stage, int32_t prim, BrimUsdPrimInfo* out);
// Writes at most capacity - 1 bytes and a NUL; returns the full length.
uint64_t BrimUsdStage_prim_path(const brimusd::Stage* stage, int32_t prim, char* buffer, uint64_t capacity);
// How many prims have exactly this type; the first capacity of them go to out.
uint32_t BrimUsdStage_prims_of_type(const brimusd::Stage* stage, uint32_t type, int32_t* out, uint32_t capacity);
int32_t BrimUsdStage_prototype_prim(const brimusd::Stage* stage, uint32_t prototype);
uint32_t BrimUsdStage_foreign_reference_count(const brimusd::Stage* stage);
int BrimUsdStage_foreign_reference(const brimusd::Stage* stage, uint32_t index, BrimUsdForeignRefInfo* out);
uint32_t BrimUsdStage_property_count(const brimusd::Stage* stage, int32_t prim);
uint32_t BrimUsdStage_property_name(const brimusd::Stage* stage, int32_t prim, uint32_t i);
const BrimUsdProperty* BrimUsdStage_lookup_property(const brimusd::Stage* stage, int32_t prim, uint32_t name);
// By name text, without the token table (whose lookups take a shard lock):
// the prim's names are sorted, so a bisection over their texts finds it.
const BrimUsdProperty* BrimUsdStage_lookup_property_text(const brimusd::Stage* stage, int32_t prim, const char* text,
                                                       uint32_t length);
int BrimUsdStage_attribute_info(const brimusd::Stage* stage, int32_t prim, uint32_t name, BrimUsdAttributeInfo* out);
// interpolation (token) and elementSize (1 when none) from the strongest
// opinion that authors each.
void BrimUsdStage_property_interpolation(const brimusd::Stage* stage, const BrimUsdProperty& property,
                                         uint32_t* interpolation, uint32_t* element_size);
// A path id's text into a caller buffer, truncated as BrimUsdStage_prim_path.
uint64_t BrimUsdStage_write_path_text(const brimusd::Stage* stage, uint32_t path, char* buffer, uint64_t capacity);

// --- values --------------------------------------------------------------------

// Value flags. (The field-value kinds of the layer already use the plain
// names, hence "Flag".)
inline constexpr uint32_t kBrimUsdValueFlagArray = 0x1;
inline constexpr uint32_t kBrimUsdValueFlagBlocked = 0x2;
inline constexpr uint32_t kBrimUsdValueFlagSampled = 0x4;
inline constexpr uint32_t kBrimUsdValueFlagInterpolated = 0x8;
inline constexpr uint32_t kBrimUsdValueFlagUnaligned = 0x10;

// A resolved value. Scalars live in the inline buffer (data points at it);
// arrays point into layer memory, a stage cache or the thread's
// interpolation ring (valid until the thread has interpolated four more
// arrays). A copy carries an inline data pointer over to its own buffer.
struct BrimUsdValue {
  uint32_t value_type;
  uint32_t flags;
  uint64_t count;
  const void* data;
  uint64_t aux;  // asset paths: pointer to the authored token ids
  alignas(8) uint8_t inline_data[128];

  BrimUsdValue() : value_type(0), flags(0), count(0), data(nullptr), aux(0), inline_data{} {}
  BrimUsdValue(const BrimUsdValue& o) { *this = o; }
  BrimUsdValue& operator=(const BrimUsdValue& o);
};

struct BrimUsdPrimvar {
  BrimUsdValue value;
  BrimUsdValue indices;  // all zero when none is authored or it is blocked
  uint32_t interpolation;
  int32_t element_size;
  uint32_t type_name;
};

struct BrimUsdDictValue {
  uint32_t key;
  BrimUsdValue value;
};

int BrimUsdStage_read_attribute(brimusd::Stage* stage, int32_t prim, uint32_t name, double time, int flags,
                                BrimUsdValue* out);
int BrimUsdStage_read_property_field(brimusd::Stage* stage, int32_t prim, uint32_t name, uint32_t field_id,
                                     BrimUsdValue* out);
int BrimUsdStage_read_primvar(brimusd::Stage* stage, int32_t prim, uint32_t name, double time, int flags,
                              BrimUsdPrimvar* out);
// flags 0 considers time samples; anything else reads default values only.
int BrimUsdStage_resolve_value(brimusd::Stage* stage, const BrimUsdProperty* property, double time, int flags,
                               BrimUsdValue* out);
// The sample count of the strongest opinion with samples; *out (when given)
// receives the cached stage times.
uint32_t BrimUsdStage_time_samples(brimusd::Stage* stage, int32_t prim, uint32_t name, const double** out);
int BrimUsdStage_decode_field(brimusd::Stage* stage, uint32_t layer, const BrimUsdFieldValue* value,
                              BrimUsdValue* out);
int BrimUsdStage_sample_time(brimusd::Stage* stage, uint32_t layer, const BrimUsdFieldValue* samples,
                             double layer_time, BrimUsdValue* out);
// 0 when the pair cannot be interpolated (types, counts, arrayness, blocks,
// a non-interpolating kind, or no scratch memory for an array).
int BrimUsdValue_lerp(const BrimUsdValue* a, const BrimUsdValue* b, double fraction, BrimUsdValue* out);
void BrimUsdQuat_slerp(const double p[4], const double q[4], double u, double out[4], int single_precision);
int BrimUsdStage_resolve_array_edits(brimusd::Stage* stage, const BrimUsdProperty* property, uint32_t opinion,
                                     BrimUsdValue* out);
// Field 21 (connectionPaths) or 22 (targetPaths), composed over the opinions
// and cached; never null.
const std::vector<BrimUsdTarget>* BrimUsdStage_connection_or_targets(brimusd::Stage* stage,
                                                                    const BrimUsdProperty* property,
                                                                    uint32_t field_id);
uint64_t BrimUsdStage_relationship_targets(brimusd::Stage* stage, int32_t prim, uint32_t name,
                                           const BrimUsdTarget** out);
uint64_t BrimUsdStage_attribute_connections(brimusd::Stage* stage, int32_t prim, uint32_t name,
                                            const BrimUsdTarget** out);
uint64_t BrimUsdStage_target_path(const brimusd::Stage* stage, const BrimUsdTarget* target, char* buffer,
                                  uint64_t capacity);
const BrimUsdDictValue* BrimUsdStage_decode_dictionary(brimusd::Stage* stage, uint32_t layer,
                                                       const BrimUsdFieldValue* value);

uint32_t BrimUsdValueType_components(uint32_t value_type);
// Toward zero; NaN gives 0, values beyond int32 saturate.
int32_t BrimUsdValue_saturate_int(double value);
double BrimUsdValue_element(uint32_t scalar_kind, const void* data, uint64_t i);
uint64_t BrimUsdValue_to_floats(const BrimUsdValue* value, float* out, uint64_t capacity);
// Floats go toward zero; NaN gives 0 and values beyond int32 saturate.
uint64_t BrimUsdValue_to_ints(const BrimUsdValue* value, int32_t* out, uint64_t capacity);
uint64_t BrimUsdValue_to_doubles(const BrimUsdValue* value, double* out, uint64_t capacity);

// --- asset paths and package members --------------------------------------------

// The resolved token of an asset path authored in a layer (0: unresolved),
// cached per (layer, token), unresolved answers too.
uint32_t BrimUsdStage_resolve_asset_path(brimusd::Stage* stage, uint32_t layer, uint32_t authored);
// The bytes of "package[member]"; they live as long as the stage.
int BrimUsdStage_read_package_member(brimusd::Stage* stage, const char* text, const uint8_t** data, uint64_t* size);

// --- transforms --------------------------------------------------------------------

// Row-vector 4x4 doubles, row by row: p' = p M, A x B applies A first.
int BrimUsdStage_local_transform(brimusd::Stage* stage, int32_t prim, double time, int flags, double out[16],
                                 int* reset);
void BrimUsdStage_world_transform(brimusd::Stage* stage, int32_t prim, double time, int flags, double out[16]);
int BrimUsdStage_eval_xform_op(brimusd::Stage* stage, int32_t prim, const char* op, double time, int flags,
                               double out[16]);
void BrimUsdMatrix_multiply(const double a[16], const double b[16], double out[16]);
int BrimUsdMatrix_invert(const double m[16], double out[16]);
void BrimUsdMatrix_axis_rotation(int axis, double degrees, double out[16]);
void BrimUsdMatrix_from_quat(double x, double y, double z, double w, double out[16]);

}  // namespace brim

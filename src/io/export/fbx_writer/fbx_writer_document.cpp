// The fixed parts of the document (header records, "GlobalSettings",
// "Definitions", footer), the version choice, the array jobs and the small
// shared pieces.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "io/export/fbx_writer/fbx_writer.h"

namespace brim {

namespace {

// Builds what surrounds the scene's own records. Header and definitions go out through the shared
// FbxWriter, whose position the footer reads for its padding, so they must be called in document
// order. Array jobs run apart from that stream: a job is set up, its buffer filled by pool
// workers, and freed only once the file no longer refers to it. The remaining functions compute
// from their arguments, except for two process-wide atomics that override the size estimate and
// the narrow limit.
constexpr char kMagic[23] = {'K', 'a', 'y', 'd', 'a', 'r', 'a', ' ', 'F', 'B', 'X', ' ',
                             'B', 'i', 'n', 'a', 'r', 'y', ' ', ' ', 0x00, 0x1A, 0x00};
constexpr unsigned char kFileId[16] = {0x28, 0xB3, 0x2A, 0xEB, 0xB6, 0x24, 0xCC, 0xC2,
                                       0xBF, 0xC8, 0xB0, 0x2A, 0xA9, 0x2B, 0xFC, 0xF1};
constexpr unsigned char kFooterHead[16] = {0xFA, 0xBC, 0xAB, 0x09, 0xD0, 0xC8, 0xD4, 0x66,
                                           0xB1, 0x76, 0xFB, 0x83, 0x1C, 0xF7, 0x26, 0x7E};
constexpr unsigned char kFooterTail[16] = {0xF8, 0x5A, 0x8C, 0x6A, 0xDE, 0xF5, 0xD9, 0x7E,
                                           0xEC, 0xE9, 0x0C, 0xE3, 0x75, 0x8F, 0x29, 0x0B};
constexpr const char* kCreator = "BrimFoundation ObjectsIO";
// Spells the same moment as the CreationTimeStamp records in the header, so change both together.
// Being constant, it keeps the output independent of the clock.
constexpr const char* kCreationTime = "1970-01-01 10:00:00:000";
// Pi / 180; dividing radians by it gives degrees.
constexpr float kRadiansToDegreesDivisor = 0.017453292f;
// Sine of about 89.92 degrees: beyond this tilt about Y, the X and Z turns can no longer be told
// apart reliably.
constexpr float kGimbalLimit = 0.999999f;
constexpr float kTinyScale = 1e-30f;

// Zero means no override in both, so zero itself cannot be forced as an estimate or a limit.
std::atomic<uint64_t> g_estimate_override{0};
std::atomic<uint64_t> g_narrow_limit{0};

}  // namespace

void ObjectsIO_fbx_set_estimate_override(uint64_t estimate) { g_estimate_override.store(estimate); }
void ObjectsIO_fbx_set_narrow_limit(uint64_t limit) { g_narrow_limit.store(limit); }
uint64_t ObjectsIO_fbx_estimate_override() { return g_estimate_override.load(); }
// Unlike the estimate getter, this resolves 0 to the real u32 limit, so callers can compare
// against the result directly.
uint64_t ObjectsIO_fbx_narrow_limit() {
  const uint64_t v = g_narrow_limit.load();
  return v ? v : kFbxU32Max;
}

// The threshold lies 268,435,455 bytes below the u32 maximum, leaving room for an estimate that
// falls short. An estimate of exactly 0xF0000000 still gives 7400.
uint32_t FbxWriter_version_for_estimate(uint64_t estimate) { return estimate > kFbxWideEstimate ? 7500u : 7400u; }

// The version is written twice, as four raw bytes after the magic and as the FBXVersion record,
// and has to match the record form the writer was initialised with. The raw bytes go out in host
// order, which is the format's order on a little-endian machine. Each begin needs its own end, in
// nested order.
void FbxWriter_header(FbxWriter* writer, uint32_t version, const FbxTimeSettings& time, double unit_factor) {
  FbxWriter_append(writer, kMagic, sizeof(kMagic));
  FbxWriter_append(writer, &version, 4);
  const int32_t v = static_cast<int32_t>(version);

  FbxWriter_begin_record(writer, "FBXHeaderExtension");
  FbxWriter_record_i32(writer, "FBXHeaderVersion", 1003);
  FbxWriter_record_i32(writer, "FBXVersion", v);
  FbxWriter_record_i32(writer, "EncryptionType", 0);
  FbxWriter_begin_record(writer, "CreationTimeStamp");
  FbxWriter_record_i32(writer, "Version", 1000);
  FbxWriter_record_i32(writer, "Year", 1970);
  FbxWriter_record_i32(writer, "Month", 1);
  FbxWriter_record_i32(writer, "Day", 1);
  FbxWriter_record_i32(writer, "Hour", 10);
  FbxWriter_record_i32(writer, "Minute", 0);
  FbxWriter_record_i32(writer, "Second", 0);
  FbxWriter_record_i32(writer, "Millisecond", 0);
  FbxWriter_end_record(writer);
  FbxWriter_record_string(writer, "Creator", kCreator);
  FbxWriter_end_record(writer);

  FbxWriter_begin_record(writer, "FileId");
  FbxWriter_add_raw(writer, kFileId, sizeof(kFileId));
  FbxWriter_end_record(writer);
  FbxWriter_record_string(writer, "CreationTime", kCreationTime);
  FbxWriter_record_string(writer, "Creator", kCreator);

  FbxWriter_begin_record(writer, "GlobalSettings");
  FbxWriter_record_i32(writer, "Version", 1000);
  FbxWriter_begin_record(writer, "Properties70");
  // Y up, Z front, X the coordinate axis; the vertices are not turned.
  FbxWriter_p_int(writer, "UpAxis", 1);
  FbxWriter_p_int(writer, "UpAxisSign", 1);
  FbxWriter_p_int(writer, "FrontAxis", 2);
  FbxWriter_p_int(writer, "FrontAxisSign", 1);
  FbxWriter_p_int(writer, "CoordAxis", 0);
  FbxWriter_p_int(writer, "CoordAxisSign", 1);
  FbxWriter_p_int(writer, "OriginalUpAxis", 1);
  FbxWriter_p_int(writer, "OriginalUpAxisSign", 1);
  FbxWriter_p_double(writer, "UnitScaleFactor", unit_factor);
  FbxWriter_p_double(writer, "OriginalUnitScaleFactor", unit_factor);
  // begin_p leaves the row open, so the three channel values are added here before the row is
  // closed.
  FbxWriter_begin_p(writer, "AmbientColor", "ColorRGB", "Color", "");
  FbxWriter_add_f64(writer, 0.0);
  FbxWriter_add_f64(writer, 0.0);
  FbxWriter_add_f64(writer, 0.0);
  FbxWriter_end_record(writer);
  FbxWriter_begin_p(writer, "DefaultCamera", "KString", "", "");
  FbxWriter_add_string(writer, "Producer Perspective");
  FbxWriter_end_record(writer);
  FbxWriter_p_enum(writer, "TimeMode", time.time_mode);
  // Without a span the start and stop fields are not read, and the custom frame rate row is left
  // out with them.
  if (time.has_time_span) {
    FbxWriter_p_ktime(writer, "TimeSpanStart", time.span_start);
    FbxWriter_p_ktime(writer, "TimeSpanStop", time.span_stop);
    FbxWriter_p_double(writer, "CustomFrameRate", -1.0);
  }
  FbxWriter_end_record(writer);
  FbxWriter_end_record(writer);
}

void FbxWriter_footer(FbxWriter* writer, uint32_t version) {
  FbxWriter_append(writer, kFooterHead, sizeof(kFooterHead));
  FbxWriter_append_zeros(writer, 4);
  // Must be read after the four zeros above, since they move the position. At 1000 the remainder
  // is 8, so 8 zeros lead to 1008; at 1008 a full 16 are written, never none.
  const uint64_t pad = 16 - (writer->position % 16);  // 16 when already aligned
  FbxWriter_append_zeros(writer, pad);
  FbxWriter_append(writer, &version, 4);
  FbxWriter_append_zeros(writer, 120);
  FbxWriter_append(writer, kFooterTail, sizeof(kFooterTail));
}

void FbxWriter_definitions(FbxWriter* writer, const FbxDefinitionCounts& c) {
  // The leading 1 counts GlobalSettings, and its 64-bit type keeps the sum of the u32 counts from
  // wrapping. This totals objects, not types: 2 geometries, 3 models and 1 material give 7.
  const uint64_t total = 1ull + c.geometry + c.model + c.node_attribute + c.deformer + c.pose + c.material + c.texture +
                         c.video + c.animation_stack + c.animation_layer + c.animation_curve_node + c.animation_curve;
  FbxWriter_begin_record(writer, "Definitions");
  FbxWriter_record_i32(writer, "Version", 100);
  FbxWriter_record_i32(writer, "Count", static_cast<int32_t>(total));
  FbxWriter_object_type(writer, "GlobalSettings", 1);
  FbxWriter_object_type(writer, "Geometry", c.geometry);
  FbxWriter_object_type(writer, "Model", c.model);
  FbxWriter_object_type(writer, "NodeAttribute", c.node_attribute);
  FbxWriter_object_type(writer, "Deformer", c.deformer);
  FbxWriter_object_type(writer, "Pose", c.pose);
  FbxWriter_object_type(writer, "Material", c.material);
  FbxWriter_object_type(writer, "Texture", c.texture);
  FbxWriter_object_type(writer, "Video", c.video);
  FbxWriter_object_type(writer, "AnimationStack", c.animation_stack);
  FbxWriter_object_type(writer, "AnimationLayer", c.animation_layer);
  // Written out by hand because this type also carries a property template. That bypasses the zero
  // check in FbxWriter_object_type, hence the test here.
  if (c.animation_curve_node) {
    FbxWriter_begin_record(writer, "ObjectType");
    FbxWriter_add_string(writer, "AnimationCurveNode");
    FbxWriter_record_i32(writer, "Count", static_cast<int32_t>(c.animation_curve_node));
    FbxWriter_begin_record(writer, "PropertyTemplate");
    FbxWriter_add_string(writer, "FbxAnimCurveNode");
    FbxWriter_begin_record(writer, "Properties70");
    // The row has no value; the four ends that follow close the row, Properties70,
    // PropertyTemplate and ObjectType, in that order.
    FbxWriter_begin_p(writer, "d", "Compound", "", "");
    FbxWriter_end_record(writer);
    FbxWriter_end_record(writer);
    FbxWriter_end_record(writer);
    FbxWriter_end_record(writer);
  }
  FbxWriter_object_type(writer, "AnimationCurve", c.animation_curve);
  FbxWriter_end_record(writer);
}

// ------------------------------------------------------------ arrays

void FbxArrayJob_init(FbxArrayJob* job, char type, uint64_t count, std::function<void(void*)> producer) {
  job->type = type;
  job->count = count;
  job->producer = std::move(producer);
  job->data = nullptr;
}

// The product is not checked for overflow; counts accepted by FbxArray_fits cannot wrap it. Three
// 'd' elements give 24 bytes.
uint64_t FbxArrayJob_bytes(const FbxArrayJob* job) {
  return job->count * ((job->type == 'd' || job->type == 'l') ? 8u : 4u);
}

bool FbxArray_fits(char type, uint64_t count) {
  const uint64_t element = (type == 'd' || type == 'l') ? 8u : 4u;
  // Dividing the limit instead of multiplying the count avoids wrapping on huge counts. The
  // largest count is 536,870,911 for 8-byte elements and 1,073,741,823 for 4-byte ones.
  return count <= kFbxU32Max && count <= kFbxU32Max / element;
}

void FbxArrayJob_free(FbxArrayJob* job) {
  std::free(job->data);
  job->data = nullptr;
}

// Ranges given to different workers must not overlap, because job->data is written without a lock.
void FbxArrayJob_fill(void* context, uint32_t, uint64_t first, uint64_t end) {
  auto* fill = static_cast<FbxArrayFill*>(context);
  for (uint64_t i = first; i < end; ++i) {
    FbxArrayJob* job = fill->jobs[i];
    const uint64_t bytes = FbxArrayJob_bytes(job);
    // Lets a job be filled again without leaking its earlier buffer.
    FbxArrayJob_free(job);
    // malloc(0) may return null, so an empty array asks for one byte; a null pointer then always
    // means that memory ran out.
    job->data = static_cast<char*>(std::malloc(bytes ? bytes : 1));
    if (!job->data) {
      // Several workers may set the flag at once, so the store is atomic. Relaxed order publishes
      // nothing else, so read the flag after the workers have finished. The other jobs in the
      // range are still filled.
      std::atomic_ref<uint32_t>(fill->failed).store(1, std::memory_order_relaxed);
      continue;
    }
    if (bytes) job->producer(job->data);
  }
}

// ------------------------------------------------------------ shared pieces

std::string fbx_object_name(const std::string& name, const char* class_name) {
  std::string out = name;
  out.push_back('\0');
  out.push_back('\1');
  out += class_name;
  return out;
}

double fbx_unit_scale_factor(const ObjectsIOWriteOptions* options) {
  if (!options) return 100.0;
  switch (options->unit) {
    case 1: return 1.0;
    case 2: return 0.1;
    case 3: return 2.54;
    // Metres, also for any unit value not listed above.
    default: return 100.0;
  }
}

// Scales are the lengths of the first three columns; dividing them out leaves a rotation read as Z
// * Y * X, with X applied first. Columns (0,2,0), (-3,0,0), (0,0,1) give scale 2, 3, 1 and 90
// degrees about Z. Shear has no place in the result and is lost.
void Mat4_decompose_trs(const float* m, float translation[3], float rotation[3], float scale[3]) {
  float sx = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
  const float sy = std::sqrt(m[4] * m[4] + m[5] * m[5] + m[6] * m[6]);
  const float sz = std::sqrt(m[8] * m[8] + m[9] * m[9] + m[10] * m[10]);
  const float det = m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) +
                    m[8] * (m[1] * m[6] - m[5] * m[2]);
  // Lengths cannot show a mirror, but a negative determinant does. The sign goes to X whichever
  // axis was mirrored: a flip of Y becomes scale (-1, 1, 1) with a half turn about Z. This must
  // precede the inverse of sx, so that the rotation terms take the sign too.
  if (det < 0) sx = -sx;
  // A collapsed axis yields 0 instead of a division by zero, which keeps infinities out of the
  // angles.
  const auto inv = [](float s) { return std::fabs(s) > kTinyScale ? 1.0f / s : 0.0f; };
  const float ix = inv(sx), iy = inv(sy), iz = inv(sz);
  float a = -(m[2] * ix);
  // Rounding can push the sine slightly past 1, where asin would return NaN.
  a = a < -1.0f ? -1.0f : (a > 1.0f ? 1.0f : a);
  const float ry = std::asin(a);
  float rx, rz;
  if (std::fabs(a) < kGimbalLimit) {
    rz = std::atan2(m[1] * ix, m[0] * ix);
    rx = std::atan2(m[6] * iy, m[10] * iz);
  } else {
    // Near 90 degrees about Y only a combination of X and Z is determined, so Z is fixed at 0 and
    // the whole turn goes to X, read from the second and third columns.
    rz = 0.0f;
    rx = std::atan2(-(m[9] * iz), m[5] * iy);
  }
  rotation[0] = rx / kRadiansToDegreesDivisor;
  rotation[1] = ry / kRadiansToDegreesDivisor;
  rotation[2] = rz / kRadiansToDegreesDivisor;
  translation[0] = m[12];
  translation[1] = m[13];
  translation[2] = m[14];
  scale[0] = sx;
  scale[1] = sy;
  scale[2] = sz;
}

}  // namespace brim

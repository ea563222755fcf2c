// The two entries' settings: their arguments clamped into the core's
// record. Also the allocation budget of the quad remesher.
#include <cmath>

#include "remesh/isotropic/isotropic.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

constexpr uint32_t kDefaultFaceLimit = 4000000;
constexpr uint32_t kMaxFaceLimit = 16000000;
constexpr int32_t kLeastUniformFaceLimit = 1000;
// This floor is applied after the face limit, so it also wins over a limit below 4.
constexpr uint32_t kLeastPoissonTarget = 4;
constexpr double kLeastPoissonResolution = 2.0;
constexpr float kDefaultFeatureAngle = 30.0f;
// The adaptive entry's smoothing s in 0..1 becomes the weight 0.3 + 0.7 s.
constexpr float kSmoothingBase = 0.3f;
constexpr float kSmoothingSpan = 0.7f;

}  // namespace

// Both option builders call this first and then overwrite fields. Remesh_poisson_options relies on
// it for the iteration count, the zero edge length and the welding switches, which it never sets
// itself.
void RemeshOptions_init(RemeshOptions& o) {
  o.target_edge_length = 0.0f;
  o.target_face_count = 0;
  o.face_limit = kDefaultFaceLimit;
  o.iterations = 2;
  o.feature_angle = kDefaultFeatureAngle;
  o.angle_features = 1;
  o.keep_sharp_edges = 1;
  o.sharp_boundary = 1;
  o.lock_boundary = 0;
  o.adaptivity = 0.0f;
  o.smoothing = 1.0f;
  o.weld = 0;
  o.weld_distance = 0.0f;
  o.geometry_only = 0;
}

void RemeshPoissonSettings_init(RemeshPoissonSettings* s) {
  if (!s) return;
  s->target_face_count = 0;
  s->resolution = 256.0f;
  s->feature_mode = 2;
  s->feature_angle = kDefaultFeatureAngle;
  s->smoothing = 0.5f;
  s->sharp_boundary = 1;
  s->lock_boundary = 0;
  s->reserved = 1;
  s->face_limit = static_cast<int32_t>(kDefaultFaceLimit);
  s->adaptivity = 1.0f;
}

RemeshOptions* Remesh_isotropic_options(RemeshOptions* o, float resolution, int32_t target_faces, int32_t iterations,
                                        float feature_angle, int32_t weld, float weld_distance, int32_t face_limit) {
  iterations = iterations > 1 ? iterations : 1;
  // The comparison is signed, so a zero or negative limit also ends at 1000 and the later cast to
  // unsigned cannot wrap.
  face_limit = face_limit > kLeastUniformFaceLimit ? face_limit : kLeastUniformFaceLimit;
  // A NaN resolution gives no count at all (the core then keeps the input's
  // own); it must not reach the float-to-integer conversion.
  if (target_faces <= 0 && !std::isnan(resolution)) {
    // A resolution r asks for r * r faces, so 100 gives 10000. Anything below 1 counts as 1.
    const float r = resolution > 1.0f ? resolution : 1.0f;
    double squared = static_cast<double>(r) * static_cast<double>(r);
    // The clamp comes before the cast because converting an out-of-range double to an integer is
    // undefined. 46340 squared still fits, while 46341 squared is 2147488281 and is cut to
    // 2147483647, as is an infinite resolution.
    if (squared > 2147483647.0) squared = 2147483647.0;
    target_faces = static_cast<int32_t>(squared);
  }
  RemeshOptions_init(*o);
  o->target_edge_length = 0.0f;
  o->target_face_count = target_faces > 0 ? static_cast<uint32_t>(target_faces) : 0u;
  o->face_limit = static_cast<uint32_t>(face_limit);
  o->iterations = iterations;
  o->feature_angle = feature_angle > 0.0f ? feature_angle : 0.0f;
  // A zero, negative or NaN angle fails this comparison, which turns angle detection off and
  // stores 0 as the angle.
  o->angle_features = feature_angle > 0.0f ? 1u : 0u;
  o->keep_sharp_edges = 1;
  o->sharp_boundary = 1;
  o->lock_boundary = 0;
  o->adaptivity = 0.0f;
  o->smoothing = 1.0f;
  o->weld = weld != 0 ? 1u : 0u;
  o->weld_distance = weld_distance;
  o->geometry_only = 0;
  return o;
}

RemeshOptions* Remesh_poisson_options(RemeshOptions* o, const RemeshPoissonOptions* record) {
  RemeshPoissonSettings s;
  RemeshPoissonSettings_init(&s);
  // A null record leaves the defaults in place. The adaptivity is not read from the record, so it
  // stays at the default of 1 either way.
  if (record) {
    s.target_face_count = record->target_face_count;
    s.resolution = record->resolution;
    s.feature_mode = record->feature_mode < 0 ? 0 : (record->feature_mode > 2 ? 2 : record->feature_mode);
    s.feature_angle = record->feature_angle;
    s.smoothing = record->smoothing;
    s.sharp_boundary = record->sharp_boundary != 0 ? 1 : 0;
    s.reserved = record->reserved;
    s.face_limit = record->face_limit;
  }
  // Zero selects the default limit. A negative limit wraps to a huge unsigned value, so -1 ends at
  // the maximum of 16000000.
  uint32_t limit = s.face_limit == 0 ? kDefaultFaceLimit : static_cast<uint32_t>(s.face_limit);
  if (limit > kMaxFaceLimit) limit = kMaxFaceLimit;

  uint32_t target = static_cast<uint32_t>(s.target_face_count);
  if (s.target_face_count == 0) {
    const double res = static_cast<double>(s.resolution);
    // NaN and infinity both fall back to the least resolution, which gives 4 faces, not the face
    // limit.
    const double r = std::isfinite(res) && res > kLeastPoissonResolution ? res : kLeastPoissonResolution;
    const double squared = r * r;
    // The square is compared as a double and cast only when it is below the limit, so the cast
    // cannot overflow. The default 256 gives 65536 faces.
    target = static_cast<double>(limit) > squared ? static_cast<uint32_t>(squared) : limit;
  }
  if (target > limit) target = limit;
  if (target < kLeastPoissonTarget) target = kLeastPoissonTarget;

  float angle = s.feature_angle;
  // Non-finite values are replaced before the range checks, because every comparison with NaN is
  // false and it would pass through both clamps.
  if (!std::isfinite(angle)) angle = kDefaultFeatureAngle;
  if (angle < 0.0f) angle = 0.0f;
  if (angle > 180.0f) angle = 180.0f;

  float smoothing = s.smoothing;
  if (!std::isfinite(smoothing)) smoothing = 0.5f;
  smoothing = smoothing < 0.0f ? 0.0f : (smoothing > 1.0f ? 1.0f : smoothing);

  float adaptivity = s.adaptivity;
  if (!std::isfinite(adaptivity)) adaptivity = 1.0f;
  adaptivity = adaptivity < 0.0f ? 0.0f : (adaptivity > 1.0f ? 1.0f : adaptivity);

  RemeshOptions_init(*o);
  o->target_face_count = target;
  o->face_limit = limit;
  o->feature_angle = angle;
  // Mode 0 uses only the input's sharp edges, mode 1 only the dihedral angle, and mode 2 both. An
  // angle of 0 disables the angle test in every mode.
  o->angle_features = s.feature_mode != 0 && angle > 0.0f ? 1u : 0u;
  o->keep_sharp_edges = s.feature_mode != 1 ? 1u : 0u;
  o->sharp_boundary = static_cast<uint32_t>(s.sharp_boundary);
  o->lock_boundary = 0;
  o->adaptivity = adaptivity;
  o->smoothing = kSmoothingBase + kSmoothingSpan * smoothing;
  return o;
}

void MemoryBudget_init(MemoryBudget* budget, uint64_t limit) {
  if (!budget) return;
  budget->used = 0;
  budget->peak = 0;
  budget->limit = limit != 0 ? limit : kMemoryBudgetDefaultLimit;
  budget->alloc_failed = 0;
  budget->over_limit = 0;
}

// The two failure flags are sticky: after one failed request every later one returns null at once,
// so a caller can check the flags after a series of allocations. A zero-byte request takes one
// byte from the heap but charges nothing, and a null budget skips the accounting.
void* MemoryBudget_calloc(MemoryBudget* budget, uint64_t bytes) {
  const uint64_t asked = bytes != 0 ? bytes : 1;
  if (!budget) return Heap_calloc(1, asked);
  if (budget->alloc_failed || budget->over_limit) return nullptr;
  // Subtracting from the limit avoids the overflow that used + bytes could have, and the first
  // test keeps that subtraction from wrapping. With a limit of 100 and 80 used, a request for 30
  // fails because only 20 remain.
  if (budget->limit < budget->used || budget->limit - budget->used < bytes) {
    budget->over_limit = 1;
    return nullptr;
  }
  void* p = Heap_calloc(1, asked);
  if (!p) {
    budget->alloc_failed = 1;
    return nullptr;
  }
  budget->used += bytes;
  if (budget->used > budget->peak) budget->peak = budget->used;
  return p;
}

}  // namespace brim

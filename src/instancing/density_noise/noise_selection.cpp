// The noise selection: kind 3 fractal noise at every instance position,
// mapped to [0, 1] and compared with a threshold.
#include <cmath>

#include "instancing/density_noise/density_noise.h"
#include "instancing/selections/instancing_selections.h"
#include "runtime/heap/heap.h"
#include "runtime/math/noise.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Evaluates noise per instance position, thresholds it into a bit mask and hands the mask on as a
// selection, each stage calling the one before. Values come from a batch call when the scale is
// uniform and there is no warp, and otherwise from a parallel loop over single points. Disabled
// instances are not filtered out in these stages.
constexpr int32_t kSelectionNoiseKind = 3;
constexpr int32_t kDetailOctaves = 4;  // octaves added at detail 1
constexpr float kWarpFrequency = 1.0f;
constexpr int32_t kWarpOctaves = 1;
constexpr uint64_t kNoisePointParallelFrom = 4096;
constexpr uint64_t kNoisePointGrain = 8192;
// Largest count whose size in 4-byte floats still fits 64 bits.
constexpr uint64_t kNoiseMaxCount = (uint64_t{1} << 62) - 1;

bool Positions_cover(const PointsRecord& p, uint64_t count) {
  const VectorArray& v = p.positions;
  if (count == 0) return true;
  return v.x.data && v.y.data && v.z.data && v.x.count >= count && v.y.count >= count && v.z.count >= count;
}

}  // namespace

int Instancing_noise_values(const Instancing* inst, uint64_t count, float frequency, float detail, float warp,
                            Vec3 scale, int32_t seed, float* out) {
  if (!inst || (count > 0 && !out)) return 0;
  if (!Positions_cover(inst->points, count)) return 0;
  if (count == 0) return 1;
  NoiseSettings settings;
  Noise_settings_init(&settings, kSelectionNoiseKind);
  settings.seed = seed;
  // NaN detail counts as none.
  const float d = detail >= 0.0f ? (detail <= 1.0f ? detail : 1.0f) : 0.0f;
  // Truncation makes octaves step up at quarters of detail: 0.5 gives 3, 0.6 still 3, and 1 gives
  // 5.
  settings.octaves = 1 + static_cast<int32_t>(std::trunc(static_cast<float>(kDetailOctaves) * d));
  settings.frequency = frequency > 0.0f ? frequency : 1.0f;
  const float* xs = inst->points.positions.x.data;
  const float* ys = inst->points.positions.y.data;
  const float* zs = inst->points.positions.z.data;

  // A negative or NaN scale fails this test and takes the point path.
  const bool uniform = scale.x == scale.y && scale.y == scale.z && scale.x >= 0.0f;
  // Written negated so that a NaN warp counts as no warp. The scale is multiplied in after the
  // frequency fallback, so a scale of 0 yields frequency 0 and is not replaced by 1.
  if (!(warp > 0.0f) && uniform) {
    // One scale for all axes folds into the frequency.
    settings.frequency *= scale.x;
    Noise_evaluate_points(&settings, xs, ys, zs, count, out);
    // Maps -1 to 0 and 0.2 to 0.6; the point path has no such step because it calls
    // Noise_sample01.
    for (uint64_t i = 0; i < count; ++i) out[i] = 0.5f * out[i] + 0.5f;
    return 1;
  }
  const bool warped = warp > 0.0f;
  auto body = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      float x = xs[i] * scale.x, y = ys[i] * scale.y, z = zs[i] * scale.z;
      if (warped) Noise_jitter_point(static_cast<uint32_t>(seed), kWarpOctaves, kWarpFrequency, warp, &x, &y, &z);
      out[i] = Noise_sample01(&settings, x, y, z);
    }
  };
  // Each index writes only its own out slot, so the ranges can run in any order.
  Parallel_for_from(kNoisePointParallelFrom, 0, count, kNoisePointGrain, body);
  return 1;
}

int Instancing_noise_mask(const Instancing* inst, uint64_t count, float threshold, float frequency, float detail,
                          float warp, Vec3 scale, int32_t seed, BitArray* mask) {
  if (!inst || !mask) return 0;
  // Cleared before the other checks, so a later failure leaves count zero bits rather than old
  // contents.
  if (!BitArray_init_fill(mask, count, 0)) return 0;
  if (count == 0) return 1;
  if (count > kNoiseMaxCount || !Positions_cover(inst->points, count)) return 0;
  HeapScope scope;
  float* values = scope.alloc_array<float>(count);
  if (!values) return 0;
  if (!Instancing_noise_values(inst, count, frequency, detail, warp, scale, seed, values)) return 0;
  for (uint64_t i = 0; i < count; ++i)
    if (values[i] >= threshold) BitArray_set(mask, i, 1);
  return 1;
}

int Instancing_select_by_noise(const Instancing* inst, float threshold, float frequency, float detail, float warp,
                               Vec3 scale, int32_t seed, int32_t invert, IntArray* out) {
  if (!out || !Instancing_is_valid(inst)) return 0;
  BitArray mask{nullptr, 0, 0};
  int ok = Instancing_noise_mask(inst, inst->points.count, threshold, frequency, detail, warp, scale, seed, &mask);
  if (ok) ok = Instancing_emit_selection(&mask, invert, out);
  // Reached on failure too, since the mask may already be allocated when a later step fails.
  BitArray_free(&mask);
  return ok;
}

}  // namespace brim

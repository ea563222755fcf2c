// The stack line's run-wide keys as the run reads them. Every integer is
// clamped while still a float: a script may say inf or 1e30.
#include <cmath>
#include <cstring>

#include "cables/run/cable_run.h"

namespace brim {

namespace {

constexpr int32_t kSidesMin = 3, kSidesMax = 96;
constexpr int32_t kDivisionsMin = 3, kDivisionsMax = 180;
constexpr int32_t kCapsMax = 2;
constexpr int32_t kUvModeMax = 1;
// Any budget from 8,000,000 up means the largest; this cap keeps the
// conversion defined.
constexpr int32_t kFaceBudgetCap = 1000000000;

// NaN fails the first test and gives 0.
float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

float clamp_float(float v, int32_t lo, int32_t hi) {
  if (!(v >= static_cast<float>(lo))) return static_cast<float>(lo);  // NaN too
  if (v > static_cast<float>(hi)) return static_cast<float>(hi);
  return v;
}

float read(const CableSectionValues* stack, const char* key, int k) {
  const float* v = CableRun_stack_value(stack, key);
  return v ? v[k] : 0.0f;
}

}  // namespace

// Drops the fraction after clamping, so 2.9 gives 2 where CableRun_clamped_round gives 3. NaN
// gives lo in both.
int32_t CableRun_clamped_int(float value, int32_t lo, int32_t hi) {
  return static_cast<int32_t>(std::trunc(clamp_float(value, lo, hi)));
}

int32_t CableRun_clamped_round(float value, int32_t lo, int32_t hi) {
  return static_cast<int32_t>(std::lround(clamp_float(value, lo, hi)));
}

// The pointer leads into the stack itself, so it is good only as long as the stack is. An unknown
// key or a null stack gives null.
const float* CableRun_stack_value(const CableSectionValues* stack, const char* key) {
  if (!stack) return nullptr;
  int i = CableScript_find_param(stack->section, key, strlen(key));
  return i < 0 ? nullptr : stack->values[i];
}

void CableRun_tube_options(const CableSectionValues* stack, CableTubeOptions* o) {
  if (!o) return;
  // Sets the fields that aren't read below. The others are overwritten even when their key is
  // missing: that reads as 0, so sides would become 3 to 3.
  CableWrap_tube_options_init(o);
  int32_t a = CableRun_clamped_round(read(stack, "sides", 0), kSidesMin, kSidesMax);
  int32_t b = CableRun_clamped_round(read(stack, "sides", 1), kSidesMin, kSidesMax);
  // The pair may come in either order: 12 and 5 give a minimum of 5 and a maximum of 12.
  o->sides_min = a < b ? a : b;
  o->sides_max = a < b ? b : a;
  a = CableRun_clamped_round(read(stack, "divisions", 0), kDivisionsMin, kDivisionsMax);
  b = CableRun_clamped_round(read(stack, "divisions", 1), kDivisionsMin, kDivisionsMax);
  o->divisions_min = a < b ? a : b;
  o->divisions_max = a < b ? b : a;
  o->sides_ratio = clamp01(read(stack, "sides_ratio", 0));
  o->divisions_ratio = clamp01(read(stack, "divisions_ratio", 0));
  o->caps = CableRun_clamped_int(read(stack, "caps", 0), 0, kCapsMax);
  o->uv_mode = CableRun_clamped_int(read(stack, "uv_mode", 0), 0, kUvModeMax);
  o->uv_around = read(stack, "uv_around", 0);
  o->uv_length = read(stack, "uv_length", 0);
  o->uv_random = read(stack, "uv_random", 0);
  o->uv_uniform = read(stack, "uv_uniform", 0) != 0.0f ? 1 : 0;
  o->rib_depth = read(stack, "rib_depth", 0);
  o->rib_spacing = read(stack, "rib_spacing", 0);
  const float budget = read(stack, "face_budget", 0);
  // Below 1, NaN or missing means 0, which a plain clamp would have raised to 1. 2.7 gives 2. The
  // cap is exact as a float and fits an int32_t.
  o->face_budget = budget >= 1.0f ? CableRun_clamped_int(budget, 1, kFaceBudgetCap) : 0;
}

}  // namespace brim

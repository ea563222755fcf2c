// Curves handles: release, copy, append, hash, bounds and counts.
#include "api/api_curves_frame.h"

using brim::Api_curves;

void Vevuvez_release_curves(Curves* c) { brim::CurvesHandle_release(Api_curves(c)); }

Curves* Vevuvez_Curves_copy(const Curves* c) {
  if (!c) return nullptr;
  // The result of Curves_copy decides the outcome: on 0 Api_curves_make releases the new handle
  // and returns null, so a failed copy is never handed out.
  return brim::Api_curves_make([&](brim::Curves* out) { return brim::Curves_copy(Api_curves(c), out); });
}

int32_t Vevuvez_Curves_append(Curves* dst, Curves* src) {
  if (!dst || !src) return 0;
  return brim::Curves_append(Api_curves(dst), Api_curves(src));
}

uint64_t Vevuvez_Curves_hash(const Curves* c) { return brim::Curves_hash(Api_curves(c)); }

int32_t Vevuvez_Curves_bounds(const Curves* c, float* min_x, float* min_y, float* min_z, float* max_x, float* max_y,
                              float* max_z) {
  if (!c) return 0;
  brim::Vec3 lo, hi;
  brim::Curves_bounds(Api_curves(c), &lo, &hi);
  // Each output pointer is optional, so a caller that wants only the height can pass null for the
  // rest.
  if (min_x) *min_x = lo.x;
  if (min_y) *min_y = lo.y;
  if (min_z) *min_z = lo.z;
  if (max_x) *max_x = hi.x;
  if (max_y) *max_y = hi.y;
  if (max_z) *max_z = hi.z;
  return 1;
}

uint64_t Vevuvez_Curves_point_count(const Curves* c) { return brim::Curves_point_count(Api_curves(c)); }

// A segment here is a whole curve: a set of 3 curves gives 3, however many points they have.
uint64_t Vevuvez_Curves_segment_count(const Curves* c) { return brim::Curves_curve_count(Api_curves(c)); }

// Returns the handle's own address; no copy is made.
void* Vevuvez_Curves_native(Curves* c) { return c; }

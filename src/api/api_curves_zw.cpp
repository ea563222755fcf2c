// Curves from and to flat buffers and engine arrays, the three buffer
// writers.
#include <cstring>

#include "api/api_curves_frame.h"
#include "geometry/handle/geometry_handle.h"

using brim::Api_curves;
using brim::Api_int;
using brim::Api_vec3;

// Converts curve sets from and to flat records, builds them from arrays or points, and copies
// their parts into caller buffers. The public and internal flat records are reinterpreted as one
// another, which is valid only while their layouts agree, so this check guards both conversions.
// Writers refuse a buffer that is too small and never write part of the data.
static_assert(sizeof(ZwCurves) == sizeof(brim::ZwCurves) &&
              offsetof(ZwCurves, closed) == offsetof(brim::ZwCurves, closed));

Curves* Vevuvez_Curves_from_zw(const ZwCurves* d) {
  if (!d) return nullptr;
  brim::Curves built;
  // A failed conversion may leave the set partly filled, so it is freed before null is returned.
  if (!brim::Curves_from_zw(&built, reinterpret_cast<const brim::ZwCurves*>(d))) {
    brim::Curves_free(&built);
    return nullptr;
  }
  return brim::Api_handle(brim::CApi_wrap_curves(&built));
}

int32_t Vevuvez_Curves_to_zw(const Curves* c, ZwCurves* d) {
  if (!c || !d) return 0;
  return brim::Curves_to_zw(Api_curves(c), reinterpret_cast<brim::ZwCurves*>(d));
}

// Only positions and offsets are required; closed is forwarded without a test.
Curves* Vevuvez_Curves_create_from_arrays(const VectorArray* positions, const IntArray* offsets,
                                          const IntArray* closed) {
  if (!positions || !offsets) return nullptr;
  return brim::Api_curves_make([&](brim::Curves* out) {
    return brim::Curves_create_from_arrays(Api_vec3(positions), Api_int(offsets), Api_int(closed), out);
  });
}

Curves* Vevuvez_Curves_from_points(const VectorArray* points, int32_t closed) {
  if (!points) return nullptr;
  return brim::Api_curves_make([&](brim::Curves* out) {
    // An open curve needs no closing flag and takes the direct route. A closed one is described by
    // arrays: 5 points give offsets 0, 5 and the single flag 1.
    if (!closed) return brim::Curves_from_points(Api_vec3(points), out);
    const uint64_t n = brim::VectorArray_length(Api_vec3(points));
    // The limit is tested before the count is narrowed to int32_t for the offsets.
    if (n > brim::kCurvesMaxPoints) return 0;
    brim::IntArray offsets{}, flags{};
    // The chain stops at the first push that fails, and the build below is then skipped.
    const int made = brim::IntArray_push(&offsets, 0) && brim::IntArray_push(&offsets, static_cast<int32_t>(n)) &&
                     brim::IntArray_push(&flags, 1);
    const int ok = made && brim::Curves_create_from_arrays(Api_vec3(points), &offsets, &flags, out);
    // Both arrays are released whether or not the build succeeded. They started zeroed, so this
    // also covers one that was never pushed to.
    brim::PodArray_free(brim::AsPod(&offsets));
    brim::PodArray_free(brim::AsPod(&flags));
    return ok;
  });
}

namespace {

// The whole array into a caller buffer of `capacity` entries, or 0.
int32_t WriteInts(const brim::IntArray& a, int32_t* buffer, uint64_t capacity) {
  // A null buffer is refused even for an empty array, while spare room is fine: 4 entries into a
  // capacity of 6 write 4.
  if (!buffer || capacity < a.count) return 0;
  // An empty array may have no data pointer, so the copy is skipped.
  if (a.count) std::memcpy(buffer, a.data, a.count * sizeof(int32_t));
  return 1;
}

}  // namespace

int32_t Vevuvez_Curves_write_closed(const Curves* c, int32_t* buffer, uint64_t capacity) {
  return c ? WriteInts(Api_curves(c)->closed, buffer, capacity) : 0;
}

// capacity counts points, not floats: 2 points need a capacity of 2 and room for 6 floats.
int32_t Vevuvez_Curves_write_positions_xyz(const Curves* c, float* buffer, uint64_t capacity) {
  if (!c || !buffer) return 0;
  const brim::VectorArray& p = Api_curves(c)->positions;
  const uint64_t n = brim::VectorArray_length(&p);
  if (capacity < n) return 0;
  for (uint64_t i = 0; i < n; ++i) {
    // The set stores x, y and z in separate arrays and the buffer wants them interleaved; point 1
    // lands at entries 3, 4 and 5.
    buffer[3 * i] = p.x.data[i];
    buffer[3 * i + 1] = p.y.data[i];
    buffer[3 * i + 2] = p.z.data[i];
  }
  return 1;
}

int32_t Vevuvez_Curves_write_segment_offsets(const Curves* c, int32_t* buffer, uint64_t capacity) {
  return c ? WriteInts(Api_curves(c)->offsets, buffer, capacity) : 0;
}

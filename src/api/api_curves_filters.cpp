// Point filters of a curve set, each a new bit array.
#include "api/api_curves_frame.h"
#include "curves/filters/curve_filters.h"

using brim::Api_curves;

namespace {

// Holds the comparison mode to 0..5: -3 becomes 0 and 8 becomes 5.
int32_t Mode(int32_t mode) { return mode < 0 ? 0 : (mode > 5 ? 5 : mode); }

template <class Fill>
BitArray* MakeBits(Fill fill) {
  return brim::Api_make_handle<brim::BitArray>([&](brim::BitArray* out) {
    fill(out);
    return 1;
  });
}

}  // namespace

BitArray* Vevuvez_Curves_filter_bend_angle(const Curves* c, float angle, int32_t mode) {
  if (!c) return nullptr;
  return MakeBits([&](brim::BitArray* out) { brim::Curves_filter_bend_angle(Api_curves(c), angle, Mode(mode), out); });
}

BitArray* Vevuvez_Curves_filter_boundary(const Curves* c) {
  if (!c) return nullptr;
  // This filter has no mode, so nothing needs limiting.
  return MakeBits([&](brim::BitArray* out) { brim::Curves_filter_boundary(Api_curves(c), out); });
}

BitArray* Vevuvez_Curves_filter_neighbor_count(const Curves* c, int32_t count, int32_t mode) {
  if (!c) return nullptr;
  return MakeBits(
      [&](brim::BitArray* out) { brim::Curves_filter_neighbor_count(Api_curves(c), count, Mode(mode), out); });
}

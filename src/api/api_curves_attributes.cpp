// Curve-set attributes: clear, remove, and transfer from another set.
#include "api/api_curves_frame.h"
#include "curves/attributes/curve_attributes.h"

using brim::Api_curves;

namespace {

// Holds mode to 0..3, so -1 becomes 0 and 7 becomes 3, and passes the distance through unchanged.
// Both transfer exports build their options here, which keeps their limits the same.
brim::CurveTransferOptions Options(int32_t mode, float max_distance) {
  return brim::CurveTransferOptions{mode < 0 ? 0 : (mode > 3 ? 3 : mode), max_distance};
}

}  // namespace

int32_t Vevuvez_Curves_clear_attrs(Curves* c) {
  if (!c) return 0;
  brim::Curves_clear_attributes(Api_curves(c));
  // Reports that the call was made, even if the set had no attributes to clear.
  return 1;
}

int32_t Vevuvez_Curves_remove_attr(Curves* c, const char* name, int32_t domain) {
  if (!c || !name) return 0;
  // The domain is only cast, not limited as mode is: -1 reaches the engine as 4294967295. The
  // engine's own result is returned.
  return brim::Curves_remove_attr(Api_curves(c), name, static_cast<uint32_t>(domain));
}

int32_t Vevuvez_Curves_transfer_attribute(Curves* dst, const Curves* src, const char* name, int32_t domain,
                                          int32_t mode, float max_distance) {
  if (!dst || !src || !name) return 0;
  const brim::CurveTransferOptions o = Options(mode, max_distance);
  return brim::Curves_transfer_attribute(Api_curves(dst), Api_curves(src), name, static_cast<uint32_t>(domain), &o);
}

int32_t Vevuvez_Curves_transfer_all_attributes(Curves* dst, const Curves* src, int32_t mode, float max_distance) {
  if (!dst || !src) return 0;
  const brim::CurveTransferOptions o = Options(mode, max_distance);
  return brim::Curves_transfer_all_attributes(Api_curves(dst), Api_curves(src), &o);
}

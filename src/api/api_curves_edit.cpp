// Whole-set edits: deleting curves, cropping, reversing and fitting.
#include "api/api_curves_frame.h"
#include "curves/edit/curve_edit.h"

using brim::Api_curves;

int32_t Vevuvez_Curves_delete_segments(Curves* c, const IntArray* indices) {
  if (!c || !indices) return 0;
  // Changes the set in place. The 1 returned afterwards does not tell how many curves were
  // removed.
  brim::Curves_delete_segments(Api_curves(c), brim::Api_int(indices));
  return 1;
}

Curves* Vevuvez_Curves_crop(const Curves* c, float px, float py, float pz, float nx, float ny, float nz,
                            int32_t keep_positive) {
  if (!c) return nullptr;
  return brim::Api_curves_make([&](brim::Curves* out) {
    brim::Curves_crop(Api_curves(c), brim::Vec3{px, py, pz}, brim::Vec3{nx, ny, nz}, keep_positive ? 1 : 0, out);
    // Success does not depend on what is left: a crop that removes everything still gives a valid
    // handle.
    return 1;
  });
}

int32_t Vevuvez_Curves_reverse(Curves* c, int32_t flag) {
  if (!c) return 0;
  brim::Curves_reverse(Api_curves(c));
  return 1;
}

int32_t Vevuvez_Curves_match_size(Curves* c, const MatchSizeOptions* options) {
  if (!c || !options) return 0;
  // The options are reinterpreted, not converted, so the public record and the engine's must keep
  // the same layout. Change both together.
  return brim::Curves_match_size(Api_curves(c), reinterpret_cast<const brim::MatchSizeOptions*>(options));
}

// The wrap line's driver: the view, the clamped options and the stages in
// their order.
#include "cables/wrap/cable_wrap.h"

namespace brim {

int CableWrap_run_section(Curves* curves, const CableWrapOptions* options, const CableScene* scene) {
  (void)scene;
  if (!curves || !options) return 0;
  if (!CableBuilder_cable_attrs_ensure(curves)) return 0;
  CableWrapCurves view;
  if (!CableWrap_curves_init(&view, curves, options->on)) return 0;
  CableWrapOptions o;
  CableWrap_options_clamp(options, &o);
  bool any_host = false;
  for (uint64_t c = 0; c < view.curve_count && !any_host; ++c) any_host = view.selection[c] != kCableWrapNotHost;
  // Planning and the stages after it are not in place yet: hosts stay as
  // they are and the line succeeds.
  (void)o;
  (void)any_host;
  CableWrap_curves_free(&view);
  return 1;
}

}  // namespace brim

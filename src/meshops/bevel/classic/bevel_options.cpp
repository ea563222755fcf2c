// The option record the exports hand to the dispatcher.
#include <cmath>

#include "meshops/bevel/bevel.h"

namespace brim {

BevelOptions BevelOptions_from_public(const BevelEdgesPublicOptions* p) {
  BevelOptions o{};
  if (!p) {
    o.width = 0.02f;
    o.segments = 1;
    o.profile = 0.5f;
    o.boundary = 1;
    o.clamp = 1;
    o.miter = 3;
    o.outer = 2;
    o.inner = 0;
    o.spread = 0.25f;
    o.carve = 1;
    o.crease_angle = 30.0f;
    return o;
  }
  // A NaN width fails the comparison and becomes 0, which the driver refuses.
  o.width = p->width > 0.0f ? p->width : 0.0f;
  o.segments = p->segments == 0 ? 1 : p->segments;
  // NaN passes on; the driver reads it as 0.5.
  o.profile = p->profile < 0.0f ? 0.0f : (p->profile > 1.0f ? 1.0f : p->profile);
  o.boundary = p->boundary != 0;
  o.clamp = p->clamp != 0;
  o.miter = p->miter < 0 ? 0 : (p->miter > 3 ? 3 : p->miter);
  return o;
}

}  // namespace brim

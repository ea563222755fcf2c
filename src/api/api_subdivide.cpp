// Geometry handles: subdivision in place.
#include "api/api_geometry_frame.h"
#include "meshops/subdivide/subdivide.h"

int32_t Vevuvez_Geometry_subdivide(Geometry* g, int32_t smooth, int32_t levels) {
  int32_t ok = 0;
  const int32_t r = brim::Api_geometry_in_place(g, [&](brim::Geometry* m) {
    ok = brim::Subdivide_run(m, smooth ? brim::kSubdivSmooth : brim::kSubdivLinear, levels < 1 ? 1 : levels);
  });
  return r ? ok : 0;
}

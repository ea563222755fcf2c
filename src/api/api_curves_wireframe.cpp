// Curves along the edges of a mesh.
#include "api/api_curves_frame.h"
#include "api/api_geometry_frame.h"
#include "curves/wireframe/wireframe.h"

// Builds a new curve set along the edges of a mesh, passing offset through unchanged; a null
// geometry gives null.
Curves* Vevuvez_Curves_create_wireframe(Geometry* geometry, float offset) {
  if (!geometry) return nullptr;
  brim::Geometry* g = brim::Api_mesh(geometry);
  return brim::Api_curves_whole([&](brim::Curves* out) {
    brim::Curves_create_wireframe(g, offset, out);
    return 1;
  });
}

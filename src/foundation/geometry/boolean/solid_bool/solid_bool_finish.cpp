// The solid kernel's small shared pieces: attribute widths and the normal
// finish of a result.
#include "foundation/geometry/boolean/solid_bool/solid_bool.h"
#include "geometry/normals/normals.h"

namespace brim {

int32_t SolidBool_attribute_width(int32_t type) {
  switch (type) {
    case 1:
    case 2:
    case 3: return 1;
    case 4: return 2;
    case 5: return 3;
    case 6: return 4;
    default: return 0;
  }
}

void SolidBool_finish_normals(BooleanResult* result, const BooleanOptions* options) {
  if (!result || !options || result->status != 0 || !options->recompute_normals) return;
  VectorArray fresh = MeshOps_vertex_normals(&result->geometry);
  VectorArray_free(&result->geometry.normals);
  result->geometry.normals = fresh;
  result->geometry.has_normals = fresh.count != 0 ? 1 : 0;
}

}  // namespace brim

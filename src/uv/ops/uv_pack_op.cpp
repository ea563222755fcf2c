// The pack operation: a working mesh over the caller's Geometry, packed in
// existing-UV mode; only the final store writes into the Geometry.
#include "uv/ops/uv_ops.h"

namespace brim {

int Uv_pack(Geometry* g, const UvPackOptions* options) {
  UvMesh mesh;
  if (!UvMesh_build(&mesh, g)) return 0;
  const int ok = UvMesh_pack(&mesh, options, 1);
  UvMesh_free(&mesh);
  return ok;
}

}  // namespace brim

// Geometry handles: normals, colours and UVs from a source mesh, in place
// on the target, by the closest surface point without matching bounds.
#include "api/api_geometry_frame.h"
#include "meshops/transfer/transfer.h"

namespace {

template <class Op>
int32_t Transfer_export(Geometry* target, Geometry* source, float max_distance, Op op) {
  if (!target || !source) return 0;
  const brim::TransferOptions options{brim::kTransferSurface, 0, max_distance};
  brim::Geometry* from = brim::Api_mesh(source);
  return brim::Api_geometry_in_place(target, [&](brim::Geometry* to) { op(to, from, &options); });
}

}  // namespace

int32_t Vevuvez_Geometry_transfer_normals(Geometry* target, Geometry* source, float max_distance) {
  return Transfer_export(target, source, max_distance, brim::Transfer_normals);
}

int32_t Vevuvez_Geometry_transfer_colors(Geometry* target, Geometry* source, float max_distance) {
  return Transfer_export(target, source, max_distance, brim::Transfer_colors);
}

int32_t Vevuvez_Geometry_transfer_uvs(Geometry* target, Geometry* source, float max_distance) {
  return Transfer_export(target, source, max_distance, brim::Transfer_uvs);
}

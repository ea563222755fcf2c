// Life cycle of the exact kernel's operand records and of its run adapter.
#include <utility>

#include "foundation/geometry/boolean/exact/gbx_records.h"

namespace gbx {

OperandRecord::OperandRecord(OperandRecord&& o) noexcept
    : geometry(o.geometry),
      point_map(std::move(o.point_map)),
      face_triangles(std::move(o.face_triangles)),
      corner_next(std::move(o.corner_next)),
      corner_normals(o.corner_normals),
      normals_computed(o.normals_computed),
      normals_usable(o.normals_usable),
      uvs_usable(o.uvs_usable),
      colors_usable(o.colors_usable) {
  // The normals handle was copied as it stands, so the source is emptied; otherwise both
  // destructors would free the same array.
  o.corner_normals = brim::VectorArray{};
}

OperandRecord::~OperandRecord() { brim::VectorArray_free(&corner_normals); }

Adapter::Adapter(const brim::Geometry* const* operand_list, uint32_t count, const brim::BooleanOptions& opts,
                 bool is_cutter)
    : options(opts), cutter(is_cutter ? 1 : 0) {
  operands.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    operands.emplace_back();
    // Only the caller's pointer is stored and the record never frees it, so the geometries must
    // stay alive while the adapter uses them.
    operands.back().geometry = operand_list[i];
  }
  profile = (env_flag("GB_PROF") || env_flag("BRIM_GEOM_BOOL_PROFILE")) ? 1 : 0;
}

int32_t Adapter::arrange(PairProbe probe) {
  // The time is overwritten on each call and also taken when the build reports an error, since the
  // result is passed on unchanged.
  const double start = brim::Clock_now_ms();
  const int32_t r = build_arrangement_checked(mesh, arrangement, &arrangement_stats, probe);
  arrangement_ms = brim::Clock_now_ms() - start;
  return r;
}

}  // namespace gbx

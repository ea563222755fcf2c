// Defaults and life cycle of the boolean's option, result and operand records.
#include <cstring>
#include <utility>

#include "foundation/geometry/boolean/exact/gbx_records.h"

namespace brim {

// Sets option defaults, empties and releases result records, and manages the operand records an
// adapter works on. A result is initialised before use and freed afterwards, and both calls accept
// null. Operands point at the caller's geometries but own their corner normals, which moves hand
// over and the destructor frees. The adapter creates one operand per input geometry and later
// times the arrangement build.
BooleanOptions* Boolean_options_init(BooleanOptions* options) {
  if (!options) return options;
  *options = BooleanOptions{};
  options->tolerance = 0.0f;
  options->min_face_area = 0.0f;
  options->spare_real = 8.0f;
  options->recompute_normals = 1;
  options->spare_flag_b = 0;
  options->face_provenance = 1;
  options->transfer_attributes = 1;
  options->spare_flag_a = 1;
  options->repair_open_inputs = 1;
  options->spare_count = 3;
  options->cache_a = nullptr;
  options->cache_b = nullptr;
  options->swap_operands = 0;
  return options;
}

// Overwrites the array pointers without freeing them, so call it only on a record that owns
// nothing yet; on a filled one the arrays would leak.
void Boolean_result_init(BooleanResult* result) {
  if (!result) return;
  Geometry_init(&result->geometry);
  result->face_operand = IntArray{nullptr, 0, 0};
  result->face_source = IntArray{nullptr, 0, 0};
  result->face_flags = IntArray{nullptr, 0, 0};
  result->status = 0;
  result->open_edge_count = 0;
  result->nonmanifold_edge_count = 0;
  result->message = nullptr;
}

void Boolean_result_free(BooleanResult* result) {
  if (!result) return;
  Geometry_free(&result->geometry);
  PodArray_free(AsPod(&result->face_operand));
  PodArray_free(AsPod(&result->face_source));
  PodArray_free(AsPod(&result->face_flags));
  // The status and counts return to their initial values; message is only cleared, not freed, so
  // its text must be owned elsewhere.
  result->status = 0;
  result->open_edge_count = 0;
  result->nonmanifold_edge_count = 0;
  result->message = nullptr;
}

}  // namespace brim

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
  // The normals were copied as a plain struct, so the source must be emptied here; otherwise both
  // destructors would free the same array.
  o.corner_normals = brim::VectorArray{};
}

OperandRecord::~OperandRecord() { brim::VectorArray_free(&corner_normals); }

// operand_list must hold count entries. Only the geometry pointers are stored, so the geometries
// must outlive the adapter's use of them.
Adapter::Adapter(const brim::Geometry* const* operand_list, uint32_t count, const brim::BooleanOptions& opts,
                 bool is_cutter)
    : options(opts), cutter(is_cutter ? 1 : 0) {
  operands.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    operands.emplace_back();
    operands.back().geometry = operand_list[i];
  }
  profile = (env_flag("GB_PROF") || env_flag("BRIM_GEOM_BOOL_PROFILE")) ? 1 : 0;
}

// The elapsed time is recorded whatever code the build returns, and each call replaces the
// previous time instead of adding to it.
int32_t Adapter::arrange(PairProbe probe) {
  const double start = brim::Clock_now_ms();
  const int32_t r = build_arrangement_checked(mesh, arrangement, &arrangement_stats, probe);
  arrangement_ms = brim::Clock_now_ms() - start;
  return r;
}

}  // namespace gbx

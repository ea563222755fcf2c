// Instance arrays, the segment, path and grid scatters.
#include <cstddef>
#include <cstdlib>

#include "api/api_curves_frame.h"
#include "api/api_instancing_frame.h"
#include "instancing/arrays/instancing_arrays.h"
#include "instancing/grid_scatter/grid_scatter.h"
#include "instancing/line_arrays/line_arrays.h"
#include "instancing/path_scatter/path_scatter.h"

// The options are cast below, not converted, so both declarations must agree. The size checks
// catch an added field, and the offset checks catch a shift that leaves the size alone.
static_assert(sizeof(::ArrayOptions) == sizeof(brim::ArrayOptions), "the caller's options are the engine's");
static_assert(offsetof(::ArrayOptions, seed) == offsetof(brim::ArrayOptions, seed));
static_assert(offsetof(::ArrayOptions, object_offset) == offsetof(brim::ArrayOptions, object_offset));
static_assert(sizeof(::SegmentArrayOptions) == sizeof(brim::SegmentArrayOptions));
static_assert(offsetof(::SegmentArrayOptions, piece_length) == offsetof(brim::SegmentArrayOptions, piece_length));
static_assert(sizeof(::PathScatterOptions) == sizeof(brim::PathScatterOptions));
static_assert(offsetof(::PathScatterOptions, inner) == offsetof(brim::PathScatterOptions, inner));
static_assert(sizeof(::GridScatterOptions) == sizeof(brim::GridScatterOptions));
static_assert(offsetof(::GridScatterOptions, scale) == offsetof(brim::GridScatterOptions, scale));

Instancing* Vevuvez_Instancing_array(const ObjectPair* objects, uint64_t object_count, const ArrayOptions* options) {
  // An empty object list is allowed here, even with null objects; Api_new_set then hands null
  // pairs to the body. The other makers in this file refuse it.
  if (!options || (object_count > 0 && !objects)) return nullptr;
  // Unlike the pairs, the options are not copied. The caller must keep them alive and unchanged
  // until the call returns.
  const auto* o = reinterpret_cast<const brim::ArrayOptions*>(options);
  return brim::Api_new_set(objects, object_count, [&](const brim::ObjectPair* pairs, brim::Instancing* out) {
    return brim::Instancing_array(pairs, object_count, o, out);
  });
}

int32_t Vevuvez_Instancing_linear_array(Instancing* inst, int32_t copies, float dx, float dy, float dz,
                                        const IntArray* selection) {
  // This one changes an existing set in place, so it goes through Api_set_edit and returns 1 or 0
  // instead of a handle.
  brim::Instancing* s = brim::Api_set_edit(inst);
  if (!s) return 0;
  return brim::Api_try(
      [&] { return brim::Instancing_linear_array(s, copies, brim::Vec3{dx, dy, dz}, brim::Api_int(selection)); });
}

Instancing* Vevuvez_Instancing_segment_array(const Curves* curves, const ObjectPair* objects, uint64_t object_count,
                                             const ObjectPair* start_piece, const ObjectPair* end_piece,
                                             const ObjectPair* corner_piece, const SegmentArrayOptions* options) {
  // Only the curves, objects and options are required. The start, end and corner pieces are not
  // tested here, and the casts pass a null on as null.
  if (!curves || !objects || !options || object_count == 0) return nullptr;
  // The pieces are read for the call only: the table copies them.
  const brim::ObjectPair* start = brim::Api_pairs(start_piece);
  const brim::ObjectPair* end = brim::Api_pairs(end_piece);
  const brim::ObjectPair* corner = brim::Api_pairs(corner_piece);
  // The engine's segment array takes curves that are not const, so the const is cast away here;
  // the path scatter below needs no such cast.
  auto* c = const_cast<brim::Curves*>(brim::Api_curves(curves));
  const auto* o = reinterpret_cast<const brim::SegmentArrayOptions*>(options);
  return brim::Api_new_set(objects, object_count, [&](const brim::ObjectPair* pairs, brim::Instancing* out) {
    // object_count is captured from the export and applies to the copied pairs, which hold the
    // same number of entries. The returned value decides whether Api_new_set keeps the handle or
    // releases it.
    return brim::Instancing_segment_array(c, pairs, object_count, start, end, corner, o, out);
  });
}

Instancing* Vevuvez_Instancing_path_scatter(const Curves* curves, const ObjectPair* objects, uint64_t object_count,
                                            const PathScatterOptions* options) {
  if (!curves || !objects || object_count == 0) return nullptr;
  // Null options are not refused here, unlike in the segment array; the cast hands null to the
  // engine.
  const auto* o = reinterpret_cast<const brim::PathScatterOptions*>(options);
  return brim::Api_new_set(objects, object_count, [&](const brim::ObjectPair* pairs, brim::Instancing* out) {
    return brim::Instancing_path_scatter(brim::Api_curves(curves), pairs, object_count, o, out);
  });
}

Instancing* Vevuvez_Instancing_grid_scatter(const ObjectPair* objects, uint64_t object_count,
                                            const GridScatterOptions* options) {
  // With no curves involved, the objects are the only input tested. Null options again go through
  // to the engine.
  if (!objects || object_count == 0) return nullptr;
  const auto* o = reinterpret_cast<const brim::GridScatterOptions*>(options);
  return brim::Api_new_set(objects, object_count, [&](const brim::ObjectPair* pairs, brim::Instancing* out) {
    return brim::Instancing_grid_scatter(pairs, object_count, o, out);
  });
}

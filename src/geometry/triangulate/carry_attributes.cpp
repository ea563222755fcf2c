// Named attributes carried onto a mesh rebuilt from corner slots and
// source faces.
#include "geometry/rebuild/rebuild.h"
#include "geometry/triangulate/triangulate.h"

namespace brim {

int MeshOps_carry_attributes(const Geometry* source, Geometry* result, const IntArray* corner_slots,
                             const IntArray* source_faces) {
  if (!source || !result) return 0;
  // Points are shared as they are; faces and corners follow their maps
  // (none: no values); the triangles have edges of their own, so edge
  // values go.
  Rebuild b;
  b.point.rule = RebuildRule::kKeep;
  b.edge_rule = RebuildRule::kEmpty;
  b.other_rule = RebuildRule::kKeep;
  auto lend = [](RebuildMap* m, const IntArray* map, uint64_t* n) {
    *n = map && map->data ? map->count : 0;
    if (*n)
      Rebuild_lend_source(m, map->data, *n);
    else
      m->rule = RebuildRule::kEmpty;
  };
  lend(&b.face, source_faces, &b.new_faces);
  lend(&b.corner, corner_slots, &b.new_corners);
  if (Rebuild_carry_attributes(&b, &source->attributes, 0, &result->attributes)) return 1;
  AttributeTable_free(&result->attributes);
  AttributeTable_init(&result->attributes);
  return 0;
}

}  // namespace brim

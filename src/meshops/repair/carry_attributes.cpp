// Named attributes across a repair rebuild. The new mesh keeps the old
// points in order, so point attributes keep their leading elements; faces
// and corners follow their maps; edges are renumbered by the new topology
// and have no map, so their values restart at zero.
#include <cstring>
#include <vector>

#include "geometry/topology/edge_topology.h"
#include "geometry/rebuild/rebuild.h"
#include "meshops/repair/repair_internal.h"

namespace brim {

int Repair_carry_attributes(const Geometry* old_g, Geometry* new_g, const uint32_t* face_map,
                            const uint32_t* corner_map) {
  if (!old_g || !new_g) return 0;
  Rebuild b;
  b.new_points = Geometry_point_count(new_g);
  b.new_faces = Geometry_face_count(new_g);
  b.new_corners = Geometry_corner_count(new_g);
  b.old_points = Geometry_point_count(old_g);
  b.old_faces = Geometry_face_count(old_g);
  b.old_corners = Geometry_corner_count(old_g);
  b.strict_lengths = 1;
  b.point.rule = RebuildRule::kCopy;
  b.edge_rule = RebuildRule::kZero;
  b.other_rule = RebuildRule::kKeep;
  Rebuild_lend_source(&b.face, reinterpret_cast<const int32_t*>(face_map), face_map ? b.new_faces : 0);
  Rebuild_lend_source(&b.corner, reinterpret_cast<const int32_t*>(corner_map), corner_map ? b.new_corners : 0);
  if (!face_map) b.face.rule = RebuildRule::kZero;
  if (!corner_map) b.corner.rule = RebuildRule::kZero;
  bool edges = false;
  for (uint64_t k = 0; k < old_g->attributes.count; ++k) edges |= old_g->attributes.entries[k].domain == kGeometryDomainEdge;
  const uint64_t new_edges = edges ? Geometry_element_count(new_g, kGeometryDomainEdge) : 0;
  return Rebuild_carry_attributes(&b, &old_g->attributes, new_edges, &new_g->attributes);
}

}  // namespace brim

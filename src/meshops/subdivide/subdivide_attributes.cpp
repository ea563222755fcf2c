// The pass's carry on the rebuild record: channels by their layout, the
// normals of the new mesh, and the checks and edge sides the named
// attributes need. The values themselves follow the stencil's rules in the
// record's commit: float points like positions, float corners by the quad
// rule, other types a representative, faces their old face, edges the old
// edge they lie on, the "uv_seam" corners and the flags their sides.
#include <utility>

#include "geometry/topology/edge_topology.h"
#include "meshops/subdivide/subdivide_internal.h"
#include "runtime/attributes/attributes.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Per new corner, the old edge (as the old mesh's edge topology numbers
// it) that the side leaving it lies on, or -1 for sides inside old faces.
void Fill_sides(const SubdivFrame& fr, const SubdivPassMaps& maps, const uint32_t* old_id, int32_t* sides) {
  auto id = [&](uint32_t corner) { return static_cast<int32_t>(old_id[fr.corner_edges[corner]]); };
  for (uint64_t f = 0; f < fr.faces; ++f) {
    const uint32_t s = fr.offsets[f], t = fr.offsets[f + 1];
    uint64_t w = maps.new_offsets ? maps.new_offsets[maps.first_face[f]] : uint64_t{4} * s;
    if (SubdivMaps_face_point(fr, maps, f) >= 0) {
      for (uint32_t i = s; i < t; ++i, w += 4) {
        sides[w] = id(i);
        sides[w + 1] = sides[w + 2] = -1;
        sides[w + 3] = id(i == s ? t - 1 : i - 1);
      }
    } else {
      for (uint32_t i = s; i < t; ++i) {
        sides[w++] = id(i);
        if (maps.edge_point[fr.corner_edges[i]] >= 0) sides[w++] = id(i);
      }
    }
  }
}

}  // namespace

uint64_t Subdivide_seam_hash() {
  static const uint64_t hash = Attribute_name_hash("uv_seam");
  return hash;
}

int Subdivide_record_channel(Rebuild* b, const VectorArray* in, SubdivChannel layout, RebuildChannel* out) {
  if (layout == SubdivChannel::kAbsent) {
    out->rule = RebuildChannelRule::kDrop;
    return 1;
  }
  const bool corner = layout == SubdivChannel::kPerCorner;
  if (!Rebuild_carry_vectors(corner ? &b->corner : &b->point, in, corner ? b->new_corners : b->new_points,
                             &out->values))
    return 0;
  out->rule = RebuildChannelRule::kSupplied;
  out->layout = corner ? RebuildLayout::kPerCorner : RebuildLayout::kPerPoint;
  return 1;
}

int Subdivide_record_normals(Rebuild* b, int32_t compute) {
  if (!compute) {
    b->normals.rule = RebuildChannelRule::kDrop;
    return 1;
  }
  // The new mesh lent to a scratch record for the normals; its caches go
  // with it.
  Geometry view;
  Geometry_init(&view);
  std::swap(view.positions, b->positions);
  std::swap(view.face_offsets, b->face_offsets);
  std::swap(view.corner_points, b->corner_points);
  const int ok = Subdivide_normals(&view);
  std::swap(view.positions, b->positions);
  std::swap(view.face_offsets, b->face_offsets);
  std::swap(view.corner_points, b->corner_points);
  if (ok) {
    std::swap(view.normals, b->normals.values);
    b->normals.rule = RebuildChannelRule::kSupplied;
    b->normals.layout = RebuildLayout::kPerPoint;
  }
  Geometry_free(&view);
  return ok;
}

int Subdivide_record_attributes(const SubdivFrame& fr, const SubdivPassMaps& maps, Geometry* g, Rebuild* b) {
  if (g->corner_flags.count != 0 && (g->corner_flags.count != fr.corners || !g->corner_flags.data)) return 0;
  // Entries of other domains are copied as they are, with a new version.
  b->other_rule = RebuildRule::kCopy;
  const AttributeTable* old = &g->attributes;
  const EdgeTopology* old_t = nullptr;
  for (uint64_t k = 0; k < old->count; ++k) {
    const AttributeEntry& a = old->entries[k];
    uint64_t old_count = a.count;
    switch (a.domain) {
      case kGeometryDomainPoint: old_count = fr.points; break;
      case kGeometryDomainEdge:
        if (!old_t) old_t = Geometry_edge_topology(g);
        if (!old_t) return 0;
        old_count = old_t->edge_count;
        break;
      case kGeometryDomainFace: old_count = fr.faces; break;
      case kGeometryDomainCorner:
      case kGeometryDomainCornerAlt: old_count = fr.corners; break;
      default: break;
    }
    // An unnamed slot cannot be added to the new table, so it fails the
    // pass as before.
    if (a.name_hash == 0 || Attribute_element_size(a.type, a.components) == 0 || a.count != old_count ||
        (a.count != 0 && !a.data))
      return 0;
  }
  if (!old_t) {
    b->edge_rule = RebuildRule::kZero;
    return 1;
  }
  // Edge entries: a new edge on an old edge (whole or one half) takes its
  // value, edges inside old faces get zero.
  HeapScope scope;
  uint32_t* old_id = scope.alloc_array<uint32_t>(fr.edges ? fr.edges : 1);
  if (!old_id || old_t->corner_edges.count < fr.corners ||
      !PodArray_resize(AsPod(&b->edge_sides), b->new_corners))
    return 0;
  const uint32_t* oce = reinterpret_cast<const uint32_t*>(old_t->corner_edges.data);
  for (uint64_t c = 0; c < fr.corners; ++c) old_id[fr.corner_edges[c]] = oce[c];
  Fill_sides(fr, maps, old_id, b->edge_sides.data);
  b->edge_rule = RebuildRule::kGather;
  return 1;
}

int Subdivide_corner_flags(const SubdivFrame& fr, const SubdivPassMaps& maps, const IntArray* old_flags,
                           uint64_t new_corners, IntArray* out) {
  PodArray_clear(AsPod(out));
  if (!old_flags || old_flags->count == 0) return 1;
  if (old_flags->count != fr.corners || !old_flags->data) return 0;
  const RebuildStencil st = Subdivide_stencil(fr, maps, kSubdivLinear);
  RebuildMap sides{};
  sides.rule = RebuildRule::kStencil;
  sides.stencil = &st;
  sides.target = RebuildStencilTarget::kSides;
  return Rebuild_carry_ints(&sides, old_flags, new_corners, out);
}

int Subdivide_attributes(const SubdivFrame& fr, const SubdivPassMaps& maps, int32_t smooth, Geometry* old_g,
                         Geometry* out) {
  if (old_g->attributes.count == 0) return 1;
  const RebuildStencil st = Subdivide_stencil(fr, maps, smooth ? kSubdivSmooth : kSubdivLinear);
  Rebuild b;
  Rebuild_use_stencil(&b, &st, Subdivide_seam_hash());
  b.old_points = fr.points;
  b.old_faces = fr.faces;
  b.old_corners = fr.corners;
  b.new_points = Geometry_point_count(out);
  b.new_faces = Geometry_face_count(out);
  b.new_corners = Geometry_corner_count(out);
  // The new mesh's faces are lent to the record for the edge sides.
  std::swap(b.positions, out->positions);
  std::swap(b.face_offsets, out->face_offsets);
  std::swap(b.corner_points, out->corner_points);
  AttributeTable table;
  AttributeTable_init(&table);
  const int ok = Subdivide_record_attributes(fr, maps, old_g, &b) &&
                 Rebuild_carry_attributes(&b, &old_g->attributes, 0, &table);
  std::swap(b.positions, out->positions);
  std::swap(b.face_offsets, out->face_offsets);
  std::swap(b.corner_points, out->corner_points);
  if (ok) std::swap(table, out->attributes);
  AttributeTable_free(&table);
  return ok;
}

}  // namespace brim

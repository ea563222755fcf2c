// The rules the offsets and the face extrusion give the rebuild record, the
// face lists they publish, and the fixed carry-over names, which forward to
// the record's commit.
#include <utility>

#include "geometry/normals/normals.h"
#include "geometry/selections/op_selections.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/offsets/offsets_internal.h"

namespace brim {

int Offset_rebuild_begin(Rebuild* b, const Geometry* g, uint64_t points, uint64_t faces, uint64_t corners) {
  const uint64_t K = Geometry_corner_count(g);
  const bool flags_on = g->corner_flags.count != 0 && g->corner_flags.count == K;
  b->flags_rule = flags_on ? RebuildChannelRule::kSupplied : RebuildChannelRule::kDrop;
  b->normals.rule = RebuildChannelRule::kKeep;
  b->edge_rule = RebuildRule::kZero;
  b->other_rule = RebuildRule::kEmpty;
  return Rebuild_begin(b, g, points, faces, corners) && (!flags_on || PodArray_resize(AsPod(&b->flags), corners));
}

int Offset_commit(Rebuild* b, Geometry* g) {
  const bool empty = g->attributes.count == 0;
  if (!Rebuild_commit(b, g)) return 0;
  if (empty) AttributeTable_clear(&g->attributes);
  return 1;
}

namespace {

// Trades the record's new mesh with a scratch record's; twice gives it back.
void Swap_new_mesh(Geometry* view, Rebuild* b) {
  std::swap(view->positions, b->positions);
  std::swap(view->face_offsets, b->face_offsets);
  std::swap(view->corner_points, b->corner_points);
}

}  // namespace

int Offset_record_normals(Rebuild* b) {
  // The new arrays are lent to a scratch record, whose caches go with it.
  Geometry view;
  Geometry_init(&view);
  Swap_new_mesh(&view, b);
  VectorArray fresh = MeshOps_vertex_normals(&view);
  Swap_new_mesh(&view, b);
  Geometry_free(&view);
  const bool computed = VectorArray_length(&fresh) == b->new_points;
  if (computed) {
    std::swap(b->normals.values, fresh);
    b->normals.rule = RebuildChannelRule::kSupplied;
    b->normals.layout = RebuildLayout::kPerPoint;
  }
  VectorArray_free(&fresh);
  return computed;
}

int Offset_record_uvs(Rebuild* b, const Geometry* g, const UvFaceFrame* frames, bool with_maps,
                      const IntArray* side_faces) {
  if (!Rebuild_carry_channels(b, g)) return 0;
  if (b->uvs.rule != RebuildChannelRule::kSupplied) return 1;
  // The finishing pass runs on a scratch record that borrows the new mesh
  // and its carried UVs; what it makes goes back into the record.
  Geometry view;
  Geometry_init(&view);
  auto lend = [&] {
    Swap_new_mesh(&view, b);
    std::swap(view.uvs, b->uvs.values);
  };
  lend();
  view.has_uvs = 1;
  const int done = Offset_finish_uvs(&view, frames, with_maps ? &b->face.source : nullptr,
                                     with_maps ? &b->point.source : nullptr, b->old_points, side_faces);
  lend();
  Geometry_free(&view);
  if (!done) return 0;
  b->uvs.layout = RebuildLayout::kPerCorner;
  return 1;
}

bool Offset_uvs_usable(const Geometry* g) {
  const uint64_t n = VectorArray_length(&g->uvs);
  return g->has_uvs && (n == Geometry_point_count(g) || n == Geometry_corner_count(g));
}

void Offset_name_lists(Rebuild* b, const char* const* keys, const char* const* labels, int n) {
  for (int i = 0; i < n && i < kRebuildMaxLists; ++i) {
    b->lists[i].key = keys[i];
    b->lists[i].label = labels[i];
    b->lists[i].kind = kOpSelectionFaces;
  }
}

namespace {

// Lends the caller's map for the first n elements; false when it is shorter.
bool Lend(RebuildMap* m, const IntArray* source, uint64_t n) {
  if (n && (!source || source->count < n || !source->data)) return false;
  Rebuild_lend_source(m, source ? source->data : nullptr, n);
  return true;
}

}  // namespace

int Offset_remap_corner_channel(VectorArray* channel, const uint32_t* present, uint64_t old_corners,
                                uint64_t new_corners, const IntArray* corner_source) {
  if (!channel || !present || *present == 0 || VectorArray_length(channel) != old_corners) return 1;
  Rebuild b;
  if (!Lend(&b.corner, corner_source, new_corners)) return 0;
  return Rebuild_carry_vectors(&b.corner, channel, new_corners, channel);
}

int Offset_rebuild_attributes(Geometry* g, const AttributeTable* saved, const IntArray* point_source,
                              uint64_t new_points, const IntArray* face_source, uint64_t new_faces,
                              const IntArray* corner_source, uint64_t new_corners) {
  if (!g) return 0;
  if (!saved || saved->count == 0) {
    AttributeTable_clear(&g->attributes);
    return Geometry_resize_attributes(g);
  }
  Rebuild b;
  b.new_points = new_points;
  b.new_faces = new_faces;
  b.new_corners = new_corners;
  b.edge_rule = RebuildRule::kZero;
  b.other_rule = RebuildRule::kEmpty;
  if (!Lend(&b.point, point_source, new_points) || !Lend(&b.face, face_source, new_faces) ||
      !Lend(&b.corner, corner_source, new_corners))
    return 0;
  bool edges = false;
  for (uint64_t i = 0; i < saved->count; ++i) edges |= saved->entries[i].domain == kGeometryDomainEdge;
  const uint64_t edge_count = edges ? Geometry_element_count(g, kGeometryDomainEdge) : 0;
  if (!Rebuild_carry_attributes(&b, saved, edge_count, &g->attributes)) return 0;
  return Geometry_resize_attributes(g);
}

}  // namespace brim

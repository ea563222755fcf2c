// Building a face rebuild beside the mesh and swapping it in: survey, the
// new arrays, the carry-over of channels, flags and named attributes, and
// the selections published afterwards.
#include <cstring>
#include <utility>

#include "geometry/selections/op_selections.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/offsets/offsets_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

static OffsetChannel Survey_channel(const VectorArray* c, uint32_t on, uint64_t points, uint64_t corners) {
  if (!on) return OffsetChannel::kOff;
  const uint64_t n = VectorArray_length(c);
  if (n == points) return OffsetChannel::kPerPoint;
  if (n == corners) return OffsetChannel::kPerCorner;
  return OffsetChannel::kDrop;
}

int OffsetBuild_begin(OffsetBuild* b, const Geometry* g) {
  std::memset(b, 0, sizeof(*b));
  b->old_points = Geometry_point_count(g);
  b->old_faces = Geometry_face_count(g);
  b->old_corners = Geometry_corner_count(g);
  b->flags_on = g->corner_flags.count != 0 && g->corner_flags.count == b->old_corners;
  b->uv_mode = Survey_channel(&g->uvs, g->has_uvs, b->old_points, b->old_corners);
  b->color_mode = Survey_channel(&g->colors, g->has_colors, b->old_points, b->old_corners);
  if (g->attributes.count != 0) {
    AttributeTable_init(&b->saved);
    b->saved_on = 1;
    if (!AttributeTable_copy(&g->attributes, &b->saved)) return 0;
  }
  return 1;
}

int OffsetBuild_allocate(OffsetBuild* b, uint64_t points, uint64_t faces, uint64_t corners) {
  b->new_points = points;
  b->new_faces = faces;
  b->new_corners = corners;
  return VectorArray_resize(&b->positions, points) && PodArray_resize(AsPod(&b->offsets), faces + 1) &&
         PodArray_resize(AsPod(&b->corners), corners) && (!b->flags_on || PodArray_resize(AsPod(&b->flags), corners)) &&
         PodArray_resize(AsPod(&b->point_source), points) && PodArray_resize(AsPod(&b->face_source), faces) &&
         PodArray_resize(AsPod(&b->corner_source), corners);
}

// out[k] = in[map[k]], zero where the map has no source.
static int Gather(const VectorArray* in, uint64_t old_count, const IntArray* map, uint64_t n, VectorArray* out) {
  if (!VectorArray_resize(out, n)) return 0;
  for (uint64_t k = 0; k < n; ++k) {
    const uint32_t s = static_cast<uint32_t>(map->data[k]);
    VectorArray_set(out, k, s < old_count ? VectorArray_get(in, s) : Vec3{0, 0, 0});
  }
  return 1;
}

static int Build_channel(OffsetChannel mode, const VectorArray* in, const OffsetBuild* b, VectorArray* out) {
  if (mode == OffsetChannel::kPerPoint) return Gather(in, b->old_points, &b->point_source, b->new_points, out);
  if (mode == OffsetChannel::kPerCorner) return Gather(in, b->old_corners, &b->corner_source, b->new_corners, out);
  return 1;
}

int OffsetBuild_channels(OffsetBuild* b, const Geometry* g) {
  return Build_channel(b->uv_mode, &g->uvs, b, &b->uvs) && Build_channel(b->color_mode, &g->colors, b, &b->colors);
}

static void Commit_channel(OffsetChannel mode, VectorArray* built, VectorArray* channel, uint32_t* flag) {
  if (mode == OffsetChannel::kPerPoint || mode == OffsetChannel::kPerCorner) {
    std::swap(*built, *channel);
  } else if (mode == OffsetChannel::kDrop) {
    VectorArray_free(channel);
    *flag = 0;
  }
}

void OffsetBuild_commit(OffsetBuild* b, Geometry* g) {
  Commit_channel(b->uv_mode, &b->uvs, &g->uvs, &g->has_uvs);
  Commit_channel(b->color_mode, &b->colors, &g->colors, &g->has_colors);
  if (b->flags_on) {
    std::swap(b->flags, g->corner_flags);
    g->corner_flag_summary = 0;
  } else {
    Geometry_clear_corner_flags(g);
  }
  std::swap(b->positions, g->positions);
  std::swap(b->offsets, g->face_offsets);
  std::swap(b->corners, g->corner_points);
  Geometry_invalidate(g);
  if (b->saved_on) {
    if (!Offset_rebuild_attributes(g, &b->saved, &b->point_source, b->new_points, &b->face_source, b->new_faces,
                                   &b->corner_source, b->new_corners))
      AttributeTable_clear(&g->attributes);
  } else {
    AttributeTable_clear(&g->attributes);
  }
}

void OffsetBuild_free(OffsetBuild* b) {
  VectorArray_free(&b->positions);
  VectorArray_free(&b->uvs);
  VectorArray_free(&b->colors);
  PodArray_free(AsPod(&b->offsets));
  PodArray_free(AsPod(&b->corners));
  PodArray_free(AsPod(&b->flags));
  PodArray_free(AsPod(&b->point_source));
  PodArray_free(AsPod(&b->face_source));
  PodArray_free(AsPod(&b->corner_source));
  if (b->saved_on) AttributeTable_free(&b->saved);
  b->saved_on = 0;
}

void Offset_publish(Geometry* g, const char* const* keys, const char* const* labels, IntArray* lists, int n) {
  OpSelectionList* list = OpSelections_current(nullptr);
  if (!list) return;
  OpSelections_clear(list);
  for (int i = 0; i < n; ++i)
    if (!OpSelections_add(list, keys[i], labels[i], kOpSelectionFaces, &lists[i])) return;
  OpSelections_set_counts(list, g);
}

int Offset_remap_corner_channel(VectorArray* channel, const uint32_t* present, uint64_t old_corners,
                                uint64_t new_corners, const IntArray* corner_source) {
  if (!channel || !present || *present == 0 || VectorArray_length(channel) != old_corners) return 1;
  VectorArray out;
  VectorArray_init(&out);
  if (!Gather(channel, old_corners, corner_source, new_corners, &out)) {
    VectorArray_free(&out);
    return 0;
  }
  std::swap(out, *channel);
  VectorArray_free(&out);
  return 1;
}

static uint64_t Next_version(uint64_t v) { return v == UINT64_MAX ? 1 : v + 1; }

int Offset_rebuild_attributes(Geometry* g, const AttributeTable* saved, const IntArray* point_source,
                              uint64_t new_points, const IntArray* face_source, uint64_t new_faces,
                              const IntArray* corner_source, uint64_t new_corners) {
  AttributeTable_clear(&g->attributes);
  if (!saved || saved->count == 0) return Geometry_resize_attributes(g);
  if (!AttributeTable_copy(saved, &g->attributes)) return 0;
  for (uint64_t i = 0; i < g->attributes.count; ++i) {
    AttributeEntry* e = &g->attributes.entries[i];
    if (e->name_hash == 0) continue;
    const uint64_t size = Attribute_element_size(e->type, e->components);
    const uint64_t old_count = e->count;
    uint64_t n;
    const IntArray* map = nullptr;
    switch (e->domain) {
      case kGeometryDomainPoint: n = new_points; map = point_source; break;
      case kGeometryDomainFace: n = new_faces; map = face_source; break;
      case kGeometryDomainCorner:
      case kGeometryDomainCornerAlt: n = new_corners; map = corner_source; break;
      default: n = Geometry_element_count(g, static_cast<int>(e->domain)); break;
    }
    HeapScope scope;
    uint8_t* old = old_count ? scope.alloc_array<uint8_t>(old_count * size) : nullptr;
    if (old_count && !old) return 0;
    if (old_count) std::memcpy(old, e->data, old_count * size);
    if (!Attribute_resize(e, n)) return 0;
    uint8_t* data = static_cast<uint8_t*>(e->data);
    if (n) std::memset(data, 0, n * size);
    if (map) {
      for (uint64_t k = 0; k < n; ++k) {
        const uint32_t s = static_cast<uint32_t>(map->data[k]);
        if (s < old_count) std::memcpy(data + k * size, old + s * size, size);
      }
    }
    e->version = Next_version(e->version);
  }
  g->attributes.version = Next_version(g->attributes.version);
  return Geometry_resize_attributes(g);
}

}  // namespace brim

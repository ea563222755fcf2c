// What a pass hands the rebuild record for the channels, corner flags and
// named attributes: the maps they read, checked entries, and the one rule
// the record does not know, smooth float point values, worked out here and
// laid into the committed table.
#include <cstring>

#include "geometry/rebuild/rebuild.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/subdivide/subdivide_internal.h"
#include "runtime/attributes/attributes.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

uint32_t Float_components(uint32_t type) {
  switch (type) {
    case kAttributeFloat: return 1;
    case kAttributeFloat2: return 2;
    case kAttributeFloat3: return 3;
    case kAttributeFloat4: return 4;
    default: return 0;
  }
}

// Float point values, three components at a time through the smooth
// channel rules (missing components read as 0).
int Smooth_point_floats(const SubdivFrame& fr, const SubdivPassMaps& maps, uint32_t n, const float* src, float* dst,
                        uint64_t new_points) {
  HeapScope scope;
  float* in = scope.alloc_array<float>(3 * fr.points);
  float* out = scope.alloc_array<float>(3 * new_points);
  if (!in || !out) return 0;
  const float* const ins[3] = {in, in + fr.points, in + 2 * fr.points};
  float* const outs[3] = {out, out + new_points, out + 2 * new_points};
  for (uint32_t first = 0; first < n; first += 3) {
    for (uint32_t j = 0; j < 3; ++j) {
      float* col = in + j * fr.points;
      if (first + j < n) {
        for (uint64_t i = 0; i < fr.points; ++i) col[i] = src[i * n + first + j];
      } else {
        std::memset(col, 0, fr.points * sizeof(float));
      }
    }
    Subdivide_channel(fr, maps, kSubdivSmooth, ins, outs);
    for (uint32_t j = 0; j < 3 && first + j < n; ++j)
      for (uint64_t i = 0; i < new_points; ++i) dst[i * n + first + j] = outs[j][i];
  }
  return 1;
}

}  // namespace

SubdivAfterCommit::~SubdivAfterCommit() {
  for (uint64_t i = 0; i < count; ++i) Heap_free(values[i]);
  Heap_free(values);
  Heap_free(entry);
}

int Subdivide_corner_flags(const SubdivFrame& fr, const SubdivPassMaps& maps, const IntArray* old_flags, Rebuild* b) {
  b->flags_rule = RebuildChannelRule::kDrop;
  if (!old_flags || old_flags->count == 0) return 1;
  if (old_flags->count != fr.corners || !old_flags->data) return 0;
  b->flags_rule = RebuildChannelRule::kCarry;
  return Subdivide_side_map(fr, maps, b);
}

int Subdivide_carry_channel(const SubdivFrame& fr, const SubdivPassMaps& maps, int32_t mode, bool per_corner,
                            const VectorArray* in, Rebuild* b, RebuildChannel* out) {
  out->rule = RebuildChannelRule::kDrop;
  if (per_corner) {
    if (!Subdivide_corner_map(fr, maps, b) || !Rebuild_carry_vectors(&b->corner, in, b->new_corners, &out->values))
      return 0;
    out->layout = RebuildLayout::kPerCorner;
  } else if (mode == kSubdivSmooth) {
    if (!VectorArray_resize(&out->values, b->new_points)) return 0;
    const float* const src[3] = {in->x.data, in->y.data, in->z.data};
    float* const dst[3] = {out->values.x.data, out->values.y.data, out->values.z.data};
    Subdivide_channel(fr, maps, mode, src, dst);
    out->layout = RebuildLayout::kPerPoint;
  } else {
    if (!Subdivide_point_map(fr, maps, b) || !Rebuild_carry_vectors(&b->point, in, b->new_points, &out->values))
      return 0;
    out->layout = RebuildLayout::kPerPoint;
  }
  out->rule = RebuildChannelRule::kSupplied;
  return 1;
}

int Subdivide_attributes(const SubdivFrame& fr, const SubdivPassMaps& maps, int32_t smooth, Geometry* old_g,
                         Rebuild* b, SubdivAfterCommit* after) {
  const AttributeTable* old = &old_g->attributes;
  if (old->count == 0) return 1;
  static const uint64_t seam_hash = Attribute_name_hash("uv_seam");
  b->side_name_hash = seam_hash;
  b->other_rule = RebuildRule::kKeep;
  after->entry = static_cast<uint64_t*>(Heap_calloc_array(old->count, sizeof(uint64_t)));
  after->values = static_cast<void**>(Heap_calloc_array(old->count, sizeof(void*)));
  if (!after->entry || !after->values) return 0;
  const EdgeTopology* old_t = nullptr;
  for (uint64_t k = 0; k < old->count; ++k) {
    const AttributeEntry& a = old->entries[k];
    uint64_t old_count = a.count;
    int ok = 1;
    switch (a.domain) {
      case kGeometryDomainPoint:
        old_count = fr.points;
        ok = Subdivide_point_map(fr, maps, b);
        break;
      case kGeometryDomainEdge:
        if (!old_t) old_t = Geometry_edge_topology(old_g);
        if (!old_t) return 0;
        old_count = old_t->edge_count;
        ok = Subdivide_edge_sides(fr, maps, old_t, b);
        break;
      case kGeometryDomainFace:
        old_count = fr.faces;
        ok = Subdivide_face_map(fr, maps, b);
        break;
      case kGeometryDomainCorner:
      case kGeometryDomainCornerAlt:
        old_count = fr.corners;
        ok = a.domain == kGeometryDomainCorner && a.name_hash == seam_hash ? Subdivide_side_map(fr, maps, b)
                                                                           : Subdivide_corner_map(fr, maps, b);
        break;
      default:
        // Kept by the commit; their version still moves on.
        after->entry[after->count++] = k;
        break;
    }
    if (!ok) return 0;
    const uint64_t size = Attribute_element_size(a.type, a.components);
    if (size == 0 || a.count != old_count || (a.count != 0 && !a.data)) return 0;
    const uint32_t floats = Float_components(a.type);
    if (smooth && a.domain == kGeometryDomainPoint && floats && a.count != 0) {
      float* v = static_cast<float*>(Heap_alloc_array(b->new_points, size));
      if (!v) return 0;
      after->entry[after->count] = k;
      after->values[after->count++] = v;
      if (!Smooth_point_floats(fr, maps, floats, static_cast<const float*>(a.data), v, b->new_points)) return 0;
    }
  }
  return 1;
}

void Subdivide_after_commit(const SubdivAfterCommit& after, Geometry* g) {
  for (uint64_t i = 0; i < after.count; ++i) {
    AttributeEntry& e = g->attributes.entries[after.entry[i]];
    if (after.values[i])
      std::memcpy(e.data, after.values[i], e.count * Attribute_element_size(e.type, e.components));
    else
      e.version = Attribute_version_next(e.version);
  }
}

}  // namespace brim

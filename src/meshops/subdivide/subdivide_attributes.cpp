// Carrying corner flags and named attributes through a pass. Float values
// are interpolated like positions (points, per the pass's mode) or like
// per-corner channels (corners); other types copy a representative; edges
// keep the value of the old edge they lie on; faces copy their old face.
#include <cstring>

#include "geometry/topology/edge_topology.h"
#include "meshops/subdivide/subdivide_internal.h"
#include "runtime/attributes/attributes.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Corners of the new mesh from old ones, element by element as bytes.
// `seam`: the quad of corner i takes (i, 0, 0, previous), as flags do
// (each flag stays on the two halves of its side); otherwise (i, i, the
// face's first corner, previous). Kept faces keep their corners and an
// inserted corner copies the one before it.
void Corner_fill_bytes(const SubdivFrame& fr, const SubdivPassMaps& maps, uint64_t size, const uint8_t* src,
                       uint8_t* dst, bool seam) {
  Parallel_for_from(kSubdivGrain, 0, fr.faces, kSubdivGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      const uint32_t s = fr.offsets[f], t = fr.offsets[f + 1];
      auto at = [&](uint64_t i) { return src + i * size; };
      if (SubdivMaps_face_point(fr, maps, f) >= 0) {
        uint64_t w = maps.new_offsets ? maps.new_offsets[maps.first_face[f]] : uint64_t{4} * s;
        for (uint32_t i = s; i < t; ++i, w += 4) {
          const uint32_t prev = i == s ? t - 1 : i - 1;
          std::memcpy(dst + w * size, at(i), size);
          if (seam) {
            std::memset(dst + (w + 1) * size, 0, 2 * size);
          } else {
            std::memcpy(dst + (w + 1) * size, at(i), size);
            std::memcpy(dst + (w + 2) * size, at(s), size);
          }
          std::memcpy(dst + (w + 3) * size, at(prev), size);
        }
      } else {
        uint64_t w = maps.new_offsets[maps.first_face[f]];
        for (uint32_t i = s; i < t; ++i) {
          std::memcpy(dst + (w++) * size, at(i), size);
          if (maps.edge_point[fr.corner_edges[i]] >= 0) std::memcpy(dst + (w++) * size, at(i), size);
        }
      }
    }
  });
}

uint32_t Float_components(uint32_t type) {
  switch (type) {
    case kAttributeFloat: return 1;
    case kAttributeFloat2: return 2;
    case kAttributeFloat3: return 3;
    case kAttributeFloat4: return 4;
    default: return 0;
  }
}

// Float point values, three components at a time through the channel
// rules (missing components read as 0).
int Point_floats(const SubdivFrame& fr, const SubdivPassMaps& maps, int32_t mode, uint32_t n, const float* src,
                 float* dst, uint64_t new_points) {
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
    Subdivide_channel(fr, maps, mode, ins, outs);
    for (uint32_t j = 0; j < 3 && first + j < n; ++j)
      for (uint64_t i = 0; i < new_points; ++i) dst[i * n + first + j] = outs[j][i];
  }
  return 1;
}

// Other point types: old points copied, an edge point takes its lower
// end, a face point its first corner's point.
void Point_bytes(const SubdivFrame& fr, const SubdivPassMaps& maps, uint64_t size, const uint8_t* src, uint8_t* dst) {
  std::memcpy(dst, src, fr.points * size);
  for (uint64_t e = 0; e < fr.edges; ++e) {
    const int64_t to = SubdivMaps_edge_point(fr, maps, e);
    if (to >= 0) std::memcpy(dst + to * size, src + uint64_t{fr.edge_list[e].point_lo} * size, size);
  }
  for (uint64_t f = 0; f < fr.faces; ++f) {
    const int64_t to = SubdivMaps_face_point(fr, maps, f);
    if (to >= 0) std::memcpy(dst + to * size, src + uint64_t{fr.corner_points[fr.offsets[f]]} * size, size);
  }
}

// Edges: a new edge on an old edge (whole or one half) takes its value,
// edges inside old faces stay zero.
int Edge_values(const SubdivFrame& fr, const SubdivPassMaps& maps, const EdgeTopology* old_t, const EdgeTopology* new_t,
                uint64_t size, const uint8_t* src, uint8_t* dst) {
  HeapScope scope;
  uint32_t* old_id = scope.alloc_array<uint32_t>(fr.edges ? fr.edges : 1);
  if (!old_id) return 0;
  const uint32_t* oce = reinterpret_cast<const uint32_t*>(old_t->corner_edges.data);
  const uint32_t* nce = reinterpret_cast<const uint32_t*>(new_t->corner_edges.data);
  for (uint64_t c = 0; c < fr.corners; ++c) old_id[fr.corner_edges[c]] = oce[c];
  auto put = [&](uint64_t new_corner, uint32_t edge) {
    std::memcpy(dst + uint64_t{nce[new_corner]} * size, src + uint64_t{old_id[edge]} * size, size);
  };
  for (uint64_t f = 0; f < fr.faces; ++f) {
    const uint32_t s = fr.offsets[f], t = fr.offsets[f + 1];
    if (SubdivMaps_face_point(fr, maps, f) >= 0) {
      uint64_t w = maps.new_offsets ? maps.new_offsets[maps.first_face[f]] : uint64_t{4} * s;
      for (uint32_t i = s; i < t; ++i, w += 4) {
        put(w, fr.corner_edges[i]);
        put(w + 3, fr.corner_edges[i == s ? t - 1 : i - 1]);
      }
    } else {
      uint64_t w = maps.new_offsets[maps.first_face[f]];
      for (uint32_t i = s; i < t; ++i) {
        put(w++, fr.corner_edges[i]);
        if (maps.edge_point[fr.corner_edges[i]] >= 0) put(w++, fr.corner_edges[i]);
      }
    }
  }
  return 1;
}

}  // namespace

int Subdivide_corner_flags(const SubdivFrame& fr, const SubdivPassMaps& maps, const IntArray* old_flags,
                           uint64_t new_corners, IntArray* out) {
  PodArray_clear(AsPod(out));
  if (!old_flags || old_flags->count == 0) return 1;
  if (old_flags->count != fr.corners || !old_flags->data) return 0;
  if (!PodArray_resize(AsPod(out), new_corners)) return 0;
  Corner_fill_bytes(fr, maps, sizeof(int32_t), reinterpret_cast<const uint8_t*>(old_flags->data),
                    reinterpret_cast<uint8_t*>(out->data), true);
  return 1;
}

int Subdivide_attributes(const SubdivFrame& fr, const SubdivPassMaps& maps, int32_t smooth, Geometry* old_g,
                         Geometry* out) {
  const AttributeTable* old = &old_g->attributes;
  if (old->count == 0) return 1;
  static const uint64_t seam_hash = Attribute_name_hash("uv_seam");
  const uint64_t new_points = Geometry_point_count(out), new_faces = Geometry_face_count(out);
  const uint64_t new_corners = Geometry_corner_count(out);
  const EdgeTopology* old_t = nullptr;
  const EdgeTopology* new_t = nullptr;
  for (uint64_t k = 0; k < old->count; ++k) {
    const AttributeEntry& a = old->entries[k];
    uint64_t old_count = a.count, new_count = a.count;
    switch (a.domain) {
      case kGeometryDomainPoint:
        old_count = fr.points;
        new_count = new_points;
        break;
      case kGeometryDomainEdge:
        if (!old_t) old_t = Geometry_edge_topology(old_g);
        if (!new_t) new_t = Geometry_edge_topology(out);
        if (!old_t || !new_t) return 0;
        old_count = old_t->edge_count;
        new_count = new_t->edge_count;
        break;
      case kGeometryDomainFace:
        old_count = fr.faces;
        new_count = new_faces;
        break;
      case kGeometryDomainCorner:
      case kGeometryDomainCornerAlt:
        old_count = fr.corners;
        new_count = new_corners;
        break;
      default: break;
    }
    const uint64_t size = Attribute_element_size(a.type, a.components);
    if (size == 0 || a.count != old_count || (a.count != 0 && !a.data)) return 0;
    AttributeEntry* b = AttributeTable_add_by_hash(&out->attributes, a.name_hash, a.type, a.domain, new_count,
                                                   a.components);
    if (!b || !Attribute_set_name(b, a.name, a.name ? a.name_length : 0)) return 0;
    const uint8_t* src = static_cast<const uint8_t*>(a.data);
    uint8_t* dst = static_cast<uint8_t*>(b->data);
    const uint32_t floats = Float_components(a.type);
    if (a.count != 0 && new_count != 0 && dst) {
      switch (a.domain) {
        case kGeometryDomainPoint:
          if (floats) {
            if (!Point_floats(fr, maps, smooth ? kSubdivSmooth : kSubdivLinear, floats,
                              reinterpret_cast<const float*>(src), reinterpret_cast<float*>(dst), new_points))
              return 0;
          } else {
            Point_bytes(fr, maps, size, src, dst);
          }
          break;
        case kGeometryDomainEdge:
          if (!Edge_values(fr, maps, old_t, new_t, size, src, dst)) return 0;
          break;
        case kGeometryDomainFace:
          Parallel_for_from(kSubdivGrain, 0, fr.faces, kSubdivGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
            for (uint64_t f = lo; f < hi; ++f) {
              const uint32_t s = fr.offsets[f], t = fr.offsets[f + 1];
              const uint64_t first = maps.first_face ? maps.first_face[f] : s;
              const uint64_t n = SubdivMaps_face_point(fr, maps, f) >= 0 ? t - s : 1;
              for (uint64_t j = 0; j < n; ++j) std::memcpy(dst + (first + j) * size, src + f * size, size);
            }
          });
          break;
        case kGeometryDomainCorner:
        case kGeometryDomainCornerAlt:
          if (a.domain == kGeometryDomainCorner && a.name_hash == seam_hash)
            Corner_fill_bytes(fr, maps, size, src, dst, true);
          else if (floats)
            Subdivide_corner_floats(fr, maps, floats, reinterpret_cast<const float*>(src),
                                    reinterpret_cast<float*>(dst));
          else
            Corner_fill_bytes(fr, maps, size, src, dst, false);
          break;
        default: std::memcpy(dst, src, a.count * size); break;
      }
    }
    b->version = Attribute_version_next(a.version);
  }
  return 1;
}

}  // namespace brim

// Named attributes of a plane cut, carried through the source records.
#include <cstring>

#include "cut/plane_cut/plane_cut.h"
#include "geometry/topology/edge_topology.h"

namespace brim {

namespace {

// Relies on the float types having consecutive values.
bool IsFloatType(uint32_t type) { return type >= kAttributeFloat && type <= kAttributeFloat4; }

// Element j of dst from elements a and b of src (weight towards b).
void Blend(AttributeEntry* dst, const AttributeEntry* src, uint64_t j, uint64_t a, uint64_t b, float weight,
           uint64_t size) {
  uint8_t* out = static_cast<uint8_t*>(dst->data) + j * size;
  const uint8_t* sa = static_cast<const uint8_t*>(src->data) + a * size;
  const uint8_t* sb = static_cast<const uint8_t*>(src->data) + b * size;
  // A float element is mixed component by component: 2 and 6 at weight 0.25 give 3. With a equal
  // to b the weight does not matter for finite values.
  if (IsFloatType(src->type)) {
    for (uint64_t k = 0; k < size / sizeof(float); ++k) {
      float va, vb;
      std::memcpy(&va, sa + k * sizeof(float), sizeof(float));
      std::memcpy(&vb, sb + k * sizeof(float), sizeof(float));
      const float v = va + (vb - va) * weight;
      std::memcpy(out + k * sizeof(float), &v, sizeof(float));
    }
  } else {
    // Other types cannot be mixed, so the nearer source is taken whole; a weight of exactly 0.5
    // takes b.
    std::memcpy(out, weight < 0.5f ? sa : sb, size);
  }
}

AttributeEntry* AddLike(Geometry* out, const AttributeEntry* src, uint64_t count) {
  return src->name ? AttributeTable_add(&out->attributes, src->name, src->type, src->domain, count, src->components)
                   : AttributeTable_add_by_hash(&out->attributes, src->name_hash, src->type, src->domain, count,
                                                src->components);
}

}  // namespace

// Corner j of out is a mix of input corners ca[j] and cb[j] at weight cw[j]; point j comes from
// pa, pb and pw in the same way. The records must therefore run in the order of out's corners and
// points. Returns 0 as soon as an entry cannot be added.
int PlaneCut_transfer_attributes(Geometry* out, const Geometry* in, const IntArray* ca, const IntArray* cb,
                                 const FloatArray* cw, const IntArray* pa, const IntArray* pb, const FloatArray* pw) {
  for (uint64_t i = 0; i < in->attributes.count; ++i) {
    const AttributeEntry* src = &in->attributes.entries[i];
    if (src->name_hash == 0 || !src->data) continue;
    const uint64_t size = Attribute_element_size(src->type, src->components);
    if (size == 0) continue;
    const uint32_t domain = src->domain;
    if (domain == kGeometryDomainEdge) {
      if (!PlaneCut_transfer_edge_attributes(out, in, src, pa, pb)) return 0;
      continue;
    }
    if (domain == 8) {
      AttributeEntry* dst = AddLike(out, src, src->count);
      if (!dst) return 0;
      std::memcpy(dst->data, src->data, src->count * size);
      continue;
    }
    uint64_t count;
    if (domain == kGeometryDomainPoint) {
      count = Geometry_point_count(out);
    } else if (domain == kGeometryDomainFace) {
      count = Geometry_face_count(out);
    } else if (domain == kGeometryDomainCorner || domain == kGeometryDomainCornerAlt) {
      count = Geometry_corner_count(out);
    } else {
      continue;
    }
    AttributeEntry* dst = AddLike(out, src, count);
    if (!dst) return 0;
    for (uint64_t j = 0; j < count; ++j) {
      uint64_t a, b;
      float weight = 0.0f;
      if (domain == kGeometryDomainPoint) {
        // Points past the end of the records have no source, so their elements stay as AddLike
        // made them.
        if (j >= pa->count) continue;
        a = static_cast<uint32_t>(pa->data[j]), b = static_cast<uint32_t>(pb->data[j]), weight = pw->data[j];
      } else if (domain == kGeometryDomainFace) {
        // A face has no record of its own. Its first corner leads to an input corner, and the
        // input face holding that corner is the source.
        const uint64_t corner = static_cast<uint32_t>(out->face_offsets.data[j]);
        if (corner >= ca->count) continue;
        a = b = PlaneCut_face_of_corner(in, static_cast<uint32_t>(ca->data[corner]));
      } else {
        if (j >= ca->count) continue;
        a = static_cast<uint32_t>(ca->data[j]), b = static_cast<uint32_t>(cb->data[j]), weight = cw->data[j];
      }
      // A negative record turns into a large number in the unsigned cast and is skipped here, as
      // is an index past the end of a short attribute.
      if (a >= src->count || b >= src->count) continue;
      Blend(dst, src, j, a, b, weight, size);
    }
  }
  return 1;
}

// An output edge takes the value of an input edge when both its ends come from that one edge. Each
// end has a point record: two different points for a cut point, the same point twice for a kept
// one.
int PlaneCut_transfer_edge_attributes(Geometry* out, const Geometry* in, const AttributeEntry* entry,
                                      const IntArray* pa, const IntArray* pb) {
  const EdgeTopology* to = Geometry_edge_topology(out);
  const EdgeTopology* ti = Geometry_edge_topology(const_cast<Geometry*>(in));
  if (!to || !ti) return 0;
  const uint64_t size = Attribute_element_size(entry->type, entry->components);
  AttributeEntry* dst = AddLike(out, entry, to->edge_count);
  if (!dst) return 0;
  EdgeKeyMap map;
  EdgeKeyMap_init(&map);
  if (!EdgeKeyMap_reserve(&map, ti->edge_count)) return 0;
  for (uint32_t e = 0; e < ti->edge_count; ++e) {
    const uint32_t a = static_cast<uint32_t>(ti->edges.data[2 * e]), b = static_cast<uint32_t>(ti->edges.data[2 * e + 1]);
    if (!EdgeKeyMap_insert(&map, EdgeKey_of(a, b), static_cast<int32_t>(e))) {
      EdgeKeyMap_free(&map);
      return 0;
    }
  }
  for (uint32_t e = 0; e < to->edge_count; ++e) {
    const uint32_t p1 = static_cast<uint32_t>(to->edges.data[2 * e]), p2 = static_cast<uint32_t>(to->edges.data[2 * e + 1]);
    if (p1 >= pa->count || p2 >= pa->count) continue;
    const int32_t a1 = pa->data[p1], b1 = pb->data[p1], a2 = pa->data[p2], b2 = pb->data[p2];
    // The four recorded points must name exactly two different ones, a1 and g. Ends (4, 9) and (4,
    // 4) give edge 4-9; ends (4, 9) and (4, 7) lie on two input edges and are refused.
    bool has_g = a1 != b1;
    int32_t g = b1;
    bool accept = true;
    if (a1 != a2) {
      if (!has_g) {
        g = a2, has_g = true;
      } else {
        accept = a2 == g;
      }
    }
    if (accept && a1 != b2) {
      if (!has_g) {
        g = b2, has_g = true;
      } else if (b2 != g) {
        accept = false;
      }
    }
    if (!accept || !has_g) continue;
    int32_t src = -1;
    // Two kept points need not share an input edge, for instance across a triangulated polygon, so
    // a failed lookup leaves the element alone.
    if (EdgeKeyMap_find(&map, EdgeKey_of(static_cast<uint32_t>(a1), static_cast<uint32_t>(g)), &src) && src >= 0 &&
        static_cast<uint64_t>(src) < entry->count) {
      std::memcpy(static_cast<uint8_t*>(dst->data) + uint64_t(e) * size,
                  static_cast<const uint8_t*>(entry->data) + uint64_t(src) * size, size);
    }
  }
  EdgeKeyMap_free(&map);
  return 1;
}

// Binary search over ascending offsets. With offsets 0, 4, 7, 10, corner 5 narrows to lo 1, hi 2
// and gives face 1. A corner past the end gives the last face, and a mesh without faces gives 0.
uint32_t PlaneCut_face_of_corner(const Geometry* in, uint32_t corner) {
  uint64_t lo = 0, hi = Geometry_face_count(in);
  while (hi - lo > 1) {
    const uint64_t mid = (lo + hi) / 2;
    if (static_cast<uint32_t>(in->face_offsets.data[mid]) <= corner) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return static_cast<uint32_t>(lo);
}

}  // namespace brim

// The attribute step of appending one Geometry to another: every attribute
// grows by the source's elements of its domain and takes the source's values
// of the matching attribute after the destination's own.
#include <cstdint>
#include <cstring>

#include "geometry/edit/geometry_edit.h"
#include "geometry/topology/edge_topology.h"

namespace brim {

namespace {

bool Is_mesh_domain(uint32_t domain) {
  return domain == kGeometryDomainPoint || domain == kGeometryDomainEdge || domain == kGeometryDomainFace ||
         domain == kGeometryDomainCorner || domain == kGeometryDomainCornerAlt;
}

struct DomainSizes {
  uint64_t offset[5];  // by domain: point, edge, face, corner (9 shares 4)
  uint64_t source[5];
  const Geometry* s;
  bool source_edges_known;
};

int Slot(uint32_t domain) { return domain == kGeometryDomainCornerAlt ? kGeometryDomainCorner : int(domain); }

uint64_t Offset(const DomainSizes& z, uint32_t domain) { return z.offset[Slot(domain)]; }

// Element count of s for a domain. Counting s's edges can mean building a
// topology, so that happens at most once and only for edge attributes.
uint64_t Source_count(DomainSizes* z, uint32_t domain) {
  if (domain == kGeometryDomainEdge && !z->source_edges_known) {
    z->source[kGeometryDomainEdge] = Geometry_element_count(z->s, kGeometryDomainEdge);
    z->source_edges_known = true;
  }
  return z->source[Slot(domain)];
}

// Copies the first n elements of src into dst from element `at` on.
void Copy_elements(AttributeEntry* dst, const AttributeEntry* src, uint64_t at, uint64_t n) {
  const uint64_t size = Attribute_element_size(dst->type, dst->components);
  if (n == 0 || !dst->data || !src->data) return;
  std::memcpy(static_cast<char*>(dst->data) + at * size, src->data, n * size);
  dst->version = Attribute_version_next(dst->version);
}

}  // namespace

void Geometry_append_attributes(Geometry* d, const Geometry* s, uint64_t point_offset, uint64_t edge_offset,
                                uint64_t face_offset, uint64_t corner_offset) {
  if (!d || !s || d == s) return;
  DomainSizes z = {};
  z.offset[kGeometryDomainPoint] = point_offset;
  z.offset[kGeometryDomainEdge] = edge_offset;
  z.offset[kGeometryDomainFace] = face_offset;
  z.offset[kGeometryDomainCorner] = corner_offset;
  z.source[kGeometryDomainPoint] = Geometry_point_count(s);
  z.source[kGeometryDomainFace] = Geometry_face_count(s);
  z.source[kGeometryDomainCorner] = Geometry_corner_count(s);
  z.s = s;

  const AttributeTable* st = &s->attributes;
  AttributeTable* dt = &d->attributes;
  const uint64_t own = dt->count;
  for (uint64_t i = 0; i < own; ++i) {
    AttributeEntry* a = &dt->entries[i];
    if (a->name_hash == 0 || !Is_mesh_domain(a->domain)) continue;
    const uint64_t n = Source_count(&z, a->domain);
    const uint64_t at = Offset(z, a->domain);
    if (!Attribute_resize(a, at + n)) continue;
    const AttributeEntry* b = AttributeTable_find_hash(st, a->name_hash, a->domain);
    if (b && b->type == a->type && b->components == a->components && b->data && b->count >= n) {
      Copy_elements(a, b, at, n);
    }
  }

  for (uint64_t i = 0; i < st->count; ++i) {
    const AttributeEntry* b = &st->entries[i];
    if (b->name_hash == 0 || !Is_mesh_domain(b->domain)) continue;
    if (AttributeTable_find_hash(dt, b->name_hash, b->domain)) continue;
    const uint64_t n = Source_count(&z, b->domain);
    const uint64_t at = Offset(z, b->domain);
    AttributeEntry* a = AttributeTable_add_by_hash(dt, b->name_hash, b->type, b->domain, at + n, b->components);
    if (!a) continue;
    // The name travels too, so the attribute is still listed by name.
    if (b->name && b->name_length > 0) Attribute_set_name(a, b->name, b->name_length);
    Copy_elements(a, b, at, b->count < n ? b->count : n);
  }
}

}  // namespace brim

// Element counts per attribute domain, and the attribute helpers that size
// by them: the edge domain needs the topology, so they live beside it.
#include "geometry/record/geometry.h"
#include "geometry/topology/edge_topology.h"

namespace brim {

namespace {

// Counting edges must not install a topology as a side effect, so a stale
// cache means a throwaway build.
uint64_t Edge_count(const Geometry* g) {
  if (Geometry_flag_load(&g->topology_valid) && EdgeTopology_matches(&g->topology, g)) {
    return g->topology.edge_count;
  }
  EdgeTopology t;
  EdgeTopology_init(&t);
  const uint64_t n = EdgeTopology_build_with(g, &t, 0, 0) ? t.edge_count : 0;
  EdgeTopology_free(&t);
  return n;
}

bool Is_mesh_domain(int domain) {
  return domain == kGeometryDomainPoint || domain == kGeometryDomainEdge || domain == kGeometryDomainFace ||
         domain == kGeometryDomainCorner || domain == kGeometryDomainCornerAlt;
}

uint32_t Type_components(int type) {
  switch (type) {
    case kAttributeFloat2:
      return 2;
    case kAttributeFloat3:
      return 3;
    case kAttributeFloat4:
      return 4;
    default:
      return 1;
  }
}

}  // namespace

uint64_t Geometry_element_count(const Geometry* g, int domain) {
  if (!g) return 0;
  switch (domain) {
    case kGeometryDomainPoint:
      return Geometry_point_count(g);
    case kGeometryDomainEdge:
      return Edge_count(g);
    case kGeometryDomainFace:
      return Geometry_face_count(g);
    case kGeometryDomainCorner:
    case kGeometryDomainCornerAlt:
      return Geometry_corner_count(g);
    default:
      return 0;
  }
}

AttributeEntry* Geometry_ensure_attribute(Geometry* g, const char* name, int type, int domain) {
  if (!g || !name || !Is_mesh_domain(domain)) return nullptr;
  const uint64_t count = Geometry_element_count(g, domain);
  AttributeEntry* e = AttributeTable_find(&g->attributes, name, static_cast<uint32_t>(domain));
  if (!e || e->type != static_cast<uint32_t>(type)) {
    return AttributeTable_add(&g->attributes, name, static_cast<uint32_t>(type), static_cast<uint32_t>(domain), count,
                              Type_components(type));
  }
  if (e->count != count && !Attribute_resize(e, count)) return nullptr;
  return e;
}

int Geometry_resize_attributes(Geometry* g) {
  if (!g) return 0;
  // The edge count may need a topology build: take it once, and only when an
  // edge attribute asks for it.
  bool have_edges = false;
  uint64_t edges = 0;
  for (uint64_t i = 0; i < g->attributes.count; ++i) {
    AttributeEntry* e = &g->attributes.entries[i];
    const int domain = static_cast<int>(e->domain);
    if (!Is_mesh_domain(domain)) continue;
    uint64_t n;
    if (domain == kGeometryDomainEdge) {
      if (!have_edges) {
        edges = Edge_count(g);
        have_edges = true;
      }
      n = edges;
    } else {
      n = Geometry_element_count(g, domain);
    }
    if (e->count != n && !Attribute_resize(e, n)) return 0;
  }
  return 1;
}

}  // namespace brim

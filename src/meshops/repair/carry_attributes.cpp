// Named attributes across a repair rebuild. The new mesh keeps the old
// points in order, so point attributes keep their leading elements; faces
// and corners follow their maps; edges are renumbered by the new topology
// and have no map, so their values restart at zero.
#include <cstring>
#include <vector>

#include "geometry/topology/edge_topology.h"
#include "meshops/repair/repair_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

int Repair_carry_attributes(const Geometry* old_g, Geometry* new_g, const uint32_t* face_map,
                            const uint32_t* corner_map) {
  if (!old_g || !new_g) return 0;
  AttributeTable table;
  AttributeTable_init(&table);
  if (!AttributeTable_copy(&old_g->attributes, &table)) {
    AttributeTable_free(&table);
    return 0;
  }
  bool has_edges = false;
  for (uint64_t k = 0; k < table.count; ++k) has_edges |= table.entries[k].domain == kGeometryDomainEdge;
  const uint64_t new_edges = has_edges ? Geometry_element_count(new_g, kGeometryDomainEdge) : 0;

  // All new buffers first, so a failure leaves both meshes as they were.
  std::vector<void*> fresh(table.count, nullptr);
  std::vector<uint64_t> fresh_count(table.count, 0);
  auto fail = [&] {
    for (void* p : fresh) Heap_free(p);
    AttributeTable_free(&table);
    return 0;
  };
  for (uint64_t k = 0; k < table.count; ++k) {
    const AttributeEntry& e = table.entries[k];
    if (e.name_hash == 0) continue;
    uint64_t old_n = 0, new_n = 0;
    const uint32_t* map = nullptr;
    switch (e.domain) {
      case kGeometryDomainPoint:
        old_n = Geometry_point_count(old_g), new_n = Geometry_point_count(new_g);
        break;
      case kGeometryDomainEdge:
        old_n = UINT64_MAX, new_n = new_edges;  // never carried
        break;
      case kGeometryDomainFace:
        old_n = Geometry_face_count(old_g), new_n = Geometry_face_count(new_g), map = face_map;
        break;
      case kGeometryDomainCorner:
      case kGeometryDomainCornerAlt:
        old_n = Geometry_corner_count(old_g), new_n = Geometry_corner_count(new_g), map = corner_map;
        break;
      default:
        continue;
    }
    const uint64_t size = Attribute_element_size(e.type, e.components);
    if (size == 0 || (new_n && size > UINT64_MAX / new_n)) return fail();
    fresh_count[k] = new_n;
    if (new_n == 0) continue;
    uint8_t* data = static_cast<uint8_t*>(Heap_calloc_array(new_n, size));
    if (!data) return fail();
    fresh[k] = data;
    if (!e.data || e.count != old_n) continue;
    const uint8_t* src = static_cast<const uint8_t*>(e.data);
    if (map) {
      for (uint64_t j = 0; j < new_n; ++j) std::memcpy(data + j * size, src + uint64_t{map[j]} * size, size);
    } else {
      std::memcpy(data, src, (new_n < old_n ? new_n : old_n) * size);
    }
  }
  for (uint64_t k = 0; k < table.count; ++k) {
    AttributeEntry& e = table.entries[k];
    if (e.name_hash == 0 || e.domain < kGeometryDomainPoint ||
        (e.domain > kGeometryDomainCorner && e.domain != kGeometryDomainCornerAlt))
      continue;
    if (e.owned == 1) Heap_free(e.data);
    e.data = fresh[k];
    e.owned = 1;
    e.count = fresh_count[k];
    e.version = Attribute_version_next(e.version);
    fresh[k] = nullptr;
  }
  table.version = Attribute_version_next(table.version);
  AttributeTable_free(&new_g->attributes);
  new_g->attributes = table;
  return 1;
}

}  // namespace brim

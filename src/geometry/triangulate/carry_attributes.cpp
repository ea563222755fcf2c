// Named attributes carried onto a mesh rebuilt from corner slots and
// source faces.
#include <cstring>

#include "geometry/triangulate/triangulate.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

void Empty(AttributeEntry* e) {
  if (e->owned == 1) Heap_free(e->data);
  e->data = nullptr;
  e->owned = 1;
  e->count = 0;
  e->version = Attribute_version_next(e->version);
}

// The entry's elements re-read through `map`; indices out of range give
// zero elements.
bool Gather(AttributeEntry* e, const IntArray* map) {
  const uint64_t n = map ? map->count : 0;
  const uint64_t size = Attribute_element_size(e->type, e->components);
  if (n == 0) {
    Empty(e);
    return true;
  }
  if (size == 0 || n > SIZE_MAX / size) return false;
  unsigned char* data = static_cast<unsigned char*>(Heap_calloc(n, size));
  if (!data) return false;
  const unsigned char* src = static_cast<const unsigned char*>(e->data);
  const uint32_t* idx = reinterpret_cast<const uint32_t*>(map->data);
  for (uint64_t i = 0; i < n; ++i) {
    if (src && idx[i] < e->count) std::memcpy(data + i * size, src + idx[i] * size, size);
  }
  if (e->owned == 1) Heap_free(e->data);
  e->data = data;
  e->owned = 1;
  e->count = n;
  e->version = Attribute_version_next(e->version);
  return true;
}

}  // namespace

int MeshOps_carry_attributes(const Geometry* source, Geometry* result, const IntArray* corner_slots,
                             const IntArray* source_faces) {
  if (!source || !result) return 0;
  if (!AttributeTable_copy(&source->attributes, &result->attributes)) return 0;
  AttributeTable& table = result->attributes;
  bool ok = true;
  for (uint64_t i = 0; i < table.count && ok; ++i) {
    AttributeEntry* e = &table.entries[i];
    if (e->name_hash == 0) continue;
    switch (e->domain) {
      case kGeometryDomainEdge:
        Empty(e);
        break;
      case kGeometryDomainFace:
        ok = Gather(e, source_faces);
        break;
      case kGeometryDomainCorner:
      case kGeometryDomainCornerAlt:
        ok = Gather(e, corner_slots);
        break;
      default:
        break;
    }
  }
  if (!ok) {
    AttributeTable_free(&table);
    AttributeTable_init(&table);
    return 0;
  }
  table.version = Attribute_version_next(table.version);
  return 1;
}

}  // namespace brim

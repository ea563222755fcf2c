// The bytes of a tube mesh for worker-count comparisons: positions,
// normals, UVs and colours, face offsets, corners and the material slots.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/record/geometry.h"

namespace brim::test {

inline std::vector<unsigned char> CableMesh_bytes(const Geometry& g) {
  std::vector<unsigned char> bytes;
  auto put = [&](const void* d, uint64_t n) {
    const auto* b = static_cast<const unsigned char*>(d);
    bytes.insert(bytes.end(), b, b + n);
  };
  for (const VectorArray* a : {&g.positions, &g.normals, &g.uvs, &g.colors})
    for (const FloatArray* f : {&a->x, &a->y, &a->z}) put(f->data, f->count * sizeof(float));
  put(g.face_offsets.data, g.face_offsets.count * sizeof(int32_t));
  put(g.corner_points.data, g.corner_points.count * sizeof(int32_t));
  if (const AttributeEntry* slots = Geometry_find_attribute(&g, "material_slot", kGeometryDomainFace))
    put(slots->data, slots->count * sizeof(int64_t));
  return bytes;
}

}  // namespace brim::test

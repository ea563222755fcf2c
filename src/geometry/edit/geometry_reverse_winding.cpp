// Reversing every face of a mesh, as a load does when it places a mesh by a
// mirroring transform. A face (c0, c1, ..., cn-1) becomes (c0, cn-1, ..., c1);
// a hard flag marks the side leaving its corner, and with that order the
// side leaving new corner i is the one old corner n-1-i left, so the face's
// flags are reversed whole while its corners keep their first.
#include <algorithm>
#include <cstring>

#include "geometry/edit/geometry_edit.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kReverseParallelFrom = 65536;
constexpr uint64_t kReverseGrain = 4096;

void Reverse_tail(float* a, uint64_t s, uint64_t n) { std::reverse(a + s + 1, a + s + n); }

}  // namespace

void Geometry_reverse_winding(Geometry* g) {
  if (!g || g->face_offsets.count < 2) return;
  const uint64_t faces = g->face_offsets.count - 1;
  const uint64_t corners = Geometry_corner_count(g);
  const int32_t* off = g->face_offsets.data;
  auto per_corner = [corners](uint32_t flag, const VectorArray& v) {
    return flag && corners > 0 && VectorArray_length(&v) == corners;
  };
  VectorArray* channels[3] = {per_corner(g->has_normals, g->normals) ? &g->normals : nullptr,
                              per_corner(g->has_uvs, g->uvs) ? &g->uvs : nullptr,
                              per_corner(g->has_colors, g->colors) ? &g->colors : nullptr};
  int32_t* flags = corners > 0 && g->corner_flags.count == corners ? g->corner_flags.data : nullptr;
  int32_t* points = g->corner_points.data;
  Parallel_for_from(kReverseParallelFrom, 0, faces, kReverseGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      const uint64_t s = static_cast<uint32_t>(off[f]), e = static_cast<uint32_t>(off[f + 1]);
      if (e <= s + 1 || e > corners) continue;
      const uint64_t n = e - s;
      std::reverse(points + s + 1, points + e);
      if (flags) std::reverse(flags + s, flags + e);
      for (VectorArray* v : channels) {
        if (!v) continue;
        Reverse_tail(v->x.data, s, n);
        Reverse_tail(v->y.data, s, n);
        Reverse_tail(v->z.data, s, n);
      }
    }
  });
  for (uint64_t k = 0; k < g->attributes.count; ++k) {
    AttributeEntry& a = g->attributes.entries[k];
    if ((a.domain != kGeometryDomainCorner && a.domain != kGeometryDomainCornerAlt) || a.count != corners || !a.data)
      continue;
    const uint64_t size = Attribute_element_size(a.type, a.components);
    uint8_t tmp[64];
    if (size == 0 || size > sizeof tmp) continue;
    uint8_t* d = static_cast<uint8_t*>(a.data);
    for (uint64_t f = 0; f < faces; ++f) {
      const uint64_t s = static_cast<uint32_t>(off[f]), e = static_cast<uint32_t>(off[f + 1]);
      if (e <= s + 1 || e > corners) continue;
      for (uint64_t i = s + 1, j = e - 1; i < j; ++i, --j) {
        std::memcpy(tmp, d + i * size, size);
        std::memcpy(d + i * size, d + j * size, size);
        std::memcpy(d + j * size, tmp, size);
      }
    }
    a.version = Attribute_version_next(a.version);
  }
  Geometry_flag_publish(&g->corner_flag_summary, 0);
  Geometry_invalidate(g);
}

}  // namespace brim

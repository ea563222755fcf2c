// The attribute helpers of a Geometry that need no edge count, corner
// flags included.
#include "geometry/record/geometry.h"

namespace brim {

namespace {

constexpr char kMaterialSlot[] = "material_slot";

}  // namespace

AttributeEntry* Geometry_find_attribute(const Geometry* g, const char* name, int domain) {
  if (!g) return nullptr;
  return AttributeTable_find(&g->attributes, name, static_cast<uint32_t>(domain));
}

// A missing attribute, one that isn't int64, a face past its end or a negative value all read as
// slot 0.
int Geometry_face_material_slot(const Geometry* g, uint32_t face) {
  const AttributeEntry* e = Geometry_find_attribute(g, kMaterialSlot, kGeometryDomainFace);
  if (!e || e->type != kAttributeInt64 || !e->data || face >= e->count) return 0;
  const int64_t v = static_cast<const int64_t*>(e->data)[face];
  if (v < 0) return 0;
  if (v > int64_t{UINT32_MAX}) return -1;
  // Values from 2147483648 to 4294967295 keep their 32 bits and come out negative, so 4294967295
  // also returns -1.
  return static_cast<int>(static_cast<uint32_t>(v));
}

void Geometry_clear_corner_flags(Geometry* g) {
  if (!g) return;
  PodArray_free(AsPod(&g->corner_flags));
  Geometry_flag_publish(&g->corner_flag_summary, 0);
}

void Geometry_ensure_corner_flags(Geometry* g) {
  if (!g) return;
  // Cleared ahead of the early returns, so the summary is reset even when the existing flags are
  // kept.
  Geometry_flag_publish(&g->corner_flag_summary, 0);
  const uint64_t corners = Geometry_corner_count(g);
  // Flags of the right length keep their values; any other length is replaced by zeros, with
  // nothing carried over.
  if (g->corner_flags.data && g->corner_flags.count == corners) return;
  if (corners == 0) {
    PodArray_free(AsPod(&g->corner_flags));
    return;
  }
  IntArray zeros{nullptr, 0, 0};
  // On failure the old flags stay as they were.
  if (!IntArray_zeros(&zeros, corners)) {
    PodArray_free(AsPod(&zeros));
    return;
  }
  PodArray_free(AsPod(&g->corner_flags));
  // The struct copy hands over the buffer, so zeros must not be freed afterwards.
  g->corner_flags = zeros;
}

}  // namespace brim

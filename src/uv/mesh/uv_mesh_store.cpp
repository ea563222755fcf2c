// Seams read from the input, and the UVs and seams written back.
#include <atomic>
#include <cfloat>
#include <cmath>

#include "geometry/topology/edge_topology.h"
#include "runtime/parallel/parallel.h"
#include "uv/mesh/uv_mesh.h"

namespace brim {

namespace {

// Carries seams and UVs between the Geometry and the working mesh. UvMesh_seams_from_input refines
// the seam flags left by UvMesh_build, while the two store functions write results back through
// the mesh's Geometry pointer. UvMesh_store_uvs converts everything into a separate array first,
// so a failed conversion leaves the old UVs in place.
constexpr double kSeamTolerance = 1e-7;
constexpr uint64_t kStoreSerialBelow = 32768;
constexpr uint64_t kStoreGrain = 8192;

// Just below 1.0 neighbouring floats are about 6e-8 apart and count as equal; just above it they
// are about 1.2e-7 apart and count as different.
bool Differs(float a, float b) { return static_cast<double>(std::fabs(a - b)) > kSeamTolerance; }

// Null unless the attribute has the right type and one value per corner, so callers can index the
// result by any corner.
const int64_t* Input_seams(const UvMesh* m) {
  const AttributeEntry* e = Geometry_find_attribute(m->geometry, "uv_seam", kGeometryDomainCorner);
  if (!e || e->type != kAttributeInt64 || !e->data || e->count != m->corner_count) return nullptr;
  return static_cast<const int64_t*>(e->data);
}

}  // namespace

void UvMesh_seams_from_input(UvMesh* m, int pack_mode) {
  const Geometry* g = m->geometry;
  const int64_t* declared = Input_seams(m);
  const bool uvs = g->has_uvs && g->uvs.x.count == m->corner_count && g->uvs.y.count == m->corner_count;
  const float* u = uvs ? g->uvs.x.data : nullptr;
  const float* v = uvs ? g->uvs.y.data : nullptr;
  for (uint32_t c = 0; c < m->corner_count; ++c) {
    const uint32_t t = m->twin[c];
    // Borders keep the seam flag 1 from the build.
    if (t == kUvNone) continue;
    // In mode 0 a declared attribute decides alone, even where the UVs jump. Otherwise UV jumps
    // and declared seams both count, and with neither source the flag stays as it was.
    if (pack_mode == 0 && declared) {
      m->seam[c] = declared[c] != 0 || declared[t] != 0;
    } else if (uvs) {
      // Twins run in opposite directions, so c starts where t ends: c is compared with nt, and nc
      // with t.
      const uint32_t nc = m->next_corner[c], nt = m->next_corner[t];
      bool s = Differs(u[c], u[nt]) || Differs(v[c], v[nt]) || Differs(u[nc], u[t]) || Differs(v[nc], v[t]);
      if (declared && (declared[c] != 0 || declared[t] != 0)) s = true;
      m->seam[c] = s ? 1 : 0;
    }
  }
}

int UvMesh_store_uvs(const UvMesh* m) {
  Geometry* g = m->geometry;
  VectorArray out;
  VectorArray_init(&out);
  if (!VectorArray_resize_fill(&out, m->corner_count, Vec3{0, 0, 0})) {
    VectorArray_free(&out);  // a refusal part way leaves the first components
    return 0;
  }
  std::atomic<int> bad{0};
  float* ou = out.x.data;
  float* ov = out.y.data;
  Parallel_for_from(kStoreSerialBelow, 0, m->corner_count, kStoreGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      const double a = m->u[c], b = m->v[c];
      // Tested in double before the cast, since converting a value beyond float range is
      // undefined.
      if (!std::isfinite(a) || !std::isfinite(b) || std::fabs(a) > FLT_MAX || std::fabs(b) > FLT_MAX) {
        bad.store(1, std::memory_order_relaxed);
        return;
      }
      ou[c] = static_cast<float>(a);
      ov[c] = static_cast<float>(b);
    }
  });
  if (bad.load()) {
    VectorArray_free(&out);
    return 0;
  }
  VectorArray_free(&g->uvs);
  // The arrays now belong to the Geometry, so out must not be freed after this.
  g->uvs = out;
  g->has_uvs = 1;
  Geometry_release_caches(g);
  return 1;
}

int UvMesh_store_seams(const UvMesh* m) {
  Geometry* g = m->geometry;
  AttributeEntry* e = Geometry_ensure_attribute(g, "uv_seam", static_cast<int>(kAttributeInt64), kGeometryDomainCorner);
  if (!e || e->count != m->corner_count || (!e->data && m->corner_count)) return 0;
  int64_t* out = static_cast<int64_t*>(e->data);
  for (uint32_t c = 0; c < m->corner_count; ++c) out[c] = m->seam[c] ? 1 : 0;
  e->version = Attribute_version_next(e->version);
  g->attributes.version = Attribute_version_next(g->attributes.version);
  return 1;
}

}  // namespace brim

// Handles made by the flat exchange: the kept uv layout and alpha, the mesh
// signature that decides whether they still fit, and the two handle-level
// conversions.
#include <cstring>

#include "geometry/exchange/zw_exchange.h"
#include "runtime/hash/hash.h"

namespace brim {

namespace {

uint64_t Mix(uint64_t a, uint64_t b) { return Hash_fold(a ^ kHashK2, b ^ kHashK1); }

// Fills the caches a handle keeps from the descriptor; 0 on allocation
// failure. A mesh that came out empty keeps nothing. The uv layout is kept
// as the caller gave it, whatever its face sizes say: it holds one index per
// corner and one size per face, the counts the mesh reports, so it goes back
// out within the caller's buffers. (Uv indices were range-checked by the
// reader.)
int Keep_caches(GeometryHandle* h, const ZwMesh* m) {
  const Geometry* g = &h->geometry;
  if (Geometry_point_count(g) == 0 || Geometry_face_count(g) == 0) return 1;
  if (m->uv_indices && m->uv_face_sizes && m->uv_u && m->uv_v && m->uv_w && m->uv_count > 0) {
    h->zw_uvs_cached = 1;
    if (!VectorArray_read_zw_soa(&h->zw_uvs, m->uv_u, m->uv_v, m->uv_w, m->uv_count) ||
        !ZwMesh_read_ints(&h->zw_uv_indices, m->uv_indices, m->corner_count) ||
        !ZwMesh_read_ints(&h->zw_uv_face_sizes, m->uv_face_sizes, m->face_count))
      return 0;
  }
  if (m->alpha && m->point_count > 0) {
    h->zw_alpha_cached = 1;
    if (!ZwMesh_read_floats(&h->zw_alpha, m->alpha, m->point_count)) return 0;
  }
  return 1;
}

int Write_cached_uvs(const GeometryHandle* h, ZwMesh* m) {
  m->has_uvs = 1;
  m->uv_count = VectorArray_length(&h->zw_uvs);
  if (!m->positions_x || !m->uv_u || !m->uv_v || !m->uv_w) return 1;
  if (!VectorArray_write_zw_soa(&h->zw_uvs, m->uv_u, m->uv_v, m->uv_w, m->uv_count)) return 0;
  if (m->uv_indices && h->zw_uv_indices.count)
    std::memcpy(m->uv_indices, h->zw_uv_indices.data, h->zw_uv_indices.count * sizeof(int32_t));
  if (m->uv_face_sizes && h->zw_uv_face_sizes.count)
    std::memcpy(m->uv_face_sizes, h->zw_uv_face_sizes.data, h->zw_uv_face_sizes.count * sizeof(int32_t));
  return 1;
}

}  // namespace

uint64_t GeometryHandle_zw_signature(const GeometryHandle* h) {
  if (!h) return 0;
  const Geometry* g = &h->geometry;
  const uint64_t uvs = g->has_uvs ? VectorArray_hash(&g->uvs) : 0;
  const uint64_t topo = Mix(PodArray_hash(AsPod(&g->face_offsets)), PodArray_hash(AsPod(&g->corner_points)));
  return Mix(Mix(topo, Geometry_point_count(g)), uvs);
}

GeometryHandle* GeometryHandle_from_zw(const ZwMesh* m) {
  if (!m) return nullptr;
  Geometry built;
  if (!ZwMesh_to_geometry(&built, m)) {
    Geometry_free(&built);
    return nullptr;
  }
  GeometryHandle* h = CApi_wrap_geometry(&built);
  if (!h) return nullptr;
  h->zw_signature = GeometryHandle_zw_signature(h);
  if (!Keep_caches(h, m)) {
    GeometryHandle_release(h);
    return nullptr;
  }
  return h;
}

int GeometryHandle_to_zw(const GeometryHandle* h, ZwMesh* m) {
  if (!h || !m) return 0;
  const bool trusted =
      (h->zw_uvs_cached || h->zw_alpha_cached) && h->zw_signature == GeometryHandle_zw_signature(h);
  // The kept layout is written only while it has exactly one index per
  // corner and one size per face of the mesh, the counts the caller sized
  // its buffers from.
  const Geometry* g = &h->geometry;
  const bool cached_uvs = trusted && h->zw_uvs_cached && h->zw_uv_indices.count == Geometry_corner_count(g) &&
                          h->zw_uv_face_sizes.count == Geometry_face_count(g);

  // The kept uv layout replaces the expanded one: the mesh writes no uvs.
  ZwMesh local = *m;
  if (cached_uvs) {
    local.uv_u = local.uv_v = local.uv_w = nullptr;
    local.uv_indices = local.uv_face_sizes = nullptr;
  }
  const int ok = ZwMesh_from_geometry(&h->geometry, &local);
  std::memcpy(m, &local, offsetof(ZwMesh, positions_x));  // counts and flags
  if (!ok) return 0;

  if (cached_uvs && !Write_cached_uvs(h, m)) return 0;
  if (trusted && h->zw_alpha_cached && m->alpha && h->zw_alpha.count == m->point_count) {
    if (m->point_count) std::memcpy(m->alpha, h->zw_alpha.data, m->point_count * sizeof(float));
    return 1;
  }
  if (m->alpha && m->positions_x)
    for (uint64_t i = 0; i < m->point_count; ++i) m->alpha[i] = 1.0f;
  return 1;
}

}  // namespace brim

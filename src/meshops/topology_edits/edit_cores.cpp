// Channel layout, snapshots, the attribute gather and small helpers of the
// topology edits.
#include "geometry/topology/edge_topology.h"
#include "meshops/topology_edits/edit_cores.h"

#include <cstring>

#include "geometry/frame/meshops_frame.h"
#include "meshops/transfer/transfer.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

ChannelLayout MeshOps_channel_layout(const Geometry* g) {
  ChannelLayout l{};
  const uint64_t nc = Geometry_corner_count(g), np = Geometry_point_count(g);
  l.uv_corner = g->has_uvs && g->uvs.count == nc && nc != 0;
  l.color_corner = g->has_colors && g->colors.count == nc && nc != 0;
  l.normal_corner = g->has_normals && g->normals.count == nc && nc != 0;
  l.uv_point = g->has_uvs && !l.uv_corner && g->uvs.count == np;
  l.color_point = g->has_colors && !l.color_corner && g->colors.count == np;
  l.normal_point = g->has_normals && !l.normal_corner && g->normals.count == np;
  l.flags_corner = g->corner_flags.count == nc && nc != 0;
  return l;
}

bool EditSnapshot::take(const Geometry* src, bool with_normals) {
  has_attributes = src->attributes.count > 0;
  has_normals = with_normals && src->has_normals && src->normals.count != 0;
  if (!has_attributes && !has_normals) return true;
  bool ok = VectorArray_copy(&src->positions, &g.positions) && PodArray_copy(AsPod(&src->face_offsets), AsPod(&g.face_offsets)) &&
            PodArray_copy(AsPod(&src->corner_points), AsPod(&g.corner_points));
  if (ok && has_attributes) ok = AttributeTable_copy(&src->attributes, &g.attributes);
  if (ok && has_normals) {
    ok = VectorArray_copy(&src->normals, &g.normals);
    g.has_normals = 1;
  }
  if (!ok) {
    Geometry_free(&g);
    Geometry_init(&g);
    has_attributes = has_normals = false;
    return false;
  }
  has_data = true;
  return true;
}

void MeshOps_restore_from_snapshot(Geometry* g, EditSnapshot* s, int32_t mode) {
  if (!s->has_data) return;
  const TransferOptions options{mode, 0, 0.0f};
  if (s->has_attributes) (void)Transfer_attributes(g, &s->g, &options);
  if (s->has_normals) Transfer_normals(g, &s->g, &options);
  (void)Geometry_resize_attributes(g);
}

int Geometry_gather_attributes(Geometry* target, const Geometry* source, const uint32_t* point_map,
                               uint64_t point_count, const uint32_t* face_map, uint64_t face_count,
                               const uint32_t* corner_map, uint64_t corner_count) {
  if (!target || !source) return 0;
  AttributeTable fresh;
  AttributeTable_init(&fresh);
  if (source->attributes.count && !AttributeTable_copy(&source->attributes, &fresh)) {
    AttributeTable_free(&fresh);
    return 0;
  }
  const uint64_t edge_count = fresh.count ? MeshOps_domain_size(target, 1) : 0;
  // Every entry gets its new storage here, inside the private table, so a
  // failure part-way leaves the target's own table untouched.
  for (uint64_t k = 0; k < fresh.count; ++k) {
    AttributeEntry* e = &fresh.entries[k];
    const uint64_t size = Attribute_element_size(e->type, e->components);
    if (size == 0 || e->name_hash == 0) continue;
    uint64_t n = e->count;
    const uint32_t* map = nullptr;
    switch (e->domain) {
      case kGeometryDomainPoint: n = point_count, map = point_map; break;
      case kGeometryDomainEdge: n = edge_count; break;
      case kGeometryDomainFace: n = face_count, map = face_map; break;
      case kGeometryDomainCorner:
      case kGeometryDomainCornerAlt: n = corner_count, map = corner_map; break;
      default: break;
    }
    if (n == e->count && !map) continue;
    uint8_t* data = n ? static_cast<uint8_t*>(Heap_calloc_array(n, size)) : nullptr;
    if (n && !data) {
      AttributeTable_free(&fresh);
      return 0;
    }
    if (map && e->data) {
      const uint8_t* old = static_cast<const uint8_t*>(e->data);
      for (uint64_t j = 0; j < n; ++j)
        if (map[j] < e->count) std::memcpy(data + j * size, old + map[j] * size, size);
    }
    if (e->owned == 1) Heap_free(e->data);
    e->data = data;
    e->owned = 1;
    e->count = n;
    e->version = Attribute_version_next(e->version);
  }
  const uint64_t version = Attribute_version_next(target->attributes.version);
  AttributeTable_free(&target->attributes);
  target->attributes = fresh;
  target->attributes.version = version;
  return Geometry_resize_attributes(target);
}

void MeshOps_corner_snapshot(const Geometry* g, const uint32_t* corners, uint32_t count, CornerSnapshot* out) {
  if (!out) return;
  std::memset(out, 0, sizeof(*out));
  if (!g || !corners) return;
  const uint64_t nc = Geometry_corner_count(g);
  out->has_uv = g->has_uvs && g->uvs.count == nc;
  out->has_color = g->has_colors && g->colors.count == nc;
  out->has_normal = g->has_normals && g->normals.count == nc;
  out->has_flags = g->corner_flags.count == nc;
  for (uint32_t i = 0; i < count && i < 6; ++i) {
    const uint32_t c = corners[i];
    out->corner[i] = c;
    if (c >= nc) continue;
    auto put = [c](const VectorArray& a, float* d) {
      d[0] = a.x.data[c], d[1] = a.y.data[c], d[2] = a.z.data[c];
    };
    if (out->has_uv) put(g->uvs, out->uv[i]);
    if (out->has_color) put(g->colors, out->color[i]);
    if (out->has_normal) put(g->normals, out->normal[i]);
    if (out->has_flags) out->flag[i] = static_cast<uint32_t>(g->corner_flags.data[c]);
  }
}

int MeshOps_compare_edge_pairs(const void* a, const void* b) {
  const uint32_t* x = static_cast<const uint32_t*>(a);
  const uint32_t* y = static_cast<const uint32_t*>(b);
  if (x[0] != y[0]) return x[0] < y[0] ? -1 : 1;
  if (x[1] != y[1]) return x[1] < y[1] ? -1 : 1;
  return 0;
}

bool MeshOps_env_set(const char* name) { return Os_env_is_set(name) != 0; }

double MeshOps_now_ms() {
  static const double frequency = static_cast<double>(Os_perf_frequency());
  return static_cast<double>(Os_perf_counter()) * 1000.0 / frequency;
}

void MeshOps_move_int(IntArray* dst, IntArray* src) {
  PodArray_free(AsPod(dst));
  *dst = *src;
  *src = IntArray{};
}

void MeshOps_move_vectors(VectorArray* dst, VectorArray* src) {
  VectorArray_free(dst);
  *dst = *src;
  VectorArray_init(src);
}

}  // namespace brim

// Point compaction: drops points no corner uses and renumbers the rest in
// ascending order. Every new array is made before any old one is replaced.
#include <cstring>
#include <vector>

#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/topology_edits/edit_cores.h"
#include "meshops/topology_edits/topology_edits.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Scatters the used entries of src into their new slots of dst.
bool Scatter_vectors(const VectorArray& src, const uint8_t* used, const int32_t* remap, uint64_t old_count,
                     uint64_t new_count, VectorArray* dst) {
  VectorArray_init(dst);
  if (!VectorArray_resize(dst, new_count)) return false;
  // Chunks can run at once because used points have distinct slots, so no two iterations write the
  // same entry.
  Parallel_for_from(kMeshOpsSerialBelow, 0, old_count, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      if (!used[i]) continue;
      const uint64_t j = static_cast<uint32_t>(remap[i]);
      dst->x.data[j] = src.x.data[i];
      dst->y.data[j] = src.y.data[i];
      dst->z.data[j] = src.z.data[i];
    }
  });
  return true;
}

// Only live point attributes that own their data and have one element per old point are compacted;
// other entries are left as they are.
bool Compactable(const AttributeEntry& e, uint64_t old_count) {
  return e.name_hash != 0 && e.domain == kGeometryDomainPoint && e.owned == 1 && e.data && e.count == old_count;
}

}  // namespace

// Works in two passes: the first allocates every new array and changes nothing in the table, the
// second copies and swaps. A 0 result therefore means the table is untouched.
int MeshOps_compact_point_attributes(Geometry* g, const uint8_t* used, const int32_t* remap, uint64_t old_count,
                                     uint64_t new_count) {
  AttributeTable* t = &g->attributes;
  std::vector<void*> fresh(t->count, nullptr);
  for (uint64_t k = 0; k < t->count; ++k) {
    const AttributeEntry& e = t->entries[k];
    if (!Compactable(e, old_count)) continue;
    const uint64_t size = Attribute_element_size(e.type, e.components);
    // At least one element is requested, so that a null entry in fresh means either a skipped
    // attribute or a failed allocation, never an empty one.
    fresh[k] = Heap_calloc_array(new_count ? new_count : 1, size);
    if (!fresh[k]) {
      for (void* p : fresh) Heap_free(p);
      return 0;
    }
  }
  for (uint64_t k = 0; k < t->count; ++k) {
    if (!fresh[k]) continue;
    AttributeEntry& e = t->entries[k];
    const uint64_t size = Attribute_element_size(e.type, e.components);
    uint8_t* dst = static_cast<uint8_t*>(fresh[k]);
    const uint8_t* src = static_cast<const uint8_t*>(e.data);
    for (uint64_t i = 0; i < old_count; ++i)
      if (used[i]) std::memcpy(dst + static_cast<uint64_t>(remap[i]) * size, src + i * size, size);
    Heap_free(e.data);
    e.data = dst;
    e.count = new_count;
    e.version = Attribute_version_next(e.version);
  }
  return 1;
}

void MeshOps_compact_unused_vertices(Geometry* g) {
  const uint64_t np = Geometry_point_count(g), nc = Geometry_corner_count(g);
  // Without corners every point would count as unused, so a mesh of loose points is left whole.
  if (!g || np == 0 || nc == 0) return;
  const ChannelLayout l = MeshOps_channel_layout(g);
  HeapScope scope;
  uint8_t* used = scope.calloc_array<uint8_t>(np);
  int32_t* remap = scope.alloc_array<int32_t>(np);
  if (!used || !remap) return;
  const int32_t* cp = g->corner_points.data;
  for (uint64_t c = 0; c < nc; ++c) {
    const uint32_t p = static_cast<uint32_t>(cp[c]);
    if (p < np) used[p] = 1;
  }
  uint64_t kept = 0;
  // Numbers the used points in ascending order: used flags 1, 0, 1, 1 give 0, -1, 1, 2. This fills
  // every entry, which is why remap needs no clearing.
  for (uint64_t i = 0; i < np; ++i) remap[i] = used[i] ? static_cast<int32_t>(kept++) : -1;
  if (kept == np) return;

  VectorArray pos, nrm, uv, col;
  // These three may never reach Scatter_vectors, yet the failure path frees them, so they must
  // start empty. The positions are always scattered, which initialises them first.
  VectorArray_init(&nrm), VectorArray_init(&uv), VectorArray_init(&col);
  bool ok = Scatter_vectors(g->positions, used, remap, np, kept, &pos);
  if (ok && l.normal_point) ok = Scatter_vectors(g->normals, used, remap, np, kept, &nrm);
  if (ok && l.uv_point) ok = Scatter_vectors(g->uvs, used, remap, np, kept, &uv);
  if (ok && l.color_point) ok = Scatter_vectors(g->colors, used, remap, np, kept, &col);
  // Has to be the last step that can fail: on success it has already replaced the attribute
  // arrays, and there is no way back from there. The channels above are still only copies at this
  // point.
  if (ok) ok = MeshOps_compact_point_attributes(g, used, remap, np, kept);
  if (!ok) {
    VectorArray_free(&pos), VectorArray_free(&nrm), VectorArray_free(&uv), VectorArray_free(&col);
    return;
  }
  MeshOps_move_vectors(&g->positions, &pos);
  if (l.normal_point) MeshOps_move_vectors(&g->normals, &nrm);
  if (l.uv_point) MeshOps_move_vectors(&g->uvs, &uv);
  if (l.color_point) MeshOps_move_vectors(&g->colors, &col);
  int32_t* corners = g->corner_points.data;
  Parallel_for_from(kMeshOpsSerialBelow, 0, nc, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      const uint32_t p = static_cast<uint32_t>(corners[c]);
      // Corners that name no valid point keep their index.
      if (p < np && remap[p] != -1) corners[c] = remap[p];
    }
  });
  // Point numbers and counts have changed, so what was derived from the old ones must not be used
  // again.
  Geometry_invalidate(g);
}

uint32_t MeshOps_edge_count(Geometry* g) {
  const EdgeTopology* t = Geometry_edge_topology(g);
  return t ? t->edge_count : 0;
}

// Builds, for each point, the list of faces around it in two passes, counting and then filling.
// The point and face counts are read from t, so its edge build must come first. A face that uses a
// point twice is listed twice.
int EdgeTopology_fill_point_faces(const Geometry* g, EdgeTopology* t) {
  const uint64_t np = t->point_count, nf = t->face_count;
  IntArray offsets{}, list{};
  if (!PodArray_resize(AsPod(&offsets), np + 1)) return 0;
  std::memset(offsets.data, 0, (np + 1) * sizeof(int32_t));
  const int32_t* cp = g->corner_points.data;
  for (uint64_t f = 0; f < nf; ++f) {
    uint32_t start;
    const uint32_t n = MeshOps_face_corners(g, f, &start);
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t p = static_cast<uint32_t>(cp[start + k]);
      // Counting one place up lets the running sum below turn counts into starts: counts 2, 0, 1
      // become offsets 0, 2, 2, 3, and point i owns the range from entry i to entry i + 1.
      if (p < np) ++offsets.data[p + 1];
    }
  }
  for (uint64_t i = 0; i < np; ++i) offsets.data[i + 1] += offsets.data[i];
  // The spare element keeps the request above zero when no corner is valid; it is cut off again
  // after filling.
  if (!PodArray_resize(AsPod(&list), static_cast<uint32_t>(offsets.data[np]) + 1)) {
    PodArray_free(AsPod(&offsets));
    return 0;
  }
  // A separate write cursor per point, so the offsets survive the filling. Faces are visited in
  // order, so each point's list is ascending.
  std::vector<uint32_t> fill(offsets.data, offsets.data + np);
  for (uint64_t f = 0; f < nf; ++f) {
    uint32_t start;
    const uint32_t n = MeshOps_face_corners(g, f, &start);
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t p = static_cast<uint32_t>(cp[start + k]);
      if (p < np) list.data[fill[p]++] = static_cast<int32_t>(f);
    }
  }
  PodArray_truncate(AsPod(&list), static_cast<uint32_t>(offsets.data[np]));
  // The old lists are replaced only now, when both new arrays are complete.
  MeshOps_move_int(&t->point_face_offsets, &offsets);
  MeshOps_move_int(&t->point_faces, &list);
  return 1;
}

}  // namespace brim

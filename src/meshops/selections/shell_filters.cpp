// Shell filters: whole shells picked by area, relative area, closedness,
// face count or index, read from the mesh's shell cache.
#include "geometry/shells/geometry_shells.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/selections/selections_internal.h"

namespace brim {

namespace {

// Whether a face list has no edge with exactly one face.
bool Faces_closed(const EdgeTopology* t, const uint32_t* faces, uint64_t count) {
  const uint32_t* foff = Topo(t->face_corner_offsets);
  const uint32_t* cedges = Topo(t->corner_edges);
  const uint32_t* eoff = Topo(t->edge_face_offsets);
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    if (f >= t->face_count) continue;
    for (uint32_t c = foff[f]; c < foff[f + 1]; ++c) {
      const uint32_t e = cedges[c];
      if (e < t->edge_count && eoff[e + 1] - eoff[e] == 1) return false;
    }
  }
  return true;
}

// Appends the faces of every shell `pick(s, faces)` accepts, shell by
// shell. The cache is made current first and read under its lock; nothing
// inside runs on the pool, which a held cache lock forbids.
template <class Pick>
IntArray Pick_shells(Geometry* g, Pick&& pick) {
  IntArray out{};
  if (Geometry_face_count(g) == 0 || Geometry_shell_range(g).count == 0) return out;
  GeometryCacheLockSlot* slot = Geometry_lock_caches(g);
  if (g->shells_valid && g->shell_faces.items) {
    for (uint64_t s = 0; s < g->shell_faces.count; ++s) {
      const IntArray& list = g->shell_faces.items[s];
      const IdList faces = Select_ids(&list);
      if (!pick(s, faces)) continue;
      if (!PodArray_append(AsPod(&out), AsPod(&list))) break;
    }
  }
  Geometry_unlock_caches(slot);
  return out;
}

float Shell_area(const Geometry* g, uint64_t s) {
  return s < g->shell_values.count && g->shell_values.data ? g->shell_values.data[s] : 0.0f;
}

IntArray Closed_or_open(Geometry* g, bool closed) {
  if (!g) return IntArray{};
  // Built before the cache lock is taken: a build may use the pool.
  const EdgeTopology* t = Geometry_edge_topology(g);
  if (!t || !t->edge_face_offsets.data) return IntArray{};
  return Pick_shells(g, [&](uint64_t, IdList faces) { return Faces_closed(t, faces.ids, faces.count) == closed; });
}

}  // namespace

int MeshOps_faces_closed(Geometry* g, const IntArray* faces) {
  if (!g || !faces) return 0;
  const EdgeTopology* t = Geometry_edge_topology(g);
  if (!t || !t->edge_face_offsets.data) return 0;
  const IdList ids = Select_ids(faces);
  return Faces_closed(t, ids.ids, ids.count) ? 1 : 0;
}

IntArray MeshOps_filter_shells_area(Geometry* g, float a, float b, const IntArray* faces) {
  IntArray out{};
  const uint64_t n = Geometry_face_count(g);
  const SelectRange r = Select_range(a, b);
  if (n == 0 || r.hi < 0.0f) return out;
  const SelectRange range{r.lo > 0.0f ? r.lo : 0.0f, r.hi};
  if (!Geometry_ensure_shells(g)) return out;
  GeometryCacheLockSlot* slot = Geometry_lock_caches(g);
  if (g->shells_valid && g->face_shell.data) {
    const uint64_t shells = g->shell_values.data ? g->shell_values.count : 0;
    const uint64_t mapped = g->face_shell.count;
    // false once an append failed; the list keeps what it already holds.
    auto visit = [&](uint32_t f) {
      if (f >= n || f >= mapped) return true;
      const uint32_t s = static_cast<uint32_t>(g->face_shell.data[f]);  // -1 reads as too large
      if (s >= shells || !range.holds(g->shell_values.data[s])) return true;
      return IntArray_push(&out, static_cast<int32_t>(f)) != 0;
    };
    const IdList ids = Select_ids(faces);
    bool ok = true;
    if (ids.count > 0) {
      for (uint64_t i = 0; i < ids.count && ok; ++i) ok = visit(ids.ids[i]);
    } else {
      for (uint64_t f = 0; f < n && ok; ++f) ok = visit(static_cast<uint32_t>(f));
    }
  }
  Geometry_unlock_caches(slot);
  return out;
}

IntArray MeshOps_filter_shells_area_ratio(Geometry* g, float a, float b) {
  if (!g) return IntArray{};
  const SelectRange r = Select_range(a, b);
  float largest = 0.0f;
  return Pick_shells(g, [&](uint64_t s, IdList) {
    if (s == 0) {
      // The largest area, once, before the first shell is judged.
      for (uint64_t k = 0; k < g->shell_values.count && g->shell_values.data; ++k) {
        largest = g->shell_values.data[k] > largest ? g->shell_values.data[k] : largest;
      }
    }
    const float scale = largest > 1e-20f ? 1.0f / largest : 0.0f;
    return r.holds(Shell_area(g, s) * scale);
  });
}

IntArray MeshOps_filter_shells_closed(Geometry* g) { return Closed_or_open(g, true); }
IntArray MeshOps_filter_shells_open(Geometry* g) { return Closed_or_open(g, false); }

IntArray MeshOps_filter_shells_face_count(Geometry* g, int32_t min, int32_t max) {
  if (!g) return IntArray{};
  const int64_t lo = min > 1 ? min : 1;
  const int64_t hi = max > lo ? max : lo;
  return Pick_shells(g, [&](uint64_t, IdList faces) {
    const int64_t c = static_cast<int64_t>(faces.count);
    return c > 0 && lo <= c && c <= hi;
  });
}

IntArray MeshOps_filter_shells_index(Geometry* g, int32_t first, int32_t last) {
  if (!g) return IntArray{};
  const int64_t lo = first > 0 ? first : 0;
  const int64_t hi = last > lo ? last : lo;
  return Pick_shells(g, [&](uint64_t s, IdList) {
    const int64_t i = static_cast<int64_t>(s);
    return lo <= i && i <= hi;
  });
}

}  // namespace brim

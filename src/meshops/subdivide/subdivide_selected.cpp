// Subdividing chosen faces only. Each selected pass refines the faces
// whose remaining level is above 0 (linearly) and inserts the new edge
// points into the faces beside them, so the mesh stays conforming; the
// remaining levels and the "comes from a listed face" flags follow the
// faces from pass to pass.
#include <cstring>

#include "geometry/selections/op_selections.h"
#include "meshops/subdivide/subdivide_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Per-face state of one Subdivide_selected call (engine heap).
struct FaceState {
  int32_t* level = nullptr;
  uint8_t* flag = nullptr;  // null while no selection list is current
  ~FaceState() {
    Heap_free(level);
    Heap_free(flag);
  }
};

// Which layout a UV or colour channel with its flag set has: 1 per
// corner, 0 per point, -1 neither.
int Channel_layout(const VectorArray* ch, uint64_t points, uint64_t corners) {
  const uint64_t n = VectorArray_length(ch);
  return n == corners ? 1 : n == points ? 0 : -1;
}

SubdivChannel Layout_of(int layout) {
  return layout == 1 ? SubdivChannel::kPerCorner : layout == 0 ? SubdivChannel::kPerPoint : SubdivChannel::kAbsent;
}

// One linear pass over the faces with a level above 0; on success the
// state holds the new faces' levels and flags.
int Selected_pass(Geometry* g, FaceState* st, int32_t compute_normals) {
  const uint64_t p = Geometry_point_count(g), f = Geometry_face_count(g), c = Geometry_corner_count(g);
  if (p == 0 || f == 0 || c == 0) return 1;
  const int uv_layout = g->has_uvs ? Channel_layout(&g->uvs, p, c) : 2;
  const int color_layout = g->has_colors ? Channel_layout(&g->colors, p, c) : 2;
  if (uv_layout < 0 || color_layout < 0) return 0;
  if (!Subdivide_validate(g)) return 0;
  SubdivEdgeTable table;
  if (!Subdivide_build_edges(g, &table)) return 0;
  struct TableGuard {
    SubdivEdgeTable* t;
    ~TableGuard() { SubdivEdgeTable_free(t); }
  } guard{&table};
  const uint64_t e = table.count;
  const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  const uint32_t* ce = reinterpret_cast<const uint32_t*>(table.corner_edges.data);

  HeapScope scope;
  int32_t* edge_point = scope.alloc_array<int32_t>(e);
  int32_t* face_point = scope.alloc_array<int32_t>(f);
  uint32_t* first_face = scope.alloc_array<uint32_t>(f);
  if (!edge_point || !face_point || !first_face) return 0;

  // Every side of a refined face is split; split edges take new points in
  // edge order, refined faces their face points from the top down.
  std::memset(edge_point, 0xFF, e * sizeof(int32_t));
  uint64_t refined = 0;
  for (uint64_t face = 0; face < f; ++face) {
    if (st->level[face] <= 0) continue;
    ++refined;
    for (uint32_t i = off[face]; i < off[face + 1]; ++i) edge_point[ce[i]] = 0;
  }
  uint64_t split = 0;
  for (uint64_t k = 0; k < e; ++k)
    if (edge_point[k] == 0) edge_point[k] = static_cast<int32_t>(p + split++);
  uint64_t new_faces = 0, new_corners = 0, next_face_point = p + split + refined;
  for (uint64_t face = 0; face < f; ++face) {
    const uint32_t s = off[face], t = off[face + 1];
    first_face[face] = static_cast<uint32_t>(new_faces);
    if (st->level[face] > 0) {
      face_point[face] = static_cast<int32_t>(--next_face_point);
      new_faces += t - s;
      new_corners += uint64_t{4} * (t - s);
    } else {
      face_point[face] = -1;
      new_faces += 1;
      new_corners += t - s;
      for (uint32_t i = s; i < t; ++i) new_corners += edge_point[ce[i]] >= 0;
    }
    if (new_faces > kSubdivMax32 || new_corners > kSubdivMax32) return 0;
  }
  const uint64_t np = p + split + refined;
  if (np > kSubdivMax32 || np > 0x7FFFFFFFull) return 0;

  SubdivFrame fr{p, f, c, e, off, cp, table.edges, ce, nullptr, nullptr, table.crowded};
  int32_t* level = scope.alloc_array<int32_t>(new_faces);
  uint8_t* flag = st->flag ? scope.alloc_array<uint8_t>(new_faces) : nullptr;
  if (!level || (st->flag && !flag)) return 0;
  // The stencil reads the new face offsets, which the record holds once
  // begun; they are filled below before anything reads them.
  RebuildStencil stencil{};
  Rebuild b;
  Rebuild_use_stencil(&b, &stencil, Subdivide_seam_hash());
  if (!Rebuild_begin(&b, g, np, new_faces, new_corners)) return 0;
  const SubdivPassMaps maps{edge_point, face_point, first_face, reinterpret_cast<const uint32_t*>(b.face_offsets.data)};
  stencil = Subdivide_stencil(fr, maps, kSubdivLinear);

  uint32_t* noff = reinterpret_cast<uint32_t*>(b.face_offsets.data);
  uint32_t* ncp = reinterpret_cast<uint32_t*>(b.corner_points.data);
  uint32_t w = 0;
  for (uint64_t face = 0; face < f; ++face) {
    const uint32_t s = off[face], t = off[face + 1];
    uint32_t nf = first_face[face];
    if (face_point[face] >= 0) {
      for (uint32_t i = s; i < t; ++i, ++nf) {
        const uint32_t prev = i == s ? t - 1 : i - 1;
        noff[nf] = w;
        ncp[w++] = cp[i];
        ncp[w++] = static_cast<uint32_t>(edge_point[ce[i]]);
        ncp[w++] = static_cast<uint32_t>(face_point[face]);
        ncp[w++] = static_cast<uint32_t>(edge_point[ce[prev]]);
        level[nf] = st->level[face] - 1;
        if (flag) flag[nf] = st->flag[face];
      }
    } else {
      noff[nf] = w;
      for (uint32_t i = s; i < t; ++i) {
        ncp[w++] = cp[i];
        if (edge_point[ce[i]] >= 0) ncp[w++] = static_cast<uint32_t>(edge_point[ce[i]]);
      }
      level[nf] = 0;
      if (flag) flag[nf] = st->flag[face];
    }
  }
  noff[new_faces] = w;

  {
    const float* const src[3] = {g->positions.x.data, g->positions.y.data, g->positions.z.data};
    float* const dst[3] = {b.positions.x.data, b.positions.y.data, b.positions.z.data};
    Rebuild_stencil_points(stencil, src, dst);
  }
  if (!Subdivide_record_normals(&b, compute_normals) ||
      !Subdivide_record_channel(&b, &g->uvs, Layout_of(uv_layout), &b.uvs) ||
      !Subdivide_record_channel(&b, &g->colors, Layout_of(color_layout), &b.colors) ||
      !Subdivide_record_attributes(fr, maps, g, &b) || !Rebuild_commit(&b, g))
    return 0;
  Heap_free(st->level);
  st->level = scope.keep(level);
  if (flag) {
    Heap_free(st->flag);
    st->flag = scope.keep(flag);
  }
  return 1;
}

// Whether `levels` selected passes over faces with `corners` corners in
// all can fit. Their descendants alone end with corners x 4^levels corners,
// a quarter as many quads and at least one new point per quad of the last
// pass's input, which must stay within what a pass accepts; the last pass
// holds them beside its input's, within memory_limit bytes (0: no limit).
int Selected_fits(const Geometry* g, uint64_t corners, int32_t levels, uint64_t memory_limit) {
  uint64_t last = corners;
  for (int32_t i = 0; i < levels; ++i) {
    last = corners;
    corners *= 4;
    if (corners > kSubdivMax32) return 0;
  }
  if (memory_limit == 0) return 1;
  const bool normals = g->has_normals && g->normals.x.data;
  const uint64_t bytes = Subdivide_mesh_bytes(g, corners / 16, corners / 4, corners, normals) +
                         Subdivide_mesh_bytes(g, last / 16, last / 4, last, normals && levels == 1);
  return bytes <= memory_limit;
}

// Publishes the faces that came from listed faces (all faces without
// flags) as the list's only entry. 0 on memory.
int Publish(OpSelectionList* list, Geometry* g, const uint8_t* flag) {
  if (!list) return 1;
  OpSelections_clear(list);
  const uint64_t f = Geometry_face_count(g);
  IntArray faces;
  PodArray_init(AsPod(&faces));
  uint64_t n = 0;
  for (uint64_t i = 0; i < f; ++i) n += !flag || flag[i];
  if (!PodArray_resize(AsPod(&faces), n)) return 0;
  n = 0;
  for (uint64_t i = 0; i < f; ++i)
    if (!flag || flag[i]) faces.data[n++] = static_cast<int32_t>(i);
  const int ok = OpSelections_add(list, "subdivided_faces", "Subdivided Faces", kOpSelectionFaces, &faces);
  PodArray_free(AsPod(&faces));
  if (ok) OpSelections_set_counts(list, g);
  return ok;
}

}  // namespace

int32_t Subdivide_selected(Geometry* g, uint32_t mode, int32_t levels, const IntArray* faces) {
  if (!g || mode >= 2) return 0;
  const uint64_t f = Geometry_face_count(g);
  if (levels < 1 || !faces || faces->count == 0 || !faces->data || f == 0) return 1;
  FaceState st;
  st.level = static_cast<int32_t*>(Heap_calloc_array(f, sizeof(int32_t)));
  if (!st.level) return 0;
  uint64_t listed = 0, listed_corners = 0;
  for (uint64_t k = 0; k < faces->count; ++k) {
    const uint32_t face = static_cast<uint32_t>(faces->data[k]);
    if (face >= f || st.level[face] != 0) continue;
    st.level[face] = levels;
    ++listed;
    listed_corners += static_cast<uint32_t>(g->face_offsets.data[face + 1] - g->face_offsets.data[face]);
  }
  const uint64_t ceiling = Os_memory_ceiling_bytes();
  if (listed == f ? !Subdivide_run_fits(g, levels, ceiling) : !Selected_fits(g, listed_corners, levels, ceiling))
    return 0;
  OpSelectionList* list = OpSelections_current(nullptr);
  const bool had_normals = g->has_normals && g->normals.x.data;
  // Several passes run on a copy that replaces the mesh once they and the
  // publishing are done; a single pass already leaves the mesh alone when
  // it fails.
  SubdivWorkingCopy work;
  Geometry* m = g;
  if (levels > 1) {
    if (!Geometry_copy(g, &work.g)) return 0;
    m = &work.g;
  }
  if (listed == f) {
    for (int32_t i = 0; i < levels; ++i)
      if (!Subdivide_pass(m, static_cast<int32_t>(mode), had_normals && i + 1 == levels)) return 0;
    if (!Publish(list, m, nullptr)) return 0;
    if (m != g) Geometry_move(g, m);
    return 1;
  }
  if (list) {
    st.flag = static_cast<uint8_t*>(Heap_alloc_array(f, 1));
    if (!st.flag) return 0;
    for (uint64_t i = 0; i < f; ++i) st.flag[i] = st.level[i] > 0;
  }
  for (int32_t top = listed ? levels : 0; top > 0;) {
    if (!Selected_pass(m, &st, had_normals && top == 1)) return 0;
    const uint64_t nf = Geometry_face_count(m);
    top = 0;
    for (uint64_t i = 0; i < nf; ++i)
      if (st.level[i] > top) top = st.level[i];
  }
  if (!Publish(list, m, st.flag)) return 0;
  if (m != g) Geometry_move(g, m);
  return 1;
}

}  // namespace brim

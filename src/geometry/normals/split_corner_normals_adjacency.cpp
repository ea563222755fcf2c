// Mixed-mode corner normals through the edge topology: the faces around a
// point are joined across its edges that are not creases.
#include <algorithm>

#include "geometry/normals/normals_internal.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kPointGrain = 2048;
constexpr uint64_t kCreaseFaceGrain = 4096;
// Lists up to this length are scanned one by one, longer ones by binary search.
constexpr uint32_t kLinearSearchMax = 32;
constexpr uint32_t kNotFound = UINT32_MAX;

inline const uint32_t* U32(const IntArray& a) { return reinterpret_cast<const uint32_t*>(a.data); }

// Whether the topology has what the grouping walks, sized for this mesh.
bool Usable(const Geometry* g, const EdgeTopology* t) {
  // The offset tables need one entry more than the items they index, because the range of item i
  // is read as [i] up to [i + 1]. The edge table holds two end points per edge, hence 2 * edges.
  const uint64_t points = VectorArray_length(&g->positions);
  const uint64_t faces = Geometry_face_count(g);
  const uint64_t edges = t->edge_count;
  if (edges == 0 || !t->edges.data || t->edges.count < 2 * edges || !t->point_face_offsets.data ||
      t->point_face_offsets.count < points + 1 || !t->point_faces.data || t->point_faces.count == 0 ||
      !t->edge_face_offsets.data || t->edge_face_offsets.count < edges + 1 || !t->edge_faces.data ||
      t->edge_faces.count == 0 || !t->face_corner_offsets.data || t->face_corner_offsets.count < faces + 1 ||
      !t->corner_edges.data) {
    return false;
  }
  // Each face with three or more corners must have exactly one edge entry per corner, since the
  // walk uses a corner's position to index corner_edges. Smaller faces are skipped here, so code
  // that meets them has to check their range again.
  const uint32_t* fco = U32(t->face_corner_offsets);
  for (uint64_t f = 0; f < faces; ++f) {
    uint32_t s = 0;
    const uint32_t n = MeshOps_face_corners(g, f, &s);
    if (n < 3) continue;
    if (fco[f + 1] < fco[f] || fco[f + 1] - fco[f] != n || fco[f + 1] > t->corner_edges.count) return false;
  }
  return true;
}

// Position of face f in the point's ascending face list, or kNotFound.
inline uint32_t Find_face(const uint32_t* faces, uint32_t count, uint32_t f) {
  // The result is an index into the list, not a face id. The binary search below relies on the
  // ascending order that the caller's list has.
  if (count <= kLinearSearchMax) {
    for (uint32_t i = count; i > 0; --i) {
      if (faces[i - 1] == f) return i - 1;
    }
    return kNotFound;
  }
  const uint32_t* hit = std::lower_bound(faces, faces + count, f);
  return hit != faces + count && *hit == f ? static_cast<uint32_t>(hit - faces) : kNotFound;
}

}  // namespace

// Returns 1 with a filled context, which must go to MeshOps_corner_split_context_free, or 0 with
// the context left cleared. The topology and the geometry are only borrowed and must outlive the
// context.
int MeshOps_corner_split_context_init(const Geometry* g, CornerSplitContext* c) {
  if (!c) return 0;
  *c = CornerSplitContext{};
  if (!g) return 0;
  // The topology is a cache of the mesh: installing it is allowed to readers.
  const EdgeTopology* t = Geometry_edge_topology(const_cast<Geometry*>(g));
  if (!t || !Usable(g, t)) return 0;
  const uint64_t points = VectorArray_length(&g->positions);
  const uint32_t* pf_off = U32(t->point_face_offsets);
  // The longest face list of a point sizes the buffers of each slot. Starting at 1 keeps them from
  // being empty when no point has a face.
  uint32_t m = 1;
  for (uint64_t p = 0; p < points; ++p) {
    if (pf_off[p + 1] > pf_off[p]) m = std::max(m, pf_off[p + 1] - pf_off[p]);
  }
  const uint32_t threads = std::max<uint32_t>(1, Parallel_thread_count());
  // Per slot: faces, stack and group faces (M each), group corners (2M),
  // visited bytes (M).
  const uint64_t slot_bytes = (5ull * m) * sizeof(uint32_t) + m;
  // Rounds the slot up to a multiple of 64 bytes, so that each slot starts aligned for its
  // uint32_t arrays. With m = 6 a slot needs 5 * 6 * 4 + 6 = 126 bytes and takes 128.
  const uint64_t slot_stride = (slot_bytes + 63) & ~uint64_t{63};
  HeapScope scope;
  // Zero means smooth. Without usable corner flags the array stays zero and no edge stops the
  // walk.
  uint8_t* creases = scope.calloc_array<uint8_t>(t->edge_count);
  CornerSplitScratch* slots = scope.calloc_array<CornerSplitScratch>(threads);
  uint8_t* block = scope.alloc_array<uint8_t>(slot_stride * threads);
  if (!creases || !slots || !block) return 0;
  for (uint32_t i = 0; i < threads; ++i) {
    uint32_t* u = reinterpret_cast<uint32_t*>(block + i * slot_stride);
    // In units of m the arrays start at 0, 1, 2 and 3; the corners fill two units, so the visited
    // bytes start after the fifth. For m = 6 that is byte 120.
    slots[i] = CornerSplitScratch{u, u + m, u + 2ull * m, u + 3ull * m, reinterpret_cast<uint8_t*>(u + 5ull * m)};
  }
  // The buffers leave the scope only after the last failure exit, so an early return still
  // releases them.
  scope.keep(creases);
  scope.keep(slots);
  scope.keep(block);
  *c = CornerSplitContext{g, t, creases, slots, threads, m, block};
  const uint64_t faces = Geometry_face_count(g);
  // Flags are read by corner index, so an array of another length is ignored. The context must be
  // filled before this pass, which reads the mesh and topology from it and writes its creases.
  if (g->corner_flags.data && g->corner_flags.count == g->corner_points.count) {
    Parallel_for(0, faces, kCreaseFaceGrain,
                 [&](uint32_t w, uint64_t lo, uint64_t hi) { MeshOps_sharp_edges_from_flags_body(*c, w, lo, hi); });
  }
  return 1;
}

void MeshOps_corner_split_context_free(CornerSplitContext* c) {
  if (!c) return;
  Heap_free(c->creases);
  Heap_free(c->slots);
  Heap_free(c->block);
  *c = CornerSplitContext{};
}

// A nonzero flag on corner i of a face creases the edge that leaves that corner towards the next
// one. The position within the face is shared, but the flags start at s and the edge entries at
// fco[f]: with fco[f] = 8, a flag on corner 2 marks edge ce[10].
void MeshOps_sharp_edges_from_flags_body(const CornerSplitContext& c, uint32_t, uint64_t lo, uint64_t hi) {
  const Geometry* g = c.g;
  const uint32_t* fco = U32(c.t->face_corner_offsets);
  const uint32_t* ce = U32(c.t->corner_edges);
  const int32_t* flags = g->corner_flags.data;
  const uint32_t edges = c.t->edge_count;
  for (uint64_t f = lo; f < hi; ++f) {
    uint32_t s = 0;
    const uint32_t n = MeshOps_face_corners(g, f, &s);
    if (n < 3) continue;
    for (uint32_t i = 0; i < n; ++i) {
      if (flags[s + i] == 0) continue;
      const uint32_t e = ce[fco[f] + i];
      // Several faces may mark one edge; they all store the same 1.
      if (e < edges) __atomic_store_n(&c.creases[e], uint8_t{1}, __ATOMIC_RELAXED);
    }
  }
}

// Splits the faces around each point into groups by a flood fill over smooth edges, then gives the
// corners of a group one shared normal. A corner belongs to one point, so ranges running in
// parallel write different output entries.
void MeshOps_split_corner_normals_point_body(const CornerSplitKernel& k, uint32_t worker, uint64_t lo, uint64_t hi) {
  const EdgeTopology& t = *k.t;
  const Geometry* g = k.g;
  const CornerSplitScratch& w = k.slots[worker < k.slot_count ? worker : 0];
  const uint32_t* pf_off = U32(t.point_face_offsets);
  const uint32_t* pf = U32(t.point_faces);
  const uint32_t* fco = U32(t.face_corner_offsets);
  const uint32_t* ce = U32(t.corner_edges);
  const uint32_t* ends = U32(t.edges);
  const uint32_t* ef_off = U32(t.edge_face_offsets);
  const uint32_t* ef = U32(t.edge_faces);
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  const uint32_t edges = t.edge_count;
  for (uint64_t p64 = lo; p64 < hi; ++p64) {
    const uint32_t p = static_cast<uint32_t>(p64);
    // The point's faces, ascending; a face listed once per corner at the
    // point is kept once.
    uint32_t count = 0;
    for (uint32_t i = pf_off[p]; i < pf_off[p + 1]; ++i) {
      const uint32_t f = pf[i];
      // Comparing with the last kept face is enough because equal ids are neighbours in an
      // ascending list: 3, 3, 7 becomes 3, 7.
      if (f >= k.face_count || (count > 0 && w.faces[count - 1] == f)) continue;
      w.faces[count++] = f;
    }
    std::fill(w.visited, w.visited + count, uint8_t{0});
    for (uint32_t start = 0; start < count; ++start) {
      if (w.visited[start]) continue;
      w.visited[start] = 1;
      uint32_t top = 0, group_faces = 0, group_corners = 0;
      w.stack[top++] = start;
      while (top > 0) {
        // The stack holds positions in w.faces rather than face ids, so that they also index the
        // visited bytes.
        const uint32_t f = w.faces[w.stack[--top]];
        w.group_faces[group_faces++] = f;
        uint32_t s = 0;
        const uint32_t n = MeshOps_face_corners(g, f, &s);
        // Usable does not check faces with fewer than three corners. A face whose ranges disagree
        // still hands its corners to the group but does not spread it.
        const bool walkable = fco[f + 1] >= fco[f] && fco[f + 1] - fco[f] == n;
        for (uint32_t c = 0; c < n; ++c) {
          if (cp[s + c] != p) continue;
          // The limit is twice max_faces, the room that the slot has for group corners.
          if (group_corners < k.corner_limit) w.group_corners[group_corners++] = s + c;
          if (!walkable) continue;
          // The edge coming into this corner and the one leaving it.
          const uint32_t around[2] = {ce[fco[f] + (c == 0 ? n - 1 : c - 1)], ce[fco[f] + c]};
          for (const uint32_t e : around) {
            if (e >= edges || k.creases[e]) continue;
            // The index is widened before doubling so that it cannot wrap in 32 bits. An edge with
            // both ends at this point leads nowhere and is skipped.
            const uint32_t other = ends[2 * uint64_t{e}] == p ? ends[2 * uint64_t{e} + 1] : ends[2 * uint64_t{e}];
            if (other == p) continue;
            // An edge can carry more than two faces, and all of them that are in the point's list
            // join the group.
            for (uint32_t a = ef_off[e]; a < ef_off[e + 1]; ++a) {
              if (ef[a] == f) continue;
              const uint32_t at = Find_face(w.faces, count, ef[a]);
              if (at == kNotFound || w.visited[at]) continue;
              // Marked when pushed, not when popped, so a face reached over two edges enters the
              // stack once and the stack never outgrows the face list.
              w.visited[at] = 1;
              w.stack[top++] = at;
            }
          }
        }
      }
      // Ascending faces: the same sum, to the bit, as the list-based split.
      std::sort(w.group_faces, w.group_faces + group_faces);
      const Vec3 normal = MeshOps_group_normal(k.fx, k.fy, k.fz, w.group_faces, group_faces);
      for (uint32_t i = 0; i < group_corners; ++i) {
        const uint32_t c = w.group_corners[i];
        k.ox[c] = normal.x;
        k.oy[c] = normal.y;
        k.oz[c] = normal.z;
      }
    }
  }
}

// Returns 1 with one normal per corner, or 0 with out empty. Since out is released first, it must
// not be the same array as point_normals.
int MeshOps_split_corner_normals_adjacency(const Geometry* g, const VectorArray* point_normals, VectorArray* out) {
  if (!out) return 0;
  VectorArray_free(out);
  if (!g) return 0;
  const uint64_t points = VectorArray_length(&g->positions);
  const uint64_t corners = g->corner_points.count;
  const uint64_t faces = Geometry_face_count(g);
  if (points == 0 || corners == 0 || faces == 0) return 0;
  CornerSplitContext ctx{};
  if (!MeshOps_corner_split_context_init(g, &ctx)) return 0;
  FaceNormals n{};
  // Corners that no group reaches keep the zero normal set here.
  bool ok = FaceNormals_compute(g, &n) && VectorArray_zeros(out, corners);
  if (ok) {
    const CornerSplitKernel k{g,          ctx.t,           ctx.creases, n.x,   n.y,
                              n.z,        out->x.data,     out->y.data, out->z.data,
                              ctx.slots,  ctx.thread_count, faces,      2 * ctx.max_faces};
    Parallel_for(0, points, kPointGrain,
                 [&](uint32_t w, uint64_t lo, uint64_t hi) { MeshOps_split_corner_normals_point_body(k, w, lo, hi); });
    // Orientation needs the finished normals, and it reads the face normals and topology lists, so
    // it runs before the cleanup below.
    MeshOps_orient_corner_normals(g, point_normals, n.x, n.y, n.z, faces, U32(ctx.t->point_face_offsets),
                                  U32(ctx.t->point_faces), out);
  }
  FaceNormals_free(&n);
  MeshOps_corner_split_context_free(&ctx);
  if (!ok) VectorArray_free(out);
  return ok ? 1 : 0;
}

}  // namespace brim

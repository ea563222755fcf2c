// Working mesh storage: slot growth, compaction through the spare set, and
// the output mesh.
#include <algorithm>

#include "geometry/normals/normals.h"
#include "remesh/isotropic/remesh_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kCompactGrain = 8192;
constexpr uint64_t kLeastCapacity = 64;
constexpr uint64_t kOutputChunk = 65536;

// Grows by half, so repeated small requests don't reallocate each time: from 1000, a request for
// 1001 gives 1500 and one for 4000 gives 4000. Callers reject n above most first, otherwise the
// final cap could return less than n.
uint64_t Grown_capacity(uint64_t old, uint64_t n, uint64_t most) {
  uint64_t c = std::max(n, old + old / 2);
  c = std::max(c, kLeastCapacity);
  return std::min(c, most);
}

// Renumbers one half-edge through the face map; -1 stays -1.
inline uint32_t Map_halfedge(const int32_t* face_map, uint32_t h) {
  if (h == kRemeshNone) return kRemeshNone;
  // The corner within the face is kept: if face 7 becomes face 5, half-edge 22 becomes 3 * 5 + 1 =
  // 16. The face must be live, because the map holds -1 for a dead one.
  return 3u * static_cast<uint32_t>(face_map[h / 3]) + h % 3;
}

}  // namespace

// Makes room for n vertex slots without changing how many are in use. A false return means n is
// over the limit or an array could not grow; vertex_capacity then keeps its old value, even if
// some arrays were already enlarged.
bool Remesh_reserve_vertices(RemeshStorage& s, uint64_t n) {
  if (s.vertex_capacity >= n) return true;
  if (n > kRemeshMaxVertices) return false;
  const uint64_t old = s.vertex_capacity;
  const uint64_t cap = Grown_capacity(old, n, kRemeshMaxVertices);
  if (!Remesh_grow(s.positions, cap) || !Remesh_grow(s.normals, cap) || !Remesh_grow(s.sizing, cap) ||
      !Remesh_grow(s.vertex_halfedge, cap) || !Remesh_grow(s.chain_hint, cap) || !Remesh_grow(s.source_face, cap) ||
      !Remesh_grow(s.partition, cap) || !Remesh_grow(s.valence, cap) || !Remesh_grow(s.target_valence, cap) ||
      !Remesh_grow(s.vertex_flags, cap) || !Remesh_grow(s.vertex_stamp, cap) || !Remesh_grow(s.partition_shifted, cap))
    return false;
  // New slots start with stamp 0. This is the only per-vertex array given values here; whoever
  // takes a new slot fills in the others.
  std::fill(s.vertex_stamp + old, s.vertex_stamp + cap, 0u);
  s.vertex_capacity = static_cast<uint32_t>(cap);
  return true;
}

// Works as for vertices, but each face needs three entries per array, one for each corner or
// half-edge. The new entries are not given values here.
bool Remesh_reserve_faces(RemeshStorage& s, uint64_t n) {
  if (s.face_capacity >= n) return true;
  if (n > kRemeshMaxFaces) return false;
  const uint64_t cap = Grown_capacity(s.face_capacity, n, kRemeshMaxFaces);
  if (!Remesh_grow(s.corner_vertex, 3 * cap) || !Remesh_grow(s.opposite, 3 * cap) ||
      !Remesh_grow(s.halfedge_chain, 3 * cap))
    return false;
  s.face_capacity = static_cast<uint32_t>(cap);
  return true;
}

// Squeezes out dead slots while keeping the order of the live ones. All vertex, face and half-edge
// indices taken before a successful call are out of date after it. On false the mesh's own arrays
// and counts are unchanged, though the spare set may have grown.
bool Remesh_compact(RemeshMesh& m) {
  const uint32_t nv = m.vertex_count;
  const uint32_t nf = m.face_count;
  int32_t* vmap = static_cast<int32_t*>(Heap_alloc_array(nv ? nv : 1, sizeof(int32_t)));
  int32_t* fmap = static_cast<int32_t*>(Heap_alloc_array(nf ? nf : 1, sizeof(int32_t)));
  auto done = [&](bool ok) {
    Heap_free(vmap);
    Heap_free(fmap);
    return ok;
  };
  if (!vmap || !fmap) return done(false);
  uint32_t live_v = 0;
  // Live slots are numbered in order and dead ones get -1: live, dead, live maps to 0, -1, 1. Both
  // maps must be complete before copying starts, since a vertex or face may refer to one in a
  // later slot.
  for (uint32_t v = 0; v < nv; ++v) vmap[v] = m.vertex_flags[v] & kRemeshVertexDead ? -1 : static_cast<int32_t>(live_v++);
  uint32_t live_f = 0;
  for (uint32_t f = 0; f < nf; ++f) fmap[f] = m.corner_vertex[3 * f] == kRemeshNone ? -1 : static_cast<int32_t>(live_f++);
  RemeshStorage& d = m.spare;
  // A quarter more plus 16 leaves room for new elements after compaction: 1000 live vertices ask
  // for 1266 slots.
  if (!Remesh_reserve_vertices(d, static_cast<uint64_t>(live_v) + live_v / 4 + 16) ||
      !Remesh_reserve_faces(d, static_cast<uint64_t>(live_f) + live_f / 4 + 16))
    return done(false);
  // Without m.parallel the threshold is the largest 64-bit value, which nv and nf can't reach.
  const uint64_t serial_below = m.parallel ? 0 : ~0ull;
  Parallel_for_from(serial_below, 0, nv, kCompactGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t v = lo; v < hi; ++v) {
      if (vmap[v] < 0) continue;
      // Each live vertex has its own target slot, so workers don't write to the same entry.
      const uint32_t w = static_cast<uint32_t>(vmap[v]);
      d.positions[w] = m.positions[v];
      d.normals[w] = m.normals[v];
      d.sizing[w] = m.sizing[v];
      // Among the vertex fields only this one goes through a map. The chain, source face and
      // partition values are copied as they are.
      d.vertex_halfedge[w] = Map_halfedge(fmap, m.vertex_halfedge[v]);
      d.chain_hint[w] = m.chain_hint[v];
      d.source_face[w] = m.source_face[v];
      d.partition[w] = m.partition[v];
      d.valence[w] = m.valence[v];
      d.target_valence[w] = m.target_valence[v];
      d.vertex_flags[w] = m.vertex_flags[v];
      d.vertex_stamp[w] = m.vertex_stamp[v];
      d.partition_shifted[w] = m.partition_shifted[v];
    }
  });
  Parallel_for_from(serial_below, 0, nf, kCompactGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      if (fmap[f] < 0) continue;
      const uint64_t g = static_cast<uint32_t>(fmap[f]);
      for (uint64_t k = 0; k < 3; ++k) {
        d.corner_vertex[3 * g + k] = static_cast<uint32_t>(vmap[m.corner_vertex[3 * f + k]]);
        const int32_t o = m.opposite[3 * f + k];
        d.opposite[3 * g + k] = o < 0 ? -1 : static_cast<int32_t>(Map_halfedge(fmap, static_cast<uint32_t>(o)));
        d.halfedge_chain[3 * g + k] = m.halfedge_chain[3 * f + k];
      }
    }
  });
  // Only the storage part changes places, so the old arrays become the spare set for the next
  // compaction. The counts are set separately below.
  std::swap(static_cast<RemeshStorage&>(m), m.spare);
  m.vertex_count = live_v;
  m.face_count = live_f;
  m.live_face_count = live_f;
  return done(true);
}

// Replaces whatever out held, so out must already be a valid Geometry. Running out of memory,
// exceeding the index range or failing to get normals all end in an empty geometry, which is the
// caller's only sign of failure.
Geometry& Remesh_to_geometry(Geometry& out, const RemeshMesh& m, bool geometry_only) {
  Geometry_free(&out);
  Geometry_init(&out);
  const uint32_t nv = m.vertex_count;
  const uint32_t nf = m.face_count;
  int32_t* vmap = static_cast<int32_t*>(Heap_alloc_array(nv ? nv : 1, sizeof(int32_t)));
  if (!vmap) return out;
  // Live vertices and faces keep their slot order: count per chunk, scan,
  // write, so the numbering is the same on any number of workers.
  const uint64_t live_v = Parallel_count_scan_write(
      nv, kOutputChunk,
      [&](uint64_t, uint64_t lo, uint64_t hi) {
        uint64_t n = 0;
        for (uint64_t v = lo; v < hi; ++v) n += !(m.vertex_flags[v] & kRemeshVertexDead);
        return n;
      },
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t first) {
        for (uint64_t v = lo; v < hi; ++v)
          vmap[v] = m.vertex_flags[v] & kRemeshVertexDead ? -1 : static_cast<int32_t>(first++);
      });
  // Counted ahead of the write pass because the output arrays must have their final size before
  // chunks write into them. The 64-bit count keeps 3 * live_f from wrapping in the range test.
  uint64_t live_f = 0;
  for (uint32_t f = 0; f < nf; ++f) live_f += m.corner_vertex[3 * f] != kRemeshNone;
  // Corner indices and face offsets are signed 32-bit in the mesh record.
  const bool fits = live_v <= kGeometryIndexMax && 3 * live_f <= kGeometryIndexMax;
  if (!fits || !VectorArray_resize(&out.positions, live_v) || !PodArray_resize(AsPod(&out.corner_points), 3 * live_f) ||
      !PodArray_resize(AsPod(&out.face_offsets), live_f + 1) || !IntArray_fill(&out.corner_flags, 3 * live_f, 0)) {
    Heap_free(vmap);
    Geometry_free(&out);
    Geometry_init(&out);
    return out;
  }
  Parallel_for(0, nv, kOutputChunk, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t v = lo; v < hi; ++v)
      if (vmap[v] >= 0) VectorArray_set(&out.positions, static_cast<uint64_t>(vmap[v]), m.positions[v]);
  });
  // The write pass sets entries from 1 up, so this one is set here. It also gives a mesh without
  // faces its single offset.
  out.face_offsets.data[0] = 0;
  // Several chunks may set this at once, but they all store the same 1 and it is read only after
  // the pass, so a relaxed atomic store is enough.
  uint8_t flagged_chunks = 0;
  Parallel_count_scan_write(
      nf, kOutputChunk,
      [&](uint64_t, uint64_t lo, uint64_t hi) {
        uint64_t n = 0;
        for (uint64_t f = lo; f < hi; ++f) n += m.corner_vertex[3 * f] != kRemeshNone;
        return n;
      },
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t j) {
        bool flagged = false;
        for (uint64_t f = lo; f < hi; ++f) {
          if (m.corner_vertex[3 * f] == kRemeshNone) continue;
          for (uint64_t k = 0; k < 3; ++k) {
            const uint64_t h = 3 * f + k;
            out.corner_points.data[3 * j + k] = vmap[m.corner_vertex[h]];
            // A chain edge between two faces is marked sharp in any case; one on the boundary only
            // when sharp_boundary is set.
            const bool sharp = m.halfedge_chain[h] != -1 && (m.opposite[h] != -1 || m.sharp_boundary);
            out.corner_flags.data[3 * j + k] = sharp ? 1 : 0;
            flagged |= sharp;
          }
          out.face_offsets.data[j + 1] = static_cast<int32_t>(3 * (j + 1));
          ++j;
        }
        if (flagged) __atomic_store_n(&flagged_chunks, uint8_t{1}, __ATOMIC_RELAXED);
      });
  Heap_free(vmap);
  // With no sharp corner anywhere, the all-zero flag array is dropped.
  if (!flagged_chunks) PodArray_free(AsPod(&out.corner_flags));
  if (!geometry_only) {
    // Normals are computed from the output itself, so positions, corners, offsets and flags must
    // be finished by now.
    VectorArray normals = MeshOps_vertex_normals(&out);
    VectorArray_free(&out.normals);
    out.normals = normals;
    // Without its own normals the output would take the input's by lookup:
    // another mesh, so no mesh at all.
    if (VectorArray_length(&out.normals) != live_v) {
      Geometry_free(&out);
      Geometry_init(&out);
      return out;
    }
    out.has_normals = 1;
  }
  Geometry_invalidate(&out);
  return out;
}

}  // namespace brim

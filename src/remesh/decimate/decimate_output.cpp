// The result mesh: live triangles in record order, points numbered by first
// use, per-point normals, texture coordinates and colours per point or per
// corner, the sharp input edges that survived, named attributes by closest
// point.
#include <cstring>

#include "meshops/transfer/transfer.h"
#include "remesh/decimate/decimate_internal.h"
#include "remesh/decimate/decimate_output.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Walks parent links to the wedge that is its own parent. The links are left as they are, with no
// path shortening, so parallel chunks can call this on the same wedges without writing to them.
uint32_t Wedge_root(const DecimateWedge* w, uint32_t g) {
  while (w[g].parent != g) g = w[g].parent;
  return g;
}

// Drops whatever was built so far and leaves an empty, initialised mesh, so a failed output never
// hands back half-filled arrays. The 0 lets callers fail in a single return.
int Fail(Geometry* result) {
  Geometry_free(result);
  Geometry_init(result);
  return 0;
}

// One undirected edge of the result, with the first two corners that start it. Slots begin as all
// one bits: that key means empty, and first and second then compare equal to kDecimateNone.
struct SharpSlot {
  uint64_t key;
  uint32_t first;
  uint32_t second;
  uint32_t sharp;
};

}  // namespace

// Works in passes over the same chunks: claim each vertex for its lowest live corner, count claims
// and faces, turn the counts into start numbers, then fill the arrays. Point and face order
// therefore don't depend on thread timing. Returns 0 with an empty result on failure.
int Decimate_write_output(DecimateState* s, Geometry* result) {
  const Geometry* in = s->input;
  const uint64_t n = s->vertex_count, t = s->triangle_count;
  const bool corner_uvs = s->wedges && !s->point_uvs;
  const uint64_t in_corners = Geometry_corner_count(in);
  const bool corner_colors =
      in->has_colors && in_corners && VectorArray_length(&in->colors) == in_corners && !s->point_colors;

  const uint64_t chunks = Decimate_chunk_count(t);
  HeapScope scratch;
  uint32_t* claim = Decimate_take<uint32_t>(scratch, n);
  uint32_t* index = Decimate_take<uint32_t>(scratch, n);
  uint64_t* point_first = Decimate_take<uint64_t>(scratch, chunks);
  uint64_t* face_first = Decimate_take<uint64_t>(scratch, chunks);
  if (!claim || !index || !point_first || !face_first) return Fail(result);
  // All one bits is larger than any corner number, so the first claim on a vertex succeeds, and a
  // vertex no live triangle uses keeps kDecimateNone.
  std::memset(claim, 0xFF, n * sizeof(uint32_t));
  const DecimateTriangle* tris = s->triangles;

  Decimate_parallel_chunks(t, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    uint64_t live = 0;
    for (uint64_t i = lo; i < hi; ++i) {
      if (!tris[i].alive) continue;
      ++live;
      for (int k = 0; k < 3; ++k) {
        uint32_t* at = claim + tris[i].v[k];
        const uint32_t g = static_cast<uint32_t>(3 * i + k);
        uint32_t cur = __atomic_load_n(at, __ATOMIC_RELAXED);
        // An atomic minimum. A failed exchange reloads cur, so the loop stops once a smaller
        // corner is stored. If corners 15 and 7 share a vertex, 7 remains whichever thread comes
        // first.
        while (g < cur && !__atomic_compare_exchange_n(at, &cur, g, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
        }
      }
    }
    face_first[c] = live;
  });
  Decimate_parallel_chunks(t, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    uint64_t firsts = 0;
    for (uint64_t i = lo; i < hi; ++i) {
      if (!tris[i].alive) continue;
      // Exactly one corner matches each used vertex's claim, so the sum over the chunks is the
      // number of points.
      for (int k = 0; k < 3; ++k) firsts += claim[tris[i].v[k]] == 3 * i + k;
    }
    point_first[c] = firsts;
  });
  // Counts become the start number of each chunk, and the total is returned: 4, 0, 3 turn into 0,
  // 4, 4 with a total of 7.
  const uint64_t points = Parallel_exclusive_scan(point_first, chunks, chunks);
  const uint64_t faces = Parallel_exclusive_scan(face_first, chunks, chunks);
  // Corner numbers and offsets are stored as int32_t below, so the size is checked before any
  // narrowing cast.
  if (faces != s->live_count || 3 * faces > kGeometryIndexMax) return Fail(result);
  Decimate_parallel_chunks(t, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    uint32_t next = static_cast<uint32_t>(point_first[c]);
    for (uint64_t i = lo; i < hi; ++i) {
      if (!tris[i].alive) continue;
      for (int k = 0; k < 3; ++k)
        if (claim[tris[i].v[k]] == 3 * i + k) index[tris[i].v[k]] = next++;
    }
  });

  if (!VectorArray_resize(&result->positions, points) || !VectorArray_resize(&result->normals, points) ||
      !PodArray_resize(AsPod(&result->face_offsets), faces + 1) ||
      !PodArray_resize(AsPod(&result->corner_points), 3 * faces))
    return Fail(result);
  const bool point_uvs = s->point_uvs != 0, point_colors = s->point_colors != 0;
  if ((point_uvs || corner_uvs) && !VectorArray_resize(&result->uvs, point_uvs ? points : 3 * faces))
    return Fail(result);
  if ((point_colors || corner_colors) && !VectorArray_resize(&result->colors, point_colors ? points : 3 * faces))
    return Fail(result);
  uint32_t* face_triangle = Decimate_take<uint32_t>(scratch, faces);
  if (!face_triangle) return Fail(result);

  Decimate_parallel_chunks(n, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t v = lo; v < hi; ++v) {
      // index is filled only for claimed vertices, so it must not be read for the others.
      if (claim[v] == kDecimateNone) continue;
      const uint32_t o = index[v];
      const double* p = s->vertices[v].position;
      VectorArray_set(&result->positions, o,
                      Vec3{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
      const float* nv = s->vertex_normals + 3 * v;
      VectorArray_set(&result->normals, o, Vec3{nv[0], nv[1], nv[2]});
      // Six floats per vertex: texture coordinates in the first three, colour in the last three.
      const float* a = s->point_attributes ? s->point_attributes + 6 * v : nullptr;
      if (point_uvs) VectorArray_set(&result->uvs, o, Vec3{a[0], a[1], a[2]});
      if (point_colors) VectorArray_set(&result->colors, o, Vec3{a[3], a[4], a[5]});
    }
  });
  int32_t* offsets = result->face_offsets.data;
  int32_t* corners = result->corner_points.data;
  offsets[0] = 0;
  Decimate_parallel_chunks(t, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    // Each chunk writes from its own first face onward, so the output ranges never overlap. It
    // sets the end offset of each face, which is why offsets[0] is set beforehand.
    uint64_t f = face_first[c];
    for (uint64_t i = lo; i < hi; ++i) {
      const DecimateTriangle& tr = tris[i];
      if (!tr.alive) continue;
      face_triangle[f] = static_cast<uint32_t>(i);
      for (int k = 0; k < 3; ++k) {
        const uint64_t out = 3 * f + k;
        corners[out] = static_cast<int32_t>(index[tr.v[k]]);
        if (corner_uvs) {
          // Joined wedges keep their current coordinates at the root, so the corner's own wedge
          // may not be the one to read.
          const DecimateWedge& w = s->wedges[Wedge_root(s->wedges, tr.corner[k])];
          VectorArray_set(&result->uvs, out, Vec3{w.u, w.v, w.w});
        }
        if (corner_colors) {
          // Colours are copied from an input corner, not blended. A slot outside the input gives
          // black.
          const uint32_t slot = tr.source_corner[k];
          VectorArray_set(&result->colors, out, slot < in_corners ? VectorArray_get(&in->colors, slot) : Vec3{0, 0, 0});
        }
      }
      offsets[f + 1] = static_cast<int32_t>(3 * (f + 1));
      ++f;
    }
  });
  result->has_normals = 1;
  result->has_uvs = point_uvs || corner_uvs;
  result->has_colors = point_colors || corner_colors;
  Geometry_invalidate(result);

  if (!Decimate_write_sharp_corners(result, s, face_triangle)) return Fail(result);
  if (s->transfer_attributes && in->attributes.count > 0) {
    const TransferOptions closest{kTransferSurface, 0, 0.0f};
    // The source only gains derived caches. Attributes that cannot get
    // their memory fail the output rather than leave it without them.
    if (!Transfer_attributes_checked(result, const_cast<Geometry*>(in), &closest)) return Fail(result);
  }
  return 1;
}

// Marks the corners that start a sharp edge, matching the two sides through a hash table keyed by
// point pair. With no sharp edge it returns 1 and leaves corner_flags alone.
int Decimate_write_sharp_corners(Geometry* result, const DecimateState* s, const uint32_t* face_triangle) {
  const uint64_t faces = Geometry_face_count(result);
  uint64_t first = faces;
  for (uint64_t j = 0; j < faces && first == faces; ++j) {
    const uint8_t* e = s->triangles[face_triangle[j]].edge_flags;
    if ((e[0] | e[1] | e[2]) & kDecimateEdgeSharp) first = j;
  }
  if (first == faces) return 1;
  if (!IntArray_zeros(&result->corner_flags, 3 * faces)) return 0;
  const uint64_t slots = Decimate_table_slots(3 * faces + 1);
  // Masking needs a power-of-two slot count, and probing for a new key ends only at an empty slot,
  // so the table must stay larger than the number of edges.
  const uint64_t mask = slots - 1;
  SharpSlot* table = static_cast<SharpSlot*>(Heap_alloc_array(slots, sizeof(SharpSlot)));
  if (!table) {
    PodArray_free(AsPod(&result->corner_flags));
    return 0;
  }
  std::memset(static_cast<void*>(table), 0xFF, slots * sizeof(SharpSlot));
  const int32_t* corners = result->corner_points.data;
  for (uint64_t j = 0; j < faces; ++j) {
    const uint8_t* e = s->triangles[face_triangle[j]].edge_flags;
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = static_cast<uint32_t>(corners[3 * j + k]);
      const uint32_t b = static_cast<uint32_t>(corners[3 * j + (k + 1) % 3]);
      // The smaller point goes in the high half, so both directions meet in one slot: 5 to 2 and 2
      // to 5 both give (2 << 32) | 5.
      const uint64_t key = a < b ? (uint64_t{a} << 32) | b : (uint64_t{b} << 32) | a;
      uint64_t h = SplitMix64_mix(key) & mask;
      while (table[h].key != key && table[h].key != ~uint64_t{0}) h = (h + 1) & mask;
      SharpSlot& slot = table[h];
      if (slot.key != key) {
        slot.key = key;
        // The fill left all bits set here, which would read as sharp, so a new slot must clear it.
        slot.sharp = 0;
      }
      const uint32_t corner = static_cast<uint32_t>(3 * j + k);
      if (slot.first == kDecimateNone) slot.first = corner;
      else if (slot.second == kDecimateNone) slot.second = corner;
      // A flag on either side makes the whole edge sharp, even when the neighbouring triangle's
      // own flag is unset.
      slot.sharp |= e[k] & kDecimateEdgeSharp;
    }
  }
  int32_t* flags = result->corner_flags.data;
  for (uint64_t h = 0; h < slots; ++h) {
    const SharpSlot& slot = table[h];
    if (slot.key == ~uint64_t{0} || !slot.sharp) continue;
    flags[slot.first] = 1;
    // A border edge has only one corner, so second may still be kDecimateNone and can't be used as
    // an index.
    if (slot.second != kDecimateNone) flags[slot.second] = 1;
  }
  Heap_free(table);
  return 1;
}

}  // namespace brim

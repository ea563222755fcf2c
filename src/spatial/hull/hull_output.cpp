// The finished hull as vertices in input order and triangles sorted as
// unsigned triples, each rotated to start at its smallest index.
#include <algorithm>

#include "runtime/heap/heap.h"
#include "spatial/hull/hull_internal.h"

namespace brim {

namespace {
// A triangle in output numbering; after the rotation below, `a` is its smallest index.
struct Tri {
  uint32_t a, b, c;
};
}  // namespace

int Hull_write_output(HullBuilder* b, VectorArray* out_vertices, IntArray* out_triangles) {
  // No closed solid has fewer than four faces. Setting no_hull tells this failure apart from
  // running out of memory.
  if (b->live_faces < 4) {
    b->no_hull = 1;
    return 0;
  }
  // Expects vertex_mark to hold kHullNone throughout. Zero flags the vertices in use, and the next
  // loop replaces each flag with a running number: points 2, 5, 7 and 9 become 0, 1, 2 and 3.
  for (uint64_t f = 0; f < b->face_count; ++f) {
    const HullFace& face = b->faces[f];
    if (!face.alive) continue;
    for (int k = 0; k < 3; ++k) b->vertex_mark[face.v[k]] = 0;
  }
  uint32_t count = 0;
  for (uint32_t i = 0; i < b->n; ++i) {
    if (b->vertex_mark[i] != kHullNone) b->vertex_mark[i] = count++;
  }
  const uint64_t tris = b->live_faces;
  HeapScope scratch;
  // Two halves: triangles as collected, then the sorted ones from t + tris.
  Tri* t = scratch.alloc_array<Tri>(tris * 2);
  uint32_t* first = scratch.calloc_array<uint32_t>(static_cast<uint64_t>(count) + 1);
  if (count < 4) b->no_hull = 1;
  int ok = count >= 4 && t && first && VectorArray_resize(out_vertices, count) &&
           PodArray_resize(AsPod(out_triangles), tris * 3);
  if (ok) {
    for (uint32_t i = 0; i < b->n; ++i) {
      const uint32_t m = b->vertex_mark[i];
      if (m == kHullNone) continue;
      out_vertices->x.data[m] = b->px[i];
      out_vertices->y.data[m] = b->py[i];
      out_vertices->z.data[m] = b->pz[i];
    }
    uint64_t k = 0;
    for (uint64_t f = 0; f < b->face_count; ++f) {
      const HullFace& face = b->faces[f];
      if (!face.alive) continue;
      uint32_t v0 = b->vertex_mark[face.v[0]], v1 = b->vertex_mark[face.v[1]], v2 = b->vertex_mark[face.v[2]];
      // Rotating rather than swapping keeps the winding, so (7, 2, 5) becomes (2, 5, 7).
      if (v1 < v0 && v1 < v2) {
        t[k++] = Tri{v1, v2, v0};
      } else if (v2 < v0 && v2 < v1) {
        t[k++] = Tri{v2, v0, v1};
      } else {
        t[k++] = Tri{v0, v1, v2};
      }
    }
    // Bucket by the first index, then order each small bucket.
    for (uint64_t i = 0; i < tris; ++i) ++first[t[i].a + 1];
    // Counts were stored one slot up, so the running sum makes first[v] the start of bucket v:
    // counts 2, 0, 3 give 0, 2, 2, 5.
    for (uint32_t v = 0; v < count; ++v) first[v + 1] += first[v];
    Tri* sorted = t + tris;
    // Each write advances first[a], which then no longer marks the bucket's start; the loop below
    // finds buckets by comparing `a` instead.
    for (uint64_t i = 0; i < tris; ++i) sorted[first[t[i].a]++] = t[i];
    uint64_t lo = 0;
    while (lo < tris) {
      uint64_t hi = lo + 1;
      while (hi < tris && sorted[hi].a == sorted[lo].a) ++hi;
      std::sort(sorted + lo, sorted + hi,
                [](const Tri& x, const Tri& y) { return x.b != y.b ? x.b < y.b : x.c < y.c; });
      lo = hi;
    }
    for (uint64_t i = 0; i < tris; ++i) {
      out_triangles->data[3 * i] = static_cast<int32_t>(sorted[i].a);
      out_triangles->data[3 * i + 1] = static_cast<int32_t>(sorted[i].b);
      out_triangles->data[3 * i + 2] = static_cast<int32_t>(sorted[i].c);
    }
  }
  // Done on failure too, so that the next call finds the marks cleared as this one needed them.
  for (uint32_t i = 0; i < b->n; ++i) b->vertex_mark[i] = kHullNone;
  if (!ok) {
    VectorArray_free(out_vertices);
    PodArray_free(AsPod(out_triangles));
  }
  return ok;
}

}  // namespace brim

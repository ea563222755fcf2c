// The topology stage as far as the working mesh goes today: duplicate
// triangles removed, area vectors and reference normals, per-point normals.
// Edge classification, quadrics, primitives and the candidate list join it
// with the edge lists.
#include <atomic>
#include <cfloat>
#include <cmath>

#include "remesh/decimate/decimate_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Area vectors and unit reference normals of the live triangles.
void Face_vectors(DecimateState* s) {
  Decimate_parallel_chunks(s->triangle_count, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      DecimateTriangle& t = s->triangles[i];
      if (!t.alive) continue;
      const double* p0 = s->vertices[t.v[0]].position;
      const double* p1 = s->vertices[t.v[1]].position;
      const double* p2 = s->vertices[t.v[2]].position;
      const double a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
      const double b[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
      t.area_vector[0] = static_cast<float>(a[1] * b[2] - a[2] * b[1]);
      t.area_vector[1] = static_cast<float>(a[2] * b[0] - a[0] * b[2]);
      t.area_vector[2] = static_cast<float>(a[0] * b[1] - a[1] * b[0]);
      const double x = t.area_vector[0], y = t.area_vector[1], z = t.area_vector[2];
      const double len_sq = x * x + y * y + z * z;
      float* r = s->reference_normals + 3 * i;
      if (std::isfinite(len_sq) && len_sq > DBL_MIN) {
        const double inv = 1.0 / std::sqrt(len_sq);
        r[0] = static_cast<float>(x * inv);
        r[1] = static_cast<float>(y * inv);
        r[2] = static_cast<float>(z * inv);
      } else {
        r[0] = r[1] = r[2] = 0.0f;
      }
    }
  });
}

// Per-point normals: the input's own when it has one per working vertex,
// otherwise the normalised sum of the area vectors of the vertex's live
// triangles in triangle order ((0, 1, 0) for a zero sum). The corners of
// each vertex are gathered into a list sorted by corner id, so the sum's
// order does not depend on the workers. 0 when memory runs out.
int Point_normals(DecimateState* s) {
  const uint64_t n = s->vertex_count, t = s->triangle_count;
  s->vertex_normals = static_cast<float*>(Heap_calloc_array(n * 3, sizeof(float)));
  if (!s->vertex_normals) return 0;
  const Geometry* in = s->input;
  const bool input_normals = in && in->has_normals && VectorArray_length(&in->normals) == n;

  uint32_t* start = static_cast<uint32_t*>(Heap_calloc_array(n + 1, sizeof(uint32_t)));
  uint32_t* list = static_cast<uint32_t*>(Heap_alloc_array(s->live_count ? 3 * s->live_count : 1, sizeof(uint32_t)));
  if (!start || !list) {
    Heap_free(start);
    Heap_free(list);
    return 0;
  }
  Decimate_parallel_chunks(t, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      if (!s->triangles[i].alive) continue;
      for (int k = 0; k < 3; ++k) __atomic_fetch_add(start + s->triangles[i].v[k], 1u, __ATOMIC_RELAXED);
    }
  });
  Parallel_exclusive_scan(start, n + 1, Decimate_chunk_size(n + 1));
  // start[v] runs as a cursor while filling; afterwards start[v] is the end
  // of v's run and the start of v + 1's, so v's run is [start[v-1], start[v]).
  Decimate_parallel_chunks(t, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      if (!s->triangles[i].alive) continue;
      for (int k = 0; k < 3; ++k) {
        const uint32_t at = __atomic_fetch_add(start + s->triangles[i].v[k], 1u, __ATOMIC_RELAXED);
        list[at] = static_cast<uint32_t>(3 * i + k);
      }
    }
  });
  Decimate_parallel_chunks(n, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t v = lo; v < hi; ++v) {
      const uint32_t first = v ? start[v - 1] : 0, end = start[v];
      float* out = s->vertex_normals + 3 * v;
      if (!(s->vertices[v].flags & kDecimateValid) || first == end) continue;
      if (input_normals) {
        const Vec3 nv = VectorArray_get(&in->normals, v);
        if (std::isfinite(nv.x) && std::isfinite(nv.y) && std::isfinite(nv.z)) {
          out[0] = nv.x;
          out[1] = nv.y;
          out[2] = nv.z;
          continue;
        }
      }
      uint32_t* run = list + first;
      for (uint32_t a = 1; a < end - first; ++a) {  // runs are short: insertion sort
        const uint32_t key = run[a];
        uint32_t b = a;
        for (; b > 0 && run[b - 1] > key; --b) run[b] = run[b - 1];
        run[b] = key;
      }
      double sum[3] = {0, 0, 0};
      for (uint32_t a = 0; a < end - first; ++a) {
        const float* av = s->triangles[run[a] / 3].area_vector;
        sum[0] += av[0];
        sum[1] += av[1];
        sum[2] += av[2];
      }
      const double len_sq = sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2];
      if (!(len_sq > 0) || !std::isfinite(len_sq)) {
        out[0] = 0.0f;
        out[1] = 1.0f;
        out[2] = 0.0f;
        continue;
      }
      const double inv = 1.0 / std::sqrt(len_sq);
      out[0] = static_cast<float>(sum[0] * inv);
      out[1] = static_cast<float>(sum[1] * inv);
      out[2] = static_cast<float>(sum[2] * inv);
    }
  });
  Heap_free(start);
  Heap_free(list);
  return 1;
}

}  // namespace

int Decimate_build_topology(DecimateState* s) {
  Decimate_topology_mark(kDecimateTopoAlloc);
  if (!Decimate_remove_duplicate_triangles(s, nullptr)) return 0;
  Decimate_topology_mark(kDecimateTopoDedupe);
  Face_vectors(s);
  Decimate_topology_mark(kDecimateTopoEdges);
  if (s->stop) return 0;
  if (!Point_normals(s)) return 0;
  Decimate_topology_mark(kDecimateTopoPointNormals);
  return 1;
}

}  // namespace brim

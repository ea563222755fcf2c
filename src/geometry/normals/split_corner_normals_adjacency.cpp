// Mixed-mode corner normals through the edge topology: the faces around a
// point are joined across its edges that are not hard.
#include <algorithm>
#include <atomic>

#include "geometry/normals/normals_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kPointGrain = 2048;
constexpr uint32_t kStackFaces = 32;

// The mesh, its topology and face normals as the per-point pass reads
// them, and the corner normals it writes.
struct AdjacencyPass {
  const Geometry* g;
  const EdgeTopology* t;
  const uint8_t* hard;
  const uint32_t* cp;
  FaceNormals n;
  VectorArray* out;
};

inline const uint32_t* U32(const IntArray& a) { return reinterpret_cast<const uint32_t*>(a.data); }

uint32_t Find(uint32_t* parent, uint32_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

// faces: the point's distinct faces ascending; the other four lists have
// room for k entries (group_start k + 1).
void Adjacency_point(const AdjacencyPass& j, uint32_t p, uint32_t* faces, uint32_t k, uint32_t* parent, uint32_t* group,
                     uint32_t* order, uint32_t* group_start, uint32_t* group_faces) {
  const EdgeTopology& t = *j.t;
  const uint32_t* pe_off = U32(t.point_edge_offsets);
  const uint32_t* pe = U32(t.point_edges);
  const uint32_t* edges = U32(t.edges);
  const uint32_t* ef_off = U32(t.edge_face_offsets);
  const uint32_t* ef = U32(t.edge_faces);
  for (uint32_t q = 0; q < k; ++q) parent[q] = q;
  for (uint32_t i = pe_off[p]; i < pe_off[p + 1]; ++i) {
    const uint32_t e = pe[i];
    if (e >= t.edge_count || j.hard[e] || edges[2 * e] == edges[2 * e + 1]) continue;
    uint32_t first = UINT32_MAX;
    for (uint32_t a = ef_off[e]; a < ef_off[e + 1]; ++a) {
      const uint32_t* hit = std::lower_bound(faces, faces + k, ef[a]);
      if (hit == faces + k || *hit != ef[a]) continue;
      const uint32_t q = Find(parent, static_cast<uint32_t>(hit - faces));
      if (first == UINT32_MAX) {
        first = q;
      } else if (q != first) {
        // The smaller root wins, so roots stay the group's first face.
        if (q < first) {
          parent[first] = q;
          first = q;
        } else {
          parent[q] = first;
        }
      }
    }
  }
  // Group ids in order of each group's first face.
  uint32_t groups = 0;
  for (uint32_t q = 0; q < k; ++q) {
    const uint32_t r = Find(parent, q);
    group[q] = r == q ? groups++ : group[r];
  }
  for (uint32_t gi = 0; gi <= groups; ++gi) group_start[gi] = 0;
  for (uint32_t q = 0; q < k; ++q) ++group_start[group[q] + 1];
  for (uint32_t gi = 0; gi < groups; ++gi) group_start[gi + 1] += group_start[gi];
  for (uint32_t q = 0; q < k; ++q) order[group_start[group[q]]++] = q;
  uint32_t begin = 0;
  for (uint32_t gi = 0; gi < groups; ++gi) {
    const uint32_t end = group_start[gi];
    for (uint32_t q = begin; q < end; ++q) group_faces[q - begin] = faces[order[q]];
    const Vec3 normal = Normals_group_normal(j.n, group_faces, end - begin);
    for (uint32_t q = begin; q < end; ++q) {
      uint32_t s = 0;
      const uint32_t n = MeshOps_face_corners(j.g, faces[order[q]], &s);
      for (uint32_t c = s; c < s + n; ++c) {
        if (j.cp[c] == p) VectorArray_set(j.out, c, normal);
      }
    }
    begin = end;
  }
}

// Groups the faces around the points [lo, hi); false when a point's work
// lists cannot be allocated. Stops early once another chunk has failed.
bool Adjacency_points(const AdjacencyPass& j, uint64_t lo, uint64_t hi, const std::atomic<uint32_t>& failed) {
  const uint32_t* pf_off = U32(j.t->point_face_offsets);
  const uint32_t* pf = U32(j.t->point_faces);
  uint32_t small[6 * kStackFaces + 1];
  for (uint64_t p = lo; p < hi; ++p) {
    if (failed.load(std::memory_order_relaxed)) return true;
    const uint32_t m = pf_off[p + 1] - pf_off[p];
    if (m == 0) continue;
    uint32_t* work = small;
    if (m > kStackFaces) {
      work = static_cast<uint32_t*>(Heap_alloc((6ull * m + 1) * sizeof(uint32_t)));
      if (!work) return false;
    }
    // Faces in list order ascend; a face listed once per corner is kept once.
    uint32_t k = 0;
    for (uint32_t i = pf_off[p]; i < pf_off[p + 1]; ++i) {
      if (pf[i] >= j.n.count) continue;
      if (k == 0 || work[k - 1] != pf[i]) work[k++] = pf[i];
    }
    if (k > 0) {
      Adjacency_point(j, static_cast<uint32_t>(p), work, k, work + m, work + 2 * m, work + 3 * m, work + 4 * m,
                      work + 5 * m + 1);
    }
    if (work != small) Heap_free(work);
  }
  return true;
}

}  // namespace

int MeshOps_split_corner_normals_adjacency(const Geometry* g, const VectorArray* point_normals, VectorArray* out) {
  if (!out) return 0;
  VectorArray_free(out);
  if (!g) return 0;
  const uint64_t points = VectorArray_length(&g->positions);
  const uint64_t corners = g->corner_points.count;
  const uint64_t faces = Geometry_face_count(g);
  if (points == 0 || corners == 0 || faces == 0) return 0;
  // The topology is a cache of the mesh: installing it is allowed to readers.
  const EdgeTopology* t = Geometry_edge_topology(const_cast<Geometry*>(g));
  EdgeHardFlags hard{};
  if (!t || !t->point_edge_offsets.data || t->point_edge_offsets.count < points + 1 || !t->point_edges.data ||
      !MeshOps_edge_hard_flags_build(g, t, &hard)) {
    return 0;
  }
  AdjacencyPass j{g, t, hard.bytes, reinterpret_cast<const uint32_t*>(g->corner_points.data), {}, out};
  bool ok = FaceNormals_compute(g, &j.n) && VectorArray_zeros(out, corners);
  if (ok) {
    std::atomic<uint32_t> failed{0};
    Parallel_for(0, points, kPointGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      if (!Adjacency_points(j, lo, hi, failed)) failed.store(1, std::memory_order_relaxed);
    });
    ok = failed.load() == 0;
  }
  if (ok) {
    MeshOps_orient_corner_normals(g, point_normals, j.n.x, j.n.y, j.n.z, faces, U32(t->point_face_offsets),
                                  U32(t->point_faces), out);
  }
  FaceNormals_free(&j.n);
  MeshOps_edge_hard_flags_free(&hard);
  if (!ok) VectorArray_free(out);
  return ok ? 1 : 0;
}

}  // namespace brim

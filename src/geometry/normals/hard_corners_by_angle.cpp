// Flagging hard edges by how sharply their two faces meet.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "geometry/normals/normals_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kFaceGrain = 512;
constexpr uint32_t kStackSides = 64;
constexpr uint64_t kPointsParallelFrom = 4096;

inline const uint32_t* U32(const IntArray& a) { return reinterpret_cast<const uint32_t*>(a.data); }

// ---- through the edge topology

bool Topology_complete(const EdgeTopology* t, uint64_t points, uint64_t faces) {
  return t && t->edge_face_offsets.data && t->edge_face_offsets.count >= uint64_t{t->edge_count} + 1 &&
         t->edge_faces.data && t->corner_edges.data && t->face_corner_offsets.data &&
         t->face_corner_offsets.count >= faces + 1 && t->point_face_offsets.data &&
         t->point_face_offsets.count >= points + 1 && t->point_faces.data && t->point_faces.count > 0;
}

// ---- per point over the vertex-face lists

struct Side {
  uint32_t neighbour;
  uint32_t order;  // position in the point's side list
  uint32_t corner;
  uint32_t face;
};

// The mesh and face normals as the per-point pass reads them.
struct PointPass {
  const Geometry* g;
  const uint32_t* cp;
  const uint32_t* off;
  const uint32_t* list;
  const float* fx;
  const float* fy;
  const float* fz;
  uint64_t faces;
  float cos_limit;
  int32_t* flags;
};

void Flag(int32_t* flags, uint32_t c) { __atomic_store_n(&flags[c], 1, __ATOMIC_RELAXED); }

void Point_sides(const PointPass& j, uint32_t p, Side* sides, uint32_t count) {
  // Sorted by neighbour, then by list position: each neighbour's sides are
  // one run, and the first of the run is where it was first seen.
  std::sort(sides, sides + count, [](const Side& a, const Side& b) {
    return a.neighbour != b.neighbour ? a.neighbour < b.neighbour : a.order < b.order;
  });
  for (uint32_t i = 0; i < count;) {
    uint32_t e = i + 1;
    while (e < count && sides[e].neighbour == sides[i].neighbour) ++e;
    if (sides[i].neighbour >= p && e - i == 2 &&
        j.cos_limit > MeshOps_face_normal_dot(j.fx, j.fy, j.fz, sides[i].face, sides[i + 1].face)) {
      Flag(j.flags, sides[i].corner);
      Flag(j.flags, sides[i + 1].corner);
    }
    i = e;
  }
}

// Flags the hard corners around the points [lo, hi); false when a point's
// side list cannot be allocated.
bool Hard_corners(const PointPass& j, uint64_t lo, uint64_t hi) {
  Side small[kStackSides];
  for (uint64_t p = lo; p < hi; ++p) {
    const uint32_t m = j.off[p + 1] - j.off[p];
    if (m == 0) continue;
    Side* sides = small;
    if (2ull * m > kStackSides) {
      sides = static_cast<Side*>(Heap_alloc(2ull * m * sizeof(Side)));
      if (!sides) return false;
    }
    uint32_t count = 0;
    for (uint32_t i = j.off[p]; i < j.off[p + 1]; ++i) {
      const uint32_t f = j.list[i];
      if (f >= j.faces) continue;
      uint32_t s = 0;
      const uint32_t n = MeshOps_face_corners(j.g, f, &s);
      if (n < 2) continue;
      uint32_t k = 0;
      while (k < n && j.cp[s + k] != p) ++k;
      if (k == n) continue;
      const uint32_t next = s + (k + 1 == n ? 0 : k + 1);
      const uint32_t prev = s + (k == 0 ? n - 1 : k - 1);
      sides[count] = Side{j.cp[next], count, s + k, f};
      ++count;
      sides[count] = Side{j.cp[prev], count, prev, f};
      ++count;
    }
    Point_sides(j, static_cast<uint32_t>(p), sides, count);
    if (sides != small) Heap_free(sides);
  }
  return true;
}

}  // namespace

bool Normals_flag_hard_by_angle(Geometry* g, float cos_limit, const float* fx, const float* fy, const float* fz,
                                const uint32_t** offsets, const uint32_t** list) {
  *offsets = nullptr;
  *list = nullptr;
  const uint64_t points = VectorArray_length(&g->positions);
  const uint64_t faces = Geometry_face_count(g);
  const uint64_t corners = g->corner_points.count;
  const EdgeTopology* t = MeshOps_current_topology(g);
  if (Topology_complete(t, points, faces)) {
    const uint32_t edges = t->edge_count;
    uint8_t* sharp = static_cast<uint8_t*>(Heap_alloc(edges ? edges : 1));
    if (!sharp) return false;
    const SharpEdgesContext se{U32(t->edge_face_offsets), U32(t->edge_faces), fx, fy, fz, sharp, cos_limit, edges,
                               faces};
    Parallel_for_from(kMeshOpsSerialBelow, 0, edges, MeshOps_adaptive_grain(edges, 256, 8192),
                      [&](uint32_t w, uint64_t lo, uint64_t hi) { MeshOps_sharp_edges_by_angle_body(se, w, lo, hi); });
    const CornerFlagsFromEdgesContext cf{g, t, sharp, edges, faces, MeshOps_implicit_face_size(g) == 3};
    Parallel_for_from(kMeshOpsSerialBelow, 0, faces, kFaceGrain, [&](uint32_t w, uint64_t lo, uint64_t hi) {
      MeshOps_corner_flags_from_edges_body(cf, w, lo, hi);
    });
    Heap_free(sharp);
    *offsets = U32(t->point_face_offsets);
    *list = U32(t->point_faces);
    return true;
  }

  std::memset(g->corner_flags.data, 0, corners * sizeof(int32_t));
  if (!MeshOps_vertex_faces(g, points, offsets, list)) return false;
  const PointPass j{g,         reinterpret_cast<const uint32_t*>(g->corner_points.data),
                    *offsets,  *list,
                    fx,        fy,
                    fz,        faces,
                    cos_limit, g->corner_flags.data};
  std::atomic<uint32_t> failed{0};
  Parallel_for_from(kPointsParallelFrom, 0, points, MeshOps_adaptive_grain(points, 1024, 8192),
                    [&](uint32_t, uint64_t lo, uint64_t hi) {
                      if (!Hard_corners(j, lo, hi)) failed.store(1, std::memory_order_relaxed);
                    });
  return failed.load() == 0;
}

void MeshOps_sharp_edges_by_angle_body(const SharpEdgesContext& c, uint32_t, uint64_t lo, uint64_t hi) {
  if (hi > c.edge_count) hi = c.edge_count;
  if (lo >= hi) return;
  const uint32_t* off = c.edge_face_offsets;
  const uint32_t* ef = c.edge_faces;
  const uint64_t nf = c.face_count;
  // Without any face entry or face there is nothing to read.
  if (off[c.edge_count] == 0 || nf == 0) {
    for (uint64_t e = lo; e < hi; ++e) c.sharp[e] = 0;
    return;
  }
  // One edge: every read stays in range whatever the edge holds (a stand-in
  // entry 0 and face 0 for edges that are not two-faced), so groups of
  // eight run without branches and their loads overlap.
  auto edge = [&](uint64_t e) -> uint8_t {
    const uint32_t o = off[e], end = off[e + 1];
    const bool two = end >= o && end - o == 2;
    const uint32_t at = two ? o : 0;
    const uint32_t a = ef[at], b = ef[at + (two ? 1 : 0)];
    const bool valid = two && a < nf && b < nf;
    const float dot = MeshOps_face_normal_dot(c.fx, c.fy, c.fz, valid ? a : 0, valid ? b : 0);
    return static_cast<uint8_t>(valid && dot < c.cos_limit);
  };
  uint64_t e = lo;
  for (; e + 8 <= hi; e += 8) {
    uint8_t out[8];
    for (int k = 0; k < 8; ++k) out[k] = edge(e + k);
    for (int k = 0; k < 8; ++k) c.sharp[e + k] = out[k];
  }
  for (; e < hi; ++e) c.sharp[e] = edge(e);
}

void MeshOps_corner_flags_from_edges_body(const CornerFlagsFromEdgesContext& c, uint32_t, uint64_t lo,
                                          uint64_t hi) {
  const Geometry* g = c.g;
  const EdgeTopology* t = c.t;
  const uint32_t* fco = U32(t->face_corner_offsets);
  const uint32_t* ce = U32(t->corner_edges);
  const uint64_t ce_count = t->corner_edges.count;
  int32_t* flags = c.g->corner_flags.data;
  if (hi > c.face_count) hi = c.face_count;
  for (uint64_t f = lo; f < hi; ++f) {
    uint32_t s = static_cast<uint32_t>(3 * f);
    const uint32_t n = c.all_triangles ? 3 : MeshOps_face_corners(g, f, &s);
    // The topology numbers corners by its own offsets; a face it sized
    // differently has no edges to read here.
    const bool same = fco[f + 1] >= fco[f] && fco[f + 1] - fco[f] == n && fco[f + 1] <= ce_count;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t e = same ? ce[fco[f] + i] : UINT32_MAX;
      flags[s + i] = e < c.edge_count ? c.sharp[e] : 0;
    }
  }
}

}  // namespace brim

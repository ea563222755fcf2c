// Boundary chains: per point the boundary edges that meet there (in edge
// order), then a walk from each unused edge that keeps taking the
// lowest-numbered unused edge at the point it reaches.
#include "curves/boundary/curve_boundary.h"

#include <cmath>

#include "geometry/normals/normals.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Offsets of this magnitude or less leave the points on the mesh.
constexpr float kBoundaryOffsetMin = 1e-20f;

}  // namespace

// Builds a point-to-edge table in three passes (count, running sum, fill), then walks the chains
// through it. An edge is marked as it is taken, so it belongs to one chain at most. Since out is
// cleared first, each early return after that leaves it empty.
void Curves_create_boundary(Geometry* mesh, float offset, Curves* out) {
  if (!out) return;
  Curves_clear(out);
  if (!mesh) return;
  const uint64_t np = Geometry_point_count(mesh);
  if (np == 0 || Geometry_face_count(mesh) == 0) return;
  const EdgeTopology* topo = Geometry_edge_topology(mesh);
  if (!topo || topo->edge_count == 0 || topo->edges.count < 2ull * topo->edge_count) return;
  IntArray boundary = EdgeTopology_boundary_edges(topo);
  struct Release {
    IntArray* a;
    VectorArray* n;
    ~Release() {
      PodArray_free(AsPod(a));
      VectorArray_free(n);
    }
  };
  VectorArray normals;
  VectorArray_init(&normals);
  // From here on each return frees both arrays. The guard holds their addresses, so it also covers
  // the normals assigned later.
  Release release{&boundary, &normals};
  if (boundary.count == 0) return;

  if (std::fabs(offset) > kBoundaryOffsetMin) {
    normals = MeshOps_copy_vertex_normals(mesh);
    // Normals are looked up by point index, so a set of another size is dropped and the points
    // stay unshifted.
    if (VectorArray_length(&normals) != np) VectorArray_free(&normals);
  }
  const bool shift = VectorArray_length(&normals) == np;

  const uint32_t* edges = reinterpret_cast<const uint32_t*>(topo->edges.data);
  const uint64_t ne = topo->edge_count;
  const uint32_t* list = reinterpret_cast<const uint32_t*>(boundary.data);
  const uint64_t nb = boundary.count;
  // The counting and filling passes must skip the same edges, or the slots reserved per point
  // would not match what is written.
  auto usable = [&](uint32_t e) { return e < ne && edges[2 * e] < np && edges[2 * e + 1] < np; };

  HeapScope scope;
  uint32_t* degree = scope.calloc_array<uint32_t>(np);
  uint32_t* start = scope.alloc_array<uint32_t>(np + 1);
  uint32_t* cursor = scope.alloc_array<uint32_t>(np);
  uint8_t* visited = scope.calloc_array<uint8_t>(ne);
  if (!degree || !start || !cursor || !visited) return;
  for (uint64_t k = 0; k < nb; ++k) {
    const uint32_t e = list[k];
    if (!usable(e)) continue;
    ++degree[edges[2 * e]];
    ++degree[edges[2 * e + 1]];
  }
  start[0] = 0;
  // Point p owns the slots from start[p] up to start[p + 1]: degrees 1, 2, 0 give starts 0, 1, 3,
  // 3.
  for (uint64_t p = 0; p < np; ++p) start[p + 1] = start[p] + degree[p];
  uint32_t* incidence = scope.alloc_array<uint32_t>(start[np] ? start[np] : 1);
  if (!incidence) return;
  for (uint64_t p = 0; p < np; ++p) cursor[p] = start[p];
  for (uint64_t k = 0; k < nb; ++k) {
    const uint32_t e = list[k];
    if (!usable(e)) continue;
    // Filling in list order keeps each point's edges in that order, so the walk can take the first
    // unvisited one it meets.
    incidence[cursor[edges[2 * e]]++] = e;
    incidence[cursor[edges[2 * e + 1]]++] = e;
  }

  VectorArray chain;
  VectorArray_init(&chain);
  auto emit = [&](uint32_t p) {
    Vec3 v = VectorArray_get(&mesh->positions, p);
    if (shift) v = Vec3_add(v, Vec3_scale(VectorArray_get(&normals, p), offset));
    return VectorArray_push(&chain, v);
  };
  for (uint64_t k = 0; k < nb; ++k) {
    uint32_t e = list[k];
    if (!usable(e) || visited[e]) continue;
    const uint32_t a = edges[2 * e], b = edges[2 * e + 1];
    const uint32_t s = (degree[a] != 1 && degree[b] == 1) ? b : a;
    VectorArray_clear(&chain);
    bool ok = emit(s) != 0;
    int closed = 0;
    uint32_t c = s;
    while (ok) {
      visited[e] = 1;
      c = edges[2 * e] == c ? edges[2 * e + 1] : edges[2 * e];
      if (c >= np) break;
      // Tested before the point is emitted, so the start is not stored twice: edges 0-1, 0-2, 1-2
      // give points 0, 1, 2 and closed = 1. Only a return to s closes the chain; passing another
      // point again just repeats it.
      if (c == s) {
        closed = 1;
        break;
      }
      ok = emit(c) != 0;
      uint32_t next = UINT32_MAX;
      for (uint32_t i = start[c]; i < start[c + 1]; ++i) {
        const uint32_t f = incidence[i];
        if (f != e && !visited[f]) {
          next = f;
          break;
        }
      }
      if (next == UINT32_MAX) break;
      e = next;
    }
    // A chain cut short by a failed push is dropped, and the loop goes on with the next unused
    // edge.
    if (ok && VectorArray_length(&chain) >= 2) Curves_add_curve(out, &chain, closed);
  }
  VectorArray_free(&chain);
}

}  // namespace brim

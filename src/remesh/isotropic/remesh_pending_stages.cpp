// Stand-ins for the stages that arrive later: input repair, features and
// chains, local feature size, sizing, relocation, fold repair, the edge
// operation passes and the partition grid. Each succeeds and leaves the
// mesh as it is, so that the driver's schedule runs end to end; the one
// exception is the boundary class of the vertices, which the validator and
// the target valences already rely on.
#include <cstring>

#include "remesh/isotropic/remesh_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

uint32_t Remesh_weld_boundary_vertices(RemeshMesh&, RemeshCornerTables&, uint32_t*) { return 0; }

bool Remesh_repair_orientation(RemeshMesh&, RemeshCornerTables&) { return true; }

int64_t Remesh_stitch_t_junctions(RemeshMesh&, RemeshCornerTables&, float) { return 0; }

bool Remesh_collect_sharp_edges(RemeshSharpEdges& set, const Geometry&, const IntArray&, const uint32_t*) {
  set.keys = nullptr;
  set.count = 0;
  return true;
}

void Remesh_free_sharp_edges(RemeshSharpEdges& set) {
  Heap_free(set.keys);
  set.keys = nullptr;
  set.count = 0;
}

bool Remesh_mark_features(RemeshMesh& m, float, bool, const RemeshSharpEdges&) {
  Parallel_for(0, 3ull * m.face_count, 65536, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t h = lo; h < hi; ++h) m.halfedge_chain[h] = -1;
  });
  Parallel_for(0, m.vertex_count, 16384, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t v = lo; v < hi; ++v) {
      if (m.vertex_flags[v] & kRemeshVertexDead) continue;
      const uint32_t vh = m.vertex_halfedge[v];
      uint8_t flags = static_cast<uint8_t>(m.vertex_flags[v] &
                                           ~(kRemeshVertexFeature | kRemeshVertexCorner | kRemeshVertexBoundary));
      if (vh != kRemeshNone && m.opposite[vh] == -1) flags |= kRemeshVertexBoundary;
      m.vertex_flags[v] = flags;
    }
  });
  m.feature_edge_count = 0;
  return true;
}

bool Remesh_trace_chains(RemeshMesh&) { return true; }

uint32_t Remesh_prune_chains(RemeshMesh&, float, uint8_t*) { return 0; }

int64_t Remesh_find_squeezed_points(RemeshMesh&, float, uint8_t*) { return 0; }

bool Remesh_rebuild_chains(RemeshMesh&, const uint8_t*) { return true; }

bool Remesh_apply_lfs(RemeshMesh&, bool) { return true; }

bool Remesh_relax(RemeshMesh&, float, bool, float) { return true; }

int64_t Remesh_repair_folds(RemeshMesh&) { return 0; }

void Remesh_rescale_sizing(RemeshMesh&, double) {}

bool Remesh_adapt_sizing(RemeshMesh&, double) { return true; }

int64_t Remesh_run_pass(RemeshMesh&, uint32_t, uint32_t) { return 0; }

int32_t Remesh_partition_of_point(const RemeshMesh&, Vec3, float) { return 0; }

}  // namespace brim

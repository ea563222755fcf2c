// Shells of the finished mesh and the filter that keeps only the main
// ones: the largest few by area, and any shell large enough against the
// largest.
#include <algorithm>
#include <cstdio>

#include "geometry/frame/meshops_frame.h"
#include "geometry/shells/geometry_shells.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/topology_edits/topology_edits.h"
#include "remesh/sdf/sdf_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

constexpr uint64_t kCountLimit = 0xFFFFFFFFull;

// Whether the shell lists place every face exactly once.
bool Covers(const IndexLists* shells, uint64_t faces) {
  uint64_t total = 0;
  for (uint64_t s = 0; s < shells->count; ++s) total += shells->items[s].count;
  return total == faces;
}

}  // namespace

bool SdfMesh_compare_shell_area(const SdfShellArea& a, const SdfShellArea& b) {
  if (a.area != b.area) return a.area > b.area;
  return a.shell < b.shell;
}

int SdfMesh_shells(Geometry* g, IndexLists* shells) {
  *shells = IndexLists{};
  if (!g) return 0;
  const uint64_t faces = Geometry_face_count(g);
  const uint64_t corners = g->corner_points.count, points = g->positions.count;
  if (faces >= kCountLimit || corners >= kCountLimit || points >= kCountLimit) return 0;
  if (faces == 0) return 1;
  if (g->face_offsets.count != faces + 1 || static_cast<uint64_t>(g->face_offsets.data[faces]) != corners) return 0;
  for (uint64_t c = 0; c < corners; ++c)
    if (g->corner_points.data[c] < 0 || static_cast<uint64_t>(g->corner_points.data[c]) >= points) return 0;
  // Without its edges every face would stand alone; that is a failure here,
  // never a shell list.
  const EdgeTopology* t = Geometry_edge_topology(g);
  if (!t || t->face_count != faces || !t->edge_face_offsets.data) return 0;
  *shells = Geometry_compute_shells(g);
  if (shells->count == 0 || !Covers(shells, faces)) {
    IndexLists_free(shells);
    *shells = IndexLists{};
    return 0;
  }
  return 1;
}

uint64_t SdfMesh_filter_shells(Geometry* mesh, const SdfMeshOptions* options, int profile) {
  if (!mesh || !options || !options->keep_main_shells) return 0;
  SdfProfileLap lap{profile != 0, "to_mesh.shells."};

  const uint64_t faces = Geometry_face_count(mesh);
  IndexLists shells{};
  if (!SdfMesh_shells(mesh, &shells)) {
    // The fallback only counts when the edges are there: it would make
    // every face a shell of its own otherwise.
    const EdgeTopology* t = Geometry_edge_topology(mesh);
    if (t && t->face_count == faces && t->edge_face_offsets.data) shells = Geometry_shell_faces(mesh);
    if (shells.count == 0 || !Covers(&shells, faces)) {
      IndexLists_free(&shells);
      lap("build");
      return 0;
    }
  }
  lap("build");
  uint64_t deleted = 0;
  if (shells.count > 1) {
    FloatArray areas = MeshOps_face_areas(mesh);
    lap("areas");
    auto* records = static_cast<SdfShellArea*>(Heap_alloc_array(shells.count, sizeof(SdfShellArea)));
    auto* keep = static_cast<uint8_t*>(Heap_calloc(shells.count, 1));
    float largest = 0.0f;
    if (records && keep) {
      for (uint64_t s = 0; s < shells.count; ++s) {
        float area = 0.0f;
        const IntArray& list = shells.items[s];
        for (uint64_t i = 0; i < list.count; ++i)
          if (static_cast<uint64_t>(list.data[i]) < areas.count) area += areas.data[list.data[i]];
        records[s] = SdfShellArea{area, static_cast<uint32_t>(s)};
        largest = area > largest ? area : largest;
      }
    }
    if (records && keep && largest > 0.0f) {
      std::sort(records, records + shells.count, SdfMesh_compare_shell_area);
      const uint64_t n = options->max_kept_shells ? options->max_kept_shells : 1;
      for (uint64_t i = 0; i < shells.count && i < n; ++i) keep[records[i].shell] = 1;
      const float floor_area = largest * options->min_shell_area_ratio;
      for (uint64_t i = 0; i < shells.count; ++i)
        if (records[i].area >= floor_area) keep[records[i].shell] = 1;
      // The whole list or none of it: a partial list would delete some
      // small shells and keep others of the same rank.
      IntArray doomed{};
      uint64_t total = 0;
      for (uint64_t s = 0; s < shells.count; ++s) total += keep[s] ? 0 : shells.items[s].count;
      if (total && PodArray_reserve(AsPod(&doomed), total)) {
        for (uint64_t s = 0; s < shells.count; ++s) {
          if (keep[s]) continue;
          const IntArray& list = shells.items[s];
          for (uint64_t i = 0; i < list.count; ++i) doomed.data[doomed.count++] = list.data[i];
        }
      }
      if (doomed.count) {
        deleted = doomed.count;
        MeshOps_delete_faces(mesh, &doomed, 1, 0);
      }
      PodArray_free(AsPod(&doomed));
    }
    Heap_free(records);
    Heap_free(keep);
    PodArray_free(AsPod(&areas));
  }
  IndexLists_free(&shells);
  return deleted;
}

}  // namespace brim

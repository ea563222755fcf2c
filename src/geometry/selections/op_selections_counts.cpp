// The result counts of an OpSelectionList.
#include "geometry/selections/op_selections.h"
#include "geometry/shells/geometry_shells.h"
#include "geometry/topology/edge_topology.h"

namespace brim {

void OpSelections_set_counts(OpSelectionList* list, Geometry* g) {
  if (!list) return;
  list->face_count = list->edge_count = list->point_count = list->shell_count = 0;
  if (!g) return;
  list->face_count = static_cast<uint32_t>(Geometry_face_count(g));
  const EdgeTopology* t = Geometry_edge_topology(g);
  list->edge_count = t ? t->edge_count : 0;
  list->point_count = static_cast<uint32_t>(Geometry_point_count(g));
  bool shells = false;
  for (uint64_t i = 0; i < list->count && !shells; ++i) shells = list->items[i].domain == kOpSelectionShells;
  if (!shells) return;
  // The cached shells when they can be had, else shells computed afresh.
  IndexLists lists = Geometry_shell_faces(g);
  list->shell_count = static_cast<uint32_t>(lists.count);
  IndexLists_free(&lists);
}

}  // namespace brim

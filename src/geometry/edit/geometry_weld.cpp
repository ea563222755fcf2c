// Welding every point of a Geometry within a distance.
#include "geometry/edit/geometry_edit.h"
#include "geometry/weld/weld.h"

namespace brim {

void Geometry_weld(Geometry* g, float distance) { Weld_merge_vertices(g, distance, 0, nullptr); }

}  // namespace brim

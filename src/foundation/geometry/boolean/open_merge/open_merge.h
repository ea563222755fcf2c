// Repair for a mesh whose surface closes geometrically while its index
// buffer leaves seams: open-edge vertices closer than a tolerance are
// joined through the record's merge pairs.
#pragma once

#include "foundation/geometry/boolean/solid/solid.h"

namespace brim_boolean {

// False, leaving the record alone, when every directed edge (after the
// existing merge pairs) meets its reverse. Otherwise rebuilds merge_from /
// merge_to so that open vertices within t = max(1e-12 * largest |box
// coordinate|, tolerance) of each other on every axis share one
// representative; earlier merges survive. Needs stride >= 3 and every index
// below the vertex count. The record is written only at the end, so an
// exception leaves it unchanged.
bool SolidMesh_merge_open_vertices(SolidMesh& mesh);

}  // namespace brim_boolean

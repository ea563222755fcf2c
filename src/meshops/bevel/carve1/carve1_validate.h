// Checks of a carve's output before it is committed.
#pragma once

#include <cstdint>

#include "meshops/bevel/carve1/carve1.h"

namespace brim {

// Every examined output half-edge (the faces of cut input faces, all of
// them after snapped splits, and the generated faces from first_face[F])
// once, none of zero length, each with a twin or an open-boundary excuse.
// 0 with message set (unset after an allocation failure); failing_face
// is left alone.
int32_t Carve_validate_output(BevelState* s, CarveState* carve, const uint32_t* offsets, const uint32_t* points,
                              const uint32_t* first_face, uint32_t face_count);
// Whether a..b lies on a one-faced end edge of an open bevelled vertex.
int32_t Carve_on_open_boundary(const BevelState* s, Vec3d a, Vec3d b);

}  // namespace brim

// The border stage's last step: the cut's pieces rewritten per input face.
#pragma once

#include "meshops/bevel/carve1/carve1_border.h"

namespace brim {

// Rewrites the cut's pieces per input face: the pieces that stay (with the
// insertions after their corners, kind 2, the face's first corner, t 0),
// then the zip's faces of that face (label 1). 0 with "border: zipper on an
// untouched face", or after an allocation failure; the old arrays then stay.
int32_t CarveBorder_rebuild(BevelState* s, CarveState* carve, CarveBorder* border);

}  // namespace brim

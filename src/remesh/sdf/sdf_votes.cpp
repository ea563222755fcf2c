// Sign votes of the field's nodes. Until the ray votes land every node is
// unclear, so the winding number decides each sign.
#include <cstring>

#include "remesh/sdf/sdf_internal.h"

namespace brim {

void SdfVotes_cast(uint8_t* votes, const SdfField* field, const SdfAccel* accel) {
  (void)accel;
  const uint64_t nodes = uint64_t{8} * field->bricks_x * 8 * field->bricks_y * 8 * field->bricks_z;
  std::memset(votes, kSdfVoteUnclear, nodes);
}

bool SdfVote_inside(const SdfAccel* accel, uint8_t vote, const float point[3], uint32_t* winding) {
  if (vote == kSdfVoteInside) return true;
  if (vote == kSdfVoteOutside) return false;
  if (winding) ++*winding;
  return SdfAccel_is_inside(accel, SdfAccel_winding_number(accel, point));
}

}  // namespace brim

// The placement search of the settling solver: one instance is lifted onto
// a resting plane of its supports, face down, stable (its centroid over its
// contact area with a margin), no farther sideways than max_shift, never
// lowered, and free of the bodies already standing in the grid. A bounded,
// deterministic sequence of (own face, resting plane, quarter turn, lateral
// variant) combinations is tried and the first that passes every test is
// taken. All buffers are fixed-size; nothing allocates.
#pragma once

#include <cstdint>

#include "instancing/settle_bodies/settle_bodies.h"
#include "instancing/settle_supports/settle_supports.h"
#include "runtime/arrays/arrays.h"
#include "runtime/math/math.h"

namespace brim {

// Own faces a placement search tries, at most.
inline constexpr int32_t kStackCandidateFaces = 6;
// Lateral variants per combination: four corners, then centred.
inline constexpr int32_t kStackPlaceVariants = 5;
// Most points of a contact set.
inline constexpr int32_t kStackContactCapacity = 128;

// Searches a resting pose for instance i (enabled, movable, with hull, not
// in the grid). On success body i (its world vertices in its own stretch),
// element i of the instance positions and of the rotations (Euler degrees)
// are replaced and true is returned; on failure nothing changes.
bool StackSolve_settle(StackSolve* ctx, uint32_t i);

// Lowers or raises the posed body W along up until face `face` (whose 2D
// polygon under W is given) rests gap above the highest support point
// beneath it. Fails, leaving W as it is, when the face does not point down,
// is too small against the shadow area, does not hold W's centre with the
// stability margin, has no support under it, or when the contact set near
// the highest point is too small or does not hold the centre.
bool StackSolve_drop_onto_supports(const StackSolve* ctx, StackBody* W, int32_t face, const Vec2* polygon, int32_t n,
                                   float shadow, const StackSupportFace* faces, int32_t face_count);

// The corner key of instance i's lateral variant: the instance's placement
// id when every instance has one and it is not 0, else i + 1, plus seed and
// variant, wrapping in 32 bits.
uint32_t StackSolve_corner_key(const StackSolve* ctx, uint32_t i, int32_t variant);

// Euler degrees (x, y, z) of the body's axes in the convention
// R = Ry(y) Rx(x) Rz(z) with columns axis_x, axis_y, axis_z; on its side
// (axis_z nearly along the y axis) z is 0 and y carries the turn.
Vec3 StackBody_euler_degrees(const StackBody* body);

}  // namespace brim

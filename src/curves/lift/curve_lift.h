// Curve lift: open curves bent out of their course from an anchor (start,
// end or middle), each segment turned about a lift axis by an angle that
// grows to amount x a quarter turn (plus curl full turns) at the far end,
// shaped by a falloff exponent, an optional profile and an optional point
// selection. Also the lift profile readers other curve operations share.
//
// Curves are lifted in parallel on the pool, each task writing only its
// own curve; the result is a new set, the input is only read.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

// 1 when the profile has no effect: none or empty; flat at 1 (every
// |y - 1| <= 0.05); starting at 1 and ending at or below 0.32; or, with at
// least three points, starting and ending at 0 with an interior point at 1.
int32_t LiftProfile_is_trivial(const Vector2Array* profile);
// The profile's y at u (held to [0, 1]), piecewise linear over x; 1 for
// none or an empty profile, the first y before the first x, the last y
// from the last x on.
float LiftProfile_evaluate(const Vector2Array* profile, float u);

// PointIdWeld_begin and _apply in one; 0 (nothing applied) when the set
// keeps ids but the weld cannot start, else 1.
int32_t Curves_weld_points(Curves* c);

// Fills out (cleared first; it may be the input) with the lifted copy of
// input. anchor and axis are clamped to 0..2: axis 0 and 2 turn about the
// side vector T x N, 1 about -N. Each curve's amount is drawn in [a1, a2]
// from the seed and its index. Closed, too short, zero-length or
// frameless curves are copied unchanged, as is every curve when both
// amounts are within 1e-12 of 0. A selection (point indices) lifts only
// curves with a selected point; unselected points keep the angle before
// them. Allocation failures leave the plain copy.
void Curves_lift(const Curves* input, float a1, float curl, int32_t anchor, float falloff, int32_t axis,
                 const Vector2Array* profile, const IntArray* selection, float a2, int32_t seed, Curves* output);

}  // namespace brim

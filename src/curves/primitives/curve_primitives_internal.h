// Constants the primitive generators share; not for other modules.
#pragma once

namespace brim {

// The shapes' angle constants, spelled as the floats they are.
inline constexpr float kCurveTwoPi = 6.2831855f;
inline constexpr float kCurveHalfPi = 1.5707964f;
inline constexpr float kCurvePi = 3.1415927f;
inline constexpr float kCurveThreeHalfPi = 4.712389f;
inline constexpr float kCurveDegreesToRadians = 0.017453292f;
inline constexpr float kCurveGoldenAngle = 2.3999631f;
inline constexpr float kCurveSqrt3 = 1.7320508f;

}  // namespace brim

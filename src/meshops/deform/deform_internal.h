// What the axis deformers share between their sources: the axis rules, the
// working range and pivot of one call, and the normals decision. Only the
// deformer sources include this.
#pragma once

#include <cstdint>

#include "meshops/deform/deform.h"
#include "runtime/math/math.h"

namespace brim::deform {

// The float that turns degrees into radians, and 2 pi.
inline constexpr float kDegrees = 0.017453292f;
inline constexpr float kTwoPi = 6.2831855f;
// Point loops of the deformers hand out this many points at a time.
inline constexpr uint64_t kDeformGrain = 8192;

// An axis argument read as unsigned: anything past 2 (negatives too) is z.
inline uint32_t Axis(int32_t a) { return static_cast<uint32_t>(a) > 2u ? 2u : static_cast<uint32_t>(a); }
// The two axes other than `a`, ascending.
inline void OtherAxes(uint32_t a, uint32_t* u, uint32_t* v) {
  *u = a == 0 ? 1 : 0;
  *v = a == 2 ? 1 : 2;
}
inline float* Component(VectorArray* a, uint32_t k) { return k == 0 ? a->x.data : (k == 1 ? a->y.data : a->z.data); }

// One call's range along the axis and its pivot.
struct Frame {
  Bounds box;
  float s0;
  float length;  // s1 - s0, at least 1e-20 in magnitude
  float inv_length;
  uint64_t n;
};

// The bounds, range and (with use_centre) pivot of g along `axis`; false for
// a null mesh or one without points.
bool Begin(Geometry* g, uint32_t axis, const DeformOptions* o, float* pivot, int32_t use_centre, Frame* f);

// True when the stored normals can ride through a kernel: switched on and
// one per point.
bool NormalsPerPoint(const Geometry* g);

// After a kernel: with `carried` the normals were transformed in the loop;
// otherwise stored normals are recomputed per point (per-corner ones kept
// when keep_corner).
void FinishNormals(Geometry* g, bool carried, int keep_corner);

// The cross section that taper, twist and skew move: the axis coordinate,
// the first and second perpendicular coordinates, the matching normal
// components when normals ride through the kernel, and the call's frame.
struct CrossSection {
  float* a;
  float* u;
  float* v;
  float* nu;  // null unless normals are carried
  float* nv;
  float* na;
  uint32_t axis;
  uint32_t first;  // index of u
  uint32_t second;  // index of v
  uint32_t clamp;
  uint32_t normals;
  Frame frame;
};

// Begin along Axis(axis_in) with the component pointers of g; false (the
// mesh untouched) where Begin is. Call it after the deformer's own early
// exits: with use_centre it writes the pivot.
bool CrossSection_begin(Geometry* g, int32_t axis_in, const DeformOptions* o, float* pivot, int32_t use_centre,
                        CrossSection* s);

}  // namespace brim::deform

// Instance arrays: object copies placed in a lattice, in rings, on a
// spiral or on a sphere, each copy stepping its offset, turn and size (with
// easing), jittered from a seed, thinned, and given objects in a chosen
// order; also the merge of an instance set into a single mesh.
//
// Every random value is keyed by the instance's lattice number and the
// seed, so thinning never changes the values of the instances that stay.
// The layout is one serial pass. Functions returning int give 1 on success
// and 0 on failure; a failure leaves the output as it was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/record/geometry.h"
#include "instancing/records/instancing_records.h"
#include "runtime/math/math.h"

namespace brim {

enum ArrayLayout : uint32_t { kArrayLattice = 0, kArrayRings = 1, kArraySpiral = 2, kArraySphere = 3 };

// The caller's array options (348 bytes of 4-byte fields; the layout is
// the exported interface's). Angles in degrees.
struct ArrayOptions {
  uint32_t layout;  // ArrayLayout; above 3 acts as 0
  int32_t dimensions;  // lattice axes in use, 1..3
  int32_t count_x;     // per ring for rings; every instance for spiral and sphere
  int32_t count_y;     // rows (rings)
  int32_t count_z;     // layers
  Vec3 origin;
  Vec3 axis_x;  // first lattice axis; the frame's reference direction
  Vec3 axis_y;  // second lattice axis; the frame's up
  Vec3 axis_z;
  Vec3 spacing;
  Vec3 row_offset;
  Vec3 layer_offset;
  int32_t center;  // non-zero: the kept instances' box centre moves to origin
  uint32_t order;  // 0 natural, 1 serpentine, 2 reversed
  float radius;
  float radius_step;  // per ring (rings) or per instance (spiral)
  float start_angle;
  float sweep_angle;
  float turns;
  float rise;
  Vec3 sphere_radii;
  Vec3 position_step;
  Vec3 rotation_step;
  Vec3 scale_step;
  int32_t position_step_mode;  // 1: steps follow the eased t, else the instance number
  int32_t rotation_step_mode;
  int32_t scale_step_mode;
  uint32_t easing;  // 0 linear, 1 in, 2 out, 3 in-out
  Vec3 row_rotation;
  Vec3 layer_rotation;
  Vec3 row_scale;
  Vec3 layer_scale;
  int32_t rotate_positions;
  int32_t orient;  // 0: every rotation is (0, 0, 0)
  uint32_t align;  // 0 none, 1 along the normal, 2 against it, 3 along the tangent
  Vec3 rotation_offset;
  Vec3 position_jitter;
  Vec3 rotation_jitter;
  Vec3 scale_jitter;
  uint32_t seed;
  int32_t include_first;
  float range_start;
  float range_end;
  int32_t every_nth;
  int32_t skip_first;
  float keep_probability;
  uint32_t mirror_alternate;  // 1, 2, 3: negate x, y or z scale of odd instances
  uint32_t object_order;      // 0 cycle, 1 random, 2 ping-pong
  int32_t object_offset;
};
static_assert(sizeof(ArrayOptions) == 348);
static_assert(offsetof(ArrayOptions, center) == 104);
static_assert(offsetof(ArrayOptions, sphere_radii) == 136);
static_assert(offsetof(ArrayOptions, row_rotation) == 200);
static_assert(offsetof(ArrayOptions, rotation_offset) == 260);
static_assert(offsetof(ArrayOptions, seed) == 308);
static_assert(offsetof(ArrayOptions, object_offset) == 344);

// Zeroes the record and writes the defaults; null is ignored.
void Instancing_array_options_init(ArrayOptions* options);
// Replaces out's points, source indices and object table by the array of
// the objects (count may be 0: no objects, source indices -1). 0 for null
// options or out, more than 500,000,000 lattice instances, or a failed
// allocation.
int Instancing_array(const ObjectPair* objects, uint64_t object_count, const ArrayOptions* options, Instancing* out);
int Instancing_array_into(const ObjectPair* objects, uint64_t object_count, const ArrayOptions* options,
                          Instancing* out);
// Copies of every qualifying instance's object (enabled, with a geometry)
// merged into out, which is emptied first. 1 with out empty when nothing
// qualifies; 0 for a null argument or a failed allocation.
int Instancing_to_geometry(const Instancing* instancing, Geometry* out);

// v / |v| (zero below a squared length of 1e-12) when |v|^2 > 1e-20, else
// fallback.
Vec3 Vec3_normalize_or(Vec3 v, Vec3 fallback);
// Three signed draws of amplitude |a| from the keyed state (z, y, x in
// that order); the state moves three steps.
Vec3 SplitMix_jitter3(uint64_t* state, Vec3 a);
// x^n keeping the sign of odd powers; 0^n = 0 for n > 0, x^0 = 1.
float Float_ipow(float x, uint32_t n);
// Euler degrees turning +Z from position toward target, +Y toward up;
// (0, 0, 0) when the target is on the position.
Vec3 Euler_from_look_at(Vec3 position, Vec3 target, Vec3 up);

}  // namespace brim

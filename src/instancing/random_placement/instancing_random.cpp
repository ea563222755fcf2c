// Instancing_random: positions, rotations, scales and the mask drawn from
// one stream in instance order.
#include "instancing/random_placement/random_placement.h"
#include "instancing/scatter_steps/scatter_steps.h"

namespace brim {

namespace {

// Three sub-range draws between lo and hi, axis by axis.
Vec3 DrawBetween(uint64_t* stream, const float lo[3], const float hi[3], const float range[2]) {
  // Each axis takes its own draw, in the order x, y, z. With lo 0, hi 10 and range {0.25, 0.5}, a
  // coordinate falls between 2.5 and 5.
  const float tx = Random_subrange(stream, range);
  const float ty = Random_subrange(stream, range);
  const float tz = Random_subrange(stream, range);
  return {lo[0] + (hi[0] - lo[0]) * tx, lo[1] + (hi[1] - lo[1]) * ty, lo[2] + (hi[2] - lo[2]) * tz};
}

}  // namespace

float Random_subrange(uint64_t* stream, const float range[2]) {
  float lo = Math_clamp(range[0], 0.0f, 1.0f);
  float hi = Math_clamp(range[1], 0.0f, 1.0f);
  // Swapping after the clamp accepts reversed ends: {0.8, 0.2} acts as 0.2 to 0.8, and a unit draw
  // of 0.5 then gives 0.5.
  if (hi < lo) {
    const float t = lo;
    lo = hi;
    hi = t;
  }
  // The draw is taken even when both ends are equal, so the stream advances by one step whatever
  // the range.
  return lo + (hi - lo) * Scatter_next_unit(stream);
}

// The number of draws depends on the switches alone. With positions and mask on, each instance
// takes 4, so instance 10 starts after 40 draws; turning a group on or off shifts the values of
// what follows.
void Instancing_randomize_one(Instancing* instancing, const InstancingRandomOptions* o, uint64_t* stream,
                              uint64_t index) {
  PointsRecord& p = instancing->points;
  if (o->randomize_positions)
    VectorArray_set(&p.positions, index, DrawBetween(stream, o->position_min, o->position_max, o->position_range));
  if (o->randomize_rotations)
    VectorArray_set(&p.rotations, index, DrawBetween(stream, o->rotation_min, o->rotation_max, o->rotation_range));
  if (o->randomize_scales)
    VectorArray_set(&p.scales, index, DrawBetween(stream, o->scale_min, o->scale_max, o->scale_range));
  if (o->randomize_mask) {
    const float u = Scatter_next_unit(stream);
    // The ends are ordered but not clamped, and both count as inside.
    const float lo = o->keep_range[0] < o->keep_range[1] ? o->keep_range[0] : o->keep_range[1];
    const float hi = o->keep_range[0] < o->keep_range[1] ? o->keep_range[1] : o->keep_range[0];
    BitArray_set(&p.enabled, index, lo <= u && u <= hi);
  }
}

// Instancing_randomize_one advances no revision, so code that runs it directly must call this
// afterwards; otherwise a spatial index built on the old positions would stay in place.
void Instancing_random_touch(Instancing* instancing, const InstancingRandomOptions* o) {
  PointsRecord& p = instancing->points;
  if (o->randomize_positions) Points_touch_positions(&p);
  if (o->randomize_mask) p.mask_revision = Revision_next(p.mask_revision);
  instancing->objects_revision = Revision_next(instancing->objects_revision);
}

int Instancing_random(Instancing* instancing, const InstancingRandomOptions* options) {
  if (!instancing || !options || !Instancing_is_valid(instancing)) return 0;
  uint64_t stream = Scatter_stream_start(options->seed);
  // The same stream variable goes through every call, which makes an instance's values depend on
  // its index as well as on the seed.
  for (uint64_t i = 0; i < instancing->points.count; ++i) Instancing_randomize_one(instancing, options, &stream, i);
  Instancing_random_touch(instancing, options);
  return 1;
}

}  // namespace brim

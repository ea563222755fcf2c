// Blend normals: where two surfaces touch or nearly touch, turn the normals
// near the contact toward the other surface's normal there, fading with the
// distance to the contact and with the edge-path distance from the line
// where the surfaces cross, so that the two shade as one.
//
// Works between two meshes (the first moves toward the second and, unless
// told otherwise, the second toward the first), or, without a second mesh,
// between the shells of one mesh. Only normal channels change: a mesh whose
// pass finds no contact or fails keeps its channel exactly as it was (even
// when it had none). Both passes read the normals as they were before the
// call; nothing is written until both are done.
//
// Results do not depend on the number of workers.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

struct BlendNormalsOptions {
  float distance;             // contact distance d; nothing happens unless d > 0
  float strength;             // 0..1
  float balance;              // the first mesh's share of the blend, 0..1
  int32_t balance_mode;       // 1: with a second mesh the first takes the whole blend
  int32_t falloff;            // 0 smootherstep, 1 smoothstep, 2 linear (others as 0)
  int32_t both;               // non-zero: with a second mesh, blend it too
  float max_angle;            // degrees, 0..180: normals further apart do not blend
  int32_t smooth_iterations;  // 0..64 passes of target and weight smoothing
  const IntArray* selection;  // points of the first mesh that may change; null: all
  const FloatArray* weights;  // per-point factors of the first mesh (0..1); null: all 1
};

// {0.1, 1, 0.5, 0, 0, 1, 160, 3, null, null}. Returns options.
BlendNormalsOptions* BlendNormals_defaults(BlendNormalsOptions* options);

// Blends mesh (and other, when given and `both` is set). Null options mean
// the defaults. Nothing happens for a null mesh, d <= 0 or NaN, a selection
// that is given but empty, or other == mesh.
void BlendNormals_run(Geometry* mesh, Geometry* other, const BlendNormalsOptions* options);

// What the driver hands one pass.
struct BlendPassParams {
  float share;
  float strength;
  const FloatArray* weights;
  const IntArray* selection;
};

// A pass's answer. valid 0: no output (the array is empty).
struct BlendPassOutput {
  VectorArray normals;
  uint32_t per_corner;  // one normal per corner instead of per point
  uint32_t valid;
};

// The new normals of a (toward b, or toward a's other shells when b is
// null) into *out, which must be initialised (its old array is freed).
// Writes nothing into a or b, though their derived caches may be built.
void BlendNormals_pass(Geometry* a, Geometry* b, const BlendNormalsOptions* options, const BlendPassParams* params,
                       BlendPassOutput* out);
void BlendPassOutput_free(BlendPassOutput* out);

}  // namespace brim

// The driver: one pass per mesh that moves, both computed from the normals
// as they were, then written back together.
#include "meshops/blend_normals/blend_normals_internal.h"

namespace brim {

namespace {

float Clamp01(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// Moves the array into the mesh. Re-initialising the output matters, because the driver frees both
// outputs afterwards and would otherwise free the installed normals.
void Install(Geometry* g, BlendPassOutput* out) {
  VectorArray_free(&g->normals);
  g->normals = out->normals;
  VectorArray_init(&out->normals);
  g->has_normals = 1;
}

}  // namespace

BlendNormalsOptions* BlendNormals_defaults(BlendNormalsOptions* o) {
  if (!o) return o;
  *o = BlendNormalsOptions{0.1f, 1.0f, 0.5f, 0, 0, 1, 160.0f, 3, nullptr, nullptr};
  return o;
}

void BlendNormals_run(Geometry* mesh, Geometry* other, const BlendNormalsOptions* options) {
  BlendNormalsOptions o;
  if (options) {
    o = *options;
  } else {
    BlendNormals_defaults(&o);
  }
  // The negated test also stops a NaN distance.
  if (!mesh || !(o.distance > 0.0f) || (o.selection && o.selection->count == 0) || other == mesh) return;
  o.strength = Clamp01(o.strength);
  o.balance = Clamp01(o.balance);
  o.smooth_iterations = o.smooth_iterations < 0 ? 0 : (o.smooth_iterations > 64 ? 64 : o.smooth_iterations);
  // With balance 0.3 the first mesh takes 0.3 and the second 0.7. A share of 1 leaves the second
  // 0, and its pass then returns without output.
  const float first_share = other && o.balance_mode == 1 ? 1.0f : o.balance;

  BlendPassOutput out1{}, out2{};
  VectorArray_init(&out1.normals);
  VectorArray_init(&out2.normals);
  const BlendPassParams p1{first_share, o.strength, o.weights, o.selection};
  BlendNormals_pass(mesh, other, &o, &p1, &out1);
  if (other && o.both) {
    // Weights and selection index points of the first mesh, so they must not reach the second.
    const BlendPassParams p2{1.0f - first_share, o.strength, nullptr, nullptr};
    BlendNormals_pass(other, mesh, &o, &p2, &out2);
  }
  // Installing waits until here because the second pass reads the first mesh's normals.
  if (out2.valid) Install(other, &out2);
  if (out1.valid) Install(mesh, &out1);
  BlendPassOutput_free(&out1);
  BlendPassOutput_free(&out2);
}

}  // namespace brim

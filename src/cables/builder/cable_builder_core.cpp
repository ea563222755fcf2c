// The builder core: its lifetime, the space frame and the base curves
// brought into builder space.
#include <cmath>
#include <cstring>

#include "cables/builder/cable_builder.h"
#include "cables/scene/cable_scene.h"
#include "curves/attributes/curve_attributes.h"
#include "runtime/heap/heap.h"
#include "runtime/math/math.h"

namespace brim {

namespace {

// Holds the frame that maps caller space to builder space and the base curves already mapped
// through it. Setting the space derives the inverse, normal matrix, radius scale and up vector
// from one matrix. Setting the base then applies that matrix and scale to a copy of the curves.
// The mapping is baked into the copy, so the space has to be set first, and a later change of
// space needs the base to be given again.
constexpr float kTinyLength = 1e-12f;
constexpr double kTinyDeterminant = 1e-12;

void set_identity(float m[16]) {
  memset(m, 0, 16 * sizeof(float));
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// The upper 3x3 of the column-major m applied to v.
void linear(const float m[16], const float v[3], double out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = double(m[r]) * v[0] + double(m[4 + r]) * v[1] + double(m[8 + r]) * v[2];
}

}  // namespace

CableBuilderCore* CableBuilderCore_create() {
  auto* core = static_cast<CableBuilderCore*>(Heap_calloc(1, sizeof(CableBuilderCore)));
  if (!core) return nullptr;
  // The block comes zeroed, so just the fields whose starting value is not zero and the records
  // with their own init function are set here.
  set_identity(core->matrix);
  set_identity(core->inverse);
  set_identity(core->normal_out);
  core->radius_scale = 1.0f;
  core->up[1] = 1.0f;
  Curves_init(&core->base);
  VectorArray_init(&core->mesh_points);
  VectorArray_init(&core->scene_points);
  Bvh_init(&core->bvh);
  Geometry_init(&core->base_mesh);
  return core;
}

void CableBuilderCore_destroy(CableBuilderCore* core) {
  if (!core) return;
  CableBuilder_clear_mesh_scene(core);
  Bvh_free(&core->bvh);
  Geometry_free(&core->base_mesh);
  Curves_free(&core->base);
  VectorArray_free(&core->mesh_points);
  PodArray_free(AsPod(&core->mesh_corners));
  Heap_free(core);
}

void CableBuilder_set_space(CableBuilderCore* core, const float matrix[16], const float up[3]) {
  if (!core) return;
  if (matrix) {
    memcpy(core->matrix, matrix, sizeof(core->matrix));
  } else {
    set_identity(core->matrix);
  }
  const float* m = core->matrix;
  Mat4_inverse(m, core->inverse);
  memset(core->normal_out, 0, sizeof(core->normal_out));
  // Reads column r, row c and writes column c, row r, which transposes the upper 3x3. The last
  // column and row stay zero apart from the 1 at index 15.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) core->normal_out[4 * c + r] = m[4 * r + c];
  core->normal_out[15] = 1.0f;
  double det = double(m[0]) * (double(m[5]) * m[10] - double(m[9]) * m[6]) -
               double(m[4]) * (double(m[1]) * m[10] - double(m[9]) * m[2]) +
               double(m[8]) * (double(m[1]) * m[6] - double(m[5]) * m[2]);
  double scale = std::cbrt(std::fabs(det));
  // A uniform scale of 2 has determinant 8 and gives 2; a mirrored matrix gives the same through
  // fabs. The threshold is applied to the cube root, so a flattening or non-finite matrix leaves
  // radii unscaled.
  core->radius_scale = (std::isfinite(scale) && scale > kTinyDeterminant) ? static_cast<float>(scale) : 1.0f;
  core->up[0] = 0.0f;
  core->up[1] = 1.0f;
  core->up[2] = 0.0f;
  if (!up) return;
  double v[3];
  linear(m, up, v);
  double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // An up vector that the matrix collapses or makes non-finite keeps the default (0, 1, 0) set
  // above, so the stored vector is never divided by a near-zero length.
  if (std::isfinite(length) && length > kTinyLength)
    for (int k = 0; k < 3; ++k) core->up[k] = static_cast<float>(v[k] / length);
}

void CableBuilder_map_point(const CableBuilderCore* core, const float in[3], float out[3]) {
  Mat4 m;
  memcpy(m.m, core->matrix, sizeof(m.m));
  Vec3 p = Mat4_transform_point(m, Vec3{in[0], in[1], in[2]});
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}

// The old base is freed before base is read, so base must not point at the core's own curves.
int CableBuilder_set_base(CableBuilderCore* core, const Curves* base) {
  if (!core) return 0;
  Curves_free(&core->base);
  Curves_init(&core->base);
  core->has_base = 0;
  if (!base || base->positions.count <= 1) return 1;
  if (!Curves_copy(base, &core->base)) {
    Curves_free(&core->base);
    Curves_init(&core->base);
    return 0;
  }
  Curves* c = &core->base;
  Curves_clear_attributes(c);
  for (uint64_t i = 0; i < c->positions.count; ++i) {
    float p[3] = {c->positions.x.data[i], c->positions.y.data[i], c->positions.z.data[i]};
    float q[3];
    CableBuilder_map_point(core, p, q);
    c->positions.x.data[i] = q[0];
    c->positions.y.data[i] = q[1];
    c->positions.z.data[i] = q[2];
  }
  for (uint64_t i = 0; i < c->radius.count; ++i) c->radius.data[i] *= core->radius_scale;
  // Frames and caches were computed for the points before mapping and no longer fit them.
  VectorArray_free(&c->frame_tangents);
  VectorArray_free(&c->frame_normals);
  VectorArray_free(&c->frame_binormals);
  Curves_free_caches(c);
  core->has_base = c->positions.count > 1 ? 1 : 0;
  return 1;
}

}  // namespace brim

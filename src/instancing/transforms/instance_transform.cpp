// A 4x4 matrix applied to whole instances, and the copy of one instance
// into another slot.
#include <cmath>

#include "instancing/transforms/instancing_transforms.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Instances visited before the pool is worth it, and its grain.
constexpr uint64_t kTransformParallelFrom = 4096;
constexpr uint64_t kTransformGrain = 2048;
// A transformed normal at or below this squared length points nowhere.
constexpr float kNormalLost = 1e-20f;
// Squared lengths from kNormalLost up to this one store a zero normal instead of a unit one.
constexpr float kNormalTiny = 1e-12f;

// Compares the first three columns, their bottom row included, and the last entry; only the
// translation in m[12] to m[14] is free. A NaN compares unequal and so takes the full path.
bool OnlyTranslates(const float m[16]) {
  static constexpr float kTop[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  for (int k = 0; k < 12; ++k)
    if (!(m[k] == kTop[k])) return false;
  return m[15] == 1.0f;
}

// Runs over the whole list before any instance is written, so a refusal leaves the set as it was.
// Negative entries turn into large unsigned values and fail too.
bool SubsetInRange(const IntArray* subset, uint64_t count) {
  for (uint64_t k = 0; k < subset->count; ++k)
    if (static_cast<uint32_t>(subset->data[k]) >= count) return false;
  return true;
}

// An increasing list has no repeats, so no two workers can write the same instance. {2, 5, 9} may
// be split; {2, 5, 5} must run in order, since the second 5 transforms the result of the first.
bool StrictlyIncreasing(const IntArray* subset) {
  for (uint64_t k = 1; k < subset->count; ++k)
    if (!(static_cast<uint32_t>(subset->data[k - 1]) < static_cast<uint32_t>(subset->data[k]))) return false;
  return true;
}

}  // namespace

// Slot to must already exist: Instancing_mirror grows the set before it copies.
void Instancing_copy_instance(Instancing* inst, uint64_t from, uint64_t to) {
  PointsRecord& p = inst->points;
  VectorArray_set(&p.positions, to, VectorArray_get(&p.positions, from));
  VectorArray_set(&p.rotations, to, VectorArray_get(&p.rotations, from));
  VectorArray_set(&p.scales, to, VectorArray_get(&p.scales, from));
  VectorArray_set(&p.normals, to, VectorArray_get(&p.normals, from));
  BitArray_set(&p.enabled, to, BitArray_get(&p.enabled, from));
  inst->source_index.data[to] = inst->source_index.data[from];
}

void Instancing_transform_one(Instancing* inst, uint64_t i, const float m[16], int rigid) {
  PointsRecord& p = inst->points;
  const Vec3 q = VectorArray_get(&p.positions, i);
  Vec3 t{m[0] * q.x + m[4] * q.y + m[8] * q.z + m[12], m[1] * q.x + m[5] * q.y + m[9] * q.z + m[13],
         m[2] * q.x + m[6] * q.y + m[10] * q.z + m[14]};
  const float w = m[3] * q.x + m[7] * q.y + m[11] * q.z + m[15];
  if (!(w == 0.0f)) t = {t.x / w, t.y / w, t.z / w};
  VectorArray_set(&p.positions, i, t);
  // Leaving here keeps rotation, scale and normal bit for bit, without a round trip through Euler
  // angles.
  if (OnlyTranslates(m)) return;

  Mat3d d = Mat3d_compose_euler(m, VectorArray_get(&p.rotations, i));
  const double det = d.m[0] * (d.m[4] * d.m[8] - d.m[7] * d.m[5]) - d.m[3] * (d.m[1] * d.m[8] - d.m[7] * d.m[2]) +
                     d.m[6] * (d.m[1] * d.m[5] - d.m[4] * d.m[2]);
  // A mirroring matrix: factor the proper part and hand the flip to the x
  // scale.
  double flip = 1.0;
  // For a matrix mirroring x and an unrotated instance, d is diag(-1, 1, 1). Negating column 0
  // gives the identity as rotation, and flip makes the x scale negative.
  if (det < 0.0) {
    for (int r = 0; r < 3; ++r) d.m[r] = -d.m[r];
    flip = -1.0;
  }
  Mat3d qf;
  // When no rotation can be factored out, rotation and scale stay as they were, while the position
  // above and the normal below still follow the matrix.
  if (Mat3d_orthonormalize(&d, &qf)) {
    VectorArray_set(&p.rotations, i, Mat3d_to_euler_degrees(&qf));
    // A rigid matrix has stretches of 1 within tolerance; multiplying them in would only add
    // rounding to the scales.
    if (!rigid) {
      Vec3 s = VectorArray_get(&p.scales, i);
      float* sk[3] = {&s.x, &s.y, &s.z};
      for (int c = 0; c < 3; ++c) {
        double stretch = 0.0;
        // The stretch is column c of d projected on the same column of the rotation. Shear between
        // the axes is dropped, as three scales cannot hold it.
        for (int r = 0; r < 3; ++r) stretch += qf.m[3 * c + r] * d.m[3 * c + r];
        *sk[c] = static_cast<float>(stretch * (c == 0 ? flip : 1.0)) * *sk[c];
      }
      VectorArray_set(&p.scales, i, s);
    }
  }

  const Vec3 n = VectorArray_get(&p.normals, i);
  const Vec3 u{m[0] * n.x + m[4] * n.y + m[8] * n.z, m[1] * n.x + m[5] * n.y + m[9] * n.z,
               m[2] * n.x + m[6] * n.y + m[10] * n.z};
  const float len_sq = u.x * u.x + u.y * u.y + u.z * u.z;
  Vec3 out;
  // Three cases by squared length: lost or NaN gives +Y, tiny gives zero, the rest is normalised.
  // A length of 1e-7 squares to 1e-14 and is stored as zero.
  if (!(len_sq > kNormalLost)) {
    out = {0.0f, 1.0f, 0.0f};
  } else if (len_sq < kNormalTiny) {
    out = {0.0f, 0.0f, 0.0f};
  } else {
    const float len = std::sqrt(len_sq);
    out = {u.x / len, u.y / len, u.z / len};
  }
  VectorArray_set(&p.normals, i, out);
}

int Instancing_transform(Instancing* inst, const float m[16], const IntArray* subset) {
  if (!Instancing_is_valid(inst) || !m) return 0;
  const uint64_t n = inst->points.count;
  if (subset && !SubsetInRange(subset, n)) return 0;
  // Tested after the subset, so a bad index is refused even with the identity.
  if (Mat4_is_identity(m)) return 1;
  const int rigid = Mat4_is_rotation(m);
  const uint64_t visits = subset ? subset->count : n;
  if (visits >= kTransformParallelFrom && (!subset || StrictlyIncreasing(subset))) {
    Parallel_for(0, visits, kTransformGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t k = lo; k < hi; ++k)
        Instancing_transform_one(inst, subset ? static_cast<uint32_t>(subset->data[k]) : k, m, rigid);
    });
  } else {
    for (uint64_t k = 0; k < visits; ++k)
      Instancing_transform_one(inst, subset ? static_cast<uint32_t>(subset->data[k]) : k, m, rigid);
  }
  // Revisions move once, after all workers have finished writing.
  Instancing_touch(inst);
  Instancing_touch_orientation(inst);
  return 1;
}

}  // namespace brim

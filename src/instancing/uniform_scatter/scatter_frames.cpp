// The frames loop of the surface scatter: every sample becomes a placement.
#include "instancing/uniform_scatter/uniform_scatter.h"

namespace brim {

namespace {

// Writes the placements of a range of sample blocks, eight to a block, into arrays that must
// already hold the full count. Positions, normals, scales and tags come first, then the rotations,
// which are computed from the normals just written. Ranges do not overlap and nothing else is
// written, so workers need no lock.
constexpr float kTinySq = 1e-12f;

// Rotations of [lo, hi) one by one; a normal equal to the previous one
// takes the previous rotation.
void ScalarRotations(const UniformScatterJob& j, Vec3 up, uint64_t lo, uint64_t hi) {
  const VectorArray& n = j.target->points.normals;
  VectorArray& r = j.target->points.rotations;
  Vec3 last_n{0, 0, 0}, last_e{0, 0, 0};
  bool have = false;
  for (uint64_t i = lo; i < hi; ++i) {
    const Vec3 v{n.x.data[i], n.y.data[i], n.z.data[i]};
    // Exact comparison, so flat ground costs one conversion per run of equal normals; a NaN normal
    // never matches and is converted each time.
    if (!have || v.x != last_n.x || v.y != last_n.y || v.z != last_n.z) {
      last_e = Euler_from_normal(v, up);
      last_n = v;
      have = true;
    }
    // last_e stays unscaled, so a reused rotation gets align applied once.
    VectorArray_set(&r, i, Vec3_scale(last_e, j.align));
  }
}

}  // namespace

void Instancing_uniform_scatter_frames(void* ctx, uint32_t, uint64_t first_block, uint64_t end_block) {
  const UniformScatterJob& j = *static_cast<const UniformScatterJob*>(ctx);
  const PoissonSamples& s = *j.samples;
  PointsRecord& p = j.target->points;
  const uint64_t count = p.count;
  const uint64_t lo = first_block * 8;
  // The last block may be partial: with 20 placements, block 2 covers 16 to 19.
  const uint64_t hi = end_block * 8 < count ? end_block * 8 : count;
  for (uint64_t i = lo; i < hi; ++i) {
    if (j.ids_out) j.ids_out[i] = j.ids_in ? j.ids_in[i] : i;
    j.source_out[i] = -1;
    const Vec3 pos = VectorArray_get(&s.positions, i);
    // The three tag pointers are set together, so this one stands for all.
    if (j.triangle_out) {
      j.triangle_out[i] = static_cast<int64_t>(static_cast<uint32_t>(s.triangles.data[i]));
      j.position_out[3 * i] = pos.x;
      j.position_out[3 * i + 1] = pos.y;
      j.position_out[3 * i + 2] = pos.z;
      j.signature_out[i] = static_cast<int64_t>(j.signature);
    }
    VectorArray_set(&p.positions, i, pos);
    VectorArray_set(&p.normals, i, VectorArray_get(&s.normals, i));
    // With a radius of 0.25 and a scale of 2, the instance scale is 2 * 0.25 * 2 = 1, the scaled
    // diameter.
    const float sc = j.radius_scaled ? 2.0f * s.radii.data[i] * j.scale : j.scale;
    VectorArray_set(&p.scales, i, Vec3{sc, sc, sc});
  }
  VectorArray& r = p.rotations;
  if (j.align == 0.0f) {
    for (uint64_t i = lo; i < hi; ++i) VectorArray_set(&r, i, Vec3{0, 0, 0});
    return;
  }
  Vec3 up = Vec3_normalize(j.up);
  if (Vec3_length_sq(up) < kTinySq) up = {0.0f, 1.0f, 0.0f};
  const VectorArray& n = p.normals;
  // lo is a multiple of eight, so only the range holding the last block can leave a tail for
  // ScalarRotations.
  uint64_t i = lo;
  for (; i + 8 <= hi; i += 8) {
    Euler_from_normal_x8(n.x.data + i, n.y.data + i, n.z.data + i, up, r.x.data + i, r.y.data + i, r.z.data + i);
    for (uint64_t k = i; k < i + 8; ++k) {
      r.x.data[k] *= j.align;
      r.y.data[k] *= j.align;
      r.z.data[k] *= j.align;
    }
  }
  ScalarRotations(j, up, i, hi);
}

}  // namespace brim

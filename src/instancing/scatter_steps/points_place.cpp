// Writing placements: one instance from a surface spot, and the stratified
// grid of instances inside one triangle.
#include "instancing/scatter_steps/scatter_steps.h"

namespace brim {

namespace {

// Normals at or below this squared length carry no direction.
constexpr float kNoNormalSq = 1e-20f;

// Component-wise weighted sum with no normalising: a blended normal comes out shorter than unit
// length, and opposed corner normals can cancel to nearly zero. Points_place makes it unit or
// falls back to +Y.
Vec3 Blend(float wa, Vec3 a, float wb, Vec3 b, float wc, Vec3 c) {
  return {wa * a.x + wb * b.x + wc * c.x, wa * a.y + wb * b.y + wc * c.y, wa * a.z + wb * b.z + wc * c.z};
}

}  // namespace

// The index must already lie inside all five arrays. The caller's normal is overwritten with the
// unit normal that is stored.
int Points_place(PointsRecord* points, uint64_t index, Vec3 position, Vec3* normal, Vec3 up, float align,
                 float scale) {
  *normal = Vec3_length_sq(*normal) > kNoNormalSq ? Vec3_normalize(*normal) : Vec3{0.0f, 1.0f, 0.0f};
  // Needs the normal already made unit by the step above.
  const Vec3 e = Euler_from_normal(*normal, up);
  const float a = Math_clamp(align, 0.0f, 1.0f);
  VectorArray_set(&points->positions, index, position);
  // Scales the three angles themselves: align 0.5 turns angles (40, 0, 20) into (20, 0, 10), and
  // align 0 leaves the instance unrotated.
  VectorArray_set(&points->rotations, index, Vec3_scale(e, a));
  VectorArray_set(&points->scales, index, Vec3{scale, scale, scale});
  VectorArray_set(&points->normals, index, *normal);
  BitArray_set(&points->enabled, index, 1);
  return 1;
}

int Points_place_triangle_grid(PointsRecord* points, uint64_t* placed, uint64_t limit, Vec3 a, Vec3 b, Vec3 c,
                               Vec3 na, Vec3 nb, Vec3 nc, Vec3 up, float align, float scale, int32_t n, float keep,
                               uint64_t* stream) {
  if (n <= 0) return 1;
  const float h = 1.0f / static_cast<float>(n);
  auto emit = [&](float wa, float wb) {
    // The draw comes before the limit test, so a full record still uses up the same draws. With
    // keep at 1 or above the stream is not touched.
    if (keep < 1.0f && stream && !(Scatter_next_unit(stream) <= keep)) return;
    const float wc = 1.0f - wa - wb;
    Vec3 normal = Blend(wa, na, wb, nb, wc, nc);
    if (*placed < limit) Points_place(points, *placed, Blend(wa, a, wb, b, wc, c), &normal, up, align, scale);
    // Counts past limit too, so the caller can tell from placed how many survivors were not
    // written.
    ++*placed;
  };
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t k = 0; k < n - j; ++k) {
      const float j0 = static_cast<float>(j) * h, j1 = static_cast<float>(j + 1) * h;
      const float k0 = static_cast<float>(k) * h, k1 = static_cast<float>(k + 1) * h;
      // Centroid of the upward sub-triangle as weights of a and b; c takes the rest. With n = 2
      // and j = k = 0 this is (1/6, 1/6), leaving 2/3 for c.
      emit((j0 + j1 + j0) / 3.0f, (k0 + k0 + k1) / 3.0f);
      // The last cell of a row has no downward partner. For n = 2 the rows give 3 + 1 = 4
      // candidates, which is n squared.
      if (j + k + 1 < n) emit((j1 + j1 + j0) / 3.0f, (k0 + k1 + k1) / 3.0f);
    }
  }
  return 1;
}

}  // namespace brim

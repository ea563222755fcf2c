// Rotation, scaling, translation and the two ramps.
#include "curves/transforms/curve_transforms.h"

#include "curves/arc_length/arc_length.h"
#include "curves/builders/curve_builders.h"

namespace brim {

namespace {

// Runs edit() between the welding brackets.
template <class Edit>
void Welded(Curves* c, Edit edit) {
  // Begin has to see the set before edit() moves points and apply after it; a return between them
  // would skip the free.
  PointIdWeld weld{};
  PointIdWeld_begin(&weld, c);
  edit();
  PointIdWeld_apply(&weld);
  PointIdWeld_free(&weld);
}

}  // namespace

void Curves_rotate_euler(Curves* c, Vec3 degrees) {
  if (!c) return;
  Welded(c, [&] {
    VectorArray_rotate_euler(&c->positions, degrees);
    // Normals without exactly one entry per point are left as they are.
    if (c->normals.count == Curves_point_count(c)) VectorArray_rotate_euler(&c->normals, degrees);
  });
}

void Curves_scale_xyz(Curves* c, Vec3 factors) {
  if (!c) return;
  Welded(c, [&] { VectorArray_scale(&c->positions, factors); });
}

void Curves_scale_uniform(Curves* c, float factor) { Curves_scale_xyz(c, Vec3{factor, factor, factor}); }

void Curves_translate(Curves* c, Vec3 offset) {
  if (!c) return;
  Welded(c, [&] { VectorArray_translate(&c->positions, offset); });
}

void Curves_translate_ramp(Curves* c, Vec3 offset, int32_t per_curve) {
  if (!c || Curves_point_count(c) == 0) return;
  Welded(c, [&] {
    float *px = c->positions.x.data, *py = c->positions.y.data, *pz = c->positions.z.data;
    auto ramp = [&](uint64_t first, uint64_t n) {
      // A lone point would make the next line divide by zero, so it stays where it is.
      if (n < 2) return;
      const float inv = 1.0f / static_cast<float>(n - 1);
      for (uint64_t j = 0; j < n; ++j) {
        // Runs from 0 at the first point to 1 at the last: with n = 5 the points take 0, 0.25,
        // 0.5, 0.75 and 1 of the offset.
        const float f = static_cast<float>(j) * inv;
        px[first + j] += f * offset.x;
        py[first + j] += f * offset.y;
        pz[first + j] += f * offset.z;
      }
    };
    if (!per_curve) return ramp(0, Curves_point_count(c));
    const uint64_t m = Curves_curve_count(c);
    for (uint64_t i = 0; i < m; ++i) {
      uint64_t first = 0, end = 0;
      if (Curves_point_range(c, i, &first, &end)) ramp(first, end - first);
    }
  });
}

void Curves_thickness_ramp(Curves* c, float start_factor, float end_factor, ThicknessRampRange range) {
  if (!c || Curves_point_count(c) == 0 || !Curves_ensure_point_arrays(c)) return;
  const ArcLengthCache* cache = Curves_arc_length_cache(c);
  // The negated test also turns away a NaN total and keeps a zero divisor out of the loop below.
  if (!cache || !(cache->total_length > 1e-20f)) return;
  const float total = cache->total_length;
  for (uint64_t i = 0; i < cache->curve_count; ++i) {
    const ArcLengthCurve& k = cache->curves[i];
    const float start_length = cache->curve_starts[i];
    for (uint64_t j = 0; j < k.point_count; ++j) {
      // A point past the stored lengths counts as lying at its curve's start.
      const float inside = j < k.lengths_count ? cache->lengths[k.lengths_start + j] : 0.0f;
      const float t = (start_length + inside) / total;
      // With a range of 0.2 to 0.6, t = 0.5 becomes 0.4, and factors 1 and 3 then multiply the
      // radius by 1.8. An end below start runs the ramp backwards.
      const float u = Math_clamp(t * (range.end - range.start) + range.start, 0.0f, 1.0f);
      c->radius.data[k.first_point + j] *= start_factor + (end_factor - start_factor) * u;
    }
  }
}

}  // namespace brim

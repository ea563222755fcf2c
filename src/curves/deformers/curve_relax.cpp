// Relax and smooth: Jacobi passes of neighbour averaging along each curve.
#include <cmath>

#include "curves/builders/curve_builders.h"
#include "curves/deformers/curve_deformers.h"

namespace brim {

namespace {

// One pass of factor h from the positions into `next`, which then replaces
// them.
void Relax_pass(Curves* c, VectorArray* next, float h) {
  // The weights add up to 1, so a pass only averages: with h = 0.5, a point at 0 between
  // neighbours at 2 and 4 moves to 0.25 * 6 = 1.5.
  const float keep = 1.0f - h, pull = h * 0.5f;
  const float *px = c->positions.x.data, *py = c->positions.y.data, *pz = c->positions.z.data;
  float *nx = next->x.data, *ny = next->y.data, *nz = next->z.data;
  const uint64_t m = Curves_curve_count(c);
  for (uint64_t i = 0; i < m; ++i) {
    uint64_t first = 0, end = 0;
    if (!Curves_point_range(c, i, &first, &end) || first == end) continue;
    const uint64_t n = end - first;
    // Two closed points are each other's neighbour on both sides: at 0 and 4 with h = 0.5 both
    // land on 2, while the open pair goes to 1 and 3.
    const bool closed = Curves_is_closed(c, i) && n >= 2;
    for (uint64_t k = 0; k < n; ++k) {
      const uint64_t j = first + k;
      if (n == 1) {
        nx[j] = px[j];
        ny[j] = py[j];
        nz[j] = pz[j];
        continue;
      }
      // Open ends average with themselves, so they move half as far
      // towards their one neighbour.
      const uint64_t a = first + (k > 0 ? k - 1 : (closed ? n - 1 : 0));
      const uint64_t b = first + (k + 1 < n ? k + 1 : (closed ? 0 : n - 1));
      nx[j] = keep * px[j] + pull * (px[a] + px[b]);
      ny[j] = keep * py[j] + pull * (py[a] + py[b]);
      nz[j] = keep * pz[j] + pull * (pz[a] + pz[b]);
    }
  }
  const uint64_t count = Curves_point_count(c);
  // Copied back only after every curve is done, so each average reads positions from before the
  // pass.
  for (uint64_t j = 0; j < count; ++j) {
    c->positions.x.data[j] = nx[j];
    c->positions.y.data[j] = ny[j];
    c->positions.z.data[j] = nz[j];
  }
}

}  // namespace

void Curves_relax(Curves* c, int32_t iterations, float strength) {
  if (!c || Curves_point_count(c) == 0 || iterations <= 0 || !std::isfinite(strength)) return;
  const float s = strength < 0.0f ? 0.0f : std::fmin(strength, 1.0f);
  PointIdWeld weld{};
  PointIdWeld_begin(&weld, c);
  VectorArray next;
  VectorArray_init(&next);
  if (Curves_ensure_point_arrays(c) && VectorArray_zeros(&next, Curves_point_count(c))) {
    // Counted in 64 bits because doubling a large iteration count would overflow 32.
    for (int64_t k = 0; k < 2 * static_cast<int64_t>(iterations); ++k) {
      // Strength 0.8 alternates factors 0.5 and 0.3; strength 0.4 runs the even passes alone. No
      // factor exceeds 0.5, so a zigzag flattens without flipping over.
      const float h = (k % 2 == 0) ? std::fmin(s, 0.5f) : s - 0.5f;
      if (h <= 0.0f) continue;
      Relax_pass(c, &next, h);
      // Welding here lets the next pass start from joined points.
      PointIdWeld_apply(&weld);
    }
  }
  PointIdWeld_apply(&weld);
  PointIdWeld_free(&weld);
  VectorArray_free(&next);
}

// Strengths up to 1 become at most 0.5, so only the even passes run; 1.6 becomes 0.8 and uses
// both.
void Curves_smooth(Curves* c, int32_t iterations, float strength) { Curves_relax(c, iterations, strength * 0.5f); }

}  // namespace brim

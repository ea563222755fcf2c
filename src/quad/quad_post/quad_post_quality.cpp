// Quad measures: the scaled Jacobian against the quad's own diagonals or
// a given normal, the fold convexity, and the result's quality figures.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "quad/quad_post/quad_post.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Scores quads by their corner sines and by how far they fold across a diagonal, on a scale where
// 1 is best and -1 marks a collapsed quad. The sines are taken against a normal built from the
// diagonals or passed in. The fold measure starts from the diagonal version and can only lower it,
// while the count and the percentiles run that version over a whole mesh.
constexpr float kDegenerate = 1e-30f;

struct V3 {
  float x, y, z;
};

// The mask wraps k, so k + 3 means the previous corner: from corner 1 it reads corner 0.
V3 Corner(const float* p, const uint32_t* corners, uint32_t f, uint32_t k) {
  const float* a = p + 3 * static_cast<size_t>(corners[4 * f + (k & 3u)]);
  return {a[0], a[1], a[2]};
}
V3 Sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(V3 a) { return std::sqrt(Dot(a, a)); }

// Smallest corner sine against n; extra is added to |n| in each denominator.
float CornerSines(const float* p, const uint32_t* corners, uint32_t f, V3 n, float extra) {
  // A normal passed in may be zero, and extra keeps nl positive then; the diagonal normal is
  // tested before it gets here.
  const float nl = Length(n) + extra;
  float q = 1.0f;
  for (uint32_t k = 0; k < 4; ++k) {
    const V3 pk = Corner(p, corners, f, k);
    // In the unit square, corner 0 has e1 = (1,0,0), e0 = (0,1,0) and n = (0,0,2), so the sine is
    // 2 / (1 * 2) = 1. At a reflex corner the cross product turns against n and the value is
    // negative.
    const V3 e1 = Sub(Corner(p, corners, f, k + 1), pk);
    const V3 e0 = Sub(Corner(p, corners, f, k + 3), pk);
    const float l = Length(e0) * Length(e1);
    if (l <= kDegenerate) return -1.0f;
    q = std::min(q, Dot(Cross(e1, e0), n) / (l * nl));
  }
  return q;
}

}  // namespace

float QuadRemesh_quad_quality(const float* positions, const uint32_t* corners, uint32_t f) {
  const V3 n = Cross(Sub(Corner(positions, corners, f, 2), Corner(positions, corners, f, 0)),
                     Sub(Corner(positions, corners, f, 3), Corner(positions, corners, f, 1)));
  if (Length(n) <= kDegenerate) return -1.0f;
  return CornerSines(positions, corners, f, n, 0.0f);
}

float QuadRemesh_quad_quality_normal(const float* positions, const uint32_t* corners, uint32_t f,
                                     const float normal[3]) {
  return CornerSines(positions, corners, f, {normal[0], normal[1], normal[2]}, kDegenerate);
}

float QuadRemesh_quad_convexity(const float* positions, const uint32_t* corners, uint32_t f) {
  float r = QuadRemesh_quad_quality(positions, corners, f);
  for (uint32_t i = 0; i < 2; ++i) {
    const V3 pi = Corner(positions, corners, f, i);
    const V3 d = Sub(Corner(positions, corners, f, i + 2), pi);
    const V3 p = Sub(Corner(positions, corners, f, i + 3), pi);
    const V3 q = Sub(Corner(positions, corners, f, i + 1), pi);
    // u and w are the normals of the triangles on either side of the diagonal. Their cosine is 1
    // when flat, 0 at a right-angle fold and negative beyond that; a triangle without area makes
    // the whole quad -1.
    const V3 u = Cross(d, p);
    const V3 w = Cross(q, d);
    const float l = Length(u) * Length(w);
    if (l <= kDegenerate) return -1.0f;
    r = std::min(r, Dot(u, w) / l);
  }
  return r;
}

uint32_t QuadRemesh_count_bad_quads(const float* positions, const uint32_t* corners, uint32_t q) {
  uint32_t bad = 0;
  for (uint32_t f = 0; f < q; ++f) {
    // Zero counts as bad too, as when three corners lie in line.
    if (QuadRemesh_quad_quality(positions, corners, f) <= 0.0f) ++bad;  // NaN compares false
  }
  return bad;
}

bool QuadRemesh_quality_percentiles(const float* positions, const uint32_t* corners, uint32_t q, double* p1,
                                    double* median) {
  // The outputs are written only on success. For q = 250 the low figure is sorted entry 249 / 100
  // = 2, and up to 100 quads it is the minimum; the median of four is entry 2, the upper middle.
  if (q == 0) return false;
  float* values = static_cast<float*>(Heap_alloc(sizeof(float) * static_cast<size_t>(q)));
  if (values == nullptr) return false;
  for (uint32_t f = 0; f < q; ++f) values[f] = QuadRemesh_quad_quality(positions, corners, f);
  // A three-way comparator that ranks NaN equal to everything, as qsort
  // tolerates it (std::sort would not).
  std::qsort(values, q, sizeof(float), [](const void* a, const void* b) {
    const float x = *static_cast<const float*>(a), y = *static_cast<const float*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  });
  *p1 = static_cast<double>(values[(q - 1) / 100]);
  *median = static_cast<double>(values[q / 2]);
  Heap_free(values);
  return true;
}

}  // namespace brim

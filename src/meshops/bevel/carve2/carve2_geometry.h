// Vector arithmetic and measures on the carve v2 working mesh: points,
// normals, distances, triangle shape and the small linear solve.
#pragma once

#include <cmath>

#include "meshops/bevel/carve2/carve2.h"

namespace brim {

struct Carve2Vec {
  double x, y, z;
};

// A length at or below this counts as zero on the working mesh.
inline constexpr double kCarve2ZeroLength = 1e-300;
// v over its length, or the zero vector when that length counts as zero.
inline Carve2Vec Carve2_unit(Carve2Vec v) {
  const double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (l <= kCarve2ZeroLength) return {0, 0, 0};
  return {v.x / l, v.y / l, v.z / l};
}

// Small vector arithmetic of the cut, displacement and tidy.
inline Carve2Vec Carve2V_at(const Carve2Mesh* m, uint32_t v) {
  return {m->positions[3ull * v], m->positions[3ull * v + 1], m->positions[3ull * v + 2]};
}
inline Carve2Vec Carve2V_at(const double* p, uint32_t v) { return {p[3ull * v], p[3ull * v + 1], p[3ull * v + 2]}; }
inline Carve2Vec operator+(Carve2Vec a, Carve2Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Carve2Vec operator-(Carve2Vec a, Carve2Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Carve2Vec operator*(Carve2Vec a, double k) { return {a.x * k, a.y * k, a.z * k}; }
inline double Carve2V_dot(Carve2Vec a, Carve2Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Carve2Vec Carve2V_cross(Carve2Vec a, Carve2Vec b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Carve2V_length(Carve2Vec a) { return __builtin_sqrt(Carve2V_dot(a, a)); }
// Zero for lengths at or below 1e-300.
inline Carve2Vec Carve2V_unit(Carve2Vec a) {
  const double l = Carve2V_length(a);
  return l > 1e-300 ? a * (1.0 / l) : Carve2Vec{0, 0, 0};
}

Carve2Vec Carve2Mesh_face_normal(const Carve2Mesh* mesh, uint32_t face);  // Newell, length = 2 x area
double Carve2_face_cosine(const Carve2Mesh* mesh, uint32_t f, uint32_t g);
// Distance of p to selected edge e; *level (when given) the foot's
// parameter from the edge's lower end, clamped to [0, 1]. Inline: the cut's
// searches read it thousands of times per face.
inline double Carve2_edge_distance(const Carve2State* s, uint32_t e, const double p[3], double* level) {
  const double* a = s->mesh.positions + 3ull * s->selected_lo[e];
  const double* b = s->mesh.positions + 3ull * s->selected_hi[e];
  const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  double t = 0;
  if (dd > kCarve2ZeroLength) {
    t = ((p[0] - a[0]) * d[0] + (p[1] - a[1]) * d[1] + (p[2] - a[2]) * d[2]) / dd;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
  }
  if (level) *level = t;
  const double x = a[0] + t * d[0] - p[0], y = a[1] + t * d[1] - p[1], z = a[2] + t * d[2] - p[2];
  return std::sqrt(x * x + y * y + z * z);
}
double Carve2_point_segment_distance(const double p[3], const double a[3], const double b[3]);
double Carve2_segment_distance(const double p0[3], const double p1[3], const double q0[3], const double q1[3],
                               double* s, double* t);

// Twice the area over the longest squared edge (0 when every edge is zero).
double Carve2_triangle_quality(Carve2Vec p, Carve2Vec q, Carve2Vec r);
// The angle at p between a - p and b - p; 0 for a zero side.
double Carve2_angle_at(Carve2Vec p, Carve2Vec a, Carve2Vec b);

// Solves a x = b for n <= 4 (a row-major n x n, both overwritten; x in b)
// by Gauss-Jordan elimination with partial pivoting. 0 when a pivot falls
// below 1e-300 in magnitude.
int32_t Carve2_solve(double* a, double* b, uint32_t n);
// The same with the smallest pivot magnitude given.
int32_t Carve2_solve_with_floor(double* a, double* b, uint32_t n, double floor);

}  // namespace brim

// Ear clipping of one simple polygon in 2D, the triangulator of the cap
// loops. Double precision with fixed 1e-12 tolerances; it never gives up:
// a polygon with no ear left is fanned.
#pragma once

#include <cstdint>

namespace brim {

// Triangles as corner index triples; capacity doubles from 64.
struct TriangleList {
  int32_t* items;  // 3 per triangle
  uint64_t count;
  uint64_t capacity;
};

void TriangleList_init(TriangleList* l);
void TriangleList_free(TriangleList* l);
// Appends (a, b, c); 0 when growing fails.
[[nodiscard]] int TriangleList_push(TriangleList* l, int32_t a, int32_t b, int32_t c);

// 1 when p lies inside or on the counter-clockwise triangle (a, b, c),
// within the tolerance.
int EarClip2D_point_in_triangle(const float* x, const float* y, int32_t a, int32_t b, int32_t c, int32_t p,
                                double tolerance);

// Appends n - 2 counter-clockwise triangles of the loop (x, y) to the list.
// 0 for null arguments, n <= 2 or a failed allocation.
[[nodiscard]] int EarClip2D_triangulate(const float* x, const float* y, uint64_t n, TriangleList* list);

}  // namespace brim

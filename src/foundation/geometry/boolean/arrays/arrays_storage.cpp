// Storage of the kernel arrays, and the 3x3 inverse of its small vectors.
#include "foundation/geometry/boolean/arrays/arrays.h"

namespace brim_boolean::arrays_detail {

void* allocate(uint64_t count, size_t size) {
  void* p = brim::Heap_alloc_array(count, size);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace brim_boolean::arrays_detail

namespace linalg {

double3x3 inverse3(const double3x3& m) {
  // m[c] is column c; a(r, c) the entry in row r.
  auto a = [&](int r, int c) { return m.col[c][r]; };
  const double c00 = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
  const double c10 = a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2);
  const double c20 = a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1);
  const double det = a(0, 0) * c00 + a(1, 0) * c10 + a(2, 0) * c20;
  // Rows of the adjugate over the determinant, stored back column by column.
  double3x3 inv;
  inv.col[0] = double3{c00, a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2), a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0)} / det;
  inv.col[1] = double3{c10, a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0), a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1)} / det;
  inv.col[2] = double3{c20, a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2), a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)} / det;
  return inv;
}

}  // namespace linalg

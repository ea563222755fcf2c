// The face and corner walks every table shares. Faces go in order; faces of
// no or negative size give nothing. Within a face of n corners the edges
// run from corner n-1 to corner 0 first, then 0 to 1, ..., n-2 to n-1.
#pragma once

#include <cstdint>

namespace meshindex {

// Every face with at least one corner: visit(corners of the face, n, face).
template <class F>
void for_each_face(const int* face_sizes, uint64_t face_count, const int* corners, F&& visit) {
  uint64_t first = 0;
  for (uint64_t f = 0; f < face_count; ++f) {
    const int n = face_sizes[f];
    if (n <= 0) continue;
    visit(corners + first, n, static_cast<int>(f));
    first += static_cast<uint64_t>(n);
  }
}

template <class F>
void walk_face_edges(const int* face_sizes, uint64_t face_count, const int* corners, F&& visit) {
  for_each_face(face_sizes, face_count, corners, [&](const int* c, int n, int f) {
    int prev = c[n - 1];
    for (int k = 0; k < n; ++k) {
      visit(prev, c[k], f);
      prev = c[k];
    }
  });
}

// Smaller index in the low half, larger in the high half.
inline uint64_t edge_key(int a, int b) {
  const uint32_t lo = static_cast<uint32_t>(a < b ? a : b);
  const uint32_t hi = static_cast<uint32_t>(a < b ? b : a);
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

}  // namespace meshindex

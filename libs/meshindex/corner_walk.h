// The corner walk every edge table shares: faces in order; within a face of
// n corners the edge from corner n-1 to corner 0 first, then 0 to 1, ...,
// n-2 to n-1. Faces of no or negative size give nothing.
#pragma once

#include <cstdint>

namespace meshindex {

template <class F>
void walk_face_edges(const int* face_sizes, uint64_t face_count, const int* corners, F&& visit) {
  uint64_t first = 0;
  for (uint64_t f = 0; f < face_count; ++f) {
    const int n = face_sizes[f];
    if (n <= 0) continue;
    const int* c = corners + first;
    int prev = c[n - 1];
    for (int k = 0; k < n; ++k) {
      visit(prev, c[k], static_cast<int>(f));
      prev = c[k];
    }
    first += static_cast<uint64_t>(n);
  }
}

// Smaller index in the low half, larger in the high half.
inline uint64_t edge_key(int a, int b) {
  const uint32_t lo = static_cast<uint32_t>(a < b ? a : b);
  const uint32_t hi = static_cast<uint32_t>(a < b ? b : a);
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

}  // namespace meshindex

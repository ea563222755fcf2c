// Disjoint sets over a caller's parent array (parent[i] = i to start):
// finds halve their paths, and a join makes the smaller root the parent, so
// every set's representative is its smallest member whatever the order of
// the joins.
#pragma once

#include <cstdint>

namespace brim {

inline uint32_t UnionFind_root(uint32_t* parent, uint32_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

inline void UnionFind_join(uint32_t* parent, uint32_t a, uint32_t b) {
  a = UnionFind_root(parent, a);
  b = UnionFind_root(parent, b);
  if (a == b) return;
  if (a < b) {
    parent[b] = a;
  } else {
    parent[a] = b;
  }
}

}  // namespace brim

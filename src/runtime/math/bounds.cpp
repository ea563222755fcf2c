// The empty box, validity and the union of two boxes.
#include <cmath>

#include "runtime/math/bounds.h"

namespace brim {

Bounds Bounds_empty() { return Bounds{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}}; }

int Bounds_is_valid(const Bounds& b) {
  // Written as >= so that every comparison with NaN fails.
  return b.max.x >= b.min.x && b.max.y >= b.min.y && b.max.z >= b.min.z;
}

Bounds Bounds_union(const Bounds& a, const Bounds& b) {
  if (!Bounds_is_valid(a)) return b;
  if (!Bounds_is_valid(b)) return a;
  return Bounds{{a.min.x < b.min.x ? a.min.x : b.min.x, a.min.y < b.min.y ? a.min.y : b.min.y,
                 a.min.z < b.min.z ? a.min.z : b.min.z},
                {a.max.x > b.max.x ? a.max.x : b.max.x, a.max.y > b.max.y ? a.max.y : b.max.y,
                 a.max.z > b.max.z ? a.max.z : b.max.z}};
}

}  // namespace brim

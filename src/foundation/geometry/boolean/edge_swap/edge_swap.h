// Edge swaps of sliver triangles: the longest-edge test the swap pass
// shares with its candidate selection. The swap steps themselves are
// members of Solid::Impl (solid/solid.h).
#pragma once

#include "foundation/geometry/boolean/solid_checks/solid_checks.h"

namespace brim_boolean {

// a-b is strictly longer than both b-c and c-a.
inline bool is_longest_edge(double2 a, double2 b, double2 c) {
  auto d2 = [](double2 p, double2 q) { return (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y); };
  const double ab = d2(b, a);
  return ab > d2(c, b) && ab > d2(a, c);
}

}  // namespace brim_boolean

// A peer library's answer to whether a triangle soup cuts itself; built
// only where the tests' CMake found the library (BRIM_SELF_INTERSECT_ORACLE).
#pragma once

#include <cstdint>
#include <vector>

namespace gbx::test {

// 1 when two triangles (three doubles per point, three point ids per
// triangle) intersect other than along shared points and edges, 0 when none
// do, -1 when the triangles do not form an oriented manifold surface.
int Oracle_self_intersects(const std::vector<double>& points, const std::vector<uint32_t>& triangles);

}  // namespace gbx::test

// A constrained Delaunay triangulation from the peer library, as an oracle
// for the exact polygon path. Built only where that library is available
// (tests/CMakeLists.txt defines BRIM_TEST_ORACLES then).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace brim::test {

// The triangles inside the simple polygon (x[i], y[i]), i = 0 .. n - 1, of
// its constrained Delaunay triangulation, as polygon corner numbers in
// counter-clockwise order. Empty if the library added points (the outline
// crossed itself).
std::vector<std::array<uint32_t, 3>> Cdt_polygon_triangles(const std::vector<double>& x, const std::vector<double>& y);

}  // namespace brim::test

// A peer library's corefinement of two closed triangle surfaces, measured:
// built only where the tests' CMake found the library (BRIM_COREFINE_ORACLE).
#pragma once

#include <cstdint>
#include <vector>

namespace gbx::test {

struct CorefineMeasures {
  bool ok = false;
  double area = 0;        // both refined surfaces together
  double cut_length = 0;  // the edges where the two surfaces meet, on the first
};

// Points as three doubles each, triangles as three point ids; every
// coordinate is exact, the arithmetic of the corefinement too.
CorefineMeasures Oracle_corefine(const std::vector<double>& points_a, const std::vector<uint32_t>& triangles_a,
                                 const std::vector<double>& points_b, const std::vector<uint32_t>& triangles_b);

}  // namespace gbx::test

// A peer library's exact boolean of two closed triangle surfaces, measured:
// built only where the tests' CMake found the library (BRIM_BOOLEAN_ORACLE).
#pragma once

#include <cstdint>
#include <vector>

namespace gbx::test {

struct BooleanVolume {
  bool ok = false;  // the peer built a closed result
  double volume = 0;
};

// operation 0 union, 1 a minus b, 2 intersection; exact constructions.
BooleanVolume Oracle_boolean_volume(const std::vector<double>& points_a, const std::vector<uint32_t>& triangles_a,
                                    const std::vector<double>& points_b, const std::vector<uint32_t>& triangles_b,
                                    int operation);

}  // namespace gbx::test

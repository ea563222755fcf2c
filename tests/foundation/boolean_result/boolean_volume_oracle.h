// A peer library's exact booleans of two closed triangle surfaces, as
// volumes: built only where the tests' CMake found the library
// (BRIM_BOOLEAN_VOLUME_ORACLE).
#pragma once

#include <cstdint>
#include <vector>

namespace brim_boolean::test {

struct BooleanVolumes {
  bool ok = false;
  double join = 0, cut = 0, meet = 0;  // union, first minus second, intersection
};

// Points as three doubles each, triangles as three point ids; exact
// constructions throughout, rounded to double at the end.
BooleanVolumes Oracle_boolean_volumes(const std::vector<double>& points_a, const std::vector<uint32_t>& triangles_a,
                                      const std::vector<double>& points_b, const std::vector<uint32_t>& triangles_b);

}  // namespace brim_boolean::test

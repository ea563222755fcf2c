// A peer library's corefinement of two closed triangle surfaces, measured,
// and its exact booleans of them as volumes:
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

struct BooleanVolume {
  bool ok = false;  // the peer built a closed result
  double volume = 0;
};

// The peer's exact boolean of the two surfaces (operation 0 union, 1 a
// minus b, 2 intersection), measured.
BooleanVolume Oracle_boolean_volume(const std::vector<double>& points_a, const std::vector<uint32_t>& triangles_a,
                                    const std::vector<double>& points_b, const std::vector<uint32_t>& triangles_b,
                                    int operation);

struct BooleanVolumes {
  bool ok = false;
  double join = 0, cut = 0, meet = 0;  // union, first minus second, intersection
};

// The peer's exact union, difference and intersection of the same two
// surfaces, as volumes rounded to double at the end.
BooleanVolumes Oracle_boolean_volumes(const std::vector<double>& points_a, const std::vector<uint32_t>& triangles_a,
                                      const std::vector<double>& points_b, const std::vector<uint32_t>& triangles_b);

}  // namespace gbx::test

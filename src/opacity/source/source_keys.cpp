// Position keys of UV vertices and triangles, for the card signatures.
#include <algorithm>
#include <cmath>

#include "opacity/pipeline/pipeline.h"
#include "opacity/source/source.h"

namespace brim {

// Hashes UV positions snapped to 1/256 pixel; a triangle's key chains the keys of its three
// corners, so it depends on positions and not on vertex ids.
uint64_t Source_corner_key(const Source* source, uint32_t vertex) {
  const uint64_t a = uint32_t(std::llround(256.0 * source->vertex_x[vertex]));
  const uint64_t b = uint32_t(std::llround(256.0 * source->vertex_y[vertex]));
  return OpacityCut_mix64((a << 32) ^ b);
}

uint64_t Source_triangle_key(const Source* source, uint32_t triangle) {
  uint64_t k[3];
  for (int i = 0; i < 3; ++i) k[i] = Source_corner_key(source, source->corner_vertex[3 * size_t(triangle) + i]);
  // Sorting makes the chained mixing blind to winding and starting corner.
  std::sort(k, k + 3);
  uint64_t h = OpacityCut_mix64(k[0] ^ 0x51);
  h = OpacityCut_mix64(h ^ k[1]);
  h = OpacityCut_mix64(h ^ k[2]);
  return h == ~uint64_t(0) ? 0 : h;
}

}  // namespace brim

// Vertex weights of the weighted scatter from the surface's colours.
#include "geometry/record/geometry.h"
#include "instancing/uniform_scatter/uniform_scatter.h"

namespace brim {

// Reduces each point's colour to one weighted channel sum, with negative and NaN sums becoming 0.
// The weights start at 1 and stay there when the surface lacks a colour per point; only a failed
// fill returns 0.
int Scatter_colour_weights(const Geometry* surface, FloatArray* out) {
  const uint64_t n = Geometry_point_count(surface);
  if (!FloatArray_fill(out, n, 1.0f)) return 0;
  const VectorArray& c = surface->colors;
  if (!surface->has_colors || VectorArray_length(&c) != n) return 1;
  const float* r = c.x.data;
  const float* g = c.y.data;
  const float* b = c.z.data;
  float* w = out->data;
  for (uint64_t i = 0; i < n; ++i) {
    const float l = 0.2126f * r[i] + 0.7152f * g[i] + 0.0722f * b[i];
    w[i] = l > 0.0f ? l : 0.0f;
  }
  return 1;
}

}  // namespace brim

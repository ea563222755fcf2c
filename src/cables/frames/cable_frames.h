// Orientation along a cable polyline: unit tangents and rotation-minimising
// unit normals anchored to the up vector at the first point; on closed
// polylines the twist gathered round the loop is spread over the points.
#pragma once

#include <cstddef>

namespace brim {

// Writes n tangents (tx, ty, tz) and n normals (nx, ny, nz) of the n points
// (x, y, z). closed joins the last point to the first. n = 0 does nothing.
void CableBuilder_polyline_frames(const float* x, const float* y, const float* z, size_t n, int closed,
                                  const float up[3], float* tx, float* ty, float* tz, float* nx, float* ny,
                                  float* nz);

}  // namespace brim
